#include "app/app_delegate.h"

#include <algorithm>

namespace vorka::app {

bool AppDelegate::didFinishLaunchingWithOptions(platform::Application& application) {
  auto& platform = process_.platform;
  platform.pushMessaging.configure();
  platform.pushMessaging.messaging().setDelegate(this);
  platform.userNotificationCenter.setDelegate(this);
  // The answer may come on any thread; it only moves the registration onto
  // the main queue.
  auto* queue = &platform.mainQueue;
  auto* app = &application;
  platform.userNotificationCenter.requestAuthorization(
      kAuthorizationOptions, [queue, app](bool granted, const std::optional<platform::Error>&) {
        if (!granted) return;
        queue->async([app] { app->registerForRemoteNotifications(); });
      });
  return true;
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    platform::Application&, const std::vector<std::uint8_t>& deviceToken) {
  // The token call drops every apostrophe, so the page would hold an
  // address that is not the subscription's, and pushes sent to it would be
  // lost without a word. Such an endpoint is not taken up at all.
  if (std::find(deviceToken.begin(), deviceToken.end(), '\'') != deviceToken.end()) {
    process_.platform.log.write(kEndpointWithApostropheLogLine);
    return;
  }
  process_.platform.pushMessaging.messaging().setDeviceToken(deviceToken);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(platform::Application&,
                                                                   const platform::Error& error) {
  process_.platform.log.write(kRegistrationFailedLogPrefix + error.localizedDescription);
}

void AppDelegate::receiveRegistrationToken(platform::PushClient&,
                                           const std::optional<std::string>& token) {
  if (!token) return;
  process_.pushToken = *token;
  process_.injectPushToken();
}

void AppDelegate::willPresentNotification(platform::UserNotificationCenter&,
                                          const platform::Notification&,
                                          platform::PresentationCompletion completionHandler) {
  completionHandler(kForegroundPresentationOptions);
}

}  // namespace vorka::app
