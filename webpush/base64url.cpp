/*
 * Converts between bytes and text in 6-bit groups. The decode table is derived from the encoder's
 * alphabet at compile time, so the two directions cannot disagree. Decoding checks padding and
 * length first, then each character, and gives up at the first fault without returning partial
 * output.
 */
#include "webpush/base64url.h"

#include <array>
#include <cstddef>

namespace vorka::webpush {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int kInvalid = -1;

// Inverts the alphabet. Entries start as invalid rather than 0, because 0 is the value of "A".
constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> table{};
  for (int& entry : table) {
    entry = kInvalid;
  }
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}

constexpr std::array<int, 256> kDecodeTable = makeDecodeTable();

}  // namespace

std::string base64UrlEncode(std::span<const std::uint8_t> data) {
  std::string out;
  // Rounds up to the exact length: 1 byte gives (4 + 2) / 3 = 2 characters, 2 bytes give 3, and 3
  // bytes give 4.
  out.reserve((data.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) |
                                std::uint32_t{data[i + 2]};
    out.push_back(kAlphabet[(group >> 18) & 0x3f]);
    out.push_back(kAlphabet[(group >> 12) & 0x3f]);
    out.push_back(kAlphabet[(group >> 6) & 0x3f]);
    out.push_back(kAlphabet[group & 0x3f]);
  }
  const std::size_t rest = data.size() - i;
  // The missing low bits count as zero: the single byte 0xff gives the values 63 and 48, "_w".
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{data[i]} << 16;
    out.push_back(kAlphabet[(group >> 18) & 0x3f]);
    out.push_back(kAlphabet[(group >> 12) & 0x3f]);
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out.push_back(kAlphabet[(group >> 18) & 0x3f]);
    out.push_back(kAlphabet[(group >> 12) & 0x3f]);
    out.push_back(kAlphabet[(group >> 6) & 0x3f]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text) {
  // Padding, if any, must turn the text into whole 4-character groups, with
  // at most two "=" and nothing after them.
  const std::size_t firstPad = text.find('=');
  if (firstPad != std::string_view::npos) {
    const std::size_t padCount = text.size() - firstPad;
    if (text.size() % 4 != 0 || padCount > 2 ||
        text.find_first_not_of('=', firstPad) != std::string_view::npos) {
      return std::nullopt;
    }
    text = text.substr(0, firstPad);
  }
  // One leftover character carries only 6 bits, which is never a whole byte.
  if (text.size() % 4 == 1) {
    return std::nullopt;
  }

  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = kDecodeTable[static_cast<unsigned char>(c)];
    if (value == kInvalid) {
      return std::nullopt;
    }
    // Only the lowest `bits` bits are still pending; older ones are masked off below or shifted
    // out. For "_w", 63 and 48 make the 12 bits 0xff0, and shifting out the 4 unused ones leaves
    // 0xff.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace vorka::webpush
