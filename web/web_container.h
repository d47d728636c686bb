#pragma once

// The web container's share of the process-wide state, and the constants of
// the web view it makes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "web/page_messages.h"
#include "web/page_notifications.h"
#include "web/texts.h"

namespace vorka::web {

/// The color behind the page: shown wherever the page is transparent or not
/// drawn yet.
inline constexpr platform::Color kPageColor{0.96, 0.957, 0.941, 1.0};

/// Every start-page request waits this long before it gives up, in seconds.
inline constexpr double kRequestTimeout = 60.0;

/// The page shown when there is nothing else to show.
inline constexpr std::string_view kErrorPage = text(Text::ErrorPage);

/// The bundle resource that holds the in-app copy of the web application.
inline constexpr std::string_view kWebAppResource = "webapp";
inline constexpr std::string_view kWebAppEntry = "index.html";

/// The environment variable that replaces the built-in start address.
inline constexpr std::string_view kStartUrlOverride = "VORKA_URL";

/// A return to the app later than this many seconds after the last load
/// reloads the page instead of resuming it.
inline constexpr double kReloadThreshold = 60.0;

/// The web container's share of the process-wide state, and what it needs of
/// the rest of the app. Made once at start-up; main thread only.
struct WebContainer {
  platform::Platform& platform;
  /// The built-in start address (`startURL`), with its final slash.
  std::string startURL;
  /// The live web view made last (`activeWebView`); weak, so it empties by
  /// itself when the view goes.
  std::weak_ptr<platform::WebEngineView> activeWebView;
  /// Hands the stored push token to the page in `activeWebView`.
  std::function<void()> injectPushToken;
  /// Takes the page in `activeWebView` to `url`, an address of the app's own
  /// origin; empty until a view is made.
  std::function<void(const std::string& url)> openOwnPage = {};
  /// Whether the build names a chat service: false for the built-in
  /// placeholder host, which never resolves.
  bool chatServiceConfigured = true;
  /// What the app's own pages may post to the app.
  PageMessages pageMessages = {};
  /// Shows a notification a page of the app's own made, and takes it away
  /// when the page closes it (by the engine's number); empty until the app
  /// can show notifications, and a notification made before is not shown.
  std::function<void(const platform::PageNotification&)> showPageNotification = {};
  std::function<void(std::uint64_t id)> pageNotificationClosed = {};
  /// What the own pages' script tells of their notifications.
  PageNotificationDetails notificationDetails = {};
};

}  // namespace vorka::web
