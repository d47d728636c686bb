// Fuzz target: a decrypted push message's payload, as the app turns it into
// the notification the desktop shows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorka::fuzz::checkPushPayload(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
