// The holders of support/glib give back what they hold exactly once, when
// they go or are given another, and never what they handed on.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "support/glib/glib_ptr.h"

namespace {

using vorka::glib::adopt;
using vorka::glib::BusSignal;
using vorka::glib::ExportedObject;
using vorka::glib::FileDescriptor;
using vorka::glib::GErrorHolder;
using vorka::glib::GObjectPtr;
using vorka::glib::SourceId;

// fcntl with F_GETFD changes nothing and fails with EBADF exactly when the number names no open
// descriptor, so any other failure still counts as open. The answer is about the number, not the
// file: once closed, a number can be given out again by a later open, so check before opening
// anything else.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(FileDescriptor, ClosesOnceWhenItGoesOrIsGivenAnother) {
  const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    FileDescriptor fd(first);
    FileDescriptor moved(std::move(fd));
    // The emptied holder must not keep the number, or both destructors would close it and the
    // second close could hit an unrelated descriptor.
    EXPECT_FALSE(fd);
    EXPECT_TRUE(isOpen(first));
    // reset closes the descriptor held so far at once, not at the end of the block, and takes over
    // the new one, which then closes with the holder.
    moved.reset(second);
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(second));
  }
  EXPECT_FALSE(isOpen(second));

  const int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    FileDescriptor fd(kept);
    // release hands the number back and leaves the holder empty, so the end of the block closes
    // nothing and the test has to close it itself.
    EXPECT_EQ(fd.release(), kept);
  }
  EXPECT_TRUE(isOpen(kept));
  ::close(kept);
}

TEST(SourceId, RemovesTheSourceUnlessToldItEndedItself) {
  int runs = 0;
  // G_SOURCE_CONTINUE keeps the idle source attached after each run, so it can only end through
  // its holder. With G_SOURCE_REMOVE it would be gone after one run and the checks below would
  // prove nothing. The lambda captures nothing, which is what lets it convert to a GSourceFunc.
  auto count = [](gpointer data) -> gboolean {
    ++*static_cast<int*>(data);
    return G_SOURCE_CONTINUE;
  };
  {
    SourceId id(g_idle_add(count, &runs));
    SourceId moved(std::move(id));
    EXPECT_FALSE(id);
    // One pass over the default main context, without blocking, runs the idle callback once.
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(runs, 1);
  }
  // Removed with the holder: nothing left to run.
  EXPECT_FALSE(g_main_context_iteration(nullptr, FALSE));
  EXPECT_EQ(runs, 1);
}

// Two ends of a private D-Bus connection over a socket pair: no bus daemon.
class BusPair : public testing::Test {
 protected:
  // Both ends are opened asynchronously because the authentication handshake needs each side to
  // answer the other, and both run on this thread. A blocking open of one end would wait for a
  // peer that has not started.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The GSocket takes over the descriptor, and the stream keeps its own reference to the socket,
    // so the local holder may go when the lambda returns.
    auto streamFor = [](int fd) {
      GErrorHolder error;
      auto socket = adopt(g_socket_new_from_fd(fd, error.out()));
      EXPECT_TRUE(socket) << error.message();
      return adopt(G_IO_STREAM(g_socket_connection_factory_create_connection(socket.get())));
    };
    auto serverStream = streamFor(fds[0]);
    auto clientStream = streamFor(fds[1]);
    GCharPtr guid(g_dbus_generate_guid());
    // Receives the address of server_ or client_ as its user data and fills that holder. A failed
    // handshake yields null, which leaves the holder empty and is caught by the assertion after
    // the loop.
    auto done = [](GObject*, GAsyncResult* result, gpointer out) {
      auto* connection = static_cast<GObjectPtr<GDBusConnection>*>(out);
      connection->reset(g_dbus_connection_new_finish(result, nullptr));
    };
    // The authenticating server has to supply a GUID; the client passes null for it.
    g_dbus_connection_new(serverStream.get(), guid.get(),
                          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER, nullptr, nullptr, done,
                          &server_);
    g_dbus_connection_new(clientStream.get(), nullptr,
                          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, done,
                          &client_);
    // Each turn may block until something is ready to dispatch, and the loop goes on until both
    // callbacks have filled their holders.
    for (int turns = 0; (!server_ || !client_) && turns < 10000; ++turns)
      g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(server_ && client_);
  }

  // Sends `member` from the client and waits until the server has seen the
  // sentinel sent after it, so everything sent before has been handled.
  void emitThenSync(const char* member) {
    // Messages on one connection arrive in the order they were sent, so the sentinel, sent second,
    // cannot overtake this signal.
    g_dbus_connection_emit_signal(client_.get(), nullptr, "/t", "t.T", member, nullptr, nullptr);
    bool synced = false;
    // Subscribed before the sentinel is sent, or it could be missed. It is declared after the flag
    // it writes to, so it ends first and no callback can reach a dead variable. The sender filter
    // is null because no bus is there to assign names.
    BusSignal sentinel(
        server_.get(),
        g_dbus_connection_signal_subscribe(
            server_.get(), nullptr, "t.T", "Sentinel", "/t", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer flag) { *static_cast<bool*>(flag) = true; },
            &synced, nullptr));
    g_dbus_connection_emit_signal(client_.get(), nullptr, "/t", "t.T", "Sentinel", nullptr,
                                  nullptr);
    for (int turns = 0; !synced && turns < 10000; ++turns) g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(synced);
  }

  using GCharPtr = vorka::glib::GCharPtr;
  // The fixture outlives the test body, so holders made in a test, which are given the raw
  // connection pointer, give up their subscription or object while the connection still exists.
  GObjectPtr<GDBusConnection> server_;
  GObjectPtr<GDBusConnection> client_;
};

TEST_F(BusPair, ASubscriptionEndsWithItsHolder) {
  int heard = 0;
  auto subscribe = [&] {
    return BusSignal(
        server_.get(),
        g_dbus_connection_signal_subscribe(
            server_.get(), nullptr, "t.T", "Ping", "/t", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer count) { ++*static_cast<int*>(count); },
            &heard, nullptr));
  };
  {
    BusSignal held = subscribe();
    // Moving the holder into a vector must carry the subscription along without ending it: the
    // signal is then heard once, neither lost nor counted twice.
    std::vector<BusSignal> moved;
    moved.push_back(std::move(held));
    EXPECT_FALSE(held);
    emitThenSync("Ping");
    EXPECT_EQ(heard, 1);
  }
  // The sync uses a subscription of its own, so it still completes here, and a Ping subscription
  // left behind would have raised the count by the time it returns.
  emitThenSync("Ping");
  EXPECT_EQ(heard, 1);
}

TEST_F(BusPair, AnObjectIsExportedWhileItsHolderLives) {
  static const char* kXml =
      "<node><interface name='t.Echo'><method name='Hello'/></interface></node>";
  GErrorHolder error;
  auto* info = g_dbus_node_info_new_for_xml(kXml, error.out());
  ASSERT_TRUE(info) << error.message();
  // The parsed description is owned from here on; the object registered below uses an interface
  // that belongs to it, so it is declared outside that block.
  const vorka::glib::GDBusNodeInfoPtr node(info);
  static const GDBusInterfaceVTable vtable = {
      .method_call = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, GDBusMethodInvocation* invocation,
                        gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
      .get_property = nullptr,
      .set_property = nullptr,
      .padding = {},
  };
  // Answered on this thread's main context, as the server's calls are.
  auto call = [&] {
    struct Outcome {
      bool done = false;
      std::string error;
    } outcome;
    // Asynchronous because the handler that answers runs on this same thread: a blocking call
    // would keep it from ever being dispatched. The timeout is in milliseconds.
    g_dbus_connection_call(
        client_.get(), nullptr, "/t", "t.Echo", "Hello", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GErrorHolder failure;
          const vorka::glib::GVariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, failure.out()));
          // Success becomes the empty string, so the caller can tell an answer from an error with
          // one comparison.
          out->error = failure ? failure.message() : "";
          out->done = true;
        },
        &outcome);
    for (int turns = 0; !outcome.done && turns < 10000; ++turns)
      g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(outcome.done);
    return outcome.error;
  };
  {
    // Registration returns 0 on failure, which makes the holder test false and the assertion print
    // the error.
    ExportedObject object(
        server_.get(), g_dbus_connection_register_object(server_.get(), "/t", node->interfaces[0],
                                                         &vtable, nullptr, nullptr, error.out()));
    ASSERT_TRUE(object) << error.message();
    EXPECT_EQ(call(), "");
  }
  // With the holder gone nothing is exported at the path, so the same call that just succeeded now
  // comes back with an error.
  EXPECT_NE(call(), "");
}

}  // namespace
