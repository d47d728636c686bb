/*
 * Creates, restores and checks P-256 keys with OpenSSL, draws the auth secret and writes the
 * subscription as JSON. A `KeyPair` holds the OpenSSL key beside its encoded public point, and
 * both factories take the two from the same key before calling the constructor. A point or private
 * key that is refused yields null or an empty optional, while failures in generating, exporting or
 * drawing random bytes throw. Failed OpenSSL calls are followed by clearing its error queue, so
 * that a later reader of the queue does not take an old error for its own.
 */
#include "webpush/keys.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "webpush/base64url.h"
#include "webpush/openssl_handles.h"

namespace vorka::webpush {

void detail::PkeyDeleter::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

namespace detail {

PkeyPtr publicKeyFromPoint(std::span<const std::uint8_t> point) {
  // Only the uncompressed form is accepted; OpenSSL would also take the
  // compressed one.
  if (point.size() != kPublicKeySize || point[0] != 0x04) {
    return nullptr;
  }
  // OSSL_PARAM wants mutable pointers, but fromdata only reads them.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                       const_cast<char*>(SN_X9_62_prime256v1), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<std::uint8_t*>(point.data()), point.size()),
      OSSL_PARAM_construct_end(),
  };
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  // Owned from here on, so the failure return below frees it too.
  PkeyPtr key(raw);
  // Point at infinity, coordinate range and curve equation.
  PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return key;
}

}  // namespace detail

namespace {

// An empty result means failure; it cannot be mistaken for a point, which has exactly
// `kPublicKeySize` bytes.
std::vector<std::uint8_t> encodedPublicKey(EVP_PKEY* key) {
  std::vector<std::uint8_t> point(kPublicKeySize);
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                      &length) != 1 ||
      length != kPublicKeySize || point[0] != 0x04) {
    ERR_clear_error();
    return {};
  }
  return point;
}

}  // namespace

KeyPair::KeyPair(detail::PkeyPtr key, std::vector<std::uint8_t> publicKey)
    : key_(std::move(key)), publicKey_(std::move(publicKey)) {}

KeyPair KeyPair::generate() {
  detail::PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) {
    ERR_clear_error();
    throw std::runtime_error("P-256 key generation failed");
  }
  std::vector<std::uint8_t> point = encodedPublicKey(key.get());
  if (point.empty()) {
    throw std::runtime_error("could not read the generated P-256 public key");
  }
  return KeyPair(std::move(key), std::move(point));
}

std::optional<KeyPair> KeyPair::fromPrivateKey(std::span<const std::uint8_t> privateKey) {
  using namespace detail;
  // Leading zeros must be present, as `privateKey` writes them: a scalar shortened to 31 bytes is
  // refused.
  if (privateKey.size() != kPrivateKeySize) {
    return std::nullopt;
  }
  const auto fail = []() -> std::optional<KeyPair> {
    ERR_clear_error();
    return std::nullopt;
  };

  EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  BnCtxPtr bnCtx(BN_CTX_new());
  // The scalar is secret, so it comes from OpenSSL's secure heap where one has been set up.
  BignumPtr scalar(BN_secure_new());
  if (!group || !bnCtx || !scalar ||
      !BN_bin2bn(privateKey.data(), static_cast<int>(privateKey.size()), scalar.get())) {
    return fail();
  }
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  // A private scalar lies between 1 and order - 1. Zero would give the point at infinity, and
  // larger values only repeat smaller ones: order + 1 has the same public point as 1.
  if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), order) >= 0) {
    return fail();
  }

  // OpenSSL does not derive the public half when importing a bare private
  // key, so compute it here.
  EcPointPtr point(EC_POINT_new(group.get()));
  std::vector<std::uint8_t> publicKey(kPublicKeySize);
  // With the scalar in the generator's place and no second point, `EC_POINT_mul` computes scalar
  // times the curve's generator, which is the public key.
  if (!point ||
      EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, bnCtx.get()) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, publicKey.data(),
                         publicKey.size(), bnCtx.get()) != kPublicKeySize) {
    return fail();
  }

  // The builder refers to the pushed scalar and point without copying them until
  // `OSSL_PARAM_BLD_to_param`, so both must stay alive and unchanged up to that call.
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                      SN_X9_62_prime256v1, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(),
                                       publicKey.size()) != 1) {
    return fail();
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return fail();
  }
  // The parameters already hold their own copy of the point, so the vector can be moved now.
  return KeyPair(PkeyPtr(raw), std::move(publicKey));
}

std::vector<std::uint8_t> KeyPair::privateKey() const {
  // Null makes OpenSSL allocate the number; `scalar` then takes ownership of it.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
    ERR_clear_error();
    throw std::runtime_error("could not read the P-256 private key");
  }
  detail::BignumPtr scalar(raw);
  std::vector<std::uint8_t> out(kPrivateKeySize);
  // Pads on the left to the fixed width that `fromPrivateKey` demands: a scalar of 1 becomes 31
  // zero bytes and 0x01.
  if (BN_bn2binpad(scalar.get(), out.data(), static_cast<int>(out.size())) !=
      static_cast<int>(kPrivateKeySize)) {
    // Destroying a vector does not clear its memory, so any key bytes in it are wiped before the
    // throw.
    OPENSSL_cleanse(out.data(), out.size());
    ERR_clear_error();
    throw std::runtime_error("P-256 private key does not fit 32 bytes");
  }
  return out;
}

bool isPublicKey(std::span<const std::uint8_t> point) {
  // Runs the whole import, so true means the point also passed OpenSSL's curve check, not just the
  // size and prefix tests.
  return detail::publicKeyFromPoint(point) != nullptr;
}

std::vector<std::uint8_t> randomAuthSecret() {
  std::vector<std::uint8_t> secret(kAuthSecretSize);
  // On failure the buffer must not be used as a secret: it may still hold the zeros it was created
  // with.
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
    ERR_clear_error();
    throw std::runtime_error("random number generator failed");
  }
  return secret;
}

std::string subscriptionJson(std::string_view endpoint, std::span<const std::uint8_t> publicKey,
                             std::span<const std::uint8_t> authSecret) {
  // The ordered type keeps insertion order, so the output has the endpoint before the keys, and
  // "p256dh" before "auth".
  nlohmann::ordered_json keys;
  keys["p256dh"] = base64UrlEncode(publicKey);
  keys["auth"] = base64UrlEncode(authSecret);
  nlohmann::ordered_json subscription;
  subscription["endpoint"] = std::string(endpoint);
  subscription["keys"] = std::move(keys);
  // Written on one line, with non-ASCII characters left as UTF-8. Invalid UTF-8 in the endpoint
  // becomes U+FFFD, where the default handler would throw.
  return subscription.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vorka::webpush
