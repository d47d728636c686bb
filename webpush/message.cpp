/*
 * Turns a plaintext into a one-record encrypted body and back, using OpenSSL for P-256 ECDH,
 * HKDF-SHA-256 and AES-128-GCM. Both directions meet in deriveContentKeys, which produces the same
 * key and nonce from either side's private key, and in gcmContext, which loads them into a cipher.
 * Decryption checks the header fields in a fixed order, each length check guarding the reads after
 * it, and hands out plaintext only once the tag and the padding have been accepted. Encryption
 * checks sizes first, then writes header, ciphertext and tag into one buffer sized up front.
 * Nothing is shared between calls except OpenSSL's per-thread error queue.
 */
#include "webpush/message.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "webpush/openssl_handles.h"

namespace vorka::webpush {
namespace {

using namespace std::string_view_literals;
using detail::SecretBytes;

// 16 + 4 + 1 = 21 bytes, which puts idlen at index 20 and the sender key at index 21.
constexpr std::size_t kFixedHeaderSize = kSaltSize + 4 + 1;  // salt | rs | idlen
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kSecretSize = 32;  // ECDH secret and HKDF-SHA-256 output
// One byte of content (at least the delimiter) plus the tag.
constexpr std::uint32_t kMinRecordSize = kTagSize + 2;
constexpr std::uint8_t kLastRecordDelimiter = 0x02;

// The embedded NULs are part of each label.
constexpr std::string_view kKeyInfoLabel = "WebPush: info\0"sv;
// The sv suffix takes the length from the literal, so the trailing NUL is counted. Building the
// view from a plain const char* would stop at the NUL and derive different keys.
constexpr std::string_view kCekInfo = "Content-Encoding: aes128gcm\0"sv;
constexpr std::string_view kNonceInfo = "Content-Encoding: nonce\0"sv;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Runs HKDF extract and expand in one derive call; the size of `out` decides how many bytes are
// produced. A false return can leave entries in the OpenSSL error queue, which the callers clear.
bool hkdfSha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  detail::KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) {
    return false;
  }
  detail::KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) {
    return false;
  }
  // OSSL_PARAM wants mutable pointers, but the KDF only reads them.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end(),
  };
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

// `own` must hold a private key, while `peer` needs only its public point.
bool ecdh(EVP_PKEY* own, EVP_PKEY* peer, SecretBytes<kSecretSize>& out) {
  detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  // In and out value: the buffer's capacity going in, the number of bytes written coming back.
  // Anything but exactly 32 is treated as failure.
  std::size_t length = out.size();
  return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
         EVP_PKEY_derive_set_peer(ctx.get(), peer) == 1 &&
         EVP_PKEY_derive(ctx.get(), out.data(), &length) == 1 && length == out.size();
}

// Both members are non-copyable and wipe themselves, so callers declare this locally and have it
// filled by reference; every return path then clears the keys.
struct ContentKeys {
  SecretBytes<16> cek;
  SecretBytes<kIvSize> nonce;
};

// Both sides: ECDH between one side's private key and the other's public key,
// combined with the auth secret into the input keying material, from which
// the salt yields the content key and nonce. Only one record is ever used, so
// the nonce is never XORed with a sequence number.
bool deriveContentKeys(EVP_PKEY* own, EVP_PKEY* peer, std::span<const std::uint8_t> receiverPublic,
                       std::span<const std::uint8_t> senderPublic,
                       std::span<const std::uint8_t> authSecret, std::span<const std::uint8_t> salt,
                       ContentKeys& keys) {
  SecretBytes<kSecretSize> shared;
  if (!ecdh(own, peer, shared)) {
    return false;
  }

  // 14 label bytes plus two 65-byte points, 144 in all. The copies below are unchecked, so both
  // spans must be exactly kPublicKeySize long or they overrun or underfill the array.
  std::array<std::uint8_t, kKeyInfoLabel.size() + 2 * kPublicKeySize> keyInfo{};
  auto cursor = std::copy(kKeyInfoLabel.begin(), kKeyInfoLabel.end(), keyInfo.begin());
  // The receiver's key comes first whichever side is running. Ordering by own and peer instead
  // would give the two sides different keys.
  cursor = std::copy(receiverPublic.begin(), receiverPublic.end(), cursor);
  std::copy(senderPublic.begin(), senderPublic.end(), cursor);

  SecretBytes<kSecretSize> ikm;
  // Two HKDF stages: the auth secret salts the ECDH output to give ikm, then the message salt and
  // two distinct info strings split ikm into a 16-byte key and a 12-byte nonce.
  return hkdfSha256(authSecret, shared.bytes, keyInfo, ikm.bytes) &&
         hkdfSha256(salt, ikm.bytes, bytesOf(kCekInfo), keys.cek.bytes) &&
         hkdfSha256(salt, ikm.bytes, bytesOf(kNonceInfo), keys.nonce.bytes);
}

// Sets cipher, key and nonce in one call. No IV length is set because 12 bytes is the GCM default,
// so kIvSize can't change without an extra control call.
detail::CipherCtxPtr gcmContext(const ContentKeys& keys, bool encrypting) {
  detail::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, keys.cek.data(),
                                keys.nonce.data(), encrypting ? 1 : 0) != 1) {
    return nullptr;
  }
  return ctx;
}

// Feeds `in` through the cipher, writing the same number of bytes to `out`.
bool cipherUpdate(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out) {
  // An empty span may carry a null pointer, so it counts as done without calling OpenSSL.
  if (in.empty()) {
    return true;
  }
  // GCM works as a stream and holds no partial block back, so the output count must equal the
  // input count. The int cast fits because callers bound their input by kMaxBodySize.
  int written = 0;
  return EVP_CipherUpdate(ctx, out, &written, in.data(), static_cast<int>(in.size())) == 1 &&
         static_cast<std::size_t>(written) == in.size();
}

// Empties this thread's OpenSSL error queue so that a later, unrelated call doesn't find stale
// entries there.
DecryptResult failure(DecryptError error) {
  ERR_clear_error();
  DecryptResult result;
  result.error = error;
  return result;
}

}  // namespace

// The views point at string literals and so stay valid for the life of the program. With no
// default label, compilers can warn when a new enumerator lacks a case; the final return covers
// values outside the enum.
std::string_view describe(DecryptError error) {
  switch (error) {
    case DecryptError::kBadAuthSecret:
      return "auth secret is not 16 bytes";
    case DecryptError::kBodyTooLong:
      return "message is longer than 4096 bytes";
    case DecryptError::kHeaderTruncated:
      return "message is shorter than its header";
    case DecryptError::kWrongKeyLength:
      return "wrong key length: sender key id is not 65 bytes";
    case DecryptError::kKeyIdTruncated:
      return "message ends inside the sender key";
    case DecryptError::kInvalidSenderKey:
      return "invalid sender key: not an uncompressed P-256 point";
    case DecryptError::kRecordSizeTooSmall:
      return "record size is below 18";
    case DecryptError::kMultipleRecords:
      return "ciphertext is longer than the record size: more than one record";
    case DecryptError::kRecordTruncated:
      return "record is truncated: shorter than the authentication tag";
    case DecryptError::kAuthenticationFailed:
      return "authentication failed: wrong key or auth secret, or tampered message";
    case DecryptError::kBadPaddingDelimiter:
      return "bad padding delimiter: last record must end in 0x02 and zero padding";
    case DecryptError::kCryptoFailure:
      return "OpenSSL failed while decrypting";
  }
  return "unknown decryption error";
}

DecryptResult decrypt(std::span<const std::uint8_t> body, const KeyPair& receiver,
                      std::span<const std::uint8_t> authSecret) {
  if (authSecret.size() != kAuthSecretSize) {
    return failure(DecryptError::kBadAuthSecret);
  }
  if (body.size() > kMaxBodySize) {
    return failure(DecryptError::kBodyTooLong);
  }
  // Must precede the indexed reads of body[16] to body[20] below.
  if (body.size() < kFixedHeaderSize) {
    return failure(DecryptError::kHeaderTruncated);
  }
  const auto salt = body.first(kSaltSize);
  // Big-endian: bytes 00 00 10 00 give 4096. Widening each byte to uint32_t first keeps the shift
  // by 24 out of signed arithmetic.
  const std::uint32_t recordSize = (std::uint32_t{body[16]} << 24) |
                                   (std::uint32_t{body[17]} << 16) |
                                   (std::uint32_t{body[18]} << 8) | std::uint32_t{body[19]};
  if (body[20] != kPublicKeySize) {
    return failure(DecryptError::kWrongKeyLength);
  }
  // Tested after idlen, so a short body with a wrong idlen reports kWrongKeyLength. Passing it
  // makes both subspan calls below valid.
  if (body.size() < kHeaderSize) {
    return failure(DecryptError::kKeyIdTruncated);
  }
  const auto senderPublic = body.subspan(kFixedHeaderSize, kPublicKeySize);
  const auto ciphertext = body.subspan(kHeaderSize);
  if (recordSize < kMinRecordSize) {
    return failure(DecryptError::kRecordSizeTooSmall);
  }
  if (ciphertext.size() > recordSize) {
    return failure(DecryptError::kMultipleRecords);
  }
  // Keeps the size subtraction for `sealed` from wrapping. Exactly 16 bytes passes, leaving an
  // empty record that ends as kBadPaddingDelimiter if its tag verifies.
  if (ciphertext.size() < kTagSize) {
    return failure(DecryptError::kRecordTruncated);
  }
  const detail::PkeyPtr sender = detail::publicKeyFromPoint(senderPublic);
  if (!sender) {
    return failure(DecryptError::kInvalidSenderKey);
  }

  ContentKeys keys;
  const std::vector<std::uint8_t> receiverPublic = receiver.publicKey();
  // Our private key with the sender's public one; the public keys still go in receiver-then-sender
  // order.
  if (!deriveContentKeys(receiver.native(), sender.get(), receiverPublic, senderPublic, authSecret,
                         salt, keys)) {
    return failure(DecryptError::kCryptoFailure);
  }
  const detail::CipherCtxPtr ctx = gcmContext(keys, /*encrypting=*/false);
  if (!ctx) {
    return failure(DecryptError::kCryptoFailure);
  }

  const auto sealed = ciphertext.first(ciphertext.size() - kTagSize);
  // Copied because the control call takes a non-const pointer and `body` is read-only.
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy(ciphertext.end() - kTagSize, ciphertext.end(), tag.begin());

  DecryptResult result;
  result.plaintext.resize(sealed.size());
  // The bytes are decrypted before the tag is checked, so a failure from here on wipes them before
  // the buffer is freed.
  const auto discard = [&result](DecryptError error) {
    OPENSSL_cleanse(result.plaintext.data(), result.plaintext.size());
    return failure(error);
  };
  if (!cipherUpdate(ctx.get(), sealed, result.plaintext.data()) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1) {
    return discard(DecryptError::kCryptoFailure);
  }
  // The final call only verifies the tag; GCM has no bytes left to emit, so finalBlock merely
  // gives it somewhere to point.
  int finalLength = 0;
  std::uint8_t finalBlock[16];
  if (EVP_DecryptFinal_ex(ctx.get(), finalBlock, &finalLength) != 1) {
    return discard(DecryptError::kAuthenticationFailed);
  }

  // Padding is zero bytes after the delimiter; content may itself end in
  // zeros, so only strip up to the last non-zero byte.
  auto& plaintext = result.plaintext;
  // For 48 69 02 00 00 the reverse search skips two zeros and stops at 02. An empty or all-zero
  // record reaches rend(), which must be tested before dereferencing.
  const auto delimiter =
      std::find_if(plaintext.rbegin(), plaintext.rend(), [](std::uint8_t b) { return b != 0; });
  if (delimiter == plaintext.rend() || *delimiter != kLastRecordDelimiter) {
    return discard(DecryptError::kBadPaddingDelimiter);
  }
  // rend() - delimiter counts the bytes up to and including the delimiter: 3 in the example above,
  // so 2 remain. A record holding just 02 is a valid empty message.
  plaintext.resize(static_cast<std::size_t>(plaintext.rend() - delimiter) - 1);
  return result;
}

std::optional<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> plaintext,
                                                 std::span<const std::uint8_t> receiverPublicKey,
                                                 std::span<const std::uint8_t> authSecret,
                                                 const EncryptOptions& options) {
  // The order matters: the subtraction can't wrap once plaintext is known to fit. With the limit
  // at 3993, a 100-byte message may carry up to 3893 bytes of padding.
  if (authSecret.size() != kAuthSecretSize || plaintext.size() > kMaxPlaintextSize ||
      options.paddingLength > kMaxPlaintextSize - plaintext.size()) {
    return std::nullopt;
  }
  const detail::PkeyPtr receiver = detail::publicKeyFromPoint(receiverPublicKey);
  if (!receiver) {
    return std::nullopt;
  }

  // Declared at function scope because `sender` below may refer to it until the body is finished.
  std::optional<KeyPair> ephemeral;
  if (options.sender == nullptr) {
    try {
      ephemeral = KeyPair::generate();
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  }
  const KeyPair& sender = options.sender != nullptr ? *options.sender : *ephemeral;
  const std::vector<std::uint8_t> senderPublic = sender.publicKey();

  std::array<std::uint8_t, kSaltSize> salt{};
  // The same keys, auth secret and salt always derive the same content key and nonce, so a fixed
  // salt with a fixed sender must not be used for two different messages.
  if (options.salt) {
    salt = *options.salt;
  } else if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }

  ContentKeys keys;
  if (!deriveContentKeys(sender.native(), receiver.get(), receiverPublicKey, senderPublic,
                         authSecret, salt, keys)) {
    ERR_clear_error();
    return std::nullopt;
  }
  const detail::CipherCtxPtr ctx = gcmContext(keys, /*encrypting=*/true);
  if (!ctx) {
    ERR_clear_error();
    return std::nullopt;
  }

  // Delimiter, then padding.
  std::vector<std::uint8_t> tail(1 + options.paddingLength, 0);
  // Always at least this one byte, even without padding, since decrypt needs a non-zero byte to
  // find the end of the content.
  tail[0] = kLastRecordDelimiter;

  // For a 2-byte message without padding: 86 + 2 + 1 + 16 = 105 bytes. The largest permitted input
  // fills exactly 4096.
  std::vector<std::uint8_t> body(kHeaderSize + plaintext.size() + tail.size() + kTagSize);
  auto cursor = std::copy(salt.begin(), salt.end(), body.begin());
  *cursor++ = static_cast<std::uint8_t>(kRecordSize >> 24);
  *cursor++ = static_cast<std::uint8_t>(kRecordSize >> 16);
  *cursor++ = static_cast<std::uint8_t>(kRecordSize >> 8);
  *cursor++ = static_cast<std::uint8_t>(kRecordSize);
  *cursor++ = static_cast<std::uint8_t>(kPublicKeySize);
  std::copy(senderPublic.begin(), senderPublic.end(), cursor);

  // The two updates write plaintext and tail back to back as one GCM stream. The tag can be read
  // only after the final call and lands in the last 16 bytes.
  std::uint8_t* out = body.data() + kHeaderSize;
  int finalLength = 0;
  std::uint8_t finalBlock[16];
  if (!cipherUpdate(ctx.get(), plaintext, out) ||
      !cipherUpdate(ctx.get(), tail, out + plaintext.size()) ||
      EVP_EncryptFinal_ex(ctx.get(), finalBlock, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          body.data() + body.size() - kTagSize) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return body;
}

}  // namespace vorka::webpush
