#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorka::platform {

class PushClient;

class PushClientDelegate {
 public:
  virtual ~PushClientDelegate() = default;
  /// A registration token, or nothing; on the main thread.
  virtual void receiveRegistrationToken(PushClient& client,
                                        const std::optional<std::string>& token) = 0;
  /// A push message for the app, decrypted: its payload as sent, which may be
  /// any bytes. On the main thread.
  virtual void didReceiveMessage(PushClient& client, std::string_view payload) = 0;
};

/// The push-messaging client. Main thread only.
class PushClient {
 public:
  virtual ~PushClient() = default;
  /// Not owned; the delegate outlives the client's use of it.
  virtual void setDelegate(PushClientDelegate* delegate) = 0;
  /// The device token the system's push registration reported, unchanged.
  virtual void setDeviceToken(const std::vector<std::uint8_t>& deviceToken) = 0;
};

/// A push subscription a page of the app's own made with its own
/// application server key, beside the app's own subscription: its messages
/// are for the page's backend, which holds the key's private half.
struct PageSubscription {
  std::string endpoint;
  /// The page's key, an uncompressed P-256 point.
  std::vector<std::uint8_t> applicationServerKey;
  /// The subscription's own public key (an uncompressed P-256 point) and
  /// auth secret, for the sender's encryption.
  std::vector<std::uint8_t> p256dh;
  std::vector<std::uint8_t> auth;
};

/// How a page subscription came out: the subscription, or why there is none
/// (a sentence for the page and the log).
struct PageSubscribeResult {
  std::optional<PageSubscription> subscription;
  std::string error;
};

class PagePushDelegate {
 public:
  virtual ~PagePushDelegate() = default;
  /// A push message for the page subscription, decrypted. On the main thread.
  virtual void didReceivePageMessage(std::string_view payload) = 0;
  /// The push service ended the page subscription. On the main thread.
  virtual void pageSubscriptionDidEnd() {}
};

/// The page subscription: at most one, kept across runs. Main thread only.
class PagePush {
 public:
  virtual ~PagePush() = default;
  /// Not owned; the delegate outlives the client's use of it.
  virtual void setDelegate(PagePushDelegate* delegate) = 0;
  /// The subscription in effect, from this run or an earlier one.
  [[nodiscard]] virtual std::optional<PageSubscription> subscription() const = 0;
  /// Whether `key`, an uncompressed point by its form (65 bytes, 0x04 first),
  /// lies on the P-256 curve: no other is a public key a push service takes.
  [[nodiscard]] virtual bool isCurvePoint(const std::vector<std::uint8_t>& key) const = 0;
  /// Registers a fresh subscription for `applicationServerKey` (already
  /// checked, a point on the curve) with the user's push service; one that
  /// is not a point on the curve is refused and never registered; `done` is called once, from a
  /// later turn of the main loop, within a bounded time.
  virtual void subscribe(std::vector<std::uint8_t> applicationServerKey,
                         std::function<void(PageSubscribeResult)> done) = 0;
  /// Ends the subscription in effect with the push service and forgets it;
  /// `done` is called once, from a later turn of the main loop, with whether
  /// there was one.
  virtual void unsubscribe(std::function<void(bool)> done) = 0;
};

/// Starts the push client and hands out the shared one.
class PushMessaging {
 public:
  virtual ~PushMessaging() = default;
  /// Starts the client from its configuration in the bundle; once per process,
  /// before any other call.
  virtual void configure() = 0;
  /// The same client on every call; only after `configure`.
  [[nodiscard]] virtual PushClient& messaging() = 0;
  /// The page subscription; at any time (a page may ask before the launch's
  /// work has configured the client).
  [[nodiscard]] virtual PagePush& pagePush() = 0;
};

}  // namespace vorka::platform
