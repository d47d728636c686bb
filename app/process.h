#pragma once

#include <optional>
#include <string>

#include "app/foreground.h"
#include "app/shown_notifications.h"
#include "platform/platform.h"
#include "web/downloads.h"
#include "web/web_view.h"

namespace vorka::app {

/// The process-wide state: made once at start-up, passed down, main thread
/// only. (The app's state, not an operating-system process.)
class Process {
 public:
  /// `chatServiceConfigured`: false when the build names the placeholder
  /// host, not a chat service.
  Process(platform::Platform& platform, std::string startURL, bool chatServiceConfigured = true);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  platform::Platform& platform;
  /// The most recent registration token; absent until the first arrives,
  /// never cleared, never stored.
  std::optional<std::string> pushToken;
  /// The web container's state (`activeWebView` and the start address).
  web::WebContainer web;
  /// When the app is in the foreground; posts the app's became-active and
  /// entered-background notifications.
  Foreground foreground;
  /// Tells the user how downloads ended, and opens a saved one.
  web::DownloadNotices downloads;
  /// What the notification service shows of the app.
  ShownNotifications shownNotifications;

  /// Sends `pushToken` to the page in `activeWebView`, or does nothing.
  void injectPushToken();
};

}  // namespace vorka::app
