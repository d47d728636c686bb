#pragma once

// The standard web interfaces for the app's own pages that tell the user
// something outside the page: notifications (the engine's own `Notification`,
// with the permission the app decides) and the app badge
// (`navigator.setAppBadge`, `navigator.clearAppBadge`).

#include <cstdint>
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

}  // namespace vorka::web
