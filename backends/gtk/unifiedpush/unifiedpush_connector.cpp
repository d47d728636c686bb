/*
 * Registers the app for push messages with a UnifiedPush distributor over D-Bus and takes the
 * distributor's calls back. An attempt is a chain of asynchronous calls: list the bus names, pick
 * a distributor, introspect it for its protocol version, learn its owner, send Register. Starting
 * over, unregistering or destroying the connector cancels the chain. Incoming calls reach one
 * object per connection, shared by its connectors; it routes each by token, checks the sender and
 * dispatches to the listener. The token, the state and the distributor's known owner decide what
 * is accepted. All of it runs on the main thread.
 */
#include "backends/gtk/unifiedpush/unifiedpush_connector.h"

#include "support/glib/callback_guard.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vorka::gtk {
namespace {

// The object path is the same for every connector, so on one connection they have to share a
// single export; see SharedExport.
constexpr const char* kConnectorPath = "/org/unifiedpush/Connector";
constexpr const char* kDistributorPath = "/org/unifiedpush/Distributor";
constexpr const char* kConnector2 = "org.unifiedpush.Connector2";
constexpr const char* kDistributor1 = "org.unifiedpush.Distributor1";
constexpr const char* kDistributor2 = "org.unifiedpush.Distributor2";

// What we export at /org/unifiedpush/Connector. GDBus checks incoming
// argument types against this before a call reaches onMethodCall().
constexpr const char kConnectorXml[] = R"xml(
<node>
  <interface name="org.unifiedpush.Connector2">
    <method name="Message">
      <arg name="args" type="a{sv}" direction="in"/>
      <arg name="res" type="a{sv}" direction="out"/>
    </method>
    <method name="NewEndpoint">
      <arg name="args" type="a{sv}" direction="in"/>
      <annotation name="org.freedesktop.DBus.Method.NoReply" value="true"/>
    </method>
    <method name="Unregistered">
      <arg name="args" type="a{sv}" direction="in"/>
      <annotation name="org.freedesktop.DBus.Method.NoReply" value="true"/>
    </method>
  </interface>
  <interface name="org.unifiedpush.Connector1">
    <method name="Message">
      <arg name="token" type="s" direction="in"/>
      <arg name="message" type="ay" direction="in"/>
      <arg name="messageIdentifier" type="s" direction="in"/>
      <annotation name="org.freedesktop.DBus.Method.NoReply" value="true"/>
    </method>
    <method name="NewEndpoint">
      <arg name="token" type="s" direction="in"/>
      <arg name="endpoint" type="s" direction="in"/>
      <annotation name="org.freedesktop.DBus.Method.NoReply" value="true"/>
    </method>
    <method name="Unregistered">
      <arg name="token" type="s" direction="in"/>
      <annotation name="org.freedesktop.DBus.Method.NoReply" value="true"/>
    </method>
  </interface>
</node>
)xml";

// A text shorter than the prefix is no special case: substr then returns the whole text, which
// cannot equal the longer prefix.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

/// Cuts `text` to at most `maxBytes` without splitting a UTF-8 sequence.
std::string truncateUtf8(std::string text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // The text is longer than maxBytes here, so text[end] is a valid read: it is the first byte to
  // be cut. While that byte continues a sequence, the cut moves back to the sequence's start. With
  // "aé" (61 C3 A9) and a limit of 2, text[2] is A9, a continuation, so end becomes 1; C3 starts a
  // sequence, and the result is "a".
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// The choice may be a full bus name or only the part after the prefix; both lead to the same name.
// The result is not checked here; pickDistributor does that before using it.
std::string fullDistributorName(const std::string& choice) {
  if (startsWith(choice, UnifiedPushConnector::kDistributorPrefix)) return choice;
  return UnifiedPushConnector::kDistributorPrefix + choice;
}

/// What the reasons a distributor may give for refusing mean for the user.
std::string_view reasonHint(std::string_view reason) {
  // Each hint starts with a space because it is appended straight to the reason, before the full
  // stop: NETWORK becomes "NETWORK (it has no network connection; try again once online)." An
  // unknown reason gets no hint but is still shown as it came.
  if (reason == "INTERNAL_ERROR") return " (an error inside the distributor; try again later)";
  if (reason == "NETWORK") return " (it has no network connection; try again once online)";
  if (reason == "ACTION_REQUIRED") {
    return " (it needs you to act in it first, for example to log in or to free a "
           "registration)";
  }
  if (reason == "VAPID_REQUIRED") return " (it only accepts registrations with a VAPID key)";
  return "";
}

// A value of another type counts as absent, because the lookup is given the string type. This
// matters for a{sv} arguments, where GDBus checks only that the values are variants, not what they
// hold. The text is copied, as it belongs to the variant released on return.
std::optional<std::string> lookupString(GVariant* dict, const char* key) {
  GVariantPtr value(g_variant_lookup_value(dict, key, G_VARIANT_TYPE_STRING));
  if (!value) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

// The byte array must have the type "ay", whose elements are one byte each. For an empty array
// GLib returns a null pointer, so null means an empty message here, not a failure.
std::vector<std::uint8_t> bytesOf(GVariant* byteArray) {
  gsize size = 0;
  const auto* data =
      static_cast<const std::uint8_t*>(g_variant_get_fixed_array(byteArray, &size, 1));
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>{};
}

/// The push message of a Connector2.Message call. The payload is bytes;
/// accept a string too, since the method's own description calls it one.
std::optional<std::vector<std::uint8_t>> lookupMessage(GVariant* dict) {
  // No type is asked for, since two are accepted and told apart below. A value of any other type
  // gives no message at all, which is different from an empty one: it is neither delivered nor
  // acknowledged.
  GVariantPtr value(g_variant_lookup_value(dict, "message", nullptr));
  if (!value) return std::nullopt;
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BYTESTRING)) return bytesOf(value.get());
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
    // The size leaves out the terminating null, so the string "hi" becomes a message of two bytes.
    gsize size = 0;
    const char* text = g_variant_get_string(value.get(), &size);
    return std::vector<std::uint8_t>(text, text + size);
  }
  return std::nullopt;
}

/// Why the distributor's endpoint is not one we can hand on, or nothing.
std::optional<std::string> endpointProblem(const std::string& endpoint) {
  // The problem is worded as a noun phrase because handleNewEndpoint puts it after "Ignored". It
  // gives the endpoint's size at most, never its text. The size is checked before the URL is
  // parsed, so an oversized endpoint is turned away without parsing.
  if (endpoint.empty()) return std::string("an empty endpoint");
  if (endpoint.size() > UnifiedPushConnector::kMaxEndpointBytes) {
    return "an endpoint of " + std::to_string(endpoint.size()) + " bytes (at most " +
           std::to_string(UnifiedPushConnector::kMaxEndpointBytes) + " are allowed)";
  }
  const char* scheme = g_uri_peek_scheme(endpoint.c_str());
  const bool web =
      scheme && (std::string_view(scheme) == "https" || std::string_view(scheme) == "http");
  if (!web || !g_uri_is_valid(endpoint.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return std::string("an endpoint that is not an http(s) URL");
  }
  return std::nullopt;
}

}  // namespace

UnifiedPushConnector::UnifiedPushConnector(GDBusConnection* connection, std::string serviceName,
                                           std::string description, Listener& listener,
                                           std::optional<std::string> distributorChoice,
                                           std::chrono::milliseconds callTimeout)
    : connection_(ref(connection)),
      serviceName_(std::move(serviceName)),
      description_(truncateUtf8(std::move(description), kMaxDescriptionBytes)),
      listener_(listener),
      callTimeout_(callTimeout) {
  // An empty choice counts as no choice, so choice_ is either absent or not empty. Otherwise an
  // empty setting would be looked up as the bare prefix and fail, instead of letting
  // pickDistributor choose.
  if (distributorChoice && !distributorChoice->empty()) choice_ = std::move(distributorChoice);
}

/// The one export of /org/unifiedpush/Connector on a connection, and the
/// connectors that take its calls. Made by the first connector to serve there
/// and gone with the last.
struct UnifiedPushConnector::SharedExport {
  // Used to find the export that belongs to a connection, by comparing pointers. GDBus allows an
  // interface only once per path and connection, so a second connector must join this export
  // rather than make its own.
  GDBusConnection* connection = nullptr;
  std::vector<ExportedObject> ids;
  // The connectors sharing the export, in the order they began to serve; not owned. Each takes
  // itself out in its destructor, so no entry outlives its connector.
  std::vector<UnifiedPushConnector*> members;

  /// Every live export, by connection; main thread only, as the connectors.
  static std::vector<SharedExport*>& all() {
    static std::vector<SharedExport*> exports;
    return exports;
  }

  /// The connector a call for `token` is for: the one whose token it is (an
  /// empty token: the one waiting for its Unregister to be confirmed), or
  /// the first, which refuses it.
  [[nodiscard]] UnifiedPushConnector* memberFor(const std::string& token) const {
    // The order matters only when several members match: the first one gets the call. An empty
    // token can never match through isOurs, which is why it is tested another way.
    for (auto* member : members) {
      if (token.empty() ? member->awaitsConfirmation() : member->isOurs(token)) return member;
    }
    return members.empty() ? nullptr : members.front();
  }
};

UnifiedPushConnector::~UnifiedPushConnector() {
  // Pending replies carry this object as a plain pointer. Cancelling makes their handlers see the
  // cancelled error and return before they use that pointer, so it has to happen on every
  // destruction, whether or not the connector was exported.
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  if (!export_) return;
  auto& members = export_->members;
  members.erase(std::remove(members.begin(), members.end(), this), members.end());
  // Others still take calls through the export, so only the last member to leave deletes it. It is
  // taken out of the list first, so that a later serve cannot join a deleted export.
  if (!members.empty()) return;
  auto& all = SharedExport::all();
  all.erase(std::remove(all.begin(), all.end(), export_), all.end());
  delete export_;
}

// May be called again at no cost: once the connector is a member it returns true at once, which
// registerApp relies on. On failure export_ stays null, so the next call tries again from the
// start. The error text is optional and is a phrase without a full stop, as registerApp adds the
// rest of the sentence.
bool UnifiedPushConnector::serve(std::string* error) {
  if (export_) return true;
  auto& all = SharedExport::all();
  auto found = std::find_if(all.begin(), all.end(), [this](const SharedExport* e) {
    return e->connection == connection_.get();
  });
  // Joining needs no new registration with GDBus: the calls already arrive with the shared export,
  // and memberFor finds the newcomer from now on.
  if (found != all.end()) {
    export_ = *found;
    export_->members.push_back(this);
    return true;
  }
  GErrorHolder parseError;
  GDBusNodeInfoPtr nodeInfo(g_dbus_node_info_new_for_xml(kConnectorXml, parseError.out()));
  if (!nodeInfo) {
    if (error) *error = "the connector's own interface description does not parse";
    return false;
  }
  static const GDBusInterfaceVTable vtable = {
      .method_call = &UnifiedPushConnector::onMethodCall,
      .get_property = nullptr,
      .set_property = nullptr,
      .padding = {},
  };
  // GDBus gets the export, not this connector, as the handler's data, since the connector that
  // made it may go while others still serve. The object lives on the heap and stays at that
  // address when ownership is released below.
  auto made = std::make_unique<SharedExport>();
  made->connection = connection_.get();
  // Both interface versions are exported before it is known which one the distributor speaks,
  // because a push message may be what started the app. The list ends with a null entry.
  for (GDBusInterfaceInfo** iface = nodeInfo->interfaces; *iface; ++iface) {
    GErrorHolder failure;
    const guint id = g_dbus_connection_register_object(connection_.get(), kConnectorPath, *iface,
                                                       &vtable, made.get(), nullptr, failure.out());
    if (id == 0) {
      if (error) {
        *error = std::string("could not export ") + kConnectorPath + ": " + failure.message();
      }
      return false;
    }
    made->ids.emplace_back(connection_.get(), id);
  }
  made->members.push_back(this);
  // Only now, with both interfaces registered, is the export owned by its members; the last one's
  // destructor deletes it. Before this point an early return drops the unfinished export through
  // the unique_ptr.
  export_ = made.release();
  all.push_back(export_);
  return true;
}

void UnifiedPushConnector::registerApp(std::string token,
                                       std::optional<std::string> vapidPublicKey) {
  // Ends the attempt before this one, if any. A cancelled GCancellable stays cancelled, so the new
  // attempt needs its own. All that the old attempt found is cleared before the checks below, so
  // that an attempt refused there leaves no token that calls could still match.
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  cancellable_ = adopt(g_cancellable_new());
  candidates_.clear();
  distributor_.clear();
  protocolVersion_ = 0;
  token_.clear();
  state_ = State::Registering;

  if (token.empty() || token.size() > kMaxTokenBytes) {
    fail("Cannot register for UnifiedPush notifications with a token of " +
         std::to_string(token.size()) + " bytes; it must have 1 to " +
         std::to_string(kMaxTokenBytes) + ".");
    return;
  }
  std::string exportError;
  // The object is exported before anything is sent, since the distributor may call NewEndpoint as
  // soon as it has the registration, even ahead of its reply to Register.
  if (!serve(&exportError)) {
    fail("Cannot receive UnifiedPush notifications: " + exportError + ".");
    return;
  }
  // Set before the first call goes out: isOurs already accepts the token while the state is
  // Registering, so an early endpoint or message is not turned away.
  token_ = std::move(token);
  vapid_ = std::move(vapidPublicKey);
  callBus("ListNames", guarded<&UnifiedPushConnector::onListNamesDone>);
}

// Lets calls for a token from an earlier run be accepted before this run has registered. It
// neither exports the object nor changes the state; isOurs accepts the token while Idle. A token
// already held or an attempt under way wins, and a token out of range is ignored without a report.
void UnifiedPushConnector::expectToken(std::string token) {
  if (state_ != State::Idle || !token_.empty()) return;
  if (token.empty() || token.size() > kMaxTokenBytes) return;
  token_ = std::move(token);
}

void UnifiedPushConnector::unregisterApp() {
  // Without this, a Register reply still on its way would set the state back to Registered after
  // the app asked to leave.
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  // With no distributor picked or its version not yet known, no Register was sent in this attempt,
  // so there is nobody to tell. The token is forgotten at once and the listener is not called.
  if (token_.empty() || distributor_.empty() || protocolVersion_ == 0) {
    token_.clear();
    state_ = State::Idle;
    return;
  }
  GVariant* parameters = nullptr;
  const char* interfaceName = nullptr;
  if (protocolVersion_ == 2) {
    // The builder lives on the stack and is used up by g_variant_new. The result is a floating
    // value that the D-Bus call takes over, so nothing has to be released here.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "token", g_variant_new_string(token_.c_str()));
    parameters = g_variant_new("(a{sv})", &args);
    interfaceName = kDistributor2;
  } else {
    parameters = g_variant_new("(s)", token_.c_str());
    interfaceName = kDistributor1;
  }
  // No callback: GDBus then sends the call as one that expects no reply.
  g_dbus_connection_call(connection_.get(), distributor_.c_str(), kDistributorPath, interfaceName,
                         "Unregister", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         static_cast<int>(callTimeout_.count()), nullptr, nullptr, nullptr);
  // The token is kept until the confirmation, which handleUnregistered recognises by it. In the
  // meantime isOurs refuses it, so messages that still arrive are no longer delivered.
  state_ = State::Unregistering;
}

// --- Registering -----------------------------------------------------------

void UnifiedPushConnector::callBus(const char* method, GAsyncReadyCallback done) {
  // Serves the two name lists, which take no arguments and both reply "(as)". GDBus turns a reply
  // of another shape into an error, so the handlers can read the array without checking it.
  g_dbus_connection_call(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, static_cast<int>(callTimeout_.count()),
                         cancellable_.get(), done, this);
}

// Each reply handler finishes the call before it looks at `self`: a cancelled
// call (a newer attempt, or a destroyed connector) ends right there.

void UnifiedPushConnector::onListNamesDone(GObject* source, GAsyncResult* result, gpointer self) {
  GErrorHolder error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* connector = static_cast<UnifiedPushConnector*>(self);
  // This list is required, so its failure ends the attempt. The list of activatable names that
  // follows only adds to it, and its failure is passed over.
  if (!reply) {
    connector->fail(
        std::string("Could not look for a UnifiedPush distributor on the session bus: ") +
        error.message());
    return;
  }
  connector->addCandidates(reply.get());
  connector->callBus("ListActivatableNames",
                     guarded<&UnifiedPushConnector::onListActivatableNamesDone>);
}

void UnifiedPushConnector::onListActivatableNamesDone(GObject* source, GAsyncResult* result,
                                                      gpointer self) {
  GErrorHolder error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* connector = static_cast<UnifiedPushConnector*>(self);
  // Without the activatable names we still have the running ones.
  if (reply) connector->addCandidates(reply.get());
  connector->pickDistributor();
}

// Adds to the candidates and does not replace them, as it runs once for each list. A distributor
// that is both running and activatable is therefore in there twice until pickDistributor removes
// the repeats.
void UnifiedPushConnector::addCandidates(GVariant* reply) {
  GVariantPtr names(g_variant_get_child_value(reply, 0));
  gsize count = 0;
  // The array is ours, the strings in it the variant's.
  std::unique_ptr<const gchar*, FreeWith<g_free>> all(g_variant_get_strv(names.get(), &count));
  for (gsize i = 0; i < count; ++i) {
    const std::string_view name(all.get()[i]);
    // A name that is the bare prefix names no distributor, so something has to follow it.
    if (startsWith(name, kDistributorPrefix) &&
        name.size() > std::string_view(kDistributorPrefix).size()) {
      candidates_.emplace_back(name);
    }
  }
}

void UnifiedPushConnector::pickDistributor() {
  // Sorting puts equal names side by side for unique, is required by the binary search below, and
  // makes the automatic choice independent of the bus's order. If the names ending in b and a are
  // running and a is also activatable, b, a, a becomes a, b, and a is picked.
  std::sort(candidates_.begin(), candidates_.end());
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());

  // An explicit choice is never replaced by another distributor. If it is not there the attempt
  // fails, and the message lists what could be chosen instead.
  if (choice_) {
    const std::string wanted = fullDistributorName(*choice_);
    // Checked by itself so that a mistyped choice is reported as an invalid name and not as a
    // distributor that is not installed.
    if (!g_dbus_is_name(wanted.c_str())) {
      fail("The chosen UnifiedPush distributor \"" + *choice_ + "\" is not a valid D-Bus name.");
      return;
    }
    if (!std::binary_search(candidates_.begin(), candidates_.end(), wanted)) {
      std::string others;
      for (const auto& name : candidates_) others += (others.empty() ? "" : ", ") + name;
      fail("The chosen UnifiedPush distributor " + wanted +
           " is neither running nor installed on the session bus. " +
           (others.empty() ? std::string("No other UnifiedPush distributor is available either.")
                           : "Available instead: " + others + "."));
      return;
    }
    distributor_ = wanted;
  } else if (candidates_.empty()) {
    fail(
        "No UnifiedPush distributor is installed or running, so push notifications cannot be set "
        "up. Install a UnifiedPush distributor (a distributor app for the desktop), start it, and "
        "try again.");
    return;
  } else {
    distributor_ = candidates_.front();
  }

  // Asking the distributor to describe itself also starts it if it is only
  // activatable.
  g_dbus_connection_call(connection_.get(), distributor_.c_str(), kDistributorPath,
                         "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                         G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                         static_cast<int>(callTimeout_.count()), cancellable_.get(),
                         guarded<&UnifiedPushConnector::onIntrospectDone>, this);
}

// The common end of the calls to the distributor and of the question for its owner. An empty pair
// means the handler must return at once: the connector may be gone, either before the cancelled
// reply came or because the listener destroyed it when told of the failure. The phrase has to fit
// "Could not ... the UnifiedPush distributor", as "reach" and "register with" do.
std::pair<UnifiedPushConnector*, GVariantPtr> UnifiedPushConnector::finishDistributorCall(
    GObject* source, GAsyncResult* result, gpointer self, const char* whatWeDid) {
  GErrorHolder error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // A cancelled call belongs to an attempt, or a connector, that is gone.
  if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return {nullptr, nullptr};
  auto* connector = static_cast<UnifiedPushConnector*>(self);
  if (!reply) {
    connector->fail(connector->describeCallError(whatWeDid, error.get()));
    return {nullptr, nullptr};
  }
  return {connector, std::move(reply)};
}

void UnifiedPushConnector::onIntrospectDone(GObject* source, GAsyncResult* result, gpointer self) {
  auto [connector, reply] = finishDistributorCall(source, result, self, "reach");
  if (!connector) return;
  const gchar* xml = nullptr;
  g_variant_get(reply.get(), "(&s)", &xml);
  GErrorHolder parseError;
  GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(xml, parseError.out()));
  // Version 2 wins when both are offered. A description that does not parse leaves the node null
  // and ends in the same failure as one that names neither interface. Until this point the version
  // is 0, which unregisterApp reads as not registered anywhere.
  if (node && g_dbus_node_info_lookup_interface(node.get(), kDistributor2)) {
    connector->protocolVersion_ = 2;
  } else if (node && g_dbus_node_info_lookup_interface(node.get(), kDistributor1)) {
    connector->protocolVersion_ = 1;
  } else {
    connector->fail("The UnifiedPush distributor " + connector->distributor_ +
                    " does not offer a UnifiedPush distributor interface at " + kDistributorPath +
                    ".");
    return;
  }

  connector->watchDistributor();
}

void UnifiedPushConnector::watchDistributor() {
  // Calls for our token are taken from the distributor alone: whoever owns
  // its name now, and whoever owns it after a restart.
  ownerWatch_.reset();
  // Subscribed before the current owner is asked for, so that a change of owner between the two is
  // not lost. The subscription is limited to the distributor's own name.
  ownerWatch_ = BusSignal(
      connection_.get(),
      g_dbus_connection_signal_subscribe(
          connection_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
          "/org/freedesktop/DBus", distributor_.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
             GVariant* parameters, gpointer self) noexcept {
            // The new owner is empty when the distributor leaves the bus. If it ran as :1.42,
            // quits and returns as :1.57, the owner goes from ":1.42" to "" to ":1.57", and
            // fromDistributor refuses every sender in between.
            runGuarded("the distributor's new owner", [parameters, self] {
              const gchar* newOwner = nullptr;
              g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
              static_cast<UnifiedPushConnector*>(self)->distributorOwner_ =
                  newOwner ? newOwner : "";
            });
          },
          this, nullptr));
  g_dbus_connection_call(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner",
                         g_variant_new("(s)", distributor_.c_str()), G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NONE, static_cast<int>(callTimeout_.count()),
                         cancellable_.get(), guarded<&UnifiedPushConnector::onOwnerDone>, this);
}

void UnifiedPushConnector::onOwnerDone(GObject* source, GAsyncResult* result, gpointer self) {
  auto [connector, reply] = finishDistributorCall(source, result, self, "reach");
  if (!connector) return;
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  connector->distributorOwner_ = owner;
  // From here on the sender of a call is checked too. This is set before Register is sent, so the
  // endpoint that answers it already has to come from this owner.
  connector->ownerKnown_ = true;
  connector->sendRegister();
}

void UnifiedPushConnector::sendRegister() {
  GVariant* parameters = nullptr;
  const GVariantType* replyType = nullptr;
  const char* interfaceName = nullptr;
  if (protocolVersion_ == 2) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "service", g_variant_new_string(serviceName_.c_str()));
    g_variant_builder_add(&args, "{sv}", "token", g_variant_new_string(token_.c_str()));
    // Optional entries are left out of the dictionary rather than sent empty. Version 1 has a
    // fixed place for the description, so there an empty one is sent.
    if (!description_.empty()) {
      g_variant_builder_add(&args, "{sv}", "description",
                            g_variant_new_string(description_.c_str()));
    }
    if (vapid_) {
      g_variant_builder_add(&args, "{sv}", "vapid", g_variant_new_string(vapid_->c_str()));
    }
    parameters = g_variant_new("(a{sv})", &args);
    replyType = G_VARIANT_TYPE("(a{sv})");
    interfaceName = kDistributor2;
  } else {
    // The older interface has no place for a VAPID key.
    parameters = g_variant_new("(sss)", serviceName_.c_str(), token_.c_str(), description_.c_str());
    // The expected reply type has GDBus report a reply of another shape as an error, so
    // handleRegisterReply can unpack it without a check of its own.
    replyType = G_VARIANT_TYPE("(ss)");
    interfaceName = kDistributor1;
  }
  g_dbus_connection_call(connection_.get(), distributor_.c_str(), kDistributorPath, interfaceName,
                         "Register", parameters, replyType, G_DBUS_CALL_FLAGS_NONE,
                         static_cast<int>(callTimeout_.count()), cancellable_.get(),
                         guarded<&UnifiedPushConnector::onRegisterDone>, this);
}

void UnifiedPushConnector::onRegisterDone(GObject* source, GAsyncResult* result, gpointer self) {
  auto [connector, reply] = finishDistributorCall(source, result, self, "register with");
  if (!connector) return;
  connector->handleRegisterReply(reply.get());
}

void UnifiedPushConnector::handleRegisterReply(GVariant* reply) {
  std::string result;
  std::string reason;
  if (protocolVersion_ == 2) {
    GVariantPtr dict(g_variant_get_child_value(reply, 0));
    // A reply without a usable "success" string becomes an empty result. That matches neither
    // outcome below and ends in the last failure, which quotes the result as "".
    result = lookupString(dict.get(), "success").value_or("");
    reason = lookupString(dict.get(), "reason").value_or("");
  } else {
    const gchar* first = nullptr;
    const gchar* second = nullptr;
    g_variant_get(reply, "(&s&s)", &first, &second);
    result = first;
    reason = second;
  }

  // Success only means the distributor took the registration; the endpoint
  // follows through NewEndpoint. Version 1 distributors answer NEW_ENDPOINT.
  if (result == "REGISTRATION_SUCCEEDED" || (protocolVersion_ == 1 && result == "NEW_ENDPOINT")) {
    state_ = State::Registered;
    return;
  }
  if (result == "REGISTRATION_FAILED" || result == "REGISTRATION_REFUSED") {
    fail("The UnifiedPush distributor " + distributor_ + " refused the registration: " +
         (reason.empty() ? std::string("it gave no reason.")
                         : reason + std::string(reasonHint(reason)) + "."));
    return;
  }
  fail("The UnifiedPush distributor " + distributor_ +
       " answered the registration with something we do not understand: \"" + result + "\".");
}

std::string UnifiedPushConnector::describeCallError(const char* whatWeDid,
                                                    const GError* error) const {
  // Handled apart because GDBus makes this error itself when the time runs out: there is no remote
  // error to name, and the time waited tells the user more.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return "The UnifiedPush distributor " + distributor_ + " did not answer when we tried to " +
           whatWeDid + " it: timed out after " + std::to_string(callTimeout_.count()) + " ms.";
  }
  // Null when the error did not come from the other side. GDBus puts the remote error's name in
  // front of the message; it is stripped, on a copy since the error is const, and added at the
  // end: "... : the message (org.freedesktop.DBus.Error.ServiceUnknown)."
  GCharPtr remoteName(g_dbus_error_get_remote_error(error));
  GErrorPtr copy(g_error_copy(error));
  g_dbus_error_strip_remote_error(copy.get());
  std::string description = "Could not " + std::string(whatWeDid) +
                            " the UnifiedPush distributor " + distributor_ + ": " + copy->message;
  if (remoteName) description += std::string(" (") + remoteName.get() + ")";
  return description + ".";
}

// Ends an attempt. The state is Idle before the listener hears of it, so it may call registerApp
// from inside the callback. As the connector may be gone afterwards, callers must return without
// touching a member.
void UnifiedPushConnector::fail(std::string description) {
  state_ = State::Idle;
  // Last: the listener may destroy us or start over.
  listener_.onRegistrationFailed(std::move(description));
}

// --- Calls from the distributor --------------------------------------------

void UnifiedPushConnector::onMethodCall(GDBusConnection* /*connection*/, const gchar* sender,
                                        const gchar* /*objectPath*/, const gchar* interfaceName,
                                        const gchar* methodName, GVariant* parameters,
                                        GDBusMethodInvocation* invocation,
                                        gpointer exported) noexcept {
  auto* shared = static_cast<SharedExport*>(exported);
  // An invocation must be answered exactly once, since answering gives it up. The flag is set
  // before each answer, so the fallback at the end runs only when an exception came before one.
  bool answered = false;
  auto answer = [&](GVariant* value) {
    answered = true;
    g_dbus_method_invocation_return_value(invocation, value);
  };
  runGuarded("a call from the push distributor", [&] {
    // The call is copied out of the GVariant parameters first. What follows depends on that copy
    // alone, whatever the listener does to the connector.
    const auto call = readCall(interfaceName, methodName, parameters);
    if (!call) {
      answered = true;
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "No method %s", methodName);
      return;
    }
    UnifiedPushConnector* connector = shared->memberFor(call->token);
    if (!connector) {
      // Nobody is left to take the call, but the caller still gets an answer of the right shape:
      // an empty dictionary for a version 2 message, an empty reply for the rest.
      answer(call->answersWithId ? g_variant_new("(a{sv})", nullptr) : nullptr);
      return;
    }
    // Another client on the bus that somehow learnt our token is still not
    // our distributor.
    const bool heard = connector->fromDistributor(sender);
    if (!call->answersWithId) {
      // Answered first (GDBus drops the answer when the caller asked for
      // none), so the listener is free to destroy the connector.
      answer(nullptr);
      if (heard) connector->dispatch(*call);
      return;
    }
    // Acknowledged by handing the id back, once handled; a message that is
    // not ours, or has no id, has nothing to acknowledge.
    const bool acknowledge = heard && call->message && call->id && connector->isOurs(call->token);
    // The decision to acknowledge was made above, before the listener runs, because handling the
    // message may change the token or destroy the connector. After this line only the local call
    // and that decision are used. An unacknowledged message gets an empty dictionary, not an
    // error.
    if (heard) connector->dispatch(*call);
    GVariantBuilder reply;
    g_variant_builder_init(&reply, G_VARIANT_TYPE_VARDICT);
    if (acknowledge)
      g_variant_builder_add(&reply, "{sv}", "id", g_variant_new_string(call->id->c_str()));
    answer(g_variant_new("(a{sv})", &reply));
  });
  // A call that failed on the way is not acknowledged: the distributor may
  // send it again.
  if (!answered)
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                          "The call could not be handled");
}

// Brings both versions to one form, so that the code after it need not know which was used, except
// for the answer a version 2 message expects. Nothing is returned for an unknown method name.
std::optional<UnifiedPushConnector::Call> UnifiedPushConnector::readCall(
    std::string_view interfaceName, std::string_view method, GVariant* parameters) {
  Call call;
  if (method == "Message") {
    call.method = Call::Method::Message;
  } else if (method == "NewEndpoint") {
    call.method = Call::Method::NewEndpoint;
  } else if (method == "Unregistered") {
    call.method = Call::Method::Unregistered;
  } else {
    return std::nullopt;
  }
  if (interfaceName == kConnector2) {
    GVariantPtr args(g_variant_get_child_value(parameters, 0));
    // Absent or mistyped entries become empty here. An empty token belongs to no registration but
    // can confirm an Unregister; an empty endpoint is reported later by endpointProblem.
    call.token = lookupString(args.get(), "token").value_or("");
    if (call.method == Call::Method::Message) {
      call.message = lookupMessage(args.get());
      call.id = lookupString(args.get(), "id");
      call.answersWithId = true;
    } else if (call.method == Call::Method::NewEndpoint) {
      call.endpoint = lookupString(args.get(), "endpoint").value_or("");
    }
    return call;
  }
  // Version 1: positional arguments, and no answers.
  const gchar* token = nullptr;
  if (call.method == Call::Method::Message) {
    const gchar* id = nullptr;
    GVariant* bytes = nullptr;
    // The "&s" strings are borrowed from the parameters, while "@ay" hands over a reference that
    // has to be released, hence the holder on the next line. GDBus has already checked the types
    // against the XML, so the format always fits.
    g_variant_get(parameters, "(&s@ay&s)", &token, &bytes, &id);
    GVariantPtr held(bytes);
    call.message = bytesOf(held.get());
    call.id = id;
  } else if (call.method == Call::Method::NewEndpoint) {
    const gchar* endpoint = nullptr;
    g_variant_get(parameters, "(&s&s)", &token, &endpoint);
    call.endpoint = endpoint;
  } else {
    g_variant_get(parameters, "(&s)", &token);
  }
  call.token = token;
  return call;
}

void UnifiedPushConnector::dispatch(const Call& call) {
  switch (call.method) {
    case Call::Method::Message:
      // A version 2 message without a usable payload is dropped here, and onMethodCall does not
      // acknowledge it. An absent id reaches the listener as an empty string.
      if (call.message) handleMessage(call.token, *call.message, call.id.value_or(""));
      break;
    case Call::Method::NewEndpoint:
      handleNewEndpoint(call.token, call.endpoint);
      break;
    case Call::Method::Unregistered:
      handleUnregistered(call.token);
      break;
  }
}

bool UnifiedPushConnector::fromDistributor(const char* sender) const {
  // Until a distributor's owner was first known (a message that started the
  // app comes before we have picked a distributor), the token alone decides.
  // From then on only that process is heard, the one that owns the name
  // after a restart of it included; while the name has no owner, nobody is.
  if (!ownerKnown_) return true;
  // Senders are compared by their unique bus names, which the bus assigns and a client cannot
  // pick. A null sender or an unowned distributor name is refused.
  return sender && !distributorOwner_.empty() && distributorOwner_ == sender;
}

bool UnifiedPushConnector::isOurs(const std::string& token) const {
  // The first test keeps an empty token from matching when none is held. Registering and Idle
  // count as well as Registered, for an endpoint that overtakes the Register reply and for a token
  // given to expectToken.
  return !token_.empty() && token == token_ && state_ != State::Unregistering;
}

void UnifiedPushConnector::handleMessage(const std::string& token,
                                         std::vector<std::uint8_t> message,
                                         const std::string& messageId) {
  // Checked here even though memberFor routes by token, because a call that matches no member is
  // handed to the first one for exactly this refusal.
  if (!isOurs(token)) {
    refuseMessage(message.size());
    return;
  }
  listener_.onMessage(std::move(message), messageId);
}

void UnifiedPushConnector::refuseMessage(std::size_t size) {
  // The token is not written down: it is the key to our registration.
  listener_.onRefusedMessage("Refused a message of " + std::to_string(size) +
                             " bytes from the UnifiedPush distributor " +
                             (distributor_.empty() ? std::string("in use") : distributor_) +
                             ": it is not for this app's registration.");
}

void UnifiedPushConnector::handleNewEndpoint(const std::string& token,
                                             const std::string& endpoint) {
  // Unlike a message, an endpoint for another token is dropped without a report.
  if (!isOurs(token)) return;
  if (auto problem = endpointProblem(endpoint)) {
    // The state and token stay as they are, so a usable endpoint sent later is still accepted.
    listener_.onBadEndpoint("Ignored " + *problem + " from the UnifiedPush distributor " +
                            (distributor_.empty() ? std::string("in use") : distributor_) + ".");
    return;
  }
  listener_.onNewEndpoint(endpoint);
}

void UnifiedPushConnector::handleUnregistered(const std::string& token) {
  // Version 1 distributors confirm our Unregister with an empty token.
  const bool confirmation = state_ == State::Unregistering && (token.empty() || token == token_);
  // Two cases pass: the answer to our own Unregister, and a distributor that ends a live
  // registration by itself. While Registered, an empty token is neither, so it cannot end the
  // registration.
  if (!confirmation && !isOurs(token)) return;
  // Everything is reset before the listener is told, so it may register again or destroy the
  // connector from the callback; no member is used after it.
  token_.clear();
  state_ = State::Idle;
  listener_.onUnregistered();
}

}  // namespace vorka::gtk
