// Fuzz target: a push message's body as the push service hands it over,
// decrypted with the subscription's keys, and what decrypts shown as the app
// shows it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tests/fuzz/checks.h"
#include "tests/fuzz/fuzz_keys.h"
#include "webpush/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorka;
  using fuzz::require;
  const auto& keys = fuzz::Keys::get();
  const std::span<const std::uint8_t> body(data, size);
  const webpush::DecryptResult result = webpush::decrypt(body, keys.receiver, keys.authSecret);

  if (!result.ok()) {
    require(result.plaintext.empty(), "a failed decryption hands out no plaintext");
    require(!result.errorText().empty(), "every failure has a description");
    return 0;
  }
  require(size <= webpush::kMaxBodySize, "no body over the bound decrypts");
  require(result.plaintext.size() + webpush::kHeaderSize + webpush::kTagSize + 1 <= size,
          "the plaintext fits in the body with its header, delimiter and tag");
  fuzz::checkPushPayload(result.text());
  return 0;
}
