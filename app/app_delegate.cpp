#include "app/app_delegate.h"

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
      kAuthorizationOptions,
      [this, queue, app](bool granted, const std::optional<platform::Error>&) {
        if (!granted) return;
        queue->async([this, app] { registerForPush(*app); });
      });
  return true;
}

void AppDelegate::registerForPush(platform::Application& application) {
  registration_ = Registration::UnderWay;
  appearedMeanwhile_ = false;
  application.registerForRemoteNotifications();
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    platform::Application&, const std::vector<std::uint8_t>& deviceToken) {
  registration_ = Registration::Registered;
  process_.platform.pushMessaging.messaging().setDeviceToken(deviceToken);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(
    platform::Application& application, const platform::Error& error) {
  process_.platform.log.write(kRegistrationFailedLogPrefix + error.localizedDescription);
  if (registration_ == Registration::UnderWay && appearedMeanwhile_) {
    registerForPush(application);
    return;
  }
  registration_ = Registration::Failed;
}

void AppDelegate::pushServiceDidAppear(platform::Application& application) {
  // Only a registration the user allowed is ever tried again: a failed or
  // running one exists only after permission was granted.
  if (registration_ == Registration::Failed) {
    registerForPush(application);
  } else if (registration_ == Registration::UnderWay) {
    appearedMeanwhile_ = true;
  }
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
