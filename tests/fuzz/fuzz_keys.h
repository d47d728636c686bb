// The keys every push fuzz target decrypts with, and the seeds are encrypted
// with: the worked example of the message encryption's RFC (8291), so a
// seed can be checked by hand against a published body.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "webpush/base64url.h"
#include "webpush/keys.h"

namespace vorka::fuzz {

inline constexpr std::string_view kReceiverPrivateKey =
    "q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94";
inline constexpr std::string_view kAuthSecret = "BTBZMqHH6r4Tts7J_aSIgg";
inline constexpr std::string_view kSenderPrivateKey = "yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw";

// The example's message, and the content key and nonce its receiver
// derives from the header (its first webpush::kHeaderSize bytes).
inline constexpr std::string_view kExampleBody =
    "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27ml"
    "mlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A_yl95bQpu6cVPT"
    "pK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN";
inline constexpr std::string_view kExampleContentKey = "oIhVW04MRdy2XN9CiKLxTg";
inline constexpr std::string_view kExampleNonce = "4h_95klXJ5E_qnoN";

inline std::vector<std::uint8_t> decoded(std::string_view text) {
  auto bytes = webpush::base64UrlDecode(text);
  if (!bytes) throw std::logic_error("a fuzz key is not base64url");
  return *bytes;
}

inline webpush::KeyPair keyPair(std::string_view privateKey) {
  auto pair = webpush::KeyPair::fromPrivateKey(decoded(privateKey));
  if (!pair) throw std::logic_error("a fuzz key is not a P-256 private key");
  return std::move(*pair);
}

/// Built once and kept for the process: fuzz targets run millions of inputs.
struct Keys {
  webpush::KeyPair receiver = keyPair(kReceiverPrivateKey);
  webpush::KeyPair sender = keyPair(kSenderPrivateKey);
  std::vector<std::uint8_t> authSecret = decoded(kAuthSecret);

  static const Keys& get() {
    static const Keys keys;
    return keys;
  }
};

}  // namespace vorka::fuzz
