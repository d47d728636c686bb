#pragma once

#include <map>
#include <string>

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
/// How one that arrives in the background is shown: in full, as the system
/// shows those of apps that are not before the user.
inline constexpr unsigned kBackgroundPresentationOptions =
    platform::kPresentationBadge | platform::kPresentationSound | platform::kPresentationBanner;
/// Written, followed by the error's description, when push registration fails.
/// It names APNs whatever the push service is: the line is the app's log
/// contract, and what reads the logs looks for this exact text.
inline constexpr const char* kRegistrationFailedLogPrefix = "[vorka] APNs 注册失败: ";
/// Written, followed by the address, when an opened notification would take
/// the page to an address that is not one of the app's own.
inline constexpr const char* kForeignNavigateLogPrefix =
    "[vorka] notification address ignored, not the app's own: ";
/// Written when a push message arrives while the user does not let the app
/// notify; the message is not shown.
inline constexpr const char* kMessageWhileNotificationsOffLogLine =
    "[vorka] push: a message arrived while the desktop's settings do not let the app notify; it "
    "is not shown";

/// The application delegate: connects the app to push notifications.
class AppDelegate final : public platform::ApplicationDelegate,
                          public platform::PushClientDelegate,
                          public platform::PagePushDelegate,
                          public platform::UserNotificationCenterDelegate {
 public:
  explicit AppDelegate(Process& process) : process_(process) {}

  bool didFinishLaunchingWithOptions(platform::Application& application) override;
  void didRegisterForRemoteNotificationsWithDeviceToken(
      platform::Application& application, const std::vector<std::uint8_t>& deviceToken) override;
  void didFailToRegisterForRemoteNotificationsWithError(platform::Application& application,
                                                        const platform::Error& error) override;
  /// Registers again when the last registration failed; one that is still
  /// under way is tried again as soon as it fails.
  void pushServiceDidAppear(platform::Application& application) override;
  /// Registers the fresh subscription, unless the user has not allowed one
  /// (yet): a registration is only ever made after permission was granted.
  void pushServiceDidEndSubscription(platform::Application& application) override;
  void receiveRegistrationToken(platform::PushClient& client,
                                const std::optional<std::string>& token) override;
  /// Shows the message as a notification, unless the user does not let the
  /// app notify; then it is logged and dropped. A tagged one takes the place
  /// of the one the service still shows with that tag, of any run.
  void didReceiveMessage(platform::PushClient& client, std::string_view payload) override;
  /// A message to a page's own subscription is shown by the same rules.
  void didReceivePageMessage(std::string_view payload) override;
  /// Answers from the app's own foreground (`Foreground`): in the foreground
  /// as the app shows a notification there, in the background in full.
  void willPresentNotification(platform::UserNotificationCenter& center,
                               const platform::Notification& notification,
                               platform::PresentationCompletion completionHandler) override;
  /// Takes the page to the notification's address when it is one of the
  /// app's own; logs and ignores any other. One a page made tells that
  /// page (its `click` event).
  void didReceiveNotificationResponse(platform::UserNotificationCenter& center,
                                      const platform::Notification& notification) override;
  /// Kept in `Process::shownNotifications`.
  void didShowNotification(platform::UserNotificationCenter& center, const std::string& identifier,
                           const platform::DeliveredName& name,
                           bool answeredByThisProcess) override;
  void didCloseNotification(platform::UserNotificationCenter& center,
                            const platform::DeliveredName& name) override;

 private:
  enum class Registration { NotAsked, UnderWay, Registered, Failed };
  void registerForPush(platform::Application& application);
  void showPush(std::string_view payload);
  /// Shows a notification a page of the app's own made, through the same
  /// path and with the same text rules as a push message's; a tag replaces
  /// the earlier one with that tag.
  void showPageNotification(const platform::PageNotification& notification);
  /// Takes the page's notification off the screen, unless a later one with
  /// its tag has taken its place by the next turn of the main queue.
  void pageNotificationClosed(std::uint64_t id);

  Process& process_;
  Registration registration_ = Registration::NotAsked;
  /// A push service appeared while the registration was under way: the
  /// attempt may have looked before it was there.
  bool appearedMeanwhile_ = false;
  /// Counts the messages of this run, for their notifications' ids.
  unsigned long messages_ = 0;
  /// The desktop identifier of each page notification on show, and the
  /// page notification each identifier shows now.
  std::map<std::uint64_t, std::string> pageNotificationIds_;
  std::map<std::string, std::uint64_t> shownPageNotification_;
};

}  // namespace vorka::app
