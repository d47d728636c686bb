#pragma once

#include "platform/application.h"
#include "platform/notification_center.h"
#include "platform/push.h"
#include "platform/system.h"
#include "platform/user_notifications.h"
#include "platform/web_engine.h"

namespace vorka::platform {

/// Everything the app reaches of the platform. Made once by the backend and
/// passed down; the backend owns every service and outlives the app.
struct Platform {
  Environment& environment;
  Bundle& bundle;
  Clock& clock;
  MainQueue& mainQueue;
  Log& log;
  NotificationCenter& notificationCenter;
  WebViewFactory& webViews;
  Application& application;
  UserNotificationCenter& userNotificationCenter;
  PushMessaging& pushMessaging;
  StateStore& stateStore;
};

}  // namespace vorka::platform
