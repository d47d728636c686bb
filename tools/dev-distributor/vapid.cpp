/*
 * Decides whether a push request was signed with the key the app registered. The header is split
 * into token and key, the token into its three parts, and the signature is checked with the key
 * the sender itself supplied. Only then are audience and expiry read, and last the sender's key is
 * compared with the registered one. That order gives the statuses their meaning: 401 until the
 * sender has proved possession of some key, 403 when that key is a different one. Nothing is kept
 * between calls, and the caller passes in the time.
 */
#include "tools/dev-distributor/vapid.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "webpush/base64url.h"
#include "webpush/openssl_handles.h"

namespace vorka::devdistributor {
namespace {

// RFC 8292 section 2: an expiry more than a day ahead is not accepted.
constexpr std::int64_t kMaxExpirySeconds = 24 * 60 * 60;

using webpush::detail::FreeWith;
using webpush::detail::PkeyPtr;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, FreeWith<ECDSA_SIG_free>>;
// OPENSSL_free is a macro, so it cannot be a template argument of FreeWith as the functions above
// are.
struct OpenSslFree {
  void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
};

// Null both for text that does not decode and for bytes that are no usable point. Registration
// checks and both keys in checkVapid go through here, so they accept the same forms.
PkeyPtr publicKey(std::string_view base64) {
  auto point = webpush::base64UrlDecode(base64);
  if (!point) return nullptr;
  return webpush::detail::publicKeyFromPoint(*point);
}

/// ES256 (RFC 7518 section 3.4): the signature is r and s, 32 bytes each.
bool verifyEs256(EVP_PKEY* key, std::string_view signedPart, const std::vector<std::uint8_t>& sig) {
  // Must come first: the reads below take 32 bytes at offset 0 and 32 at offset 32 without looking
  // at the size again.
  if (sig.size() != 64) return false;
  EcdsaSigPtr ecdsa(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(sig.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(sig.data() + 32, 32, nullptr);
  // On success the signature object takes over r and s; until then they belong to this function,
  // hence the frees in this branch. BN_free accepts null, so it does not matter which step failed.
  if (!ecdsa || !r || !s || ECDSA_SIG_set0(ecdsa.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  // OpenSSL verifies ECDSA signatures in DER form, while a JWT carries the bare numbers. Given a
  // null pointer, the call allocates the buffer, which must be released with OPENSSL_free.
  const int derLength = i2d_ECDSA_SIG(ecdsa.get(), &der);
  if (derLength <= 0) return false;
  std::unique_ptr<unsigned char, OpenSslFree> derOwner(der);
  MdCtxPtr md(EVP_MD_CTX_new());
  // Verification returns 1 for a match and 0 or a negative number otherwise, so anything but 1
  // counts as failure.
  return md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(derLength),
                          reinterpret_cast<const unsigned char*>(signedPart.data()),
                          signedPart.size()) == 1;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

/// The t and k parameters of "vapid t=…, k=…" (either order).
bool parseHeader(std::string_view header, std::string& token, std::string& key) {
  header = trim(header);
  constexpr std::string_view scheme = "vapid";
  // The length test makes the index valid and also refuses a bare "vapid" with nothing after it.
  if (header.size() <= scheme.size() || header[scheme.size()] != ' ') return false;
  // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case one ('V' 0x56 becomes
  // 'v' 0x76), so "VAPID" and "Vapid" match too.
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if ((header[i] | 0x20) != scheme[i]) return false;
  std::string_view rest = header.substr(scheme.size() + 1);
  while (!rest.empty()) {
    // Without a comma, find gives npos and substr takes all that is left, which ends the loop
    // after this piece.
    const auto comma = rest.find(',');
    const auto part = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    // Splits at the first equals sign, so padding at the end of a value stays part of it. Names
    // other than t and k are skipped, and a repeated name keeps its last value.
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) return false;
    const auto name = trim(part.substr(0, eq));
    const auto value = trim(part.substr(eq + 1));
    if (name == "t") token = value;
    if (name == "k") key = value;
  }
  return !token.empty() && !key.empty();
}

std::optional<nlohmann::json> jsonPart(std::string_view base64) {
  auto bytes = webpush::base64UrlDecode(base64);
  if (!bytes) return std::nullopt;
  auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  // Callers look up members by name, which needs an object; a bare number or array is refused
  // here.
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

}  // namespace

bool isVapidPublicKey(std::string_view key) { return publicKey(key) != nullptr; }

VapidVerdict checkVapid(std::string_view authorization, std::string_view registeredKey,
                        std::string_view audience, std::int64_t now) {
  auto unauthorized = [](std::string reason) { return VapidVerdict{401, std::move(reason)}; };
  if (trim(authorization).empty())
    return unauthorized("this endpoint needs a VAPID Authorization header (RFC 8292)");
  std::string token;
  std::string key;
  if (!parseHeader(authorization, token, key))
    return unauthorized("the Authorization header is not \"vapid t=<JWT>, k=<key>\"");

  const auto firstDot = token.find('.');
  const auto lastDot = token.rfind('.');
  // Covers no dot and a single dot. In "aaa.bbb.ccc" the dots are at 3 and 7, so the claims are
  // the 3 characters from position 4.
  if (firstDot == std::string::npos || firstDot == lastDot)
    return unauthorized("the VAPID token is not a signed JWT");
  const auto header = jsonPart(std::string_view(token).substr(0, firstDot));
  const auto claims =
      jsonPart(std::string_view(token).substr(firstDot + 1, lastDot - firstDot - 1));
  const auto signature = webpush::base64UrlDecode(std::string_view(token).substr(lastDot + 1));
  if (!header || !claims || !signature) return unauthorized("the VAPID token cannot be read");
  // ES256 is the one algorithm verified below, so a token naming another is refused before its
  // signature is looked at.
  if (header->value("alg", "") != "ES256") return unauthorized("the VAPID token is not ES256");

  auto senderKey = publicKey(key);
  if (!senderKey) return unauthorized("the k parameter is not a P-256 public key");
  // The signature covers the token's text as sent, header and claims with the dot between them,
  // not the decoded JSON.
  if (!verifyEs256(senderKey.get(), std::string_view(token).substr(0, lastDot), *signature))
    return unauthorized("the VAPID token's signature does not verify with its k parameter");

  const auto aud = claims->find("aud");
  // An exact comparison of text: a trailing slash or a list of audiences does not match.
  if (aud == claims->end() || !aud->is_string() || aud->get<std::string>() != audience)
    return unauthorized("the VAPID token's audience is not " + std::string(audience));
  const auto exp = claims->find("exp");
  // A fractional or exponent form such as 1.7e9 is not an integer to the JSON library and is
  // refused as well.
  if (exp == claims->end() || !exp->is_number_integer())
    return unauthorized("the VAPID token has no expiry");
  const auto expiry = exp->get<std::int64_t>();
  // With `now` at 1000, expiries from 1001 to 87400 pass; an expiry equal to `now` is already too
  // late.
  if (expiry <= now) return unauthorized("the VAPID token has expired");
  if (expiry > now + kMaxExpirySeconds)
    return unauthorized("the VAPID token expires more than 24 hours from now");

  // Compared as points, so padding or trailing bits of the text do not count.
  auto registered = publicKey(registeredKey);
  // The signature only proved that the sender holds the key it sent along; this ties that key to
  // the app.
  if (!registered || EVP_PKEY_eq(registered.get(), senderKey.get()) != 1)
    return VapidVerdict{403, "the message is signed with another VAPID key than the app's"};
  return {};
}

}  // namespace vorka::devdistributor
