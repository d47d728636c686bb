// Encrypted push messages: the "aes128gcm" content coding with the key
// derivation push services use (ECDH between the sender's and our P-256 keys,
// mixed with the subscription's auth secret), as a single record.
//
// Body layout: salt(16) | rs(uint32, big-endian) | idlen(1) | keyid(idlen) |
// ciphertext, where keyid is the sender's 65-byte uncompressed public key and
// the ciphertext is one AES-128-GCM record: plaintext | 0x02 | zero padding,
// followed by the 16-byte tag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "webpush/keys.h"

namespace vorka::webpush {

inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kTagSize = 16;
// Salt, record size, key id length and a 65-byte key id.
inline constexpr std::size_t kHeaderSize = kSaltSize + 4 + 1 + kPublicKeySize;
// Push services only promise to carry this much body.
inline constexpr std::size_t kMaxBodySize = 4096;
// What fits in kMaxBodySize next to the header, the tag and the delimiter.
inline constexpr std::size_t kMaxPlaintextSize = kMaxBodySize - kHeaderSize - kTagSize - 1;
// The record size we write; any value that holds the record would do.
inline constexpr std::uint32_t kRecordSize = 4096;

enum class DecryptError {
  kBadAuthSecret,         // our auth secret is not 16 bytes
  kBodyTooLong,           // over kMaxBodySize
  kHeaderTruncated,       // shorter than salt | rs | idlen
  kWrongKeyLength,        // idlen is not 65
  kKeyIdTruncated,        // body ends inside the sender key
  kInvalidSenderKey,      // key id is not an uncompressed P-256 point on the curve
  kRecordSizeTooSmall,    // rs below 18 (one byte of content plus the tag)
  kMultipleRecords,       // ciphertext longer than rs: more than one record
  kRecordTruncated,       // ciphertext shorter than the GCM tag
  kAuthenticationFailed,  // tag mismatch: wrong keys or auth secret, or tampered data
  kBadPaddingDelimiter,   // last non-zero byte is not 0x02, or there is none
  kCryptoFailure,         // OpenSSL failed for a reason unrelated to the input
};

// A short English sentence for logs. Distinct for every value.
std::string_view describe(DecryptError error);

struct DecryptResult {
  std::vector<std::uint8_t> plaintext;  // empty unless ok()
  std::optional<DecryptError> error;    // set exactly when decryption failed

  bool ok() const noexcept { return !error.has_value(); }
  std::string_view errorText() const { return error ? describe(*error) : std::string_view{}; }
  std::string_view text() const noexcept {
    return {reinterpret_cast<const char*>(plaintext.data()), plaintext.size()};
  }
};

// Decrypts a push message addressed to `receiver` with the subscription's
// auth secret. On failure the result holds no plaintext.
DecryptResult decrypt(std::span<const std::uint8_t> body, const KeyPair& receiver,
                      std::span<const std::uint8_t> authSecret);

struct EncryptOptions {
  // Fixed sender key and salt make the output reproducible (tests, benchmarks).
  // Left unset, each message gets a fresh key pair and a random salt, which
  // is the only safe choice for real messages.
  const KeyPair* sender = nullptr;
  std::optional<std::array<std::uint8_t, kSaltSize>> salt;
  // Zero bytes after the delimiter, to hide the plaintext's length.
  std::size_t paddingLength = 0;
};

// Encrypts `plaintext` for a subscription's public key and auth secret as a
// single record with rs = kRecordSize. Returns nullopt if the public key is
// not a P-256 point, the auth secret is not 16 bytes, or the body would
// exceed kMaxBodySize.
std::optional<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> plaintext,
                                                 std::span<const std::uint8_t> receiverPublicKey,
                                                 std::span<const std::uint8_t> authSecret,
                                                 const EncryptOptions& options = {});

}  // namespace vorka::webpush
