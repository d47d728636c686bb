#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/gtk/unifiedpush/unifiedpush_connector.h"
#include "platform/push.h"
#include "platform/system.h"
#include "webpush/keys.h"

namespace vorka::gtk {

/// The device token the push service's endpoint makes: the address's bytes.
[[nodiscard]] std::vector<std::uint8_t> deviceTokenOf(std::string_view endpoint);
/// The endpoint a device token holds; the one place its bytes become text.
[[nodiscard]] std::string endpointOf(const std::vector<std::uint8_t>& deviceToken);

class GtkPagePush;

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
  [[nodiscard]] platform::PagePush& pagePush() override;
  /// The page subscription, as the backend drives it.
  [[nodiscard]] GtkPagePush& page() { return *page_; }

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
  std::unique_ptr<GtkPagePush> page_;
};

/// The page subscription on the desktop: a registration of its own with the
/// user's distributor, under a token and keys of its own and with the page's
/// application server key as its VAPID key, beside the app's own
/// subscription. It is kept, as the app's own is, in a file readable by the
/// user alone (it holds the private key), and offered again at every start.
/// Main thread only.
class GtkPagePush final : public platform::PagePush, private UnifiedPushConnector::Listener {
 public:
  /// Where messages for the page subscription go, still encrypted.
  using MessageSink = std::function<void(std::vector<std::uint8_t> message)>;
  /// How long a subscription or its end may take before it is given up.
  static constexpr std::chrono::milliseconds kDefaultBound{20'000};

  GtkPagePush(platform::MainQueue& mainQueue, platform::Log& log, std::string stateFile,
              GtkPushClient::KeyMaker makeKeys, std::chrono::milliseconds bound = kDefaultBound);
  ~GtkPagePush() override;

  /// Reads the subscription an earlier run kept (the first call alone).
  void load();
  /// Who registers: the app id (whose bus name the app owns), the name the
  /// distributor shows, and the user's choice of distributor.
  void setService(std::string applicationId, std::string description,
                  std::optional<std::string> distributorChoice);
  /// Offers the connector on `connection` (the one that owns the app's name)
  /// before the name is owned, with the kept subscription's token.
  void serve(GDBusConnection* connection);
  void setMessageSink(MessageSink sink) { sink_ = std::move(sink); }
  /// Decrypts a message for the page subscription and hands its payload to
  /// the delegate; a message that does not decrypt is logged and dropped.
  void receive(const std::vector<std::uint8_t>& message);

  // platform::PagePush
  void setDelegate(platform::PagePushDelegate* delegate) override { delegate_ = delegate; }
  [[nodiscard]] std::optional<platform::PageSubscription> subscription() const override;
  [[nodiscard]] bool isCurvePoint(const std::vector<std::uint8_t>& key) const override;
  void subscribe(std::vector<std::uint8_t> applicationServerKey,
                 std::function<void(platform::PageSubscribeResult)> done) override;
  void unsubscribe(std::function<void(bool)> done) override;

 private:
  struct Kept {
    std::string token;
    webpush::KeyPair keys;
    std::vector<std::uint8_t> authSecret;
    std::vector<std::uint8_t> serverKey;
    std::string endpoint;
  };
  enum class State { Idle, Subscribing, Unsubscribing };

  void onNewEndpoint(std::string endpoint) override;
  void onRegistrationFailed(std::string description) override;
  void onUnregistered() override;
  void onMessage(std::vector<std::uint8_t> message, std::string messageId) override;
  void onBadEndpoint(std::string description) override;
  void onRefusedMessage(std::string description) override;

  bool ensureConnector(std::string& why);
  void finishSubscribe(platform::PageSubscribeResult result);
  void finishUnsubscribe();
  void forget();
  void save();
  /// Gives up the attempt `attempt` once the bound has passed, if it is
  /// still the one under way.
  void bound(unsigned attempt);

  platform::MainQueue& mainQueue_;
  platform::Log& log_;
  std::string stateFile_;
  GtkPushClient::KeyMaker makeKeys_;
  std::chrono::milliseconds bound_;
  platform::PagePushDelegate* delegate_ = nullptr;
  MessageSink sink_;
  std::string applicationId_;
  std::string description_;
  std::optional<std::string> choice_;
  GObjectPtr<GDBusConnection> connection_;
  std::unique_ptr<UnifiedPushConnector> connector_;

  bool loaded_ = false;
  std::optional<Kept> kept_;
  /// The subscription being made, until its endpoint comes.
  std::optional<Kept> pending_;
  State state_ = State::Idle;
  /// The kept subscription was registered in this run, so the connector
  /// knows the distributor to end it with.
  bool registeredThisRun_ = false;
  unsigned attempt_ = 0;
  std::function<void(platform::PageSubscribeResult)> subscribed_;
  std::function<void(bool)> unsubscribed_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace vorka::gtk
