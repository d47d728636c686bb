#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/push.h"
#include "platform/system.h"
#include "webpush/keys.h"

namespace vorka::gtk {

/// The device token the push service's endpoint makes: the address's bytes.
[[nodiscard]] std::vector<std::uint8_t> deviceTokenOf(std::string_view endpoint);
/// The endpoint a device token holds; the one place its bytes become text.
[[nodiscard]] std::string endpointOf(const std::vector<std::uint8_t>& deviceToken);

/// The push-messaging client on the desktop: a Web Push subscription of our
/// own on top of the desktop's push service. Its registration token is the
/// standard subscription JSON (`{"endpoint": …, "keys": {"p256dh": …,
/// "auth": …}}`) any Web Push library on the chat backend can send to.
///
/// It keeps its state (the connector token, a P-256 key pair and the auth
/// secret, and the last endpoint) in a file readable by the user alone, made
/// on first start and reused after. Main thread only.
class GtkPushClient final : public platform::PushMessaging, public platform::PushClient {
 public:
  /// A subscription's key pair and auth secret.
  struct SubscriptionKeys {
    webpush::KeyPair keys;
    std::vector<std::uint8_t> authSecret;
  };
  /// Makes fresh keys; may throw when it cannot.
  using KeyMaker = std::function<SubscriptionKeys()>;

  /// `configFile`: the client's configuration in the bundle (may be absent).
  /// `stateFile`: where its state lives. `makeKeys`: where fresh keys come
  /// from; empty: the system's random source.
  GtkPushClient(platform::MainQueue& mainQueue, platform::Log& log,
                std::optional<std::string> configFile, std::string stateFile,
                KeyMaker makeKeys = {});

  // platform::PushMessaging
  void configure() override;
  [[nodiscard]] platform::PushClient& messaging() override { return *this; }

  // platform::PushClient
  void setDelegate(platform::PushClientDelegate* delegate) override;
  void setDeviceToken(const std::vector<std::uint8_t>& deviceToken) override;

  /// The token our registration with the push service goes by.
  [[nodiscard]] const std::string& connectorToken() const { return connectorToken_; }
  /// The token as the state file holds it, read on its own (before
  /// `configure`, it is the one thing the push service's first call needs);
  /// nothing when there is none yet, or none that could be used.
  [[nodiscard]] std::optional<std::string> savedConnectorToken() const;
  /// The chat backend's VAPID public key from the configuration, if any.
  [[nodiscard]] const std::optional<std::string>& vapidPublicKey() const { return vapid_; }
  /// The current registration token, or nothing before the first endpoint.
  /// It holds no apostrophe, since the page is handed it without them: one
  /// in the endpoint is written as the JSON escape "\u0027".
  [[nodiscard]] std::optional<std::string> registrationToken() const;
  /// There are keys to subscribe with. Without them (they could not be made)
  /// there is no registration this run.
  [[nodiscard]] bool hasKeys() const { return keys_.has_value(); }

  /// The push service dropped our registration: the subscription is over, and
  /// a fresh one (new token and keys) is made for the next registration.
  void endSubscription();

  /// Decrypts a push message for this subscription; nothing (and one log
  /// line saying why, never the content) when it cannot be read.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> decrypt(
      const std::vector<std::uint8_t>& message);
  /// Decrypts a push message and hands its payload to the delegate.
  void receive(const std::vector<std::uint8_t>& message);

 private:
  void loadConfiguration();
  void loadState();
  void freshState();
  bool saveState();
  void report();

  platform::MainQueue& mainQueue_;
  platform::Log& log_;
  std::optional<std::string> configFile_;
  std::string stateFile_;
  KeyMaker makeKeys_;
  platform::PushClientDelegate* delegate_ = nullptr;
  bool configured_ = false;

  std::optional<std::string> vapid_;
  std::string connectorToken_;
  std::optional<webpush::KeyPair> keys_;
  std::vector<std::uint8_t> authSecret_;
  std::optional<std::string> endpoint_;
};

}  // namespace vorka::gtk
