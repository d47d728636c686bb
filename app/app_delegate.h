#pragma once

#include "app/process.h"
#include "platform/application.h"
#include "platform/push.h"
#include "platform/user_notifications.h"

namespace vorka::app {

/// Notification permission asked for at launch: badge, sound and alert.
inline constexpr unsigned kAuthorizationOptions =
    platform::kAuthorizationBadge | platform::kAuthorizationSound | platform::kAuthorizationAlert;
/// How a notification that arrives in the foreground is shown: badge, sound
/// and banner.
inline constexpr unsigned kForegroundPresentationOptions =
    platform::kPresentationBadge | platform::kPresentationSound | platform::kPresentationBanner;
/// Written, followed by the error's description, when push registration fails.
inline constexpr const char* kRegistrationFailedLogPrefix = "[vorka] APNs 注册失败: ";
/// Written when the push service hands out an endpoint with an apostrophe,
/// which the page could not be given unchanged.
inline constexpr const char* kEndpointWithApostropheLogLine =
    "[vorka] push: refused an endpoint with an apostrophe from the push service: the page "
    "would receive it altered";

/// The application delegate: connects the app to push notifications.
class AppDelegate final : public platform::ApplicationDelegate,
                          public platform::PushClientDelegate,
                          public platform::UserNotificationCenterDelegate {
 public:
  explicit AppDelegate(Process& process) : process_(process) {}

  bool didFinishLaunchingWithOptions(platform::Application& application) override;
  void didRegisterForRemoteNotificationsWithDeviceToken(
      platform::Application& application, const std::vector<std::uint8_t>& deviceToken) override;
  void didFailToRegisterForRemoteNotificationsWithError(platform::Application& application,
                                                        const platform::Error& error) override;
  void receiveRegistrationToken(platform::PushClient& client,
                                const std::optional<std::string>& token) override;
  void willPresentNotification(platform::UserNotificationCenter& center,
                               const platform::Notification& notification,
                               platform::PresentationCompletion completionHandler) override;

 private:
  Process& process_;
};

}  // namespace vorka::app
