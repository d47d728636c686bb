#pragma once

// Where senders' connections come in: the distributor listens itself and
// hands libsoup only connections that have shown they are worth a thread
// (a whole TLS hello) and still have time left, so a handful of stalled
// clients can neither use up the connections nor the TLS handshake threads.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/glib/glib_ptr.h"

namespace vorka::devdistributor {

class GuardedListener {
 public:
  struct Limits {
    /// Connections open at once; at the bound the oldest one makes room.
    std::size_t maxConnections = 32;
    /// From the connection's start, and again from each answer: the time
    /// for the TLS handshake and one whole request.
    int requestSeconds = 10;
  };

  /// `server` gets the connections once they are ready; it and
  /// `certificate` (null: plain HTTP) must outlive the listener. `log` must
  /// not throw. Main thread only.
  GuardedListener(SoupServer* server, GTlsCertificate* certificate, Limits limits,
                  std::function<void(const std::string&)> log);
  ~GuardedListener();
  GuardedListener(const GuardedListener&) = delete;
  GuardedListener& operator=(const GuardedListener&) = delete;

  /// Listens on 127.0.0.1:`port` (0: a free one). The port, or nothing and
  /// why in `error`.
  std::optional<int> listen(int port, std::string& error);

  /// Connections open now (for the log and tests of the bound).
  [[nodiscard]] std::size_t openConnections();

 private:
  struct Connection;
  using Shared = std::shared_ptr<Connection>;

  static gboolean onIncoming(GSocketService* service, GSocketConnection* connection,
                             GObject* source, gpointer self) noexcept;
  static gboolean onHelloData(GSocket* socket, GIOCondition condition, gpointer self) noexcept;
  static void onRequestFinished(SoupServer* server, SoupServerMessage* message,
                                gpointer self) noexcept;

  void accept(GSocketConnection* connection);
  void waitForHello(const Shared& c, std::size_t wanted);
  void startHandshake(const Shared& c);
  void handOver(const Shared& c, GIOStream* stream);
  void close(const Shared& c, const char* why);
  void purge();
  void armTimer(const Shared& c);

  SoupServer* server_;
  GTlsCertificate* certificate_;
  Limits limits_;
  std::function<void(const std::string&)> log_;
  glib::GObjectPtr<GSocketService> service_;
  glib::SignalScope serverSignals_;
  std::vector<Shared> connections_;
};

/// Answers a request that libsoup has not finished reading, on the
/// connection taken from it (`stream`, owned from now on): the status line
/// and `text`, then "Connection: close". The rest of what the client sends
/// is read and dropped (keeping none of it) until it stops or the
/// connection's time is up, so the client sees the answer rather than a
/// reset.
void answerAndClose(glib::GObjectPtr<GIOStream> stream, guint status, const std::string& text);

}  // namespace vorka::devdistributor
