#include "app/app_delegate.h"

#include <cstdio>

#include "app/push_notification.h"
#include "web/url.h"
#include "web/web_view.h"

namespace vorka::app {

bool AppDelegate::didFinishLaunchingWithOptions(platform::Application& application) {
  auto& platform = process_.platform;
  platform.pushMessaging.configure();
  platform.pushMessaging.messaging().setDelegate(this);
  platform.pushMessaging.pagePush().setDelegate(this);
  platform.userNotificationCenter.setDelegate(this);
  process_.downloads.start();
  process_.web.showPageNotification = [this](const platform::PageNotification& notification) {
    showPageNotification(notification);
  };
  process_.web.pageNotificationClosed = [this](std::uint64_t id) { pageNotificationClosed(id); };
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
  // Whatever bytes they are: what the page may receive of them is settled
  // where its token text is made.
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

void AppDelegate::pushServiceDidEndSubscription(platform::Application& application) {
  // Not yet asked: the launch's own registration, when the user allows it,
  // takes the fresh subscription.
  if (registration_ == Registration::NotAsked) return;
  registerForPush(application);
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
  completionHandler(process_.foreground.isForeground() ? kForegroundPresentationOptions
                                                       : kBackgroundPresentationOptions);
}

void AppDelegate::didReceiveMessage(platform::PushClient&, std::string_view payload) {
  showPush(payload);
}

void AppDelegate::didReceivePageMessage(std::string_view payload) { showPush(payload); }

void AppDelegate::showPush(std::string_view payload) {
  auto& center = process_.platform.userNotificationCenter;
  if (!center.notificationsAllowed()) {
    process_.platform.log.write(kMessageWhileNotificationsOffLogLine);
    return;
  }
  // Unique beyond this run too: the desktop still holds the last run's
  // notifications, and one under the same id would be replaced.
  char id[64];
  std::snprintf(id, sizeof id, "push-%.0f-%lu", process_.platform.clock.now() * 1000.0,
                ++messages_);
  auto notification = notificationForPush(payload, id);
  notification.replacing = process_.shownNotifications.replacedBy(notification.identifier);
  center.add(notification);
}

void AppDelegate::didShowNotification(platform::UserNotificationCenter&,
                                      const std::string& identifier,
                                      const platform::DeliveredName& name,
                                      bool answeredByThisProcess) {
  process_.shownNotifications.shown(identifier, name, answeredByThisProcess);
}

void AppDelegate::didCloseNotification(platform::UserNotificationCenter&,
                                       const platform::DeliveredName& name) {
  process_.shownNotifications.closed(name);
}

void AppDelegate::showPageNotification(const platform::PageNotification& page) {
  auto& center = process_.platform.userNotificationCenter;
  // The page was granted its permission while the user let the app notify;
  // the desktop's setting may have changed since.
  if (!center.notificationsAllowed()) return;
  platform::Notification notification;
  if (page.tag.empty()) {
    char id[64];
    std::snprintf(id, sizeof id, "page-%.0f-%llu", process_.platform.clock.now() * 1000.0,
                  static_cast<unsigned long long>(page.id));
    notification.identifier = id;
  } else {
    notification.identifier = notificationIdentifier(page.tag);
  }
  notification.title = notificationText(page.title, false);
  notification.body = notificationText(page.body, true);
  notification.silent = page.silent;
  notification.image = page.image;
  notification.pageNotification = page.id;
  pageNotificationIds_[page.id] = notification.identifier;
  shownPageNotification_[notification.identifier] = page.id;
  center.add(notification);
}

void AppDelegate::pageNotificationClosed(std::uint64_t id) {
  const auto found = pageNotificationIds_.find(id);
  if (found == pageNotificationIds_.end()) return;
  const std::string identifier = found->second;
  pageNotificationIds_.erase(found);
  // The engine closes the earlier notification of a tag just before it
  // shows the one that replaces it: decided a turn later, the replacement
  // holds the identifier by then and stays on screen.
  process_.platform.mainQueue.async([this, id, identifier] {
    const auto shown = shownPageNotification_.find(identifier);
    if (shown == shownPageNotification_.end() || shown->second != id) return;
    shownPageNotification_.erase(shown);
    process_.platform.userNotificationCenter.removeDeliveredNotification(identifier);
  });
}

void AppDelegate::didReceiveNotificationResponse(platform::UserNotificationCenter&,
                                                 const platform::Notification& notification) {
  if (notification.pageNotification) {
    if (auto view = process_.web.activeWebView.lock())
      view->clickPageNotification(*notification.pageNotification);
    return;
  }
  if (notification.download) {
    process_.downloads.open(*notification.download);
    return;
  }
  if (!notification.navigate || notification.navigate->empty()) return;
  const std::string& url = *notification.navigate;
  // A web address only: about:blank and the in-app copy also count as the
  // app's own pages, but a message from the server has no business opening
  // them.
  const auto origin = web::originOf(url);
  const bool web = origin && (origin->scheme == "https" || origin->scheme == "http");
  if (!web || !web::isOwnPage(process_.web, url)) {
    process_.platform.log.write(kForeignNavigateLogPrefix + url);
    return;
  }
  if (process_.web.openOwnPage) process_.web.openOwnPage(url);
}

}  // namespace vorka::app
