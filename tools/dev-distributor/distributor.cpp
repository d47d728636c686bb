#include "tools/dev-distributor/distributor.h"

#include <glib/gstdio.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>
#include <utility>

#include "support/glib/callback_guard.h"
#include "tools/dev-distributor/certificate.h"
#include "tools/dev-distributor/vapid.h"
#include "webpush/base64url.h"

namespace vorka::devdistributor {
namespace {

constexpr const char* kPrefix = "org.unifiedpush.Distributor.";
constexpr const char* kDistributorPath = "/org/unifiedpush/Distributor";
constexpr const char* kConnectorPath = "/org/unifiedpush/Connector";

// What we serve, as the connectors of apps expect it. GDBus answers calls
// with other argument types with InvalidArgs before they reach us.
constexpr const char kDistributorXml[] = R"xml(
<node>
  <interface name="org.unifiedpush.Distributor2">
    <method name="Register">
      <arg name="args" type="a{sv}" direction="in"/>
      <arg name="res" type="a{sv}" direction="out"/>
    </method>
    <method name="Unregister">
      <arg name="args" type="a{sv}" direction="in"/>
      <annotation name="org.freedesktop.DBus.Method.NoReply" value="true"/>
    </method>
  </interface>
  <interface name="org.unifiedpush.Distributor1">
    <method name="Register">
      <arg name="serviceName" type="s" direction="in"/>
      <arg name="token" type="s" direction="in"/>
      <arg name="description" type="s" direction="in"/>
      <arg name="registrationResult" type="s" direction="out"/>
      <arg name="registrationResultReason" type="s" direction="out"/>
    </method>
    <method name="Unregister">
      <arg name="token" type="s" direction="in"/>
      <annotation name="org.freedesktop.DBus.Method.NoReply" value="true"/>
    </method>
  </interface>
</node>
)xml";

// RFC 8030 section 5.2 leaves the longest kept time to the push service.
constexpr std::int64_t kMaxTtlSeconds = 28 * 24 * 60 * 60;

// Makes the ids of endpoints from 16 bytes and the id of a run from 6. The URL-safe alphabet has
// no slash, which matters because refusalBeforeBody() turns down an id with one in it.
std::string randomId(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  if (RAND_bytes(data.data(), static_cast<int>(data.size())) != 1) {
    // Only a broken OpenSSL gets here; GLib's generator still never repeats
    // within a run.
    for (auto& byte : data) byte = static_cast<std::uint8_t>(g_random_int());
  }
  return webpush::base64UrlEncode(data);
}

// Not moved by changes to the wall clock, so it suits the expiry of waiting messages. Its start is
// arbitrary: values mean nothing in another boot, or next to the real time that the VAPID check
// uses.
std::int64_t monotonicSeconds() { return g_get_monotonic_time() / G_USEC_PER_SEC; }

/// A short, recognisable form of a token for the log; tokens are secrets
/// of sorts, so not the whole of one.
std::string shortToken(const std::string& token) {
  return token.size() <= 8 ? token : token.substr(0, 8) + "…";
}

/// A string member of an a{sv}: nothing when absent; `wrongType` set when
/// present with another type.
std::optional<std::string> stringArg(GVariant* dict, const char* key, bool& wrongType) {
  // Looked up without an expected type: with one, GLib returns null for a mismatch too, and a
  // member of the wrong type could not be told from an absent one.
  glib::GVariantPtr value(g_variant_lookup_value(dict, key, nullptr));
  if (!value) return std::nullopt;
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
    // The flag is set here but not cleared on success, so a caller can pass the same one to
    // several lookups and test it once at the end.
    wrongType = true;
    return std::nullopt;
  }
  return std::string(g_variant_get_string(value.get(), nullptr));
}

/// RFC 8188 section 2.1: salt (16), record size (4), key id length (1), key
/// id, then at least one record of at least a tag (16) and a delimiter.
bool looksLikeAes128gcm(const std::uint8_t* data, std::size_t size) {
  // 16 + 4 + 1, the header without its key id. Testing this first keeps the reads up to data[20]
  // within the buffer.
  constexpr std::size_t kHeader = 21;
  if (size < kHeader) return false;
  // Big-endian. Each byte is widened to 32 unsigned bits before the shift; as a plain int the top
  // byte could reach the sign bit.
  const std::uint32_t recordSize = (std::uint32_t{data[16]} << 24) |
                                   (std::uint32_t{data[17]} << 16) |
                                   (std::uint32_t{data[18]} << 8) | std::uint32_t{data[19]};
  const std::size_t keyIdLength = data[20];
  // 17 is the tag plus the delimiter. With a key id of 65 bytes the body needs at least 21 + 65 +
  // 17 = 103 bytes, with an empty one 38. This looks at the form alone; nothing is decrypted here.
  return recordSize >= 18 && size >= kHeader + keyIdLength + 17;
}

// Sets the answer on the message and leaves the sending to libsoup, so it fits the handler that
// runs once the body is in. refuseEarly() is for the time before that.
void respond(SoupServerMessage* message, guint status, const std::string& text) {
  soup_server_message_set_status(message, status, nullptr);
  const std::string body = text + "\n";
  // `body` ends with this function, so libsoup has to take a copy.
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                   body.data(), body.size());
}

}  // namespace

// User data of one Message call, owned by onMessageDone(). It holds an id and copies instead of
// pointers, because the registration and its outbox can go while the call is under way.
struct Distributor::Delivery {
  Distributor* self;
  std::string registrationId;
  std::string service;
  std::string messageId;
};

// What finishUnregister() needs once the bus has named the owner. One is made for each service
// that holds the token, and the callback of the lookup frees it.
struct Distributor::Unregistering {
  Distributor* self;
  std::string sender;
  std::string service;
  std::string token;
};

// Carries a checked Register call across the wait for the bus. It has its own reference to the
// invocation, so the caller can still be answered after handleRegister() has returned, even when
// the distributor is gone by then.
struct Distributor::Registering {
  Distributor* self;
  glib::GObjectPtr<GDBusMethodInvocation> invocation;
  int version;
  std::string sender;
  std::string service;
  std::string token;
  std::string description;
  std::optional<std::string> vapid;
};

// stateFile_ is built from options_, so options_ has to be declared before it in the class. runId_
// is drawn anew for each object and starts each message id, which keeps the ids of one run apart
// from those of the next.
Distributor::Distributor(Options options, std::function<void(const std::string&)> log)
    : options_(std::move(options)),
      log_(std::move(log)),
      stateFile_(options_.stateDir + "/registrations.json"),
      runId_(randomId(6)),
      cancellable_(glib::adopt(g_cancellable_new())) {}

Distributor::~Distributor() {
  // Pending bus calls now end with G_IO_ERROR_CANCELLED. Their callbacks can run after this object
  // is gone, which is why they test for that error before they use `self`.
  g_cancellable_cancel(cancellable_.get());
  // Off the bus before the server goes.
  serviceWatches_.clear();
  objectIds_.clear();
  ownerId_.reset();
  listener_.reset();
  if (server_) {
    // The signal handler holds `this` as a plain pointer that libsoup cannot tell has ended, so it
    // is removed before the server is let go.
    g_signal_handlers_disconnect_by_data(server_.get(), this);
    soup_server_disconnect(server_.get());
  }
}

std::string Distributor::certificatePath() const { return options_.stateDir + "/certificate.pem"; }

std::string Distributor::busName() const { return kPrefix + options_.name; }

// True means that the bus name was asked for, not that it is ours: the answer comes later through
// onNameAcquired() or onNameLost(), and trouble from then on goes to `onLost`. The state and the
// certificate are ready before the port opens, and the port is known before the bus hears of us,
// since endpoints contain it.
bool Distributor::start(std::string& error, std::function<void(const std::string&)> onLost) {
  onLost_ = std::move(onLost);
  if (!g_dbus_is_name(busName().c_str())) {
    error = busName() + " is not a valid D-Bus name";
    return false;
  }
  if (g_mkdir_with_parents(options_.stateDir.c_str(), 0700) != 0) {
    error = "cannot make the state folder " + options_.stateDir + ": " + g_strerror(errno);
    return false;
  }
  // The note is logged whether or not the load worked, so it can explain a failure as well as a
  // state that was loaded with something to say about it.
  std::string note;
  auto loaded = stateFile_.load(note);
  if (!note.empty()) log_(note);
  if (!loaded) {
    error = "cannot use the state file " + stateFile_.path();
    return false;
  }
  state_ = std::move(*loaded);

  // With plain HTTP this block is skipped and the listener below gets no certificate, which is how
  // it is told not to do TLS.
  if (!options_.plainHttp) {
    const std::string keyPath = options_.stateDir + "/key.pem";
    switch (ensureCertificate(certificatePath(), keyPath, error)) {
      case CertificateOutcome::Failed:
        return false;
      case CertificateOutcome::Made:
        log_("made a self-signed certificate for 127.0.0.1: " + certificatePath());
        break;
      case CertificateOutcome::Existing:
        break;
    }
    glib::GErrorHolder tlsError;
    certificate_ = glib::adopt(g_tls_certificate_new_from_files(certificatePath().c_str(),
                                                                keyPath.c_str(), tlsError.out()));
    if (!certificate_) {
      error = "cannot load the certificate " + certificatePath() + ": " + tlsError.message();
      return false;
    }
  }

  // libsoup reads requests; the connections come from our own listener,
  // which does TLS and keeps stalled clients from using it up.
  server_ = glib::adopt(SOUP_SERVER(
      g_object_new(SOUP_TYPE_SERVER, "server-header", "vorka-dev-distributor", nullptr)));
  // The handler for "/" also takes the paths below it, so a wrong address comes to our own code
  // and gets the 404 text from there.
  soup_server_add_handler(server_.get(), "/", &Distributor::onPush, this, nullptr);
  g_signal_connect(server_.get(), "request-started", G_CALLBACK(&Distributor::onRequestStarted),
                   this);
  listener_ = std::make_unique<GuardedListener>(server_.get(), certificate_.get(),
                                                GuardedListener::Limits{}, log_);

  const std::string scheme = options_.plainHttp ? "http" : "https";
  const bool sameEndpoints = state_.scheme == scheme;
  // A port from the options wins. Without one, the saved port is used again if the scheme is the
  // same, so that endpoints handed out earlier stay valid. After a change of scheme they are void
  // anyway and 0 is asked for; listen() returns the port really in use.
  int port = options_.port.value_or(sameEndpoints ? state_.port : 0);
  std::string listenError;
  const auto listening = listener_->listen(port, listenError);
  if (!listening) {
    error = "cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " + listenError;
    if (!options_.port && port != 0)
      error +=
          " (the port of the last run, kept so that endpoints stay valid; free it, or "
          "choose another with --port and the apps get new endpoints)";
    return false;
  }
  port = *listening;
  origin_ = scheme + "://127.0.0.1:" + std::to_string(port);

  // Worked out before the next two lines overwrite the saved values. Another port or another
  // scheme changes each endpoint, but without registrations there is nobody to tell. The new
  // values stay in memory until onNameAcquired() saves them.
  movedEndpoints_ = !state_.registrations.empty() && (port != state_.port || !sameEndpoints);
  state_.port = port;
  state_.scheme = scheme;
  log_("push endpoints at " + origin_ + "/up/<id>" +
       (options_.plainHttp ? " (plain HTTP)"
                           : "; senders must trust the certificate " + certificatePath()));
  log_(std::to_string(state_.registrations.size()) + " registration(s) in " + stateFile_.path());

  // Must be set before the name is asked for, as onBusAcquired() walks its interfaces.
  nodeInfo_.reset(g_dbus_node_info_new_for_xml(kDistributorXml, nullptr));
  // Started by D-Bus activation, the bus we belong to is the starter's.
  const GBusType bus = g_getenv("DBUS_STARTER_ADDRESS") ? G_BUS_TYPE_STARTER : G_BUS_TYPE_SESSION;
  // With DO_NOT_QUEUE a name that is taken leads to onNameLost() at once, instead of a silent wait
  // until its owner leaves.
  ownerId_.reset(g_bus_own_name(bus, busName().c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                &Distributor::onBusAcquired, &Distributor::onNameAcquired,
                                &Distributor::onNameLost, this, nullptr));
  return true;
}

// Writes the whole state and puts the path in front of the reason on failure. It does not undo the
// change in memory. That is up to the caller: finishRegister() goes back to the old state,
// finishUnregister() keeps the new one.
bool Distributor::save(std::string& error) {
  if (stateFile_.save(state_, error)) return true;
  error = "cannot write " + stateFile_.path() + ": " + error;
  return false;
}

// --- The session bus ------------------------------------------------------------

void Distributor::onBusAcquired(GDBusConnection* connection, const gchar*, gpointer data) noexcept {
  // GLib calls this before it requests the name, so the objects are in place when the first caller
  // finds us by it. Here, as in the other callbacks, exceptions are caught inside because they
  // must not unwind through GLib's C code.
  auto* self = static_cast<Distributor*>(data);
  try {
    // From now on messages can go out: sendNext(), callConnector() and watchService() do nothing
    // while connection_ is empty.
    self->connection_ = glib::ref(connection);
    static const GDBusInterfaceVTable vtable{&Distributor::onMethodCall, nullptr, nullptr, {}};
    for (int i = 0; self->nodeInfo_->interfaces[i]; ++i) {
      glib::GErrorHolder error;
      const guint id = g_dbus_connection_register_object(connection, kDistributorPath,
                                                         self->nodeInfo_->interfaces[i], &vtable,
                                                         self, nullptr, error.out());
      if (!id) {
        self->log_(std::string("cannot serve ") + kDistributorPath + ": " + error.message());
        // An interface that cannot be served is logged and skipped, so that apps using the other
        // version can still register.
        continue;
      }
      self->objectIds_.emplace_back(connection, id);
    }
  } catch (...) {
    self->log_(std::string("internal error while setting up on the session bus") + ": " +
               glib::whatWasThrown());
  }
}

void Distributor::onNameAcquired(GDBusConnection*, const gchar* name, gpointer data) noexcept {
  auto* self = static_cast<Distributor*>(data);
  try {
    self->nameOwned_ = true;
    // Only now is the state ours to write: another copy of us that holds
    // the name serves the endpoints in it.
    std::string error;
    // If the state cannot be written, onLost_ gets the reason and the rest is left out: no new
    // endpoints are announced and no waiting messages are sent.
    if (!self->save(error)) {
      if (self->onLost_) self->onLost_(error);
      return;
    }
    // Reading and clearing in one step means that a second acquisition of the name in the same run
    // does not announce the move again.
    if (std::exchange(self->movedEndpoints_, false)) {
      self->log_("the endpoints moved to " + self->origin_ +
                 "; running apps are told their new endpoints");
      // Running apps learn where they moved; the others register again when
      // they start, and get the new endpoint then.
      for (const auto& r : self->state_.registrations)
        self->callConnector(r, "NewEndpoint", self->endpointFor(r), false);
    }
    // Messages that came before we were on the bus go out now.
    std::vector<std::string> waiting;
    // The ids are copied first, because sendNext() can erase entries of outboxes_ and a loop over
    // the map itself would then hold an iterator that is no longer valid.
    for (const auto& [id, outbox] : self->outboxes_) waiting.push_back(id);
    for (const auto& id : waiting) self->sendNext(id);
    self->log_(std::string("on the session bus as ") + name + "; ready");
  } catch (...) {
    self->log_(std::string("internal error after taking the bus name") + ": " +
               glib::whatWasThrown());
  }
}

void Distributor::onNameLost(GDBusConnection* connection, const gchar* name,
                             gpointer data) noexcept {
  // GLib passes a null connection when there is no bus to talk to. With a connection, nameOwned_
  // tells a name that we held and lost from one that we did not get.
  auto* self = static_cast<Distributor*>(data);
  try {
    std::string why =
        connection ? std::string("the bus name ") + name +
                         (self->nameOwned_ ? " was taken away" : " is owned by another program")
                   : std::string("cannot reach the session bus");
    if (self->onLost_) self->onLost_(why);
  } catch (...) {
    self->log_(std::string("internal error after losing the bus name: ") + glib::whatWasThrown());
  }
}

void Distributor::onMethodCall(GDBusConnection*, const gchar*, const gchar*,
                               const gchar* interfaceName, const gchar* methodName,
                               GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer data) noexcept {
  auto* self = static_cast<Distributor*>(data);
  try {
    // The bus code calls this for the two interfaces registered in onBusAcquired(), so whatever is
    // not Distributor2 is Distributor1. The number picks the argument format here and the
    // Connector interface later.
    const int version = std::string_view(interfaceName) == "org.unifiedpush.Distributor2" ? 2 : 1;
    const std::string_view method(methodName);
    if (method == "Register") {
      self->handleRegister(version, parameters, invocation);
    } else if (method == "Unregister") {
      self->handleUnregister(version, parameters, invocation);
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "No method %s", methodName);
    }
  } catch (...) {
    self->log_(std::string("internal error in a ") + methodName +
               " call: " + glib::whatWasThrown());
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                          "internal error in the distributor");
  }
}

// Checks the arguments and starts the owner lookup. If they pass, it returns without an answer,
// which onOwnerKnown() or finishRegister() then gives. State_ is not touched here, so a refused or
// unfinished call leaves nothing behind.
void Distributor::handleRegister(int version, GVariant* parameters,
                                 GDBusMethodInvocation* invocation) {
  const std::string sender = g_dbus_method_invocation_get_sender(invocation);
  std::optional<std::string> service, token, description, vapid;
  bool wrongType = false;
  if (version == 2) {
    glib::GVariantPtr args(g_variant_get_child_value(parameters, 0));
    service = stringArg(args.get(), "service", wrongType);
    token = stringArg(args.get(), "token", wrongType);
    description = stringArg(args.get(), "description", wrongType);
    vapid = stringArg(args.get(), "vapid", wrongType);
  } else {
    const gchar *s = nullptr, *t = nullptr, *d = nullptr;
    // The & in the format borrows the strings from `parameters`; the assignments below copy them,
    // since they are needed after this call has ended. Distributor1 has no key argument, so
    // `vapid` stays empty.
    g_variant_get(parameters, "(&s&s&s)", &s, &t, &d);
    service = s;
    token = t;
    description = d;
  }

  std::string problem;
  // This has to be the first test. A member of the wrong type also reads as absent, so a `vapid`
  // sent as a number would otherwise pass as "no key given" and the endpoint would take pushes
  // without one.
  if (wrongType) {
    problem = "service, token, description and vapid must be strings";
  } else if (!service || !g_dbus_is_name(service->c_str())) {
    problem = "\"service\" must be the app's bus name";
  } else if (!token || token->empty() || token->size() > kMaxTokenBytes) {
    problem = "\"token\" must be 1 to " + std::to_string(kMaxTokenBytes) + " bytes";
  } else if (description && description->size() > kMaxDescriptionBytes) {
    problem = "\"description\" is longer than " + std::to_string(kMaxDescriptionBytes) + " bytes";
  } else if (vapid && !isVapidPublicKey(*vapid)) {
    problem = "\"vapid\" is not a base64url uncompressed P-256 public key";
  } else if (!g_utf8_validate(token->c_str(), -1, nullptr) ||
             (description && !g_utf8_validate(description->c_str(), -1, nullptr))) {
    // Token and description are kept and sent on as text, and callConnector() puts the token into
    // a GVariant string, which must be UTF-8.
    problem = "the token and description must be UTF-8";
  }
  if (!problem.empty()) {
    log_("refused a registration from " + sender + ": " + problem);
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "Register: %s", problem.c_str());
    return;
  }

  // Only the app itself registers under its name: the bus tells us who
  // owns it, and that must be the caller.
  auto* registering = new Registering{this,   glib::ref(invocation),    version, sender, *service,
                                      *token, description.value_or(""), vapid};
  // From here the pending call owns `registering`, and onOwnerKnown() frees it. The invocation in
  // it has a reference of its own, because answering uses up the one that GDBus handed over.
  g_dbus_connection_call(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner",
                         g_variant_new("(s)", service->c_str()), G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
                         &Distributor::onOwnerKnown, registering);
}

void Distributor::onOwnerKnown(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Registering> registering(static_cast<Registering*>(data));
  GDBusMethodInvocation* invocation = registering->invocation.get();
  glib::GErrorHolder error;
  glib::GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // Tested before `self` is read: the destructor cancels these calls, so `self` may already be
  // gone. The invocation does not depend on it.
  if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    // We are gone; the caller still gets an answer.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                          "Register: the distributor is leaving");
    return;
  }
  auto* self = registering->self;
  try {
    const gchar* owner = nullptr;
    if (reply) g_variant_get(reply.get(), "(&s)", &owner);
    // The sender and the answer of GetNameOwner are both unique bus names, such as :1.42, so
    // comparing the text is enough. For a name without an owner the call fails, `reply` is null
    // and `owner` stays null, which must be tested before the comparison.
    if (!owner || registering->sender != owner) {
      const std::string problem =
          "\"" + registering->service + "\" is " +
          (owner ? "owned by another bus connection" : "not owned by anyone") +
          "; an app registers under its own name only";
      self->log_("refused a registration from " + registering->sender + ": " + problem);
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                            "Register: %s", problem.c_str());
      return;
    }
    self->finishRegister(*registering);
  } catch (...) {
    self->log_(std::string("internal error in a Register call: ") + glib::whatWasThrown());
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                          "internal error in the distributor");
  }
}

// Adds or renews a registration, saves, and then answers. Service and token together are the key:
// the same pair finds its old entry and keeps its id, so the endpoint stays the same, while the
// description, the VAPID key and the protocol are replaced by those of this call.
void Distributor::finishRegister(Registering& registering) {
  GDBusMethodInvocation* invocation = registering.invocation.get();
  const int version = registering.version;
  const std::string& service = registering.service;
  // A full copy to go back to if saving fails, so that no endpoint works now that would be unknown
  // after a restart.
  const State before = state_;
  Registration* r = nullptr;
  for (auto& existing : state_.registrations)
    if (existing.service == service && existing.token == registering.token) r = &existing;
  const bool renewed = r != nullptr;
  // The limit is for new entries. With the list full, an app that is already in it can still
  // renew.
  if (!r && state_.registrations.size() >= kMaxRegistrations) {
    const std::string problem =
        "already " + std::to_string(kMaxRegistrations) + " registrations; unregister some first";
    log_("refused a registration from " + registering.sender + ": " + problem);
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                          "Register: %s", problem.c_str());
    return;
  }
  if (!r) {
    state_.registrations.push_back(
        Registration{randomId(16), service, registering.token, {}, {}, version});
    // Taken after push_back, which may move the elements. Nothing is added from here on, so the
    // pointer holds until the state is saved or rolled back.
    r = &state_.registrations.back();
  }
  r->description = registering.description;
  r->vapid = registering.vapid;
  r->protocol = version;

  std::string error;
  if (!save(error)) {
    // This can replace the elements that `r` points to, so `r` must not be used after it.
    state_ = before;
    log_("could not take the registration of " + service + ": " + error);
    if (version == 2) {
      GVariantBuilder res;
      g_variant_builder_init(&res, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&res, "{sv}", "success", g_variant_new_string("REGISTRATION_FAILED"));
      g_variant_builder_add(&res, "{sv}", "reason", g_variant_new_string("INTERNAL_ERROR"));
      // g_variant_new() ends the builder and takes over its contents, so the builder needs no
      // clearing. The answer in turn takes over the new variant.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &res));
    } else {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ss)", "REGISTRATION_FAILED", "INTERNAL_ERROR"));
    }
    return;
  }

  // The reply goes out before the NewEndpoint call below, on the same connection, so the app
  // learns that the registration worked before its endpoint arrives. Version 1 reports success
  // with the word NEW_ENDPOINT and an empty reason.
  if (version == 2) {
    GVariantBuilder res;
    g_variant_builder_init(&res, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&res, "{sv}", "success", g_variant_new_string("REGISTRATION_SUCCEEDED"));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &res));
  } else {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ss)", "NEW_ENDPOINT", ""));
  }
  const std::string endpoint = endpointFor(*r);
  log_(std::string(renewed ? "registered again: " : "registered: ") + r->service + " (\"" +
       r->description + "\", token " + shortToken(r->token) + ", Distributor" +
       std::to_string(version) + (r->vapid ? ", VAPID required" : ", no VAPID key") + ") at " +
       endpoint);
  // Auto-start is allowed here: should the app have left since its call, the bus can start it to
  // receive the endpoint it asked for.
  callConnector(*r, "NewEndpoint", endpoint, true);
}

// Looks for registrations by the token alone, then asks the bus about the owner of each service
// found. The caller is answered before that, so what becomes of the request shows in the log and,
// if it succeeds, in the Unregistered call to the app.
void Distributor::handleUnregister(int version, GVariant* parameters,
                                   GDBusMethodInvocation* invocation) {
  const std::string sender = g_dbus_method_invocation_get_sender(invocation);
  std::optional<std::string> token;
  bool wrongType = false;
  if (version == 2) {
    glib::GVariantPtr args(g_variant_get_child_value(parameters, 0));
    token = stringArg(args.get(), "token", wrongType);
  } else {
    const gchar* t = nullptr;
    g_variant_get(parameters, "(&s)", &t);
    token = t;
  }
  // The method has no reply; answering anyway frees the call, and tells
  // callers that asked for one.
  if (wrongType || !token || token->empty()) {
    log_("ignored an Unregister from " + sender + " without a token");
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "Unregister: \"token\" must be a non-empty string");
    return;
  }
  // Null stands for an empty reply. It also uses up the invocation, so nothing below may answer
  // with it again.
  g_dbus_method_invocation_return_value(invocation, nullptr);

  // Apps choose their own tokens, so two of them can hold the same one. Each service is listed
  // once, and the owner check leaves out those that are not the caller's.
  std::vector<std::string> services;
  for (const auto& r : state_.registrations)
    if (r.token == *token &&
        std::find(services.begin(), services.end(), r.service) == services.end())
      services.push_back(r.service);
  if (services.empty()) {
    log_("ignored an Unregister from " + sender + " for a token nobody registered (" +
         shortToken(*token) + ")");
    return;
  }
  // As for Register: only the app that owns the name drops its registration.
  for (const auto& service : services) {
    g_dbus_connection_call(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", service.c_str()), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Frees the request on each way out. On a cancelled call the distributor may be gone, so
          // `call->self` is used only after that test.
          std::unique_ptr<Unregistering> call(static_cast<Unregistering*>(data));
          glib::GErrorHolder error;
          glib::GVariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // we are gone
          try {
            const gchar* owner = nullptr;
            if (reply) g_variant_get(reply.get(), "(&s)", &owner);
            // `owner` is null if the lookup failed. It is tested first because a std::string must
            // not be compared with a null pointer.
            call->self->finishUnregister(*call, owner && call->sender == owner);
          } catch (...) {
            call->self->log_(std::string("internal error in an Unregister call") + ": " +
                             glib::whatWasThrown());
          }
        },
        new Unregistering{this, sender, service, *token});
  }
}

void Distributor::finishUnregister(const Unregistering& call, bool fromOwner) {
  if (!fromOwner) {
    log_("ignored an Unregister from " + call.sender + " for " + call.service +
         ", which another bus connection owns, or nobody");
    return;
  }
  // The state is searched again instead of trusting what handleUnregister() saw, since it can have
  // changed during the lookup. A second Unregister for the same pair finds nothing here and ends
  // without a message to the app.
  std::vector<Registration> removed;
  std::vector<Registration> kept;
  for (auto& r : state_.registrations)
    (r.token == call.token && r.service == call.service ? removed : kept).push_back(r);
  if (removed.empty()) return;
  state_.registrations = std::move(kept);
  std::string error;
  if (!save(error)) log_("the unregistration holds until restart only: " + error);
  for (const auto& r : removed) {
    // Waiting messages go with the outbox. If one is under way, onMessageDone() finds the
    // registration missing and logs it as dropped. `r` is a copy in `removed`, so it stays valid
    // here.
    outboxes_.erase(r.id);
    log_("unregistered: " + r.service + " (token " + shortToken(r.token) + "); " + endpointFor(r) +
         " answers 404 from now on");
    callConnector(r, "Unregistered", {}, false);
  }
}

// Sends a one-way call to the app. As no reply is asked for, the log shows a message that could
// not be sent, but not whether the app took it. `extra` is the endpoint for NewEndpoint and is not
// used for other methods. Version 2 packs the arguments in a dictionary, version 1 passes them by
// position.
void Distributor::callConnector(const Registration& r, const char* method, const std::string& extra,
                                bool autoStart) {
  if (!connection_) return;
  GVariant* body = nullptr;
  const std::string_view name(method);
  if (r.protocol == 2) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "token", g_variant_new_string(r.token.c_str()));
    if (name == "NewEndpoint")
      g_variant_builder_add(&args, "{sv}", "endpoint", g_variant_new_string(extra.c_str()));
    body = g_variant_new("(a{sv})", &args);
  } else if (name == "NewEndpoint") {
    body = g_variant_new("(ss)", r.token.c_str(), extra.c_str());
  } else {
    body = g_variant_new("(s)", r.token.c_str());
  }
  const std::string interface = "org.unifiedpush.Connector" + std::to_string(r.protocol);
  auto message = glib::adopt(
      g_dbus_message_new_method_call(r.service.c_str(), kConnectorPath, interface.c_str(), method));
  // `body` is still a floating reference; the message takes it over, so it is not freed here.
  g_dbus_message_set_body(message.get(), body);
  // With NO_AUTO_START the bus does not start an app that is not running, and the call is lost.
  // That suits news which can wait until the app registers again.
  auto flags = static_cast<GDBusMessageFlags>(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED |
                                              (autoStart ? 0 : G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
  g_dbus_message_set_flags(message.get(), flags);
  glib::GErrorHolder error;
  if (!g_dbus_connection_send_message(connection_.get(), message.get(),
                                      G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, error.out()))
    log_(std::string("could not call ") + method + " on " + r.service + ": " + error.message());
}

// --- Push messages ----------------------------------------------------------------

std::string Distributor::endpointFor(const Registration& r) const {
  return origin_ + "/up/" + r.id;
}

// The pointer leads into the vector in state_ and holds only until a registration is added or
// removed, or the state is replaced. Code that waits for the bus keeps the id and looks it up
// again.
Registration* Distributor::findById(const std::string& id) {
  for (auto& r : state_.registrations)
    if (r.id == id) return &r;
  return nullptr;
}

void Distributor::onRequestStarted(SoupServer*, SoupServerMessage* message,
                                   gpointer data) noexcept {
  // A push is refused as soon as what decides it is known: after the
  // headers for a wrong address or declared size, after the first bytes
  // past the bound for a body of no declared size. Nothing is read past
  // that bound.
  g_signal_connect(message, "got-headers", G_CALLBACK(&Distributor::onGotHeaders), data);
  // The same `data` pointer is passed for both signals, which lets a refusal remove the two
  // handlers with a single call.
  g_signal_connect(message, "got-chunk", G_CALLBACK(&Distributor::onGotChunk), data);
}

namespace {

// Answers on the bare connection, outside libsoup's own handling. From then on the message has no
// connection to answer through, so callers must return without using respond().
void refuseEarly(SoupServerMessage* message, guint status, const std::string& why) {
  // Taken from libsoup, which would otherwise read the rest of the body
  // before the handler could answer.
  answerAndClose(glib::adopt(soup_server_message_steal_connection(message)), status, why);
}

}  // namespace

void Distributor::onGotHeaders(SoupServerMessage* message, gpointer data) noexcept {
  auto* self = static_cast<Distributor*>(data);
  try {
    std::string why;
    if (const guint status = self->refusalBeforeBody(message, why)) {
      // Both handlers go before the connection is taken, so that no further signal of this message
      // can lead to a second refusal.
      g_signal_handlers_disconnect_by_data(message, data);
      refuseEarly(message, status, why);
    }
  } catch (...) {
    self->log_(std::string("internal error while reading a push message") + ": " +
               glib::whatWasThrown());
  }
}

void Distributor::onGotChunk(SoupServerMessage* message, GBytes*, gpointer data) noexcept {
  auto* self = static_cast<Distributor*>(data);
  try {
    // The length of the body gathered so far, not of this chunk, so many small chunks are caught
    // as well. A body of exactly kMaxMessageBytes passes; one byte more is refused.
    const auto size = soup_server_message_get_request_body(message)->length;
    if (size > static_cast<goffset>(kMaxMessageBytes)) {
      g_signal_handlers_disconnect_by_data(message, data);
      const std::string why =
          "the body is over " + std::to_string(kMaxMessageBytes) + " bytes; at most that is taken";
      self->log_("refused a push to " +
                 std::string(g_uri_get_path(soup_server_message_get_uri(message))) + ": 413 " +
                 why);
      refuseEarly(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, why);
    }
  } catch (...) {
    self->log_(std::string("internal error while reading a push message") + ": " +
               glib::whatWasThrown());
  }
}

// Decides from the request line and the headers alone. It returns 0 to go on, or else the status,
// with the text in `why`. onGotHeaders() calls it to stop a push early and handlePush() calls it
// again, so it must not change the state.
guint Distributor::refusalBeforeBody(SoupServerMessage* message, std::string& why) {
  const std::string path = g_uri_get_path(soup_server_message_get_uri(message));
  auto refuse = [&](guint status, std::string text) {
    log_("refused a push to " + path + ": " + std::to_string(status) + " " + text);
    why = std::move(text);
    return status;
  };
  constexpr std::string_view kUp = "/up/";
  // Takes just one part after the prefix: "/up/abc" passes, while "/", "/up/" and "/up/a/b" get
  // 404. The callers may therefore cut off the prefix and have an id that is not empty.
  if (path.rfind(kUp, 0) != 0 || path.size() == kUp.size() ||
      path.find('/', kUp.size()) != std::string::npos) {
    why = "this is a development UnifiedPush distributor; push endpoints are /up/<id>";
    return SOUP_STATUS_NOT_FOUND;
  }
  if (std::string_view(soup_server_message_get_method(message)) != "POST") {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow",
                                 "POST");
    return refuse(SOUP_STATUS_METHOD_NOT_ALLOWED, "push messages are POSTed (RFC 8030)");
  }
  if (!findById(path.substr(kUp.size())))
    return refuse(SOUP_STATUS_NOT_FOUND,
                  "no such push endpoint (unregistered, or never handed out)");
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  // Only a Content-Length tells the size beforehand. A chunked body goes on from here and is
  // measured by onGotChunk() as it comes in.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    const auto declared = soup_message_headers_get_content_length(headers);
    if (declared > static_cast<goffset>(kMaxMessageBytes))
      return refuse(SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE,
                    "the body is " + std::to_string(declared) + " bytes; at most " +
                        std::to_string(kMaxMessageBytes) + " are taken");
  }
  return 0;
}

void Distributor::onPush(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                         gpointer data) noexcept {
  auto* self = static_cast<Distributor*>(data);
  try {
    // A std::string cannot be made from a null pointer, hence the fallback; an empty path is then
    // refused with 404 like other wrong addresses.
    self->handlePush(message, path ? path : "");
  } catch (...) {
    self->log_(std::string("internal error while taking a push message") + ": " +
               glib::whatWasThrown());
    respond(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, "internal error in the distributor");
  }
}

namespace {

/// RFC 8030 section 5.4: a Topic is 1 to 32 characters of the URL and
/// filename safe base64 alphabet.
bool isTopic(std::string_view topic, std::size_t maxBytes) {
  if (topic.empty() || topic.size() > maxBytes) return false;
  // g_ascii_isalnum() ignores the locale, so bytes outside ASCII do not pass as letters.
  return std::all_of(topic.begin(), topic.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '_'; });
}

}  // namespace

// Checks a push whose body is in: address, size, encryption format, TTL, urgency, topic and, if
// the app registered a key, the VAPID signature. The first failure is answered and ends it. The
// 201 means that the message is in the outbox, not that the app has it.
void Distributor::handlePush(SoupServerMessage* message, const std::string& path) {
  auto refuse = [&](guint status, const std::string& why) {
    log_("refused a push to " + path + ": " + std::to_string(status) + " " + why);
    respond(message, status, why);
  };
  std::string why;
  // Asked again because the registration can have been dropped while the body came in. The
  // function does its own logging, so respond() is called directly; refuse() would log the same
  // thing twice.
  if (const guint status = refusalBeforeBody(message, why)) {
    respond(message, status, why);
    return;
  }
  // Not null, since the check above has just found this id and nothing ran in between. 4 is the
  // length of "/up/".
  Registration* r = findById(path.substr(4));
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  // Joins the chunks into one block. `data` points into it and holds as long as `bytes` does, so
  // the pending message takes a copy.
  auto bytes = glib::GBytesPtr(soup_message_body_flatten(body));
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes.get(), &size));
  if (size > kMaxMessageBytes) {
    refuse(SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE,
           "the body is " + std::to_string(size) + " bytes; at most " +
               std::to_string(kMaxMessageBytes) + " are taken");
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  // A push without a body says only "look" (RFC 8030 section 5); it needs
  // no encryption.
  if (size > 0) {
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (!encoding || g_ascii_strcasecmp(encoding, "aes128gcm") != 0) {
      refuse(SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE,
             "the body must be encrypted as Content-Encoding: aes128gcm (RFC 8291)");
      return;
    }
    if (!looksLikeAes128gcm(data, size)) {
      refuse(SOUP_STATUS_BAD_REQUEST, "the body is not an aes128gcm message (RFC 8188)");
      return;
    }
  }
  const char* ttlText = soup_message_headers_get_one(headers, "TTL");
  std::int64_t ttl = -1;
  if (ttlText) {
    const std::string_view t(ttlText);
    // The whole text must be a number. "60" gives 60; "60s" stops early, "+60" and an empty value
    // do not parse, one too large for 64 bits reports an error, and "-5" parses but is negative.
    // These end as -1 and get a 400, like a missing header.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), ttl);
    if (ec != std::errc{} || end != t.data() + t.size() || ttl < 0) ttl = -1;
  }
  if (ttl < 0) {
    refuse(SOUP_STATUS_BAD_REQUEST, "a TTL header with a number of seconds is required (RFC 8030)");
    return;
  }
  // Longer times are cut, not refused, and the TTL header of the answer tells the sender what was
  // granted. The limit is 2419200 seconds, so a TTL of 3000000 comes back as 2419200.
  ttl = std::min(ttl, kMaxTtlSeconds);
  // The value is checked but not kept with the message, so it has no influence on the order of
  // delivery.
  if (const char* urgency = soup_message_headers_get_one(headers, "Urgency")) {
    const std::string_view u(urgency);
    if (u != "very-low" && u != "low" && u != "normal" && u != "high") {
      refuse(SOUP_STATUS_BAD_REQUEST, "Urgency must be very-low, low, normal or high (RFC 8030)");
      return;
    }
  }
  const char* topic = soup_message_headers_get_one(headers, "Topic");
  if (topic && !isTopic(topic, kMaxTopicBytes)) {
    refuse(SOUP_STATUS_BAD_REQUEST, "a Topic is 1 to " + std::to_string(kMaxTopicBytes) +
                                        " characters of A-Z, a-z, 0-9, - and _ (RFC 8030)");
    return;
  }
  if (r->vapid) {
    const char* authorization = soup_message_headers_get_one(headers, "Authorization");
    // A missing header goes in as an empty string, so that checkVapid() words that refusal too. It
    // gets our origin and the wall clock because a VAPID token names the service it is meant for
    // and a Unix time at which it ends.
    const auto verdict = checkVapid(authorization ? authorization : "", *r->vapid, origin_,
                                    g_get_real_time() / G_USEC_PER_SEC);
    if (verdict.status != 0) {
      if (verdict.status == 401)
        soup_message_headers_replace(soup_server_message_get_response_headers(message),
                                     "WWW-Authenticate", "vapid");
      refuse(static_cast<guint>(verdict.status), verdict.reason);
      return;
    }
  }

  // The members are id, body, time of expiry and topic, where an empty topic means none. The
  // expiry is fixed here, so time spent waiting in the outbox counts against the TTL.
  Pending pending{runId_ + "-" + std::to_string(++messageCount_),
                  std::vector<std::uint8_t>(data, data + size), monotonicSeconds() + ttl,
                  topic ? topic : ""};
  SoupMessageHeaders* answer = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(answer, "Location", (origin_ + "/m/" + pending.messageId).c_str());
  soup_message_headers_replace(answer, "TTL", std::to_string(ttl).c_str());
  // The answer is put together before enqueue(), which moves `pending` away together with its id.
  respond(message, SOUP_STATUS_CREATED, "accepted as " + pending.messageId);
  enqueue(*r, std::move(pending));
}

// Puts a message at the end of the outbox of its registration, which is created on first use.
// sendNext() erases it again once it is empty, so the map holds entries just for registrations
// with something waiting.
void Distributor::enqueue(const Registration& r, Pending message) {
  auto& outbox = outboxes_[r.id];
  if (!message.topic.empty()) {
    // RFC 8030 section 5.4: the new message takes the place of a waiting one
    // with the same topic. The one already on its way cannot be called back.
    auto& waiting = outbox.waiting;
    // While a send is under way the front is that message, so the search starts behind it. Say A
    // (being sent) and B share a topic and C has none: a new message D with that topic removes B,
    // and the queue becomes A, C, D.
    const auto from = waiting.begin() + (outbox.sending ? 1 : 0);
    for (auto it = from; it != waiting.end();) {
      if (it->topic == message.topic) {
        log_("message " + message.messageId + " replaces message " + it->messageId + " (topic " +
             message.topic + ")");
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
  }
  outbox.waiting.push_back(std::move(message));
  // A new message also tries again for an app that could not be reached:
  // sending it may start the app.
  outbox.blocked = false;
  // If a message is under way, onMessageDone() calls sendNext() when it ends, which keeps to one
  // call per registration at a time.
  if (!outbox.sending) sendNext(r.id);
}

// Tidies the outbox and starts the delivery of its front message if it may. It erases the outbox
// when the registration is gone or nothing is left, so references to an outbox must not be used
// after a call to this.
void Distributor::sendNext(const std::string& registrationId) {
  auto found = outboxes_.find(registrationId);
  const Registration* r = findById(registrationId);
  if (found == outboxes_.end()) return;
  if (!r) {
    outboxes_.erase(found);
    return;
  }
  auto& outbox = found->second;
  auto& waiting = outbox.waiting;
  // The test is for the front message alone. One that runs out further back is dropped when its
  // turn comes.
  while (!waiting.empty() && waiting.front().expires <= monotonicSeconds()) {
    log_("dropped message " + waiting.front().messageId + " to " + r->service +
         ": its TTL is over");
    waiting.pop_front();
  }
  if (waiting.empty()) {
    outboxes_.erase(found);
    return;
  }
  // Each of these states has something that calls again: the end of the running call, a new owner
  // of the app's name or a new message, and the arrival of our own bus name.
  if (outbox.sending || outbox.blocked || !connection_) return;
  const Pending& message = waiting.front();
  GVariant* parameters = nullptr;
  const GVariantType* replyType = nullptr;
  // The bytes are copied into the variant, so the call does not depend on the message staying in
  // the queue. The variant is floating and is taken over by whichever argument list it goes into
  // below.
  const auto* bytes =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.body.data(), message.body.size(), 1);
  if (r->protocol == 2) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "token", g_variant_new_string(r->token.c_str()));
    g_variant_builder_add(&args, "{sv}", "message", bytes);
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_string(message.messageId.c_str()));
    parameters = g_variant_new("(a{sv})", &args);
    replyType = G_VARIANT_TYPE("(a{sv})");
  } else {
    parameters = g_variant_new("(s@ays)", r->token.c_str(), bytes, message.messageId.c_str());
    // The method has no reply, but asking for one tells a failed delivery.
    replyType = G_VARIANT_TYPE("()");
  }
  // The message stays at the front until onMessageDone() takes it off. A failed call therefore
  // leaves it in its place, ahead of the later ones.
  outbox.sending = true;
  const std::string interface = "org.unifiedpush.Connector" + std::to_string(r->protocol);
  // Without NO_AUTO_START the bus starts an app that is not running, through
  // the service file of its bus name.
  g_dbus_connection_call(connection_.get(), r->service.c_str(), kConnectorPath, interface.c_str(),
                         "Message", parameters, replyType, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         cancellable_.get(), &Distributor::onMessageDone,
                         new Delivery{this, r->id, r->service, message.messageId});
}

void Distributor::onMessageDone(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  glib::GErrorHolder error;
  glib::GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // we are gone
  auto* self = delivery->self;
  try {
    // Both are looked up again by id, since the app can have unregistered during the call and what
    // sendNext() pointed to may be gone.
    auto found = self->outboxes_.find(delivery->registrationId);
    const Registration* r = self->findById(delivery->registrationId);
    if (found == self->outboxes_.end() || !r) {
      self->log_("dropped message " + delivery->messageId + " to " + delivery->service +
                 ": it was unregistered meanwhile");
      if (found != self->outboxes_.end()) self->outboxes_.erase(found);
      return;
    }
    auto& outbox = found->second;
    outbox.sending = false;
    // The id shows that the front is still the message this result belongs to. Without the test, a
    // different message could be taken off the queue unsent.
    if (outbox.waiting.empty() || outbox.waiting.front().messageId != delivery->messageId) return;
    const auto& m = outbox.waiting.front();
    // Put together now, because the log lines that follow use it and popping the message ends `m`.
    const std::string what = "message " + m.messageId + " (" + std::to_string(m.body.size()) +
                             " bytes) to " + delivery->service;
    // No reply means that the call failed: the app could not be started, did not answer in time or
    // returned an error. If the message still has time left it stays at the front and the outbox
    // is blocked, so later messages do not overtake it.
    if (!reply) {
      const std::string why = error.message();
      if (m.expires <= monotonicSeconds()) {
        self->log_("dropped " + what + ": the app cannot be reached (" + why +
                   ") and the message's TTL is over");
        outbox.waiting.pop_front();
        self->sendNext(delivery->registrationId);
      } else {
        self->log_("kept " + what + " until the app can be reached: " + why);
        outbox.blocked = true;
        self->watchService(delivery->service);
      }
      return;
    }
    // A version 2 app confirms by returning the id of the message. Another id, or none, is noted
    // in the log, but the message still counts as delivered and is not sent again. In version 1
    // the reply is empty, so its arrival is enough.
    bool acknowledged = true;
    if (r->protocol == 2) {
      glib::GVariantPtr answer(g_variant_get_child_value(reply.get(), 0));
      const gchar* id = nullptr;
      acknowledged = g_variant_lookup(answer.get(), "id", "&s", &id) && m.messageId == id;
    }
    self->log_("delivered " + what +
               (acknowledged ? std::string()
                             : std::string(", which did not acknowledge it (the app does not "
                                           "know the token, or could not take the message)")));
    outbox.waiting.pop_front();
    self->sendNext(delivery->registrationId);
  } catch (...) {
    self->log_(std::string("internal error after a delivery: ") + glib::whatWasThrown());
  }
}

// Waits for an app that could not be reached to come back. One watch per service is enough, even
// if several of its registrations are blocked, because resumeService() goes through them all. The
// subscription is filtered by the service name, so other names on the bus do not wake us.
void Distributor::watchService(const std::string& service) {
  if (!connection_ || serviceWatches_.count(service)) return;
  // Only a change of owner counts: an app that runs but refused the call is
  // called again when it starts anew, or when the next message comes.
  serviceWatches_[service] = glib::BusSignal(
      connection_.get(),
      g_dbus_connection_signal_subscribe(
          connection_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
          "/org/freedesktop/DBus", service.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
             GVariant* parameters, gpointer data) noexcept {
            auto* self = static_cast<Distributor*>(data);
            try {
              const gchar* name = nullptr;
              const gchar* newOwner = nullptr;
              g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &newOwner);
              // The new owner is empty when the name was given up. Only a name that somebody now
              // owns is worth another try.
              if (newOwner && *newOwner) self->resumeService(name);
            } catch (...) {
              self->log_(std::string("internal error while sending kept messages") + ": " +
                         glib::whatWasThrown());
            }
          },
          this, nullptr));
}

void Distributor::resumeService(const std::string& service) {
  // Ends the watch, and with it the subscription whose callback is running. The caller passes a
  // string of its own and not the key in the map, which this line destroys. If the app fails
  // again, onMessageDone() sets up a new watch.
  serviceWatches_.erase(service);
  std::vector<std::string> ids;
  for (const auto& r : state_.registrations)
    if (r.service == service) ids.push_back(r.id);
  for (const auto& id : ids) {
    // A registration with nothing waiting has no outbox, and sendNext() returns at once for it.
    // The flag must be cleared before the call, or sendNext() would stop at it.
    if (auto found = outboxes_.find(id); found != outboxes_.end()) found->second.blocked = false;
    sendNext(id);
  }
}

}  // namespace vorka::devdistributor
