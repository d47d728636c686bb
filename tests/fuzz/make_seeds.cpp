// Writes the seed corpus of the push fuzz targets: push payloads of every
// shape the app reads (and some it must refuse), each also encrypted with
// the module's own encoder for the decryption target, laid out as input of
// the round trip target, and as the record contents the encoder seals.
//
//   vorka_fuzz_make_seeds <folder>
//
// writes <folder>/push_payload, <folder>/webpush_decrypt,
// <folder>/webpush_round_trip and <folder>/webpush_record. The same bytes every run: the sender key
// and the salts are fixed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fuzz/fuzz_keys.h"
#include "webpush/message.h"

namespace {

using namespace std::string_view_literals;
using Bytes = std::vector<std::uint8_t>;

// Named payloads. Kept to what a push service can carry.
const std::pair<std::string_view, std::string_view> kPayloads[] = {
    {"declarative",
     R"({"web_push":8030,"notification":{"title":"新消息","body":"小明：晚上见\n第二行",)"
     R"("navigate":"https://chat.vorka.example/app/c/42","silent":true,"tag":"chat-42"},)"
     R"("app_badge":3})"},
    {"declarative-badge-inside",
     R"({"web_push":8030,"notification":{"title":"t","body":"b","app_badge":7}})"},
    {"declarative-wrong-types",
     R"({"web_push":8030,"notification":{"title":5,"body":[],"navigate":{},"silent":"yes",)"
     R"("tag":null,"app_badge":-4},"app_badge":2.5})"},
    {"declarative-no-notification", R"({"web_push":8030,"title":"not read here"})"},
    {"declarative-other-magic", R"({"web_push":8031,"notification":{"title":"x"},"title":"y"})"},
    {"plain", R"({"title":"小红","body":"你好","badge":12,"tag":"dm-7"})"},
    {"plain-body-only", R"({"body":"only a body"})"},
    {"plain-empty-title", R"({"title":"","body":"b"})"},
    {"plain-badge-limits", R"({"title":"t","badge":18446744073709551615})"},
    {"plain-badge-int64-max", R"({"title":"t","badge":9223372036854775807})"},
    {"plain-badge-negative", R"({"title":"t","badge":-1})"},
    {"plain-badge-exponent", R"({"title":"t","badge":1e400})"},
    {"tag-nul-a", R"({"title":"t","tag":"x\u0000a"})"},
    {"tag-nul-b", R"({"title":"t","tag":"x\u0000b"})"},
    {"tag-escape-look-alike", R"({"title":"t","tag":"x%00a"})"},
    {"tag-controls", R"({"title":"t","tag":"\u0001\u001f\u007f\u0085%"})"},
    {"controls-in-text",
     R"({"title":"a\tb\r\nc\u0007\u0085d\u009f","body":"1\r\n2\r3\n4\u0000five\u001b[31m"})"},
    {"escaped-emoji", R"({"title":"\ud83d\ude00","body":"\u00e9\u0301"})"},
    {"lone-surrogate", R"({"title":"\ud800","body":"b"})"},
    {"duplicate-keys", R"({"title":"first","title":"second","body":"b"})"},
    {"byte-order-mark", "\xEF\xBB\xBF{\"title\":\"bom\"}"},
    {"nested", R"({"title":"t","body":"b","x":[[[[[[[[[[{"a":[1,2,{"b":null}]}]]]]]]]]]]})"},
    {"array", R"([{"title":"t"}])"},
    {"number", "8030"},
    {"unterminated", R"({"title":"t","body":"b)"},
    {"text", "Someone sent you a message"},
    {"text-chinese", "你有一条新消息"},
    {"text-invalid-utf8", "\xFF\xFE abc \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82"},
    {"text-nul", "before\0after"sv},
    {"empty", ""},
};

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

bool write(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

std::array<std::uint8_t, vorka::webpush::kSaltSize> saltFor(std::size_t index) {
  std::array<std::uint8_t, vorka::webpush::kSaltSize> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i)
    salt[i] = static_cast<std::uint8_t>(index * 31 + i * 7 + 1);
  return salt;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace vorka;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  const fs::path payloads = root / "push_payload";
  const fs::path bodies = root / "webpush_decrypt";
  const fs::path roundTrips = root / "webpush_round_trip";
  const fs::path records = root / "webpush_record";
  for (const auto& folder : {payloads, bodies, roundTrips, records}) fs::create_directories(folder);

  const auto& keys = fuzz::Keys::get();
  const Bytes receiverPublic = keys.receiver.publicKey();
  bool ok = true;
  std::size_t index = 0;
  for (const auto& [name, payload] : kPayloads) {
    const std::string file(name);
    const Bytes plaintext = bytesOf(payload);
    ok &= write(payloads / file, plaintext);

    // Unpadded, and padded to hide the length as a sender may.
    for (const std::size_t padding : {std::size_t{0}, std::size_t{37}}) {
      webpush::EncryptOptions options;
      options.sender = &keys.sender;
      options.salt = saltFor(index++);
      options.paddingLength = padding;
      const auto body = webpush::encrypt(plaintext, receiverPublic, keys.authSecret, options);
      if (!body) {
        std::fprintf(stderr, "cannot encrypt %s\n", file.c_str());
        return 1;
      }
      ok &= write(bodies / (padding ? file + "-padded" : file), *body);

      // Made in one go: growing a four-byte vector here trips a false
      // bounds warning of GCC 12 at -O2.
      const std::array<std::uint8_t, 4> head = {static_cast<std::uint8_t>(padding >> 8),
                                                static_cast<std::uint8_t>(padding), 0,
                                                static_cast<std::uint8_t>(index)};
      Bytes input(head.size() + options.salt->size() + plaintext.size());
      auto at = std::copy(head.begin(), head.end(), input.begin());
      at = std::copy(options.salt->begin(), options.salt->end(), at);
      std::copy(plaintext.begin(), plaintext.end(), at);
      ok &= write(roundTrips / (padding ? file + "-padded" : file), input);

      // The record as the encoder seals it: plaintext, delimiter, padding.
      Bytes record = plaintext;
      record.push_back(0x02);
      record.resize(record.size() + padding, 0);
      ok &= write(records / (padding ? file + "-padded" : file), record);
    }
  }
  // Records the encoder never writes.
  const std::pair<const char*, Bytes> kOddRecords[] = {
      {"record-empty", {}},
      {"record-zeros-only", Bytes(40, 0)},
      {"record-no-delimiter", bytesOf("{\"title\":\"t\"}")},
      {"record-first-record-delimiter", bytesOf("{\"title\":\"t\"}\x01")},
      {"record-delimiter-then-junk", bytesOf("{\"title\":\"t\"}\x02\x00\x00\x07")},
      {"record-content-ends-in-zeros", bytesOf("body\0\0\x02\0"sv)},
      {"record-delimiter-only", {0x02}},
  };
  for (const auto& [name, record] : kOddRecords) ok &= write(records / name, record);

  // The worked example of the RFC, as published.
  ok &= write(bodies / "rfc-example", fuzz::decoded(fuzz::kExampleBody));

  // The largest message there is: a plaintext that fills the body.
  webpush::EncryptOptions options;
  options.sender = &keys.sender;
  options.salt = saltFor(index++);
  const Bytes largest(webpush::kMaxPlaintextSize, 'x');
  const auto body = webpush::encrypt(largest, receiverPublic, keys.authSecret, options);
  if (!body || body->size() != webpush::kMaxBodySize) {
    std::fprintf(stderr, "the largest message is not %zu bytes\n", webpush::kMaxBodySize);
    return 1;
  }
  ok &= write(bodies / "largest", *body);
  return ok ? 0 : 1;
}
