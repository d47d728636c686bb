#pragma once

#include <cstdint>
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

/// Starts the push client and hands out the shared one.
class PushMessaging {
 public:
  virtual ~PushMessaging() = default;
  /// Starts the client from its configuration in the bundle; once per process,
  /// before any other call.
  virtual void configure() = 0;
  /// The same client on every call; only after `configure`.
  [[nodiscard]] virtual PushClient& messaging() = 0;
};

}  // namespace vorka::platform
