// URL-safe base64 ("-" and "_" for 62 and 63), as used for push keys and
// secrets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorka::webpush {

// Encodes without "=" padding.
std::string base64UrlEncode(std::span<const std::uint8_t> data);

// Decodes text with or without "=" padding. If padding is present it must
// complete the final 4-character group. Returns nullopt for any character
// outside the URL-safe alphabet (including "+", "/" and whitespace), for
// misplaced padding, and for a length that cannot come from an encoder.
// Unused low bits in the last character are ignored.
std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text);

}  // namespace vorka::webpush
