/*
 * Keeps two Web Push subscriptions, the app's and the page's, each with its keys, token and
 * endpoint in a JSON file of its own. GtkPushClient loads or makes the app's in configure, which
 * must run before setDeviceToken accepts an endpoint; it then reports the subscription to its
 * delegate from a later main loop turn and decrypts messages. It owns a GtkPagePush, which
 * registers the page's subscription through a connector on the session bus, so serve must supply
 * the connection before subscribe can succeed. There, state_ admits one change at a time, and
 * attempt_ tells a running time limit from an outdated one.
 */
#include "backends/gtk/gtk_push_client.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <nlohmann/json.hpp>

#include "backends/gtk/unifiedpush/unifiedpush_connector.h"
#include "support/glib/glib_ptr.h"
#include "support/glib/small_file.h"
#include "webpush/base64url.h"
#include "webpush/message.h"

namespace vorka::gtk {

namespace {

constexpr const char* kLogPrefix = "[vorka] push: ";
// Longer endpoints are refused: the push service would not hand them out.
constexpr std::size_t kMaxEndpointBytes = UnifiedPushConnector::kMaxEndpointBytes;

std::string randomToken() {
  GCharPtr uuid(g_uuid_string_random());
  return uuid.get();
}

// A state file is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxStateBytes = 64 * 1024;

/// Moves `path` to a name of its own beside it, never over an existing file
/// (two set aside within the same second get different names). Returns the
/// new name, or nothing with errno set.
std::optional<std::string> setAside(const std::string& path) {
  // The stamp is in UTC and to the second, with no colons or spaces in the file name.
  const GDateTimePtr now(g_date_time_new_now_utc());
  GCharPtr stamp(g_date_time_format(now.get(), "%Y%m%dT%H%M%SZ"));
  const std::string base = path + ".damaged-" + stamp.get();
  // The first name tried has no number; the next ones end in -2, -3 and so on up to -1000.
  for (int n = 1; n <= 1000; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return aside;
    // Only a taken name is worth another try. Any other error, such as a file system that does not
    // support RENAME_NOREPLACE, would meet the next name as well.
    if (errno != EEXIST) return std::nullopt;
  }
  // Callers turn errno into their log text, so it is set for the case that all 1000 names are
  // taken.
  errno = EEXIST;
  return std::nullopt;
}

/// Writes `text` to `path` whole or not at all, readable by the user alone
/// (it holds a subscription's private key); false, with a log line, when it
/// cannot.
bool writePrivateFile(const std::string& path, const std::string& text, platform::Log& log) {
  GCharPtr dir(g_path_get_dirname(path.c_str()));
  // The mode applies to the folders made here; one that exists keeps its own.
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) {
    log.write(std::string(kLogPrefix) + "cannot make the folder " + dir.get() + ": " +
              g_strerror(errno));
    return false;
  }
  GErrorHolder error;
  // CONSISTENT writes a temporary file and renames it into place, so a write that fails leaves the
  // earlier state file as it was.
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out())) {
    log.write(std::string(kLogPrefix) + "cannot write the state file " + path + ": " +
              error.message());
    return false;
  }
  return true;
}

/// The file `name` in the folder of `path`.
std::string besideFile(const std::string& path, const char* name) {
  // An empty path stands for no state file and stays empty; GtkPagePush then neither loads nor
  // saves.
  if (path.empty()) return {};
  GCharPtr dir(g_path_get_dirname(path.c_str()));
  GCharPtr beside(g_build_filename(dir.get(), name, nullptr));
  return beside.get();
}

}  // namespace

// Copies the bytes one for one, with no terminator or encoding, so endpointOf gives back the same
// text.
std::vector<std::uint8_t> deviceTokenOf(std::string_view endpoint) {
  return {endpoint.begin(), endpoint.end()};
}

std::string endpointOf(const std::vector<std::uint8_t>& deviceToken) {
  return {deviceToken.begin(), deviceToken.end()};
}

GtkPushClient::GtkPushClient(platform::MainQueue& mainQueue, platform::Log& log,
                             std::optional<std::string> configFile, std::string stateFile,
                             KeyMaker makeKeys)
    : mainQueue_(mainQueue),
      log_(log),
      configFile_(std::move(configFile)),
      stateFile_(std::move(stateFile)),
      makeKeys_(std::move(makeKeys)) {
  // Must be settled before the page's part is made below, which receives the maker too: an empty
  // one would throw whenever keys are needed.
  if (!makeKeys_)
    makeKeys_ = [] {
      return SubscriptionKeys{webpush::KeyPair::generate(), webpush::randomAuthSecret()};
    };
  page_ = std::make_unique<GtkPagePush>(mainQueue_, log_, besideFile(stateFile_, "page-push.json"),
                                        makeKeys_);
}

void GtkPushClient::configure() {
  // A second call must not read the disk again: it would replace a subscription already in use.
  if (configured_) return;
  configured_ = true;
  loadConfiguration();
  loadState();
  page_->load();
}

platform::PagePush& GtkPushClient::pagePush() {
  // The page's state is available even before configure. load works once, so whichever of the two
  // calls comes second does nothing.
  page_->load();
  return *page_;
}

// vapid_ is set only on the last line, so every earlier return registers without a server key. A
// key that is absent, null or empty counts as a choice and is not logged; one that is present but
// unusable is.
void GtkPushClient::loadConfiguration() {
  if (!configFile_) {
    log_.write(std::string(kLogPrefix) +
               "no configuration in the app's data folder; registering without a server key");
    return;
  }
  gchar* text = nullptr;
  gsize length = 0;
  GErrorHolder error;
  if (!g_file_get_contents(configFile_->c_str(), &text, &length, error.out())) {
    log_.write(std::string(kLogPrefix) + "cannot read the configuration " + *configFile_ + ": " +
               error.message());
    return;
  }
  GCharPtr owned(text);
  // With exceptions turned off by the last argument, text that does not parse gives a discarded
  // value, which the next line tests.
  auto json = nlohmann::json::parse(std::string_view(text, length), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    log_.write(std::string(kLogPrefix) + "the configuration " + *configFile_ +
               " is not a JSON object; registering without a server key");
    return;
  }
  auto key = json.find("vapidPublicKey");
  if (key == json.end() || key->is_null()) return;
  if (!key->is_string()) {
    log_.write(std::string(kLogPrefix) + "vapidPublicKey in " + *configFile_ +
               " is not a text; registering without a server key");
    return;
  }
  const auto value = key->get<std::string>();
  if (value.empty()) return;
  const auto decoded = webpush::base64UrlDecode(value);
  // The size is tested before the first byte is read. 0x04 is the mark of an uncompressed curve
  // point, the form in which both coordinates follow.
  if (!decoded || decoded->size() != webpush::kPublicKeySize || (*decoded)[0] != 0x04) {
    log_.write(std::string(kLogPrefix) + "vapidPublicKey in " + *configFile_ +
               " is not a base64url P-256 public key; registering without a server key");
    return;
  }
  // The text is kept as it was written; the decoded bytes served only for the check.
  vapid_ = value;
}

// Ends in one of three ways: the saved subscription is taken over whole, a new one is made and
// saved, or, when an unusable file cannot be moved away, a new one is held in memory only.
void GtkPushClient::loadState() {
  const auto read = readSmallFile(stateFile_, kMaxStateBytes, Links::Follow);
  if (read.outcome == SmallFile::Outcome::Unusable) {
    log_.write(std::string(kLogPrefix) + "the state file " + stateFile_ + " " + read.why);
  } else if (read.outcome == SmallFile::Outcome::Read) {
    auto json = nlohmann::json::parse(read.text, nullptr, false);
    std::optional<webpush::KeyPair> keys;
    std::optional<std::vector<std::uint8_t>> auth;
    // is_object comes first because value throws on anything but an object. A missing field yields
    // null, which is not a string and so fails like one of the wrong type.
    if (json.is_object() && json.value("connectorToken", nlohmann::json()).is_string() &&
        json.value("privateKey", nlohmann::json()).is_string() &&
        json.value("authSecret", nlohmann::json()).is_string()) {
      if (auto key = webpush::base64UrlDecode(json["privateKey"].get<std::string>()))
        keys = webpush::KeyPair::fromPrivateKey(*key);
      auth = webpush::base64UrlDecode(json["authSecret"].get<std::string>());
    }
    // keys is set only after all three fields proved to be strings, so the token can be read here
    // without another test.
    const auto token = keys ? json["connectorToken"].get<std::string>() : std::string();
    // Everything is gathered in locals and checked together before a member is touched, so a file
    // with one bad field leaves no half-loaded subscription.
    if (keys && auth && auth->size() == webpush::kAuthSecretSize && !token.empty() &&
        token.size() <= UnifiedPushConnector::kMaxTokenBytes) {
      connectorToken_ = token;
      keys_ = std::move(keys);
      authSecret_ = *auth;
      // The endpoint may be absent: a state saved before the push service issued one is still
      // whole.
      if (auto e = json.find("endpoint"); e != json.end() && e->is_string() && !e->empty())
        endpoint_ = e->get<std::string>();
      return;
    }
    log_.write(std::string(kLogPrefix) + "the state file " + stateFile_ + " is damaged");
  }
  // A state file that exists but cannot be used is set aside, never
  // overwritten: it may be all that is left of the subscription.
  if (read.outcome != SmallFile::Outcome::Missing) {
    const auto aside = setAside(stateFile_);
    if (!aside) {
      log_.write(std::string(kLogPrefix) + "cannot set the state file aside (" + g_strerror(errno) +
                 "); the subscription lasts this run only");
      freshState();
      // With the path empty, saveState writes nothing from here on, so the file that could not be
      // moved is not overwritten later in the run.
      stateFile_.clear();
      return;
    }
    log_.write(std::string(kLogPrefix) + "set the old state aside as " + *aside +
               " and started a new subscription");
  }
  // A first start, with no file at all, comes here too: the token and keys are saved before any
  // endpoint is known, and setDeviceToken adds it later.
  freshState();
  saveState();
}

std::optional<std::string> GtkPushClient::savedConnectorToken() const {
  // After configure the answer comes from memory. Before it, the file is only read: asking makes
  // no token and sets nothing aside.
  if (configured_) {
    if (connectorToken_.empty()) return std::nullopt;
    return connectorToken_;
  }
  if (stateFile_.empty()) return std::nullopt;
  // Read as `configure` reads it, so nothing in the file's place can hold up
  // the start; what is wrong with a damaged file is said once, by `configure`.
  const auto read = readSmallFile(stateFile_, kMaxStateBytes, Links::Follow);
  if (read.outcome != SmallFile::Outcome::Read) return std::nullopt;
  const auto json = nlohmann::json::parse(read.text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto token = json.find("connectorToken");
  if (token == json.end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

// Replaces token, endpoint and keys together, since the endpoint was issued for the old token. The
// result is in memory only until saveState runs.
void GtkPushClient::freshState() {
  connectorToken_ = randomToken();
  endpoint_.reset();
  // The old keys go before new ones are made. If makeKeys_ throws, keys_ stays empty, and that is
  // what makes saveState, setDeviceToken, registrationToken and decrypt all decline.
  keys_.reset();
  authSecret_.clear();
  try {
    auto made = makeKeys_();
    keys_ = std::move(made.keys);
    authSecret_ = std::move(made.authSecret);
  } catch (const std::exception& e) {
    // No subscription this run, and nothing saved over the one on disk.
    log_.write(std::string(kLogPrefix) + "cannot make the keys of a subscription: " + e.what());
  }
}

// False when there is no path or there are no keys, as well as when the write fails; only the last
// is logged.
bool GtkPushClient::saveState() {
  if (stateFile_.empty() || !keys_) return false;
  nlohmann::json json;
  json["connectorToken"] = connectorToken_;
  json["privateKey"] = webpush::base64UrlEncode(keys_->privateKey());
  json["authSecret"] = webpush::base64UrlEncode(authSecret_);
  // Left out rather than written as null while no endpoint is known.
  if (endpoint_) json["endpoint"] = *endpoint_;
  return writePrivateFile(stateFile_, json.dump(2) + "\n", log_);
}

void GtkPushClient::receive(const std::vector<std::uint8_t>& message) {
  const auto plaintext = decrypt(message);
  // A message that decrypts while no delegate is set is dropped, not kept for a later one.
  if (!plaintext || !delegate_) return;
  // The view points into the local plaintext, so the delegate must copy whatever it needs after
  // the call.
  delegate_->didReceiveMessage(
      *this, std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
}

void GtkPushClient::setDelegate(platform::PushClientDelegate* delegate) {
  delegate_ = delegate;
  // A token kept from an earlier run is reported at every launch, as soon as
  // someone listens.
  if (endpoint_) report();
}

std::optional<std::string> GtkPushClient::registrationToken() const {
  // Without keys an endpoint is of no use to a sender, so there is a token only when both are
  // present.
  if (!endpoint_ || !keys_) return std::nullopt;
  const auto json = webpush::subscriptionJson(*endpoint_, keys_->publicKey(), authSecret_);
  // An apostrophe can only stand inside one of the JSON's strings, where its
  // escape means the same: the page reads the endpoint as the push service
  // issued it.
  std::string token;
  token.reserve(json.size());
  for (const char c : json) {
    if (c == '\'')
      token += "\\u0027";
    else
      token += c;
  }
  return token;
}

// The token is composed now, but the delegate is looked up when the task runs, so one that was
// replaced in between hears nothing and its successor gets the token. The client has to outlive
// the tasks it queues.
void GtkPushClient::report() {
  // Always from a later turn of the main loop, on the main thread.
  mainQueue_.async([this, token = registrationToken()] {
    if (delegate_ && token) delegate_->receiveRegistrationToken(*this, token);
  });
}

void GtkPushClient::setDeviceToken(const std::vector<std::uint8_t>& deviceToken) {
  // An endpoint that comes before configure or without keys is dropped silently, as it could not
  // form a token.
  if (!configured_ || !keys_) return;
  const std::string endpoint = endpointOf(deviceToken);
  if (endpoint.empty() || endpoint.size() > kMaxEndpointBytes) {
    log_.write(std::string(kLogPrefix) + "ignored an endpoint of " +
               std::to_string(endpoint.size()) + " bytes from the push service");
    return;
  }
  // The same endpoint again changes nothing: the page already has its token.
  if (endpoint_ == endpoint) return;
  endpoint_ = endpoint;
  // The report follows whether or not the save worked; an endpoint that could not be saved is
  // known for this run only.
  saveState();
  report();
}

// Starts over at once instead of leaving the client empty: messages for the old keys no longer
// decrypt, and there is no registration token until setDeviceToken brings an endpoint for the new
// connector token.
void GtkPushClient::endSubscription() {
  freshState();
  saveState();
}

std::optional<std::vector<std::uint8_t>> GtkPushClient::decrypt(
    const std::vector<std::uint8_t>& message) {
  if (!keys_) return std::nullopt;
  auto result = webpush::decrypt(message, *keys_, authSecret_);
  if (!result.ok()) {
    // The log gets the size and the reason, not the content.
    log_.write(std::string(kLogPrefix) + "dropped a message of " + std::to_string(message.size()) +
               " bytes: " + std::string(result.errorText()));
    return std::nullopt;
  }
  // The explicit move is needed because plaintext is a member of a local, which a return statement
  // would copy.
  return std::move(result.plaintext);
}

// --- The page subscription ------------------------------------------------

GtkPagePush::GtkPagePush(platform::MainQueue& mainQueue, platform::Log& log, std::string stateFile,
                         GtkPushClient::KeyMaker makeKeys, std::chrono::milliseconds bound)
    : mainQueue_(mainQueue),
      log_(log),
      stateFile_(std::move(stateFile)),
      makeKeys_(std::move(makeKeys)),
      bound_(bound) {}

GtkPagePush::~GtkPagePush() = default;

void GtkPagePush::load() {
  if (loaded_) return;
  // Set before the read, so a file that turned out to be damaged is not tried again. Unlike the
  // app's state, a missing one is not replaced with a new subscription: the page has to ask for
  // it.
  loaded_ = true;
  if (stateFile_.empty()) return;
  const auto read = readSmallFile(stateFile_, kMaxStateBytes, Links::Follow);
  if (read.outcome == SmallFile::Outcome::Missing) return;
  if (read.outcome == SmallFile::Outcome::Read) {
    const auto json = nlohmann::json::parse(read.text, nullptr, false);
    // Gives nothing for a text that is not an object, a missing key or a value of another type, so
    // damage shows up in the checks below instead of as an exception.
    const auto text = [&json](const char* key) -> std::optional<std::string> {
      if (!json.is_object()) return std::nullopt;
      const auto it = json.find(key);
      if (it == json.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    const auto token = text("connectorToken");
    const auto endpoint = text("endpoint");
    const auto privateKey = webpush::base64UrlDecode(text("privateKey").value_or(""));
    const auto auth = webpush::base64UrlDecode(text("authSecret").value_or(""));
    const auto serverKey = webpush::base64UrlDecode(text("applicationServerKey").value_or(""));
    auto keys = privateKey ? webpush::KeyPair::fromPrivateKey(*privateKey) : std::nullopt;
    // All five fields must be usable. The endpoint is required here, unlike in the app's state,
    // because save runs only once a subscription has one.
    if (token && !token->empty() && token->size() <= UnifiedPushConnector::kMaxTokenBytes &&
        endpoint && !endpoint->empty() && keys && auth &&
        auth->size() == webpush::kAuthSecretSize && serverKey &&
        serverKey->size() == webpush::kPublicKeySize) {
      kept_ = Kept{*token, std::move(*keys), *auth, *serverKey, *endpoint};
      return;
    }
    log_.write(std::string(kLogPrefix) + "the page subscription's file " + stateFile_ +
               " is damaged");
  } else {
    log_.write(std::string(kLogPrefix) + "the page subscription's file " + stateFile_ + " " +
               read.why);
  }
  // Set aside, never overwritten, as the app's own state is.
  if (const auto aside = setAside(stateFile_)) {
    log_.write(std::string(kLogPrefix) + "set it aside as " + *aside +
               "; the page has no subscription");
  } else {
    log_.write(std::string(kLogPrefix) + "cannot set it aside (" + g_strerror(errno) +
               "); page subscriptions last this run only");
    // save and forget both pass over an empty path, so the file that could not be moved stays as
    // it is.
    stateFile_.clear();
  }
}

// These are only stored here and go to the connector when ensureConnector builds it, so this call
// has to come before serve.
void GtkPagePush::setService(std::string applicationId, std::string description,
                             std::optional<std::string> distributorChoice) {
  applicationId_ = std::move(applicationId);
  description_ = std::move(description);
  choice_ = std::move(distributorChoice);
}

void GtkPagePush::serve(GDBusConnection* connection) {
  // Without a bus connection_ stays unset, and a later subscribe is refused with the reason that
  // ensureConnector gives.
  if (!connection) return;
  connection_ = ref(connection);
  // Before the launch's own work: a message waiting for the kept
  // subscription is sent the moment the app's name appears.
  load();
  std::string why;
  if (!ensureConnector(why)) {
    log_.write(std::string(kLogPrefix) + "cannot offer the page subscription's connector: " + why);
    return;
  }
  // The token is announced but not registered again. registeredThisRun_ stays false, which tells
  // unsubscribe that it must register before it can unregister.
  if (kept_) connector_->expectToken(kept_->token);
}

// Builds the connector on first need and keeps it. On failure `why` holds a text fit for the log
// and for the page's error.
bool GtkPagePush::ensureConnector(std::string& why) {
  if (connector_) return true;
  if (!connection_) {
    why = "there is no D-Bus session bus, so no push distributor can be reached";
    return false;
  }
  UnifiedPushConnector::Listener& listener = *this;
  connector_ = std::make_unique<UnifiedPushConnector>(connection_.get(), applicationId_,
                                                      description_, listener, choice_);
  if (!connector_->serve(&why)) {
    // Dropped, so that a connector that is present is one that serves; the next call tries again
    // from the start.
    connector_.reset();
    return false;
  }
  return true;
}

std::optional<platform::PageSubscription> GtkPagePush::subscription() const {
  if (!kept_) return std::nullopt;
  // The private key and the connector token are not part of what is handed out.
  return platform::PageSubscription{kept_->endpoint, kept_->serverKey, kept_->keys.publicKey(),
                                    kept_->authSecret};
}

bool GtkPagePush::isCurvePoint(const std::vector<std::uint8_t>& key) const {
  return webpush::isPublicKey(key);
}

// The answer always goes through the main queue, refusals included, so `done` does not run inside
// this call. On success it waits for onNewEndpoint; otherwise onRegistrationFailed or the time
// limit ends it.
void GtkPagePush::subscribe(std::vector<std::uint8_t> applicationServerKey,
                            std::function<void(platform::PageSubscribeResult)> done) {
  // Moves `done` away, so each use must return straight after it.
  const auto refuse = [this, &done](std::string why) {
    log_.write(std::string(kLogPrefix) + "a page subscription was refused: " + why);
    mainQueue_.async([done = std::move(done), why = std::move(why)] {
      done(platform::PageSubscribeResult{std::nullopt, why});
    });
  };
  // Tested before kept_, which is still set while an unsubscribe is under way: the page then hears
  // of the running change, not of a subscription about to end.
  if (state_ != State::Idle) return refuse("another change of the subscription is under way");
  if (kept_) return refuse("the page has a subscription already");
  if (!isCurvePoint(applicationServerKey))
    return refuse("the application server key is not a point on the P-256 curve");
  std::string why;
  if (!ensureConnector(why)) return refuse(why);
  try {
    auto made = makeKeys_();
    GCharPtr token(g_uuid_string_random());
    // Kept apart from kept_ until the endpoint arrives, so subscription() does not show an
    // unfinished one and save does not write it.
    pending_ = Kept{token.get(),
                    std::move(made.keys),
                    std::move(made.authSecret),
                    std::move(applicationServerKey),
                    {}};
  } catch (const std::exception& e) {
    return refuse(std::string("cannot make the keys of a subscription: ") + e.what());
  }
  // State, callback and time limit are in place before registerApp, so that even an answer given
  // from inside that call would find them.
  state_ = State::Subscribing;
  subscribed_ = std::move(done);
  bound(++attempt_);
  connector_->registerApp(pending_->token, webpush::base64UrlEncode(pending_->serverKey));
}

void GtkPagePush::unsubscribe(std::function<void(bool)> done) {
  if (state_ != State::Idle || !kept_ || !connector_) {
    // True only for a kept subscription that has no connector. With nothing kept, or with another
    // change under way, `done` gets false and nothing is forgotten.
    const bool had = kept_.has_value() && state_ == State::Idle;
    // Without a connector there is no bus to tell; the subscription is
    // forgotten all the same.
    if (had) forget();
    mainQueue_.async([done = std::move(done), had] { done(had); });
    return;
  }
  state_ = State::Unsubscribing;
  unsubscribed_ = std::move(done);
  bound(++attempt_);
  // After a registration in this run the unregister can go out directly. Otherwise it is sent by
  // onNewEndpoint, once the repeated registration has been answered.
  if (registeredThisRun_) {
    connector_->unregisterApp();
  } else {
    // Kept from an earlier run: which distributor holds it is learnt by
    // registering the same token again, which gives the same endpoint.
    connector_->registerApp(kept_->token, webpush::base64UrlEncode(kept_->serverKey));
  }
}

// Limits the change numbered `attempt`. Every finish raises attempt_, so a timer left over from a
// change that ended finds another number: one started for attempt 5 does nothing once the finish
// has made it 6.
void GtkPagePush::bound(unsigned attempt) {
  // The timer cannot be called back, so it checks this before it touches any member; life_ expires
  // with the object.
  std::weak_ptr<int> alive = life_;
  // The delay is passed in seconds with its fraction: 1500 ms become 1.5.
  mainQueue_.asyncAfter(static_cast<double>(bound_.count()) / 1000.0, [this, alive, attempt] {
    if (alive.expired() || attempt != attempt_) return;
    if (state_ == State::Subscribing) {
      // Withdrawn, so an endpoint that comes late makes no subscription.
      connector_->unregisterApp();
      finishSubscribe({std::nullopt, "The UnifiedPush distributor gave no endpoint within " +
                                         std::to_string(bound_.count() / 1000) + " s."});
    } else if (state_ == State::Unsubscribing) {
      log_.write(std::string(kLogPrefix) +
                 "the push distributor did not confirm the end of the page subscription; it is "
                 "forgotten all the same");
      finishUnsubscribe();
    }
  });
}

void GtkPagePush::finishSubscribe(platform::PageSubscribeResult result) {
  // Outdates the timer of the change that just ended.
  ++attempt_;
  // Idle before the callback is queued, so the page may start another change from inside it.
  state_ = State::Idle;
  pending_.reset();
  if (!result.subscription)
    log_.write(std::string(kLogPrefix) + "a page subscription failed: " + result.error);
  auto done = std::move(subscribed_);
  // The content of a moved-from std::function is unspecified, so it is emptied explicitly.
  subscribed_ = nullptr;
  if (done)
    mainQueue_.async([done = std::move(done), result = std::move(result)] { done(result); });
}

// Confirmation, a failed registration and the time limit all end here, and each answers true: the
// subscription is gone on this side whatever the distributor did.
void GtkPagePush::finishUnsubscribe() {
  ++attempt_;
  state_ = State::Idle;
  forget();
  auto done = std::move(unsubscribed_);
  unsubscribed_ = nullptr;
  if (done) mainQueue_.async([done = std::move(done)] { done(true); });
}

void GtkPagePush::forget() {
  kept_.reset();
  // The flag describes the subscription just dropped; left set, it would make unsubscribe skip the
  // registration it needs for one it has not registered.
  registeredThisRun_ = false;
  // A file that is not there is no failure, as an earlier save may not have succeeded.
  if (!stateFile_.empty() && g_unlink(stateFile_.c_str()) != 0 && errno != ENOENT)
    log_.write(std::string(kLogPrefix) + "cannot remove " + stateFile_ + ": " + g_strerror(errno));
}

// Writes the five fields that load demands. A failed write is logged and changes nothing in
// memory, so the subscription then lasts this run only.
void GtkPagePush::save() {
  if (!kept_ || stateFile_.empty()) return;
  nlohmann::json json;
  json["connectorToken"] = kept_->token;
  json["privateKey"] = webpush::base64UrlEncode(kept_->keys.privateKey());
  json["authSecret"] = webpush::base64UrlEncode(kept_->authSecret);
  json["applicationServerKey"] = webpush::base64UrlEncode(kept_->serverKey);
  json["endpoint"] = kept_->endpoint;
  writePrivateFile(stateFile_, json.dump(2) + "\n", log_);
}

// The same call has three meanings, told apart by state_: the answer to subscribe, the answer to
// the registration that unsubscribe repeats for a token of an earlier run, or a new endpoint for
// the kept subscription.
void GtkPagePush::onNewEndpoint(std::string endpoint) {
  if (state_ == State::Subscribing && pending_) {
    pending_->endpoint = std::move(endpoint);
    // pending_ still counts as set after the move, with its contents gone, until finishSubscribe
    // resets it.
    kept_ = std::move(pending_);
    registeredThisRun_ = true;
    save();
    log_.write(std::string(kLogPrefix) + "the page subscribed with its own server key");
    // subscription() reads kept_, so it can only be asked after the move above.
    finishSubscribe({subscription(), {}});
    return;
  }
  if (state_ == State::Unsubscribing && !registeredThisRun_) {
    // Set before the call, so another endpoint that comes ahead of the confirmation does not send
    // a second unregister.
    registeredThisRun_ = true;
    connector_->unregisterApp();
    return;
  }
  // The distributor moved the subscription: the page's backend learns the
  // new endpoint when the page asks for the subscription again.
  if (kept_ && kept_->endpoint != endpoint) {
    kept_->endpoint = std::move(endpoint);
    save();
  }
}

// With no change under way a failure is ignored and a kept subscription stays.
void GtkPagePush::onRegistrationFailed(std::string description) {
  if (state_ == State::Subscribing) {
    finishSubscribe({std::nullopt, description});
  } else if (state_ == State::Unsubscribing) {
    log_.write(std::string(kLogPrefix) +
               "cannot reach the push distributor to end the page "
               "subscription (" +
               description + "); it is forgotten all the same");
    finishUnsubscribe();
  }
}

void GtkPagePush::onUnregistered() {
  if (state_ == State::Unsubscribing) {
    finishUnsubscribe();
    return;
  }
  // Nothing is kept, for example, when the distributor confirms the withdrawal of a subscription
  // that ran into the time limit.
  if (!kept_) return;
  log_.write(std::string(kLogPrefix) + "the push distributor ended the page subscription");
  // Forgotten before the delegate is told, so a delegate that asks for the subscription from
  // inside the call finds none and can subscribe anew.
  forget();
  if (delegate_) delegate_->pageSubscriptionDidEnd();
}

// Passes the bytes on still encrypted; receive does the decrypting. With no sink set the message
// is dropped.
void GtkPagePush::onMessage(std::vector<std::uint8_t> message, std::string) {
  if (sink_) sink_(std::move(message));
}

void GtkPagePush::receive(const std::vector<std::uint8_t>& message) {
  // The keys went with the subscription, so a message that arrives after its end cannot be read
  // and is dropped without a log line.
  if (!kept_) return;
  auto result = webpush::decrypt(message, kept_->keys, kept_->authSecret);
  if (!result.ok()) {
    log_.write(std::string(kLogPrefix) + "dropped a message for the page subscription of " +
               std::to_string(message.size()) + " bytes: " + std::string(result.errorText()));
    return;
  }
  if (delegate_)
    delegate_->didReceivePageMessage(std::string_view(
        reinterpret_cast<const char*>(result.plaintext.data()), result.plaintext.size()));
}

// Only logged: a subscribe under way goes on waiting for a usable endpoint until its time limit.
void GtkPagePush::onBadEndpoint(std::string description) {
  log_.write(std::string(kLogPrefix) + description);
}

// Nothing goes to the sink from here, and the subscription stays as it is.
void GtkPagePush::onRefusedMessage(std::string description) {
  log_.write(std::string(kLogPrefix) + description);
}

}  // namespace vorka::gtk
