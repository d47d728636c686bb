#pragma once

// The standard web interfaces for the app's own pages that tell the user
// something outside the page: notifications (the engine's own `Notification`,
// with the permission the app decides) and the app badge
// (`navigator.setAppBadge`, `navigator.clearAppBadge`).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/web_engine.h"

namespace vorka::web {

struct WebContainer;

/// The notification permission the app's own origins start with: granted
/// while the user lets the app notify, else denied. Any other origin is not
/// listed, and asking is denied (`decideNotificationPermission`).
[[nodiscard]] std::vector<platform::OriginPermission> ownNotificationPermissions(
    const WebContainer& container);

/// The answer to a page's `Notification.requestPermission()`: granted for
/// the app's own pages while the user lets the app notify, denied for every
/// other origin and while the user does not. The user is never asked again:
/// the desktop's setting is the question's answer.
[[nodiscard]] platform::PermissionDecision decideNotificationPermission(
    const WebContainer& container, const platform::SecurityOrigin& origin);

/// The page message handler that sets the launcher count.
inline constexpr std::string_view kBadgeHandler = "badge.set";

/// The count a flag badge (`setAppBadge()` without a number) shows: the
/// launcher entry takes a number alone, and 1 is the least that shows.
inline constexpr std::int64_t kFlagBadgeCount = 1;

/// The largest count a page may ask for: the largest integer a script number
/// holds exactly, the bound of the argument's `[EnforceRange] unsigned long
/// long`.
inline constexpr std::int64_t kLargestBadgeCount = 9007199254740991;

/// The launcher count a `badge.set` message's JSON body asks for, or the
/// `TypeError` the page's promise rejects with. The body is `{}` for a flag,
/// `{"value": n}` for the argument the page's script turned into a number
/// (a number that is not finite comes as its text, "NaN" or "Infinity"):
/// its integer part is the count, 0 clears, and one below 0 or above
/// `kLargestBadgeCount` is refused, as the argument's conversion says.
[[nodiscard]] std::variant<std::int64_t, platform::PageMessageError> badgeCountFor(
    std::string_view body);

/// Makes `container.pageMessages` answer `badge.set` from the app's own
/// pages: the count goes to the launcher, as a push message's badge does,
/// while the user lets the app notify (otherwise the promise resolves and
/// the launcher keeps what it shows).
void handleBadgeMessages(WebContainer& container);

/// The own-page script part (`ownPageScript`) that defines
/// `navigator.setAppBadge(contents)` and `navigator.clearAppBadge()`, both
/// returning promises; a bad argument rejects with a `TypeError`.
extern const std::string_view kBadgingScript;

// ---- What the engine's notification leaves out ---------------------------------

/// The page message handlers the own-page script tells the two things of a
/// page's notification through that the engine does not hand on: whether it
/// is `silent`, and its `icon`. The body of `notification.options`:
/// `{"seq": n, "title", "body", "tag", "silent": bool, "icon": bool}`, posted
/// as the page makes the notification, before the engine shows it; of
/// `notification.icon`: `{"seq": n, "png": "data:image/png;base64,..."}`, or
/// an empty `png` when the icon could not be drawn.
inline constexpr std::string_view kNotificationOptionsHandler = "notification.options";
inline constexpr std::string_view kNotificationIconHandler = "notification.icon";

/// The longest side of the icon the page script draws, in pixels: the size
/// a notification shows it at on a dense screen.
inline constexpr int kNotificationIconSize = 128;
/// The longest a notification with an icon waits for it, in seconds; it is
/// shown without one after that.
inline constexpr double kNotificationIconWait = 2.0;
/// The largest icon taken, in bytes of PNG: a drawing of
/// `kNotificationIconSize` pixels square is well below it.
inline constexpr std::size_t kLargestNotificationIcon = 256 * 1024;
/// How many notifications the page has told of and the engine has not shown
/// yet are remembered: the engine shows each soon after, so the oldest one
/// beyond this is one it never will.
inline constexpr std::size_t kRememberedNotificationOptions = 16;

/// Joins what the page's script tells of a notification with the engine's
/// notification of the same title, body and tag (the engine names it by a
/// number of its own, which the page never learns), and holds one with an
/// icon back until the icon has come or `kNotificationIconWait` has passed.
class PageNotificationDetails {
 public:
  PageNotificationDetails();
  /// A `notification.options` message's body; false when it is not one.
  bool options(std::string_view body);
  /// A `notification.icon` message's body: shows the notification that
  /// waited for it, with the icon when it is PNG of at most
  /// `kLargestNotificationIcon` bytes; false when the body is not one.
  bool icon(WebContainer& container, std::string_view body);
  /// The engine shows `notification`: it goes to
  /// `WebContainer::showPageNotification` with what the page told of it,
  /// at once or, with an icon to come, once the icon is there.
  void shown(WebContainer& container, platform::PageNotification notification);
  /// The engine closed notification `id`: true when it was shown, false when
  /// it still waited for its icon and is now dropped.
  bool closed(std::uint64_t id);

 private:
  struct Options {
    std::uint64_t seq = 0;
    std::string title;
    std::string body;
    std::string tag;
    bool silent = false;
    bool icon = false;
    /// The icon, once it has come (empty when it could not be drawn): the
    /// engine may show the notification after it.
    std::optional<std::vector<std::uint8_t>> image;
  };
  std::deque<Options> told_;
  /// By the page's number: held where the delayed release can tell whether
  /// this object still exists.
  std::shared_ptr<std::map<std::uint64_t, platform::PageNotification>> held_;
};

/// Makes `container.pageMessages` answer `notification.options` and
/// `notification.icon` from the app's own pages, into
/// `container.notificationDetails`.
void handleNotificationDetailMessages(WebContainer& container);

/// The own-page script part that makes the page's `Notification` tell the
/// app its `silent` and draw its `icon` for the app (a same-origin, `data:`
/// or `blob:` picture; one the page may not read is left out).
extern const std::string_view kNotificationDetailsScript;

}  // namespace vorka::web
