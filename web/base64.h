#pragma once

// Binary data as text, the way pages hand it over: base64url for keys, and
// plain base64 as in `data:` addresses and keys pasted from elsewhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorka::web {

/// The bytes of `text` in base64url, without padding.
[[nodiscard]] std::string base64Url(const std::vector<std::uint8_t>& bytes);

/// The bytes that `text` (base64url, or base64, padded or not) stands for;
/// nothing when it is not such text.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text);

}  // namespace vorka::web
