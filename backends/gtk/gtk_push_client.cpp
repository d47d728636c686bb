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
  const GDateTimePtr now(g_date_time_new_now_utc());
  GCharPtr stamp(g_date_time_format(now.get(), "%Y%m%dT%H%M%SZ"));
  const std::string base = path + ".damaged-" + stamp.get();
  for (int n = 1; n <= 1000; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return aside;
    if (errno != EEXIST) return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

}  // namespace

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
  if (!makeKeys_)
    makeKeys_ = [] {
      return SubscriptionKeys{webpush::KeyPair::generate(), webpush::randomAuthSecret()};
    };
}

void GtkPushClient::configure() {
  if (configured_) return;
  configured_ = true;
  loadConfiguration();
  loadState();
}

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
  if (!decoded || decoded->size() != webpush::kPublicKeySize || (*decoded)[0] != 0x04) {
    log_.write(std::string(kLogPrefix) + "vapidPublicKey in " + *configFile_ +
               " is not a base64url P-256 public key; registering without a server key");
    return;
  }
  vapid_ = value;
}

void GtkPushClient::loadState() {
  const auto read = readSmallFile(stateFile_, kMaxStateBytes, Links::Follow);
  if (read.outcome == SmallFile::Outcome::Unusable) {
    log_.write(std::string(kLogPrefix) + "the state file " + stateFile_ + " " + read.why);
  } else if (read.outcome == SmallFile::Outcome::Read) {
    auto json = nlohmann::json::parse(read.text, nullptr, false);
    std::optional<webpush::KeyPair> keys;
    std::optional<std::vector<std::uint8_t>> auth;
    if (json.is_object() && json.value("connectorToken", nlohmann::json()).is_string() &&
        json.value("privateKey", nlohmann::json()).is_string() &&
        json.value("authSecret", nlohmann::json()).is_string()) {
      if (auto key = webpush::base64UrlDecode(json["privateKey"].get<std::string>()))
        keys = webpush::KeyPair::fromPrivateKey(*key);
      auth = webpush::base64UrlDecode(json["authSecret"].get<std::string>());
    }
    const auto token = keys ? json["connectorToken"].get<std::string>() : std::string();
    if (keys && auth && auth->size() == webpush::kAuthSecretSize && !token.empty() &&
        token.size() <= UnifiedPushConnector::kMaxTokenBytes) {
      connectorToken_ = token;
      keys_ = std::move(keys);
      authSecret_ = *auth;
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
      stateFile_.clear();
      return;
    }
    log_.write(std::string(kLogPrefix) + "set the old state aside as " + *aside +
               " and started a new subscription");
  }
  freshState();
  saveState();
}

std::optional<std::string> GtkPushClient::savedConnectorToken() const {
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

void GtkPushClient::freshState() {
  connectorToken_ = randomToken();
  endpoint_.reset();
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

bool GtkPushClient::saveState() {
  if (stateFile_.empty() || !keys_) return false;
  nlohmann::json json;
  json["connectorToken"] = connectorToken_;
  json["privateKey"] = webpush::base64UrlEncode(keys_->privateKey());
  json["authSecret"] = webpush::base64UrlEncode(authSecret_);
  if (endpoint_) json["endpoint"] = *endpoint_;
  const std::string text = json.dump(2) + "\n";

  GCharPtr dir(g_path_get_dirname(stateFile_.c_str()));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) {
    log_.write(std::string(kLogPrefix) + "cannot make the folder " + dir.get() + ": " +
               g_strerror(errno));
    return false;
  }
  // Written whole or not at all, and readable by the user alone: it holds the
  // subscription's private key.
  GErrorHolder error;
  if (!g_file_set_contents_full(stateFile_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out())) {
    log_.write(std::string(kLogPrefix) + "cannot write the state file " + stateFile_ + ": " +
               error.message());
    return false;
  }
  return true;
}

void GtkPushClient::receive(const std::vector<std::uint8_t>& message) {
  const auto plaintext = decrypt(message);
  if (!plaintext || !delegate_) return;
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

void GtkPushClient::report() {
  // Always from a later turn of the main loop, on the main thread.
  mainQueue_.async([this, token = registrationToken()] {
    if (delegate_ && token) delegate_->receiveRegistrationToken(*this, token);
  });
}

void GtkPushClient::setDeviceToken(const std::vector<std::uint8_t>& deviceToken) {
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
  saveState();
  report();
}

void GtkPushClient::endSubscription() {
  freshState();
  saveState();
}

std::optional<std::vector<std::uint8_t>> GtkPushClient::decrypt(
    const std::vector<std::uint8_t>& message) {
  if (!keys_) return std::nullopt;
  auto result = webpush::decrypt(message, *keys_, authSecret_);
  if (!result.ok()) {
    log_.write(std::string(kLogPrefix) + "dropped a message of " + std::to_string(message.size()) +
               " bytes: " + std::string(result.errorText()));
    return std::nullopt;
  }
  return std::move(result.plaintext);
}

}  // namespace vorka::gtk
