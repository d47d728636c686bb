// What every fuzz target holds true of its results. A broken promise aborts,
// which libFuzzer reports as a crash with the input that caused it and the
// corpus replay as a failed test.
#pragma once

#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/notification_content.h"
#include "app/push_notification.h"

namespace vorka::fuzz {

[[noreturn]] inline void broken(const char* promise) {
  std::fprintf(stderr, "fuzz check failed: %s\n", promise);
  std::abort();
}

inline void require(bool holds, const char* promise) {
  if (!holds) broken(promise);
}

inline bool isValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return false;
  }
  return true;
}

/// No byte the desktop's C text would stop at or show as a box: control
/// characters (C0, DEL, C1), but for a line feed where `lineFeeds`.
inline bool isShowable(std::string_view text, bool lineFeeds) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && lineFeeds) continue;
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

/// The tag back from the identifier the desktop is given, or nullopt when
/// the identifier is not one a tag makes ("tag:", then the tag with "%XX"
/// for the bytes written out).
inline std::optional<std::string> tagOf(std::string_view identifier) {
  constexpr std::string_view kPrefix = "tag:";
  if (identifier.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string tag;
  for (std::size_t i = kPrefix.size(); i < identifier.size(); ++i) {
    if (identifier[i] != '%') {
      tag += identifier[i];
      continue;
    }
    if (i + 2 >= identifier.size()) return std::nullopt;
    const std::string hex(identifier.substr(i + 1, 2));
    char* end = nullptr;
    const long value = std::strtol(hex.c_str(), &end, 16);
    if (end != hex.c_str() + 2) return std::nullopt;
    tag += static_cast<char>(value);
    i += 2;
  }
  return tag;
}

/// A decrypted payload through the app's own path to the desktop, and what
/// the desktop must be able to rely on in what comes out.
inline void checkPushPayload(std::string_view payload) {
  const std::string freshId = "push-0-1";
  const platform::Notification notification = app::notificationForPush(payload, freshId);
  const app::NotificationContent content =
      app::parseNotificationContent(payload, app::kDefaultNotificationTitle);

  require(!notification.title.empty(), "a notification always has a title");
  require(isValidUtf8(notification.title) && isValidUtf8(notification.body),
          "title and body are valid UTF-8");
  require(isShowable(notification.title, /*lineFeeds=*/false), "the title is one showable line");
  require(isShowable(notification.body, /*lineFeeds=*/true), "the body holds no control character");
  for (const char c : notification.identifier)
    require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
            "the identifier holds no NUL or other C0 control character");
  if (content.tag) {
    // Different tags never share an identifier: the identifier gives the
    // tag back.
    require(tagOf(notification.identifier) == content.tag, "the identifier spells its tag");
  } else {
    require(notification.identifier == freshId, "an untagged notification has the fresh id");
  }
  if (notification.badge) require(*notification.badge >= 0, "a badge is never negative");
  require(notification.navigate == content.navigate, "the address to open is the payload's");
}

}  // namespace vorka::fuzz
