#pragma once

#include <string>
#include <string_view>

#include "app/display_name.h"
#include "platform/user_notifications.h"

namespace vorka::app {

/// The title of a push notification whose payload names none.
inline constexpr std::string_view kDefaultNotificationTitle = kDisplayName;

/// `text` (valid UTF-8) as the desktop's notification service shows it as
/// written: a NUL would cut it short there and other control characters show
/// as nothing or as boxes, so each becomes U+FFFD. Tabs become spaces; line
/// breaks stay where `keepLineBreaks` (a body shows them), else become spaces
/// too (a title is one line).
[[nodiscard]] std::string notificationText(std::string_view text, bool keepLineBreaks);

/// The name under which the desktop shows the notification tagged `tag`:
/// the same for the same tag, different for any two different tags, and
/// free of the characters the desktop's C text would stop at or drop (a
/// NUL, other control characters of C0 and C1), which are written as "%XX",
/// byte by byte.
[[nodiscard]] std::string notificationIdentifier(std::string_view tag);

/// The notification for a decrypted push message's `payload`. It replaces an
/// earlier one with the same tag; one without a tag is named `freshId`.
[[nodiscard]] platform::Notification notificationForPush(std::string_view payload,
                                                         const std::string& freshId);

}  // namespace vorka::app
