// P-256 key pairs and auth secrets for push subscriptions, and the
// subscription JSON handed to the web app.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorka::webpush {

inline constexpr std::size_t kPublicKeySize = 65;  // uncompressed point: 0x04 || X || Y
inline constexpr std::size_t kPrivateKeySize = 32;
inline constexpr std::size_t kAuthSecretSize = 16;

namespace detail {
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept;
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
}  // namespace detail

// A P-256 key pair. Move-only; the private key never leaves the object except
// through privateKey(), which the caller uses to persist it.
class KeyPair {
 public:
  // A fresh random key pair. Throws std::runtime_error if OpenSSL fails.
  static KeyPair generate();

  // Rebuilds a key pair from its 32-byte big-endian private scalar, as returned
  // by privateKey(). Returns nullopt for a wrong length or a scalar outside
  // [1, n-1].
  static std::optional<KeyPair> fromPrivateKey(std::span<const std::uint8_t> privateKey);

  KeyPair(KeyPair&&) noexcept = default;
  KeyPair& operator=(KeyPair&&) noexcept = default;
  ~KeyPair() = default;

  // The 65-byte uncompressed public point (the subscription's "p256dh").
  std::vector<std::uint8_t> publicKey() const { return publicKey_; }

  // The 32-byte private scalar. The caller should wipe it once stored.
  // Throws std::runtime_error if OpenSSL fails.
  std::vector<std::uint8_t> privateKey() const;

  // The underlying OpenSSL key, for the message code in this module.
  EVP_PKEY* native() const noexcept { return key_.get(); }

 private:
  KeyPair(detail::PkeyPtr key, std::vector<std::uint8_t> publicKey);

  detail::PkeyPtr key_;
  std::vector<std::uint8_t> publicKey_;
};

// Whether `point` is a P-256 public key: 65 bytes, the uncompressed form, and
// a point on the curve other than the point at infinity.
bool isPublicKey(std::span<const std::uint8_t> point);

// 16 bytes from the OpenSSL CSPRNG. Throws std::runtime_error if it fails.
std::vector<std::uint8_t> randomAuthSecret();

// The subscription as the web app expects it:
// {"endpoint":"…","keys":{"p256dh":"<base64url>","auth":"<base64url>"}}
// Compact, in that key order. Invalid UTF-8 in the endpoint is replaced
// rather than thrown on.
std::string subscriptionJson(std::string_view endpoint, std::span<const std::uint8_t> publicKey,
                             std::span<const std::uint8_t> authSecret);

}  // namespace vorka::webpush
