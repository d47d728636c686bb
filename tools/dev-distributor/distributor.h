#pragma once

// A UnifiedPush distributor for development and demos: it takes the
// registrations of apps on the session bus (Distributor1 and Distributor2),
// hands them RFC 8030 push endpoints on a loopback port, and delivers what a
// sender posts there to the app's connector, starting the app through D-Bus
// activation when it is not running. Not for production: there is no
// network between sender and receiver other than this machine.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/glib/glib_ptr.h"
#include "tools/dev-distributor/listener.h"
#include "tools/dev-distributor/state.h"

namespace vorka::devdistributor {

struct Options {
  /// What follows "org.unifiedpush.Distributor." in our bus name.
  std::string name = "vorkadev";
  /// Where the state file and the certificate live.
  std::string stateDir;
  /// The port to serve on; without one, the port of the last run (endpoints
  /// stay valid), or a free one on the first run.
  std::optional<int> port;
  /// Serve plain HTTP instead of HTTPS.
  bool plainHttp = false;
};

class Distributor {
 public:
  static constexpr std::size_t kMaxMessageBytes = 4096;
  static constexpr std::size_t kMaxTokenBytes = 1000;
  static constexpr std::size_t kMaxDescriptionBytes = 1000;
  static constexpr int kCallTimeoutMs = 25'000;
  /// RFC 8030 section 5.4: at most 32 characters of the URL-safe base64
  /// alphabet.
  static constexpr std::size_t kMaxTopicBytes = 32;
  /// Apps registered at once; each is a few kilobytes of state at most.
  static constexpr std::size_t kMaxRegistrations = 1000;

  /// `log` gets one line per event; it must not throw.
  Distributor(Options options, std::function<void(const std::string&)> log);
  ~Distributor();
  Distributor(const Distributor&) = delete;
  Distributor& operator=(const Distributor&) = delete;

  /// Reads the state, makes the certificate if needed, listens, and asks for
  /// the bus name. False, and why in `error`, when it cannot serve. `onLost`
  /// is called when the bus name could not be owned or was taken away.
  bool start(std::string& error, std::function<void(const std::string&)> onLost);

  /// "https://127.0.0.1:<port>"; valid after start().
  [[nodiscard]] const std::string& origin() const { return origin_; }
  [[nodiscard]] std::string certificatePath() const;
  [[nodiscard]] std::string busName() const;

 private:
  struct Pending {
    std::string messageId;
    std::vector<std::uint8_t> body;
    /// Monotonic seconds after which the sender no longer wants it.
    std::int64_t expires = 0;
    /// The sender's Topic: a later message with the same one replaces this
    /// one while it waits.
    std::string topic;
  };
  /// What waits for one registration's app, oldest first. Messages go out
  /// one at a time, so they arrive in the order they were posted.
  struct Outbox {
    std::deque<Pending> waiting;
    /// A Message call for the first one is under way.
    bool sending = false;
    /// The app could not be reached; the outbox waits for its name to get
    /// an owner (or for the next push, which tries again).
    bool blocked = false;
  };
  struct Delivery;
  struct Registering;
  struct Unregistering;

  static void onBusAcquired(GDBusConnection* connection, const gchar* name, gpointer self) noexcept;
  static void onNameAcquired(GDBusConnection* connection, const gchar* name,
                             gpointer self) noexcept;
  static void onNameLost(GDBusConnection* connection, const gchar* name, gpointer self) noexcept;
  static void onMethodCall(GDBusConnection* connection, const gchar* sender,
                           const gchar* objectPath, const gchar* interfaceName,
                           const gchar* methodName, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self) noexcept;
  static void onPush(SoupServer* server, SoupServerMessage* message, const char* path,
                     GHashTable* query, gpointer self) noexcept;
  static void onMessageDone(GObject* source, GAsyncResult* result, gpointer delivery) noexcept;
  static void onOwnerKnown(GObject* source, GAsyncResult* result, gpointer registering) noexcept;
  static void onRequestStarted(SoupServer* server, SoupServerMessage* message,
                               gpointer self) noexcept;
  static void onGotHeaders(SoupServerMessage* message, gpointer self) noexcept;
  static void onGotChunk(SoupServerMessage* message, GBytes* chunk, gpointer self) noexcept;

  void handleRegister(int version, GVariant* parameters, GDBusMethodInvocation* invocation);
  void handleUnregister(int version, GVariant* parameters, GDBusMethodInvocation* invocation);
  void finishRegister(Registering& registering);
  void finishUnregister(const Unregistering& call, bool fromOwner);
  void handlePush(SoupServerMessage* message, const std::string& path);
  /// Why a push with these headers is refused whatever its body, or 0.
  guint refusalBeforeBody(SoupServerMessage* message, std::string& why);

  [[nodiscard]] std::string endpointFor(const Registration& r) const;
  Registration* findById(const std::string& id);
  bool save(std::string& error);
  void callConnector(const Registration& r, const char* method, const std::string& extra,
                     bool autoStart);
  void enqueue(const Registration& r, Pending message);
  void sendNext(const std::string& registrationId);
  void watchService(const std::string& service);
  void resumeService(const std::string& service);

  Options options_;
  std::function<void(const std::string&)> log_;
  std::function<void(const std::string&)> onLost_;
  StateFile stateFile_;
  State state_;
  std::string origin_;
  std::string runId_;
  std::uint64_t messageCount_ = 0;

  glib::GObjectPtr<GTlsCertificate> certificate_;
  glib::GObjectPtr<SoupServer> server_;
  std::unique_ptr<GuardedListener> listener_;
  glib::GObjectPtr<GDBusConnection> connection_;
  glib::GDBusNodeInfoPtr nodeInfo_;
  std::vector<glib::ExportedObject> objectIds_;
  glib::OwnedName ownerId_;
  bool nameOwned_ = false;
  /// The endpoints changed since the last run; running apps are told.
  bool movedEndpoints_ = false;

  /// Messages on their way, by registration id, with a watch on the bus
  /// name of each app that could not be reached, which sends them once it
  /// appears.
  std::map<std::string, Outbox> outboxes_;
  std::map<std::string, glib::BusSignal> serviceWatches_;
  /// Deliveries under way; cancelled when we go.
  glib::GObjectPtr<GCancellable> cancellable_;
};

}  // namespace vorka::devdistributor
