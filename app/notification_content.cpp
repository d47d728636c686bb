/*
 * Turns a push payload into notification content, falling back to plain text. The payload is
 * parsed as JSON, fromJson picks the declarative or the plain form, and whatever it rejects is
 * shown whole under the app's name. The field helpers return nothing for a missing or mistyped
 * field, so one bad field doesn't cost the others. Only the fallback needs sanitizeUtf8, since the
 * JSON parser already refuses strings with malformed UTF-8.
 */
#include "app/notification_content.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace vorka::app {
namespace {

using Json = nlohmann::json;

constexpr std::int64_t kDeclarativeMagic = 8030;

// Copies `text`, replacing each byte that does not start a well-formed UTF-8
// sequence (overlong forms, surrogates and values past U+10FFFF included)
// with U+FFFD.
std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Stays 0 for bytes that cannot start a sequence: 0x80 to 0xC1 and 0xF5 to 0xFF.
    std::size_t length = 0;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    }
    // The length test comes first so that a sequence cut off at the end of the text is never read
    // past it.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      // Only the second byte has a narrowed range: E0 80 fails because 80 is below A0, which rules
      // out the overlong form.
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      valid = c >= min && c <= max;
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacementCharacter);
      // Moves on by one byte, not by the expected length, so valid text after a broken sequence
      // survives. E2 82 41 gives two replacement characters and then "A".
      ++i;
    }
  }
  return out;
}

std::optional<std::string> stringField(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::int64_t> badgeField(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // The cast below would not keep larger values: 9223372036854775808 is one past the maximum and
    // counts as no badge. A number written as 3.0 is stored as a float and matches neither branch.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
  }
  // nlohmann stores non-negative literals as unsigned, so a signed integer
  // here is negative.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return it->get<std::int64_t>();
  }
  return std::nullopt;
}

std::string titleOr(const Json& object, std::string_view appName) {
  std::optional<std::string> title = stringField(object, "title");
  if (!title || title->empty()) {
    return std::string(appName);
  }
  return std::move(*title);
}

// The marker must be a JSON integer; the string "8030" or the float 8030.0 leaves the message to
// be read as a plain object.
bool isDeclarative(const Json& message) {
  const auto magic = message.find("web_push");
  return magic != message.end() && magic->is_number_integer() &&
         magic->get<std::int64_t>() == kDeclarativeMagic;
}

std::optional<NotificationContent> fromJson(const Json& message, std::string_view appName) {
  if (!message.is_object()) {
    return std::nullopt;
  }
  NotificationContent content;
  if (isDeclarative(message)) {
    const auto notification = message.find("notification");
    // Once marked declarative, a message is not retried as a plain one: with a top-level title but
    // no notification object, its whole JSON text is shown.
    if (notification == message.end() || !notification->is_object()) {
      return std::nullopt;
    }
    content.title = titleOr(*notification, appName);
    content.body = stringField(*notification, "body").value_or("");
    content.navigate = stringField(*notification, "navigate");
    content.tag = stringField(*notification, "tag");
    const auto silent = notification->find("silent");
    content.silent = silent != notification->end() && silent->is_boolean() && silent->get<bool>();
    content.badge = badgeField(message, "app_badge");
    // An unusable outer badge counts as absent, so -1 outside and 4 inside gives 4.
    if (!content.badge) {
      content.badge = badgeField(*notification, "app_badge");
    }
    return content;
  }

  const auto title = message.find("title");
  const auto body = message.find("body");
  const bool hasTitle = title != message.end() && title->is_string();
  const bool hasBody = body != message.end() && body->is_string();
  // An empty string is enough to pass: {"title": ""} is shown with the app's name and an empty
  // body. Without either string the object is shown as text.
  if (!hasTitle && !hasBody) {
    return std::nullopt;
  }
  content.title = titleOr(message, appName);
  content.body = stringField(message, "body").value_or("");
  content.badge = badgeField(message, "badge");
  content.tag = stringField(message, "tag");
  return content;
}

}  // namespace

NotificationContent parseNotificationContent(std::string_view payload, std::string_view appName) {
  try {
    // With exceptions off, malformed input comes back as a discarded value. The catch below covers
    // what the library may still throw while the fields are read.
    const Json message = Json::parse(payload.begin(), payload.end(), nullptr,
                                     /*allow_exceptions=*/false);
    if (!message.is_discarded()) {
      if (std::optional<NotificationContent> content = fromJson(message, appName)) {
        return std::move(*content);
      }
    }
  } catch (const Json::exception&) {
    // Fall through to showing the payload as text.
  }
  // Also reached by valid JSON that is no object: the payload 42 becomes the body "42".
  NotificationContent content;
  content.title = std::string(appName);
  content.body = sanitizeUtf8(payload);
  return content;
}

}  // namespace vorka::app
