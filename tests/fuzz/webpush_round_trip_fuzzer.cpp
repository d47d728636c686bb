// Fuzz target: any plaintext, padding and salt, encrypted and decrypted
// again. A body that decrypts must carry a valid tag, which mutations of a
// sealed body almost never keep; this reaches what lies behind the tag (the
// padding and its delimiter) with plaintexts the fuzzer chooses.
//
// Input: padding length (2 bytes, big-endian, taken modulo what still fits),
// position of a byte to flip (2 bytes, big-endian, modulo the body's
// length), salt (16 bytes), then the plaintext.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tests/fuzz/checks.h"
#include "tests/fuzz/fuzz_keys.h"
#include "webpush/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorka;
  using fuzz::require;
  constexpr std::size_t kPrefix = 2 + 2 + webpush::kSaltSize;
  if (size < kPrefix) return 0;
  const auto& keys = fuzz::Keys::get();
  const std::span<const std::uint8_t> plaintext(data + kPrefix, size - kPrefix);

  webpush::EncryptOptions options;
  options.sender = &keys.sender;
  options.salt.emplace();
  std::copy(data + 4, data + kPrefix, options.salt->begin());
  const std::size_t room = plaintext.size() <= webpush::kMaxPlaintextSize
                               ? webpush::kMaxPlaintextSize - plaintext.size()
                               : 0;
  options.paddingLength = (std::size_t{data[0]} << 8 | data[1]) % (room + 1);

  const auto body =
      webpush::encrypt(plaintext, keys.receiver.publicKey(), keys.authSecret, options);
  if (plaintext.size() > webpush::kMaxPlaintextSize) {
    require(!body, "a plaintext too long for one message is refused");
    return 0;
  }
  require(body.has_value(), "every plaintext within the bound is encrypted");
  require(body->size() <= webpush::kMaxBodySize, "a message stays within the body bound");

  const auto result = webpush::decrypt(*body, keys.receiver, keys.authSecret);
  require(result.ok(), "what was encrypted decrypts");
  require(std::equal(result.plaintext.begin(), result.plaintext.end(), plaintext.begin(),
                     plaintext.end()),
          "decryption gives the plaintext back, trailing zeros and all");

  // Any byte changed but the record size makes it undecryptable: the salt
  // and the sender key feed the content key, the rest is sealed.
  auto tampered = *body;
  const std::size_t at = (std::size_t{data[2]} << 8 | data[3]) % tampered.size();
  tampered[at] ^= 0x01;
  const bool recordSize = at >= webpush::kSaltSize && at < webpush::kSaltSize + 4;
  const auto again = webpush::decrypt(tampered, keys.receiver, keys.authSecret);
  if (recordSize) {
    // Only how the ciphertext is split into records: one record as long as
    // it still holds the whole ciphertext.
    if (again.ok()) require(again.plaintext == result.plaintext, "a record size changes nothing");
  } else {
    require(!again.ok(), "a changed byte is never accepted");
  }
  return 0;
}
