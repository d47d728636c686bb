// What to show for a decrypted push message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorka::app {

/// U+FFFD in UTF-8: what a notification shows for text it cannot show.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct NotificationContent {
  std::string title;
  std::string body;
  std::optional<std::int64_t> badge;    // app badge count; absent leaves it unchanged
  bool silent = false;                  // show without sound or vibration
  std::optional<std::string> navigate;  // URL to open when the notification is activated
  std::optional<std::string> tag;       // replaces an earlier notification with the same tag
};

// Understands, in this order:
//  - declarative push messages:
//    {"web_push": 8030, "notification": {"title", "body", "navigate", "silent", "tag", ...},
//     "app_badge": n}, with "app_badge" also accepted inside "notification";
//  - a plain object {"title", "body", "badge", "tag"} with a string title or body;
//  - anything else, shown as text: title = appName, body = the payload, with
//    invalid UTF-8 replaced by U+FFFD.
// A missing, empty or non-string title becomes appName. A badge that is not a
// non-negative JSON integer is dropped, as are fields of the wrong type.
// Never throws on any input.
NotificationContent parseNotificationContent(std::string_view payload, std::string_view appName);

}  // namespace vorka::app
