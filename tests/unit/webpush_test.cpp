/*
 * Checks the base64url codec, the P-256 key handling, the subscription JSON, and the encryption
 * and decryption of push messages. The constants of the RFC example fix the exact bytes, so a
 * mistake shared by encrypt and decrypt would still show. Small helpers return altered copies of
 * that example's body, and sealWithRfcKeys produces records with unusual or broken padding that
 * still authenticate, which lets the tests reach the checks behind the decryption. The round trips
 * then use fresh keys and compare only what goes in with what comes out.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "webpush/base64url.h"
#include "webpush/keys.h"
#include "webpush/message.h"

namespace vorka::webpush {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

// Takes its length from the view, so text with embedded NULs has to be passed with the sv suffix
// to arrive whole.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// For constants known to be well formed: value() throws on malformed text, so a mistyped constant
// fails the test instead of passing on empty bytes.
Bytes fromB64(std::string_view text) { return base64UrlDecode(text).value(); }

// The worked example from RFC 8291 (section 5 and Appendix A).
constexpr std::string_view kRfcPlaintext = "When I grow up, I want to be a watermelon";
constexpr std::string_view kRfcAuthSecret = "BTBZMqHH6r4Tts7J_aSIgg";
constexpr std::string_view kRfcReceiverPrivate = "q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94";
constexpr std::string_view kRfcReceiverPublic =
    "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
constexpr std::string_view kRfcSenderPrivate = "yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw";
constexpr std::string_view kRfcSenderPublic =
    "BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8";
constexpr std::string_view kRfcSalt = "DGv6ra1nlYgDCS1FRnbzlw";
constexpr std::string_view kRfcCek = "oIhVW04MRdy2XN9CiKLxTg";
constexpr std::string_view kRfcNonce = "4h_95klXJ5E_qnoN";
// Decoded, this is 144 bytes: a 16-byte salt, a 4-byte record size (4096), one byte of key id
// length (65), the 65-byte sender key, then 58 bytes of record. The record is 41 bytes of text,
// one delimiter and a 16-byte tag. The offsets used in the tests below follow from this layout.
constexpr std::string_view kRfcBody =
    "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27ml"
    "mlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A_yl95bQpu6cVPT"
    "pK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN";

KeyPair rfcReceiver() { return KeyPair::fromPrivateKey(fromB64(kRfcReceiverPrivate)).value(); }

// Writes the record size in big-endian order right after the 16-byte salt; 4096 becomes 00 00 10
// 00. The body is taken by value, so the caller's copy stays intact, and it must hold at least 20
// bytes.
Bytes withRecordSize(Bytes body, std::uint32_t rs) {
  body[16] = static_cast<std::uint8_t>(rs >> 24);
  body[17] = static_cast<std::uint8_t>(rs >> 16);
  body[18] = static_cast<std::uint8_t>(rs >> 8);
  body[19] = static_cast<std::uint8_t>(rs);
  return body;
}

// Flipping the lowest bit always changes the byte, whatever its value was. at() throws on an index
// past the end, so a wrong offset cannot go unnoticed.
Bytes withByteFlipped(Bytes data, std::size_t index) {
  data.at(index) ^= 0x01;
  return data;
}

Bytes withByte(Bytes data, std::size_t index, std::uint8_t value) {
  data.at(index) = value;
  return data;
}

// Meant for cutting: a size above the current one would append zero bytes instead.
Bytes truncated(Bytes data, std::size_t size) {
  data.resize(size);
  return data;
}

// Builds a record the encoder would never write: the RFC example's header
// (so the receiver derives the RFC's content key and nonce) followed by
// `padded` sealed with that key and nonce, taken from the RFC rather than
// from our own derivation.
Bytes sealWithRfcKeys(const Bytes& padded, std::uint32_t rs = 4096) {
  const Bytes cek = fromB64(kRfcCek);
  const Bytes nonce = fromB64(kRfcNonce);
  // Only the header of the RFC body is kept. The record size is not part of what is encrypted
  // here, so it can be set freely without spoiling the tag.
  Bytes body = withRecordSize(truncated(fromB64(kRfcBody), kHeaderSize), rs);
  const std::size_t start = body.size();
  // GCM ciphertext is as long as its input, so the record needs room for the padded content plus
  // the tag.
  body.resize(start + padded.size() + kTagSize);

  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
  int length = 0;
  // AES-128-GCM takes a 16-byte key and, unless told otherwise, a 12-byte nonce, which are the
  // sizes of the two RFC values.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, cek.data(), nonce.data()), 1);
  // With nothing to encrypt the record is just the tag, which the final call still computes.
  if (!padded.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), body.data() + start, &length, padded.data(),
                                static_cast<int>(padded.size())),
              1);
  }
  // Finishing writes no further ciphertext in GCM, but it has to come before the tag is fetched,
  // because the tag is complete only then.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), body.data() + start, &length), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                body.data() + start + padded.size()),
            1);
  return body;
}

// --- base64url ---------------------------------------------------------------

TEST(Base64Url, EncodesAndDecodesWithAndWithoutPadding) {
  struct Case {
    Bytes data;
    std::string_view unpadded;
    std::string_view padded;
  };
  // The lengths cover each remainder by 3, which decides the padding: one byte left over gives two
  // characters, two give three. For the URL-safe pair, fb ff bf splits into the 6-bit values 62,
  // 63, 62, 63, which are written as -_-_.
  const Case cases[] = {
      {{}, "", ""},
      {bytes("f"), "Zg", "Zg=="},
      {bytes("fo"), "Zm8", "Zm8="},
      {bytes("foo"), "Zm9v", "Zm9v"},
      {bytes("foob"), "Zm9vYg", "Zm9vYg=="},
      {bytes("fooba"), "Zm9vYmE", "Zm9vYmE="},
      {bytes("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
      // The two characters where the URL-safe alphabet differs.
      {{0xfb, 0xff, 0xbf}, "-_-_", "-_-_"},
      {{0x00}, "AA", "AA=="},
      {{0xff}, "_w", "_w=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unpadded));
    // The encoder is expected to leave the padding out, while the decoder has to take the text
    // with or without it.
    EXPECT_EQ(base64UrlEncode(c.data), c.unpadded);
    EXPECT_EQ(base64UrlDecode(c.unpadded), c.data);
    EXPECT_EQ(base64UrlDecode(c.padded), c.data);
  }
}

TEST(Base64Url, RejectsMalformedText) {
  // The sv suffix on the embedded NUL matters: without it the view would end at the NUL and hold
  // only "Zm".
  const std::string_view cases[] = {
      "Z",          // 6 bits cannot make a byte
      "Zm9vY",      // same, after a full group
      "Zg=",        // padding that does not complete the group
      "Zg===",      // too much padding
      "Zm9v=",      // padding after a full group
      "====",       // padding only
      "Zg==Zg==",   // padding in the middle
      "=Zg",        // padding first
      "Zm=v",       // data after padding in the last group
      "Zm+v",       // standard base64, not URL-safe
      "Zm/v",       // standard base64, not URL-safe
      "Zm9 v",      // whitespace
      "Zm9v\n",     // trailing newline
      "Zm\0v"sv,    // embedded NUL
      "Zm\xc3\xa9"  // non-ASCII
  };
  for (const std::string_view text : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(base64UrlDecode(text), std::nullopt);
  }
}

// --- keys and subscription ---------------------------------------------------

TEST(KeyPair, RebuildsTheRfcReceiverFromItsPrivateKey) {
  const KeyPair receiver = rfcReceiver();
  // Only the private scalar was given, so a match shows that the public point is computed from it
  // correctly.
  EXPECT_EQ(base64UrlEncode(receiver.publicKey()), kRfcReceiverPublic);
  EXPECT_EQ(base64UrlEncode(receiver.privateKey()), kRfcReceiverPrivate);
}

TEST(KeyPair, GeneratedKeysSurviveAStoreAndReload) {
  const KeyPair first = KeyPair::generate();
  const KeyPair second = KeyPair::generate();
  ASSERT_EQ(first.publicKey().size(), kPublicKeySize);
  // 0x04 marks an uncompressed point: the tag followed by 32 bytes each of X and Y.
  EXPECT_EQ(first.publicKey()[0], 0x04);
  ASSERT_EQ(first.privateKey().size(), kPrivateKeySize);
  EXPECT_NE(first.privateKey(), second.privateKey());

  // Storing the private key alone is enough, since the public key is derived again on reload.
  const std::optional<KeyPair> reloaded = KeyPair::fromPrivateKey(first.privateKey());
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->publicKey(), first.publicKey());
  EXPECT_EQ(reloaded->privateKey(), first.privateKey());
}

TEST(KeyPair, RejectsPrivateKeysOutsideTheCurveOrder) {
  // n, the order of the P-256 group.
  const Bytes order = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                       0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                       0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
  // The last byte goes from 0x51 to 0x50, so no borrow is needed and the rest of the number stays
  // the same.
  Bytes largest = order;  // n - 1 is the largest valid scalar
  largest.back() -= 1;
  EXPECT_TRUE(KeyPair::fromPrivateKey(largest));

  Bytes one(kPrivateKeySize, 0);
  one.back() = 1;
  EXPECT_TRUE(KeyPair::fromPrivateKey(one));

  // Valid scalars run from 1 to n - 1 in exactly 32 bytes. Zero and n itself sit just outside that
  // range, and the 31- and 33-byte keys must be refused rather than padded or cut to fit.
  const Bytes rejected[] = {
      {},
      Bytes(31, 0x11),
      Bytes(33, 0x11),
      Bytes(kPrivateKeySize, 0x00),
      order,
      Bytes(kPrivateKeySize, 0xff),
  };
  for (const Bytes& key : rejected) {
    SCOPED_TRACE(base64UrlEncode(key));
    EXPECT_FALSE(KeyPair::fromPrivateKey(key));
  }
}

TEST(PublicKey, OnlyUncompressedPointsOnTheCurveAreTaken) {
  const Bytes receiver = fromB64(kRfcReceiverPublic);
  EXPECT_TRUE(isPublicKey(receiver));
  EXPECT_TRUE(isPublicKey(fromB64(kRfcSenderPublic)));
  EXPECT_TRUE(isPublicKey(KeyPair::generate().publicKey()));
  Bytes beyondTheField(kPublicKeySize, 0xff);  // both coordinates past p
  beyondTheField[0] = 0x04;
  // X and Y both zero do not satisfy the curve equation, because its constant term is not zero.
  Bytes origin(kPublicKeySize, 0x00);
  origin[0] = 0x04;
  // For a given X only two values of Y lie on the curve, so changing Y's last bit takes the point
  // off it.
  const Bytes refused[] = {
      withByteFlipped(receiver, kPublicKeySize - 1),  // y off the curve
      withByte(receiver, 0, 0x02),                    // 65 bytes under a compressed tag
      Bytes(receiver.begin(), receiver.end() - 1),
      beyondTheField,
      origin,
      {0x00},  // the point at infinity
  };
  for (const Bytes& key : refused) {
    SCOPED_TRACE(base64UrlEncode(key));
    EXPECT_FALSE(isPublicKey(key));
  }
}

TEST(KeyPair, AuthSecretsAreFreshAndSixteenBytes) {
  const Bytes first = randomAuthSecret();
  EXPECT_EQ(first.size(), kAuthSecretSize);
  // Two random 16-byte values are equal with a chance of 1 in 2^128, so a match means that the
  // secret is not fresh.
  EXPECT_NE(first, randomAuthSecret());
}

TEST(Subscription, IsTheCompactJsonTheWebAppExpects) {
  // Compared as a whole string, which also fixes the order of the fields, the absence of spaces
  // and the unpadded base64url form of the keys.
  EXPECT_EQ(
      subscriptionJson("https://push.example.net/push/JzLQ3raZJfFBR0aqvOMsLrt54w4rJUsV",
                       fromB64(kRfcReceiverPublic), fromB64(kRfcAuthSecret)),
      R"({"endpoint":"https://push.example.net/push/JzLQ3raZJfFBR0aqvOMsLrt54w4rJUsV",)"
      R"("keys":{"p256dh":"BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7)"
      R"(Vd8pZGH6SRpkNtoIAiw4","auth":"BTBZMqHH6r4Tts7J_aSIgg"}})");

  // Escaped, not spliced in; bad UTF-8 is replaced rather than thrown on.
  EXPECT_EQ(subscriptionJson("https://e.example/\"a\"\xff", {}, {}),
            "{\"endpoint\":\"https://e.example/\\\"a\\\"\xef\xbf\xbd\","
            "\"keys\":{\"p256dh\":\"\",\"auth\":\"\"}}");
}

// --- decryption --------------------------------------------------------------

TEST(Decrypt, OpensTheRfcExample) {
  // Decryption needs just the body, the receiver's key pair and the auth secret: the salt and the
  // sender's public key travel in the header.
  const DecryptResult result = decrypt(fromB64(kRfcBody), rfcReceiver(), fromB64(kRfcAuthSecret));
  ASSERT_TRUE(result.ok()) << result.errorText();
  EXPECT_EQ(result.text(), kRfcPlaintext);
}

TEST(Encrypt, ReproducesTheRfcExampleWithItsSenderKeyAndSalt) {
  const KeyPair sender = KeyPair::fromPrivateKey(fromB64(kRfcSenderPrivate)).value();
  ASSERT_EQ(base64UrlEncode(sender.publicKey()), kRfcSenderPublic);
  EncryptOptions options;
  // Only a pointer is stored, so the sender key pair has to outlive the call to encrypt.
  options.sender = &sender;
  // The salt is optional, and its storage must exist before the copy below can write into it.
  options.salt.emplace();
  const Bytes salt = fromB64(kRfcSalt);
  std::copy(salt.begin(), salt.end(), options.salt->begin());

  // With the sender key and salt fixed nothing random is left, so the whole body can be compared
  // byte for byte. The defaults for padding and record size have to give the RFC's header and
  // record length.
  const std::optional<Bytes> body =
      encrypt(bytes(kRfcPlaintext), fromB64(kRfcReceiverPublic), fromB64(kRfcAuthSecret), options);
  ASSERT_TRUE(body);
  EXPECT_EQ(base64UrlEncode(*body), kRfcBody);
}

TEST(Decrypt, RejectsBrokenMessagesEachForItsOwnReason) {
  const Bytes good = fromB64(kRfcBody);
  // The length of the record including its tag: 144 - 86 = 58 bytes.
  const auto recordSize = static_cast<std::uint32_t>(good.size() - kHeaderSize);
  const Bytes auth = fromB64(kRfcAuthSecret);
  Bytes plaintextAndDelimiter = bytes(kRfcPlaintext);
  plaintextAndDelimiter.push_back(0x02);
  // A valid record that brings the body to one byte over the limit.
  Bytes oversized = plaintextAndDelimiter;
  // The zero bytes are valid padding after the delimiter, so the length is the only thing wrong.
  // With a limit of 4096 the content is filled to 4097 - 86 - 16 = 3995 bytes.
  oversized.resize(kMaxBodySize + 1 - kHeaderSize - kTagSize, 0x00);

  struct Case {
    const char* name;
    Bytes body;
    Bytes authSecret;
    DecryptError expected;
  };
  // The expected errors also fix how far the checks get. A body of 20 bytes ends just before the
  // key id length, and one of 60 holds 39 of the 65 key bytes. Byte 85 is the last of the sender's
  // Y, and byte 100 lies in the ciphertext. A record size of 57 for a 58-byte record would mean a
  // second record, which is refused. The oversized body declares 8192, so that its 4011-byte
  // record does not exceed the record size.
  const Case cases[] = {
      {"wrong auth secret", good, withByteFlipped(auth, 15), DecryptError::kAuthenticationFailed},
      {"auth secret of 15 bytes", good, truncated(auth, 15), DecryptError::kBadAuthSecret},
      {"tampered salt", withByteFlipped(good, 0), auth, DecryptError::kAuthenticationFailed},
      {"tampered ciphertext", withByteFlipped(good, 100), auth,
       DecryptError::kAuthenticationFailed},
      {"tampered tag", withByteFlipped(good, good.size() - 1), auth,
       DecryptError::kAuthenticationFailed},
      {"record cut by one byte", truncated(good, good.size() - 1), auth,
       DecryptError::kAuthenticationFailed},
      {"record shorter than the tag", truncated(good, kHeaderSize + kTagSize - 1), auth,
       DecryptError::kRecordTruncated},
      {"header only", truncated(good, kHeaderSize), auth, DecryptError::kRecordTruncated},
      {"empty body", {}, auth, DecryptError::kHeaderTruncated},
      {"cut before the key id length", truncated(good, 20), auth, DecryptError::kHeaderTruncated},
      {"cut inside the key id", truncated(good, 60), auth, DecryptError::kKeyIdTruncated},
      {"key id length 64", withByte(good, 20, 64), auth, DecryptError::kWrongKeyLength},
      {"key id length 0", withByte(good, 20, 0), auth, DecryptError::kWrongKeyLength},
      {"sender key off the curve", withByteFlipped(good, 21 + 64), auth,
       DecryptError::kInvalidSenderKey},
      {"sender key with a compressed-form prefix", withByte(good, 21, 0x02), auth,
       DecryptError::kInvalidSenderKey},
      // The same point in the hybrid form (0x06 | parity of Y), which OpenSSL
      // would accept.
      {"sender key in hybrid form",
       withByte(good, 21, static_cast<std::uint8_t>(0x06 | (good[kHeaderSize - 1] & 1))), auth,
       DecryptError::kInvalidSenderKey},
      {"rs 17", withRecordSize(good, 17), auth, DecryptError::kRecordSizeTooSmall},
      {"rs 0", withRecordSize(good, 0), auth, DecryptError::kRecordSizeTooSmall},
      {"rs 18, shorter than the record", withRecordSize(good, 18), auth,
       DecryptError::kMultipleRecords},
      {"rs one short of the record", withRecordSize(good, recordSize - 1), auth,
       DecryptError::kMultipleRecords},
      {"body over 4096 bytes", sealWithRfcKeys(oversized, 8192), auth, DecryptError::kBodyTooLong},
      {"delimiter 0x01 (not the last record)", sealWithRfcKeys(bytes("hi\x01"sv)), auth,
       DecryptError::kBadPaddingDelimiter},
      {"delimiter 0x03", sealWithRfcKeys(bytes("hi\x03\0\0"sv)), auth,
       DecryptError::kBadPaddingDelimiter},
      {"non-zero byte after the delimiter", sealWithRfcKeys(bytes("hi\x02\0\x01"sv)), auth,
       DecryptError::kBadPaddingDelimiter},
      {"all-zero record", sealWithRfcKeys(Bytes(5, 0x00)), auth,
       DecryptError::kBadPaddingDelimiter},
      {"empty record, tag only", sealWithRfcKeys({}), auth, DecryptError::kBadPaddingDelimiter},
  };
  // One receiver serves all cases, since decrypt is given everything that varies through the body
  // and the auth secret.
  const KeyPair receiver = rfcReceiver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecryptResult result = decrypt(c.body, receiver, c.authSecret);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error, c.expected) << result.errorText();
    // A failed decryption must not hand out content, not even when the tag was right and only the
    // padding was wrong.
    EXPECT_TRUE(result.plaintext.empty());
  }
}

TEST(Decrypt, ReasonsAreDistinct) {
  std::set<std::string_view> seen;
  // Relies on the errors being numbered from 0 without gaps and on kCryptoFailure being the last;
  // an error added after it would not be checked here.
  for (int i = 0; i <= static_cast<int>(DecryptError::kCryptoFailure); ++i) {
    const std::string_view reason = describe(static_cast<DecryptError>(i));
    EXPECT_FALSE(reason.empty());
    // insert reports false when the text is already in the set, so two errors sharing a
    // description fail here.
    EXPECT_TRUE(seen.insert(reason).second) << reason;
  }
}

TEST(Decrypt, AcceptsUnusualButValidRecords) {
  Bytes plaintextAndDelimiter = bytes(kRfcPlaintext);
  plaintextAndDelimiter.push_back(0x02);
  Bytes fillsTheLimit = plaintextAndDelimiter;
  // The largest record that still fits: 4096 - 86 - 16 = 3994 bytes of content, delimiter and
  // padding.
  fillsTheLimit.resize(kMaxBodySize - kHeaderSize - kTagSize, 0x00);
  const Bytes good = fromB64(kRfcBody);
  const auto recordSize = static_cast<std::uint32_t>(good.size() - kHeaderSize);

  struct Case {
    const char* name;
    Bytes body;
    std::string_view expected;
  };
  // The delimiter is the last non-zero byte, found from the end. In 02 02 02 00 the zero is
  // padding, the third 02 is the delimiter, and two 02 bytes remain as content. In 61 00 00 02 the
  // zeros come before the delimiter, so they belong to the content. A record size above the
  // record's length is fine, as it is only an upper bound.
  const Case cases[] = {
      {"delimiter then zero padding", sealWithRfcKeys(bytes("abc\x02\0\0\0"sv)), "abc"},
      {"content ending in zero bytes", sealWithRfcKeys(bytes("a\0\0\x02"sv)), "a\0\0"sv},
      {"content made of 0x02 bytes", sealWithRfcKeys(bytes("\x02\x02\x02\0"sv)), "\x02\x02"},
      {"empty content", sealWithRfcKeys({0x02}), ""},
      {"body of exactly 4096 bytes", sealWithRfcKeys(fillsTheLimit), kRfcPlaintext},
      {"rs equal to the record", withRecordSize(good, recordSize), kRfcPlaintext},
      {"largest rs", withRecordSize(good, 0xffffffff), kRfcPlaintext},
  };
  const KeyPair receiver = rfcReceiver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecryptResult result = decrypt(c.body, receiver, fromB64(kRfcAuthSecret));
    ASSERT_TRUE(result.ok()) << result.errorText();
    EXPECT_EQ(result.text(), c.expected);
  }
}

// --- encrypt/decrypt round trips ---------------------------------------------

TEST(RoundTrip, DecryptsWhatWasEncrypted) {
  const KeyPair receiver = KeyPair::generate();
  const Bytes auth = randomAuthSecret();
  struct Case {
    std::size_t plaintextSize;
    std::size_t padding;
  };
  // Content and padding share one allowance: the largest plaintext leaves no room for padding, and
  // one byte less leaves room for exactly one.
  const Case cases[] = {
      {0, 0}, {1, 0}, {1, 200}, {kMaxPlaintextSize - 1, 1}, {kMaxPlaintextSize, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.plaintextSize << " bytes, padding " << c.padding);
    // Includes 0x00 and (past 110 bytes) 0x02, and ends in 0x00.
    Bytes plaintext(c.plaintextSize);
    // Counting from the end makes the last byte 0, which looks like padding and must survive. The
    // byte 110 places before it is 110 * 7 = 770, which is 2 after wrapping at 256, the same value
    // as the delimiter.
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
      plaintext[i] = static_cast<std::uint8_t>((plaintext.size() - 1 - i) * 7);
    }
    EncryptOptions options;
    options.paddingLength = c.padding;
    const std::optional<Bytes> body = encrypt(plaintext, receiver.publicKey(), auth, options);
    ASSERT_TRUE(body);
    // The extra 1 is the delimiter. One byte with 200 of padding gives 86 + 1 + 1 + 200 + 16 = 304
    // bytes.
    EXPECT_EQ(body->size(), kHeaderSize + c.plaintextSize + 1 + c.padding + kTagSize);
    const DecryptResult result = decrypt(*body, receiver, auth);
    ASSERT_TRUE(result.ok()) << result.errorText();
    EXPECT_EQ(result.plaintext, plaintext);
  }
}

TEST(RoundTrip, EachMessageGetsAFreshSenderKeyAndSalt) {
  const KeyPair receiver = KeyPair::generate();
  const Bytes auth = randomAuthSecret();
  const Bytes first = encrypt(bytes("same"), receiver.publicKey(), auth).value();
  const Bytes second = encrypt(bytes("same"), receiver.publicKey(), auth).value();
  // Comparing just the salt, and then just the sender key from byte 21 on, shows that each is
  // fresh by itself; the bodies as a whole would differ if only one of them were.
  EXPECT_FALSE(std::equal(first.begin(), first.begin() + kSaltSize, second.begin()));
  EXPECT_FALSE(std::equal(first.begin() + 21, first.begin() + kHeaderSize, second.begin() + 21));
  EXPECT_EQ(decrypt(second, receiver, auth).text(), "same");
}

TEST(RoundTrip, OnlyTheAddressedReceiverCanDecrypt) {
  const KeyPair receiver = KeyPair::generate();
  const Bytes auth = randomAuthSecret();
  const Bytes body = encrypt(bytes("for you"), receiver.publicKey(), auth).value();
  // The receiver's key and the auth secret both go into the derived content key. A mismatch in
  // either therefore shows up only as a tag that does not verify, with no hint as to which one was
  // wrong.
  EXPECT_EQ(decrypt(body, KeyPair::generate(), auth).error, DecryptError::kAuthenticationFailed);
  EXPECT_EQ(decrypt(body, receiver, randomAuthSecret()).error, DecryptError::kAuthenticationFailed);
}

TEST(Encrypt, RefusesWhatCouldNotBeDelivered) {
  const KeyPair receiver = KeyPair::generate();
  const Bytes auth = randomAuthSecret();
  const Bytes maxPlaintext(kMaxPlaintextSize, 'x');
  EncryptOptions onePaddingByte;
  onePaddingByte.paddingLength = 1;

  EXPECT_FALSE(encrypt(Bytes(kMaxPlaintextSize + 1, 'x'), receiver.publicKey(), auth));
  // This plaintext fits by itself, and the single byte of padding is what takes it over the limit.
  EXPECT_FALSE(encrypt(maxPlaintext, receiver.publicKey(), auth, onePaddingByte));
  EXPECT_FALSE(encrypt(bytes("hi"), receiver.publicKey(), truncated(auth, 15)));
  // Byte 64 is the last of Y, so the key has the right length and tag but is no longer a point on
  // the curve.
  EXPECT_FALSE(encrypt(bytes("hi"), withByteFlipped(receiver.publicKey(), 64), auth));
  // 33 bytes is the length of a compressed point, which is refused as a receiver key.
  EXPECT_FALSE(encrypt(bytes("hi"), truncated(receiver.publicKey(), 33), auth));
}

}  // namespace
}  // namespace vorka::webpush
