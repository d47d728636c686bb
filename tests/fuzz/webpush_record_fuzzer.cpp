// Fuzz target: any record contents behind a valid authentication tag. The
// input is sealed with the content key and nonce the example's header gives
// its receiver, under that header, and decrypted: this reaches the padding
// and delimiter rules with contents the encoder would never write (no
// delimiter, another delimiter, bytes after it, zeros only).
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tests/fuzz/checks.h"
#include "tests/fuzz/fuzz_keys.h"
#include "webpush/message.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Example {
  Bytes header;
  Bytes contentKey = vorka::fuzz::decoded(vorka::fuzz::kExampleContentKey);
  Bytes nonce = vorka::fuzz::decoded(vorka::fuzz::kExampleNonce);

  Example() {
    header = vorka::fuzz::decoded(vorka::fuzz::kExampleBody);
    header.resize(vorka::webpush::kHeaderSize);
  }
  static const Example& get() {
    static const Example example;
    return example;
  }
};

/// The example's header, then `contents` sealed as one record.
Bytes seal(std::span<const std::uint8_t> contents) {
  const auto& example = Example::get();
  Bytes body = example.header;
  const std::size_t start = body.size();
  body.resize(start + contents.size() + vorka::webpush::kTagSize);
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
  int length = 0;
  bool sealed = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr,
                                          example.contentKey.data(), example.nonce.data()) == 1;
  if (sealed && !contents.empty())
    sealed = EVP_EncryptUpdate(ctx.get(), body.data() + start, &length, contents.data(),
                               static_cast<int>(contents.size())) == 1;
  sealed = sealed && EVP_EncryptFinal_ex(ctx.get(), body.data() + start, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG,
                               static_cast<int>(vorka::webpush::kTagSize),
                               body.data() + start + contents.size()) == 1;
  vorka::fuzz::require(sealed, "OpenSSL seals the record");
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorka;
  using fuzz::require;
  const std::span<const std::uint8_t> contents(data, size);
  const Bytes body = seal(contents);
  const auto& keys = fuzz::Keys::get();
  const auto result = webpush::decrypt(body, keys.receiver, keys.authSecret);

  if (body.size() > webpush::kMaxBodySize) {
    require(result.error == webpush::DecryptError::kBodyTooLong, "a long body is refused");
    return 0;
  }
  // The contents end in the delimiter and any number of zeros; the content
  // before it is the plaintext, zeros at its end included.
  const auto last =
      std::find_if(contents.rbegin(), contents.rend(), [](std::uint8_t b) { return b != 0; });
  if (last == contents.rend() || *last != 0x02) {
    require(result.error == webpush::DecryptError::kBadPaddingDelimiter,
            "contents without the last record's delimiter are refused");
    require(result.plaintext.empty(), "a refused record hands out nothing");
    return 0;
  }
  require(result.ok(), "a sealed record with its delimiter decrypts");
  const auto plaintextSize = static_cast<std::size_t>(contents.rend() - last) - 1;
  require(std::equal(result.plaintext.begin(), result.plaintext.end(), contents.begin(),
                     contents.begin() + static_cast<std::ptrdiff_t>(plaintextSize)),
          "the plaintext is the contents before the delimiter");
  fuzz::checkPushPayload(result.text());
  return 0;
}
