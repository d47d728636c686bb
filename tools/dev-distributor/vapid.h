#pragma once

// Checking a push message sender's VAPID identification (RFC 8292): the
// "Authorization: vapid t=<JWT>, k=<public key>" header of a push request,
// against the key the receiving app registered with.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorka::devdistributor {

struct VapidVerdict {
  /// 0 when the sender is identified; otherwise the HTTP status to answer:
  /// 401 when no valid identification was given, 403 when it was valid but
  /// made with another key than the app registered.
  int status = 0;
  /// Why, for the answer's body and the log; empty when accepted.
  std::string reason;
};

/// `authorization`: the header's value (empty when absent). `registeredKey`:
/// the app's VAPID public key (base64url, uncompressed P-256). `audience`:
/// the origin of the push endpoint ("https://127.0.0.1:8030"). `now`: seconds
/// since the epoch.
VapidVerdict checkVapid(std::string_view authorization, std::string_view registeredKey,
                        std::string_view audience, std::int64_t now);

/// Whether `key` is a base64url uncompressed P-256 point on the curve.
bool isVapidPublicKey(std::string_view key);

}  // namespace vorka::devdistributor
