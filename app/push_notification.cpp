#include "app/push_notification.h"

#include "app/notification_content.h"

namespace vorka::app {

std::string notificationText(std::string_view text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') {
      // CR LF is one break.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(keepLineBreaks ? '\n' : ' ');
    } else if (c == '\t') {
      out.push_back(' ');
    } else if (c < 0x20 || c == 0x7F) {
      out.append(kReplacementCharacter);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the second set of control characters.
      out.append(kReplacementCharacter);
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string notificationIdentifier(std::string_view tag) {
  // The prefix keeps a tag from ever meeting a fresh id.
  std::string out = "tag:";
  out.reserve(out.size() + tag.size());
  constexpr char kHex[] = "0123456789ABCDEF";
  const auto escape = [&](unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const auto c = static_cast<unsigned char>(tag[i]);
    const auto next = i + 1 < tag.size() ? static_cast<unsigned char>(tag[i + 1]) : 0;
    // "%" is written out too, so that no tag can spell another's escape.
    if (c < 0x20 || c == 0x7F || c == '%') {
      escape(c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // A C1 control character (U+0080 to U+009F), both of its bytes.
      escape(c);
      escape(next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

platform::Notification notificationForPush(std::string_view payload, const std::string& freshId) {
  const auto content = parseNotificationContent(payload, kDefaultNotificationTitle);
  platform::Notification notification;
  // A tag names the notification, so the desktop replaces the earlier one.
  notification.identifier = content.tag ? notificationIdentifier(*content.tag) : freshId;
  notification.title = notificationText(content.title, false);
  notification.body = notificationText(content.body, true);
  notification.badge = content.badge;
  notification.silent = content.silent;
  notification.navigate = content.navigate;
  return notification;
}

}  // namespace vorka::app
