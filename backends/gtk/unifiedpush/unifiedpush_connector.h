#pragma once

// UnifiedPush connector: our app's side of UnifiedPush on the session D-Bus.
//
// Written against the UnifiedPush D-Bus document "DBUS_0.3.0" (the version
// that defines org.unifiedpush.Distributor2 / org.unifiedpush.Connector2 with
// a{sv} arguments), and its introspection files for all four interfaces. What
// we rely on from it:
//
//   Distributors own a bus name "org.unifiedpush.Distributor.<name>" and
//   serve /org/unifiedpush/Distributor with
//     org.unifiedpush.Distributor2
//       Register(a{sv} args) -> (a{sv} res)
//         args: "service" s (our bus name), "token" s, optional
//               "description" s (at most 100 bytes), optional "vapid" s
//         res:  "success" s = "REGISTRATION_SUCCEEDED" | "REGISTRATION_FAILED",
//               "reason" s on failure: INTERNAL_ERROR, NETWORK,
//               ACTION_REQUIRED, VAPID_REQUIRED
//       Unregister(a{sv} args: "token" s)            no reply
//   and/or the older
//     org.unifiedpush.Distributor1
//       Register(s serviceName, s token, s description) -> (s result, s reason)
//         result "NEW_ENDPOINT" on success, "REGISTRATION_FAILED" otherwise
//         (older distributors also say "REGISTRATION_REFUSED")
//       Unregister(s token)                           no reply
//
//   We serve /org/unifiedpush/Connector under our own bus name with
//     org.unifiedpush.Connector2
//       Message(a{sv}: "token" s, "message" ay, optional "id" s) -> (a{sv})
//         the answer carries "id" back to acknowledge the message
//       NewEndpoint(a{sv}: "token" s, "endpoint" s)   no reply
//       Unregistered(a{sv}: "token" s)                no reply
//     org.unifiedpush.Connector1
//       Message(s token, ay message, s messageId)     no reply
//       NewEndpoint(s token, s endpoint)              no reply
//       Unregistered(s token)                         no reply; an empty token
//                                                     confirms our Unregister
//
//   Calls with a token we did not register are ignored. An endpoint is a URL
//   of at most 1000 bytes; one that is not is ignored too.
//
// Use a connector from one thread, with the same thread-default GMainContext
// throughout (the default one in the app): incoming calls are answered and
// the listener is called there.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

class UnifiedPushConnector {
 public:
  /// What the connector reports. Called on the connector's main context;
  /// a callback may destroy the connector or call registerApp() again.
  /// Callbacks must not throw.
  class Listener {
   public:
    virtual ~Listener() = default;
    /// The distributor gave us a (new) endpoint for our token.
    virtual void onNewEndpoint(std::string endpoint) = 0;
    /// Registering did not work; the description is meant for the user.
    virtual void onRegistrationFailed(std::string description) = 0;
    /// The distributor dropped our registration, or confirmed unregisterApp().
    /// Register again to get pushes again.
    virtual void onUnregistered() = 0;
    /// A push message for our token, as the push server received it (still
    /// encrypted). Its size is not checked here.
    virtual void onMessage(std::vector<std::uint8_t> message, std::string messageId) = 0;
    /// The distributor sent an endpoint we ignored (empty, too long, not a
    /// URL). For the log.
    virtual void onBadEndpoint(std::string description) = 0;
    /// The distributor sent a message we did not take (not for our token).
    /// For the log.
    virtual void onRefusedMessage(std::string /*description*/) {}
  };

  static constexpr const char* kDistributorPrefix = "org.unifiedpush.Distributor.";
  static constexpr std::size_t kMaxEndpointBytes = 1000;
  static constexpr std::size_t kMaxTokenBytes = 100;
  static constexpr std::size_t kMaxDescriptionBytes = 100;
  static constexpr std::chrono::milliseconds kDefaultCallTimeout{25'000};

  /// `serviceName` is our app id; the caller (the GApplication) owns it on
  /// `connection`. `distributorChoice` is the user's pick (the
  /// UNIFIEDPUSH_DISTRIBUTOR environment variable), either a full bus name or
  /// what follows "org.unifiedpush.Distributor."; empty counts as no choice.
  UnifiedPushConnector(GDBusConnection* connection, std::string serviceName,
                       std::string description, Listener& listener,
                       std::optional<std::string> distributorChoice = std::nullopt,
                       std::chrono::milliseconds callTimeout = kDefaultCallTimeout);
  ~UnifiedPushConnector();

  UnifiedPushConnector(const UnifiedPushConnector&) = delete;
  UnifiedPushConnector& operator=(const UnifiedPushConnector&) = delete;
  UnifiedPushConnector(UnifiedPushConnector&&) = delete;
  UnifiedPushConnector& operator=(UnifiedPushConnector&&) = delete;

  /// Exports /org/unifiedpush/Connector (both connector interfaces). Call it
  /// before registerApp() (which calls it if needed), and with expectToken()
  /// before the app's name is owned, so calls sent the moment the name
  /// appears find our token. Returns false (and why, in `error` when given)
  /// if the path could not be exported. Several connectors on one connection
  /// (one app with several registrations, each its own token) share the one
  /// export: a call reaches the connector whose token it names.
  bool serve(std::string* error = nullptr);

  /// Registers `token` (at most 100 bytes; keep it across runs) with the
  /// chosen distributor, or the first one in sorted order. From now on, calls
  /// for `token` reach the listener. The outcome arrives later: an endpoint
  /// through onNewEndpoint(), or onRegistrationFailed(). A new call replaces
  /// a registration still under way.
  void registerApp(std::string token, std::optional<std::string> vapidPublicKey = std::nullopt);

  /// Takes calls for `token`, the one an earlier run registered, until
  /// registerApp() is called: a message the distributor sends the moment our
  /// name appears is then not lost. Does nothing once registerApp() was
  /// called, or for a token registerApp() would refuse.
  void expectToken(std::string token);

  /// Asks the distributor in use to drop our registration; it confirms through
  /// onUnregistered(). Calls for the token are ignored from now on.
  void unregisterApp();

  /// The bus name of the distributor in use, or empty.
  [[nodiscard]] const std::string& distributor() const noexcept { return distributor_; }
  /// 2 or 1 for the distributor interface in use, 0 before one was picked.
  [[nodiscard]] int protocolVersion() const noexcept { return protocolVersion_; }

 private:
  enum class State { Idle, Registering, Registered, Unregistering };

  // Reply handlers, called by GDBus through `guarded` (callback_guard.h).
  static void onListNamesDone(GObject* source, GAsyncResult* result, gpointer self);
  static void onListActivatableNamesDone(GObject* source, GAsyncResult* result, gpointer self);
  /// Finishes a call to the distributor: the connector and the reply, or
  /// nothing when the call was cancelled or failed (reported already).
  static std::pair<UnifiedPushConnector*, GVariantPtr> finishDistributorCall(GObject* source,
                                                                             GAsyncResult* result,
                                                                             gpointer self,
                                                                             const char* whatWeDid);
  static void onIntrospectDone(GObject* source, GAsyncResult* result, gpointer self);
  static void onOwnerDone(GObject* source, GAsyncResult* result, gpointer self);
  static void onRegisterDone(GObject* source, GAsyncResult* result, gpointer self);
  static void onMethodCall(GDBusConnection* connection, const gchar* sender,
                           const gchar* objectPath, const gchar* interfaceName,
                           const gchar* methodName, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer exported) noexcept;

  void callBus(const char* method, GAsyncReadyCallback done);
  void addCandidates(GVariant* reply);
  void pickDistributor();
  void watchDistributor();
  void sendRegister();
  void handleRegisterReply(GVariant* reply);
  void fail(std::string description);
  [[nodiscard]] std::string describeCallError(const char* whatWeDid, const GError* error) const;

  /// A call from the distributor, whichever version of the interface it
  /// came through.
  struct Call {
    enum class Method { Message, NewEndpoint, Unregistered };
    Method method = Method::Message;
    std::string token;
    /// Message: the push message (absent when the call carried none we can
    /// read) and its id (absent when the call gave none).
    std::optional<std::vector<std::uint8_t>> message;
    std::optional<std::string> id;
    /// NewEndpoint.
    std::string endpoint;
    /// The caller waits for an answer that acknowledges by the message's id
    /// (Connector2.Message); every other call has no answer.
    bool answersWithId = false;
  };
  static std::optional<Call> readCall(std::string_view interfaceName, std::string_view method,
                                      GVariant* parameters);
  void dispatch(const Call& call);
  void handleMessage(const std::string& token, std::vector<std::uint8_t> message,
                     const std::string& messageId);
  void handleNewEndpoint(const std::string& token, const std::string& endpoint);
  void handleUnregistered(const std::string& token);
  void refuseMessage(std::size_t size);
  [[nodiscard]] bool fromDistributor(const char* sender) const;
  [[nodiscard]] bool isOurs(const std::string& token) const;
  /// An empty Unregistered from a version 1 distributor confirms our own
  /// Unregister.
  [[nodiscard]] bool awaitsConfirmation() const { return state_ == State::Unregistering; }

  GObjectPtr<GDBusConnection> connection_;
  std::string serviceName_;
  std::string description_;
  Listener& listener_;
  std::optional<std::string> choice_;
  std::chrono::milliseconds callTimeout_;

  /// The export this connector takes calls from, shared by every connector
  /// on the connection; null until serve().
  struct SharedExport;
  SharedExport* export_ = nullptr;

  // The attempt under way; cancelled by a new attempt and by the destructor,
  // so no reply reaches a stale attempt or a dead connector.
  GObjectPtr<GCancellable> cancellable_;
  State state_ = State::Idle;
  std::string token_;
  std::optional<std::string> vapid_;
  std::vector<std::string> candidates_;
  std::string distributor_;
  /// The unique bus name of the distributor's process; empty until known.
  std::string distributorOwner_;
  bool ownerKnown_ = false;
  BusSignal ownerWatch_;
  int protocolVersion_ = 0;
};

}  // namespace vorka::gtk
