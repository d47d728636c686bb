/*
 * Takes TCP connections on loopback, limits how many are open and how long each may go without
 * finishing a request, and gives libsoup only those ready to carry HTTP. With a certificate, a
 * connection passes through accept(), waitForHello(), onHelloData(), startHandshake() and
 * handOver(); without one, accept() goes straight to handOver(). The list connections_ keeps each
 * Connection alive, while callbacks hold weak pointers: one that comes late finds nothing, or a
 * null owner, and stops. Separately, answerAndClose() writes a complete response on a stream it is
 * given and reads off the remaining input before closing.
 */
#include "tools/dev-distributor/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "support/glib/callback_guard.h"

namespace vorka::devdistributor {

using glib::adopt;
using glib::GErrorHolder;
using glib::GObjectPtr;
using glib::SourceId;

namespace {

// A TLS record: type (22 for handshake), version (2), length (2), then at
// most 2^14 bytes of handshake data (RFC 8446 section 5.1).
constexpr std::size_t kRecordHeader = 5;
// The largest length field accepted: 16384 + 256 = 16640 bytes, header not counted. It bounds the
// buffer that onHelloData() allocates at 16645 bytes.
constexpr std::size_t kMaxRecord = 16384 + 256;
constexpr std::uint8_t kHandshakeRecord = 22;

// Milliseconds on the monotonic clock, so setting the system time does not move a deadline.
std::int64_t nowMs() { return g_get_monotonic_time() / 1000; }

}  // namespace

struct GuardedListener::Connection {
  // Null once the connection was closed or purged, or the listener is gone. Callbacks check it
  // before they touch the listener.
  GuardedListener* owner = nullptr;
  GObjectPtr<GSocketConnection> socket;
  /// What libsoup reads from: the TLS connection, or `socket` itself.
  GObjectPtr<GIOStream> stream;
  // Covers the wait for the hello and the handshake; cancelled by close() and by the listener's
  // destructor.
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  /// The address libsoup reports for the connection's requests.
  GObjectPtr<GSocketAddress> remote;
  // In nowMs() time. It may move later while the timer is running, because the timer compares
  // again when it fires.
  std::int64_t deadline = 0;
  SourceId timer;
  SourceId wait;
  // Set once libsoup has accepted the stream. Until then `stream` may be null, so purge() tests
  // this first.
  bool handedOver = false;
};

GuardedListener::GuardedListener(SoupServer* server, GTlsCertificate* certificate, Limits limits,
                                 std::function<void(const std::string&)> log)
    : server_(server), certificate_(certificate), limits_(limits), log_(std::move(log)) {
  g_signal_connect(server_, "request-finished", G_CALLBACK(&GuardedListener::onRequestFinished),
                   this);
  serverSignals_.watch(server_, this);
}

GuardedListener::~GuardedListener() {
  // The signal handlers carry a bare pointer to this listener, so they have to go before its
  // members do.
  serverSignals_.clear();
  if (service_) {
    g_socket_service_stop(service_.get());
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  }
  for (auto& c : connections_) {
    // Cleared before cancelling, so that a callback set off by the cancellation already finds no
    // owner.
    c->owner = nullptr;
    g_cancellable_cancel(c->cancellable.get());
  }
}

// Binds to IPv4 loopback and returns the port really in use, or nullopt with the reason in
// `error`. Port 0 lets the kernel pick a free one, which is why the effective address is asked
// for. Expects 0 to 65535, as the number is narrowed to 16 bits.
std::optional<int> GuardedListener::listen(int port, std::string& error) {
  service_ = adopt(g_socket_service_new());
  auto loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto address = adopt(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(port)));
  GSocketAddress* effective = nullptr;
  GErrorHolder listenError;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(),
                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                     &effective, listenError.out())) {
    error = listenError.message();
    service_.reset();
    return std::nullopt;
  }
  const auto held = adopt(effective);
  g_signal_connect(service_.get(), "incoming", G_CALLBACK(&GuardedListener::onIncoming), this);
  g_socket_service_start(service_.get());
  return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
}

std::size_t GuardedListener::openConnections() {
  // Connections that libsoup has closed stay in the list until a purge, and would be counted
  // otherwise.
  purge();
  return connections_.size();
}

gboolean GuardedListener::onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                                     gpointer data) noexcept {
  auto* self = static_cast<GuardedListener*>(data);
  // An exception must not leave a noexcept callback: it would end the process. One failed
  // connection is logged and the service goes on.
  try {
    self->accept(connection);
  } catch (...) {
    self->log_(std::string("internal error while taking a connection") + ": " +
               glib::whatWasThrown());
  }
  return TRUE;
}

void GuardedListener::accept(GSocketConnection* connection) {
  purge();
  if (connections_.size() >= limits_.maxConnections) {
    // The oldest has had the most time to say something; a sender that
    // means it sends its request at once.
    const Shared oldest = connections_.front();
    // `oldest` is a copy because close() erases the list's own element. With a limit of 2, a third
    // connection closes the first and takes its place.
    close(oldest, "too many connections at once; closed the oldest");
  }
  auto c = std::make_shared<Connection>();
  c->owner = this;
  // GLib drops its reference when the "incoming" handler returns, so the connection needs one of
  // its own.
  c->socket = glib::ref(connection);
  c->deadline = nowMs() + limits_.requestSeconds * 1000;
  connections_.push_back(c);
  // Started before any byte is awaited: one deadline spans the hello, the handshake and the first
  // request.
  armTimer(c);
  if (certificate_)
    waitForHello(c, kRecordHeader);
  else
    handOver(c, G_IO_STREAM(connection));
}

// Fires at the deadline known now and looks again then. With 30 seconds allowed, a request
// finished at second 20 moves the deadline to 50; the timer still fires at 30, sees 20 seconds
// left and is armed anew. A deadline already past gives 0, as a negative value would turn into a
// huge unsigned delay.
void GuardedListener::armTimer(const Shared& c) {
  const auto left = std::max<std::int64_t>(c->deadline - nowMs(), 0);
  c->timer.reset(g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(left),
      [](gpointer data) -> gboolean {
        auto& weak = *static_cast<std::weak_ptr<Connection>*>(data);
        const auto c = weak.lock();
        if (!c || !c->owner) return G_SOURCE_REMOVE;
        // Returning G_SOURCE_REMOVE ends this source. Its id is forgotten first, so that neither
        // armTimer() nor close() tries to remove it again.
        c->timer.forget();
        try {
          if (nowMs() < c->deadline)
            c->owner->armTimer(c);
          else
            c->owner->close(c, nullptr);
        } catch (...) {
          c->owner->log_(std::string("internal error at a connection's deadline: ") +
                         glib::whatWasThrown());
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Connection>(c),
      [](gpointer data) { delete static_cast<std::weak_ptr<Connection>*>(data); }));
}

// The TLS handshake runs in a thread of its own; a client that sends part
// of its hello and stops would hold that thread. So the handshake starts
// only once the hello's whole first record has come: the kernel tells us
// (SO_RCVLOWAT), without us reading it or waking up before.
void GuardedListener::waitForHello(const Shared& c, std::size_t wanted) {
  GSocket* socket = g_socket_connection_get_socket(c->socket.get());
  const int fd = g_socket_get_fd(socket);
  const int lowat = static_cast<int>(wanted);
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof lowat);
  const glib::GSourcePtr source(g_socket_create_source(socket, G_IO_IN, c->cancellable.get()));
  g_source_set_callback(
      source.get(), G_SOURCE_FUNC(&GuardedListener::onHelloData), new std::weak_ptr<Connection>(c),
      [](gpointer data) { delete static_cast<std::weak_ptr<Connection>*>(data); });
  c->wait.reset(g_source_attach(source.get(), nullptr));
}

gboolean GuardedListener::onHelloData(GSocket* s, GIOCondition, gpointer data) noexcept {
  auto& weak = *static_cast<std::weak_ptr<Connection>*>(data);
  const auto c = weak.lock();
  if (!c || !c->owner) return G_SOURCE_REMOVE;
  c->wait.forget();
  try {
    std::array<std::uint8_t, kRecordHeader> header{};
    // MSG_PEEK leaves the bytes in the socket, since the TLS connection has to read the same hello
    // from its beginning.
    const auto n = recv(g_socket_get_fd(s), header.data(), header.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(kRecordHeader) || header[0] != kHandshakeRecord) {
      // Closed early, or not TLS at all.
      c->owner->close(c, nullptr);
      return G_SOURCE_REMOVE;
    }
    // The length is big-endian: header bytes 3 and 4 of 0x02 and 0x00 give 512, so `whole` is 517.
    const std::size_t record = (std::size_t{header[3]} << 8) | header[4];
    const std::size_t whole = kRecordHeader + record;
    if (record > kMaxRecord) {
      c->owner->close(c, nullptr);
      return G_SOURCE_REMOVE;
    }
    std::vector<std::uint8_t> peek(whole);
    const auto have = recv(g_socket_get_fd(s), peek.data(), whole, MSG_PEEK | MSG_DONTWAIT);
    if (have < static_cast<ssize_t>(whole)) {
      if (have <= 0 && !(have < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        c->owner->close(c, nullptr);
      } else {
        // The header has come but not the rest, so the next wake-up is set to the full size, 517
        // in the example above.
        c->owner->waitForHello(c, whole);
      }
      return G_SOURCE_REMOVE;
    }
    const int one = 1;
    // Back to waking for a single byte. With the threshold left at the hello's size, a shorter
    // message later in the handshake or a short request would not wake its reader.
    setsockopt(g_socket_get_fd(s), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    c->owner->startHandshake(c);
  } catch (...) {
    // close() may already have run inside the try block and cleared the owner.
    if (!c->owner) return G_SOURCE_REMOVE;
    c->owner->log_(std::string("internal error while waiting for a TLS hello: ") +
                   glib::whatWasThrown());
    c->owner->close(c, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void GuardedListener::startHandshake(const Shared& c) {
  GErrorHolder error;
  auto tls =
      adopt(g_tls_server_connection_new(G_IO_STREAM(c->socket.get()), certificate_, error.out()));
  if (!tls) {
    log_(std::string("cannot set up TLS on a connection: ") + error.message());
    close(c, nullptr);
    return;
  }
  // Only HTTP/1.1 is offered through ALPN, so a client that also speaks HTTP/2 does not settle on
  // that.
  const char* protocols[] = {"http/1.1", nullptr};
  g_tls_connection_set_advertised_protocols(G_TLS_CONNECTION(tls.get()), protocols);
  // A peer that drops the connection without a TLS close_notify then counts as an ordinary end of
  // stream, not as an error.
  g_tls_connection_set_require_close_notify(G_TLS_CONNECTION(tls.get()), FALSE);
  c->stream = GObjectPtr<GIOStream>(G_IO_STREAM(tls.release()));
  g_tls_connection_handshake_async(
      G_TLS_CONNECTION(c->stream.get()), G_PRIORITY_DEFAULT, c->cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the weak pointer allocated for this call, so it is freed on every way out,
        // also when the connection is long gone.
        std::unique_ptr<std::weak_ptr<Connection>> weak(
            static_cast<std::weak_ptr<Connection>*>(data));
        GErrorHolder handshakeError;
        const bool done = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result,
                                                            handshakeError.out());
        const auto c = weak->lock();
        if (!c || !c->owner) return;
        try {
          if (!done) {
            if (!handshakeError.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
              c->owner->log_(std::string("a TLS handshake failed: ") + handshakeError.message());
            c->owner->close(c, nullptr);
            return;
          }
          c->owner->handOver(c, c->stream.get());
        } catch (...) {
          if (!c->owner) return;
          c->owner->log_(std::string("internal error after a TLS handshake: ") +
                         glib::whatWasThrown());
          c->owner->close(c, nullptr);
        }
      },
      new std::weak_ptr<Connection>(c));
}

void GuardedListener::handOver(const Shared& c, GIOStream* stream) {
  // Without TLS the stream is the socket connection itself; after a handshake it is already set.
  if (!c->stream) c->stream = glib::ref(stream);
  GErrorHolder error;
  auto local = adopt(g_socket_connection_get_local_address(c->socket.get(), nullptr));
  // Kept because onRequestFinished() recognises the connection by this very object, not by
  // comparing addresses.
  c->remote = adopt(g_socket_connection_get_remote_address(c->socket.get(), nullptr));
  if (!local || !c->remote ||
      !soup_server_accept_iostream(server_, stream, local.get(), c->remote.get(), error.out())) {
    close(c, nullptr);
    return;
  }
  c->handedOver = true;
}

void GuardedListener::onRequestFinished(SoupServer*, SoupServerMessage* message,
                                        gpointer data) noexcept {
  auto* self = static_cast<GuardedListener*>(data);
  // The connection may carry another request: it gets the same time again.
  GSocketAddress* remote = soup_server_message_get_remote_address(message);
  // Only the deadline moves here; the running timer notices when it fires.
  for (auto& c : self->connections_)
    if (c->remote.get() == remote) c->deadline = nowMs() + self->limits_.requestSeconds * 1000;
}

// Drops the connection from the list at once, which frees its place. `c` must be the caller's own
// pointer, not a reference into connections_, because the last step erases that element. A null
// `why` closes without a log line.
void GuardedListener::close(const Shared& c, const char* why) {
  if (why) log_(why);
  g_cancellable_cancel(c->cancellable.get());
  c->wait.reset();
  c->timer.reset();
  // Shut down rather than closed: a handshake thread or libsoup may still
  // be polling the descriptor, and they now see the end instead of another
  // file that took its number.
  GSocket* socket = g_socket_connection_get_socket(c->socket.get());
  g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  c->owner = nullptr;
  std::erase(connections_, c);
}

// Forgets connections whose stream has been closed since the handover. No signal reports that
// here, so accept() and openConnections() call this before they rely on the list's size.
void GuardedListener::purge() {
  std::erase_if(connections_, [](const Shared& c) {
    if (!c->handedOver || !g_io_stream_is_closed(c->stream.get())) return false;
    c->owner = nullptr;
    c->timer.reset();
    return true;
  });
}

// --- Answering early --------------------------------------------------------

namespace {

// Everything the asynchronous calls point into. GLib does not copy the buffers, so this object is
// passed from one callback to the next and freed by the last.
struct Drain {
  GObjectPtr<GIOStream> stream;
  std::string answer;
  std::array<char, 16 * 1024> buffer{};
};

// Reads and discards until the peer ends its side or an error comes, then closes. Closing a socket
// with unread input can make TCP send a reset, and the client might lose the answer before reading
// it.
void drainNext(std::unique_ptr<Drain> drain) {
  // The arguments below may be evaluated in any order, so they go through this plain pointer:
  // drain.release() could empty the unique_ptr first.
  Drain* d = drain.get();
  g_input_stream_read_async(
      g_io_stream_get_input_stream(d->stream.get()), d->buffer.data(), d->buffer.size(),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Drain> drain(static_cast<Drain*>(data));
        const auto n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        if (n > 0) {
          drainNext(std::move(drain));
          return;
        }
        g_io_stream_close(drain->stream.get(), nullptr, nullptr);
      },
      drain.release());
}

}  // namespace

// Does nothing for a null stream; otherwise takes over the stream and returns before the answer is
// written.
void answerAndClose(GObjectPtr<GIOStream> stream, guint status, const std::string& text) {
  if (!stream) return;
  auto drain = std::make_unique<Drain>();
  drain->stream = std::move(stream);
  const std::string body = text + "\n";
  // The length includes the added newline: the text "too big" gives Content-Length 8. It tells the
  // client where the answer ends although the connection stays open while input is drained.
  drain->answer = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
                  "\r\nServer: vorka-dev-distributor\r\nContent-Type: text/plain; "
                  "charset=utf-8\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  Drain* d = drain.get();
  g_output_stream_write_all_async(
      g_io_stream_get_output_stream(d->stream.get()), d->answer.data(), d->answer.size(),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Drain> drain(static_cast<Drain*>(data));
        // If the answer could not be written, there is nothing left to protect by draining, so the
        // stream is closed at once.
        if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) {
          g_io_stream_close(drain->stream.get(), nullptr, nullptr);
          return;
        }
        g_output_stream_flush(G_OUTPUT_STREAM(source), nullptr, nullptr);
        drainNext(std::move(drain));
      },
      drain.release());
}

}  // namespace vorka::devdistributor
