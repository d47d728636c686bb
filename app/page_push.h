#pragma once

// A page's own push subscription (`window.pushManager`): which pages may
// have one, what a page's application server key must be, one change of the
// subscription at a time, and the subscription as the page sees it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/push.h"
#include "platform/system.h"
#include "platform/web_engine.h"

namespace vorka::app {

/// Written, followed by why, when a page's push request is refused.
inline constexpr const char* kPagePushRefusedLogPrefix = "[vorka] push: a page's request refused: ";

/// A DOMException for the page: its name (one of the standard ones) and a
/// message.
using PageError = platform::PageMessageError;

/// The page message handler the pushManager requests go to.
inline constexpr const char* kPushHandler = "push";

/// The application server key a page passed to `subscribe`, as the page
/// script hands it on: a text (base64url), an array of byte values (a
/// BufferSource's bytes) or null. The key's bytes, or the error the page
/// gets: NotSupportedError without a key (the push service requires one),
/// InvalidCharacterError for text that is not base64url, InvalidAccessError
/// for bytes that are not an uncompressed P-256 point by their form (65
/// bytes, 0x04 first). Whether the point lies on the curve is the
/// platform's to say (`PagePush::isCurvePoint`).
struct ServerKeyCheck {
  std::optional<std::vector<std::uint8_t>> key;
  std::optional<PageError> error;
};
[[nodiscard]] ServerKeyCheck checkApplicationServerKey(std::string_view keyJson);

/// The subscription as the page sees it (`PushSubscription.toJSON()`): the
/// JSON shape of the token hook's text, `{"endpoint", "keys": {"p256dh",
/// "auth"}}`, with `"expirationTime": null` as browsers give it. Compact.
[[nodiscard]] std::string subscriptionJson(const platform::PageSubscription& subscription);

/// Answers the pushManager requests of the app's pages (page messages to
/// `kPushHandler`, which reach it from the app's own pages alone). A request
/// is `{"op": …}` with "op" one of "subscribe" (with "userVisibleOnly" and
/// "applicationServerKey"), "getSubscription", "unsubscribe",
/// "permissionState"; a subscription is answered as `subscriptionJson` gives
/// it, with "applicationServerKey" beside. Changes of the subscription are
/// made one at a time, in order. Main thread only.
class PagePushRequests {
 public:
  /// `notificationsAllowed`: whether the desktop lets the app notify (the
  /// permission the page's push permission follows).
  PagePushRequests(platform::PushMessaging& push, platform::Log& log,
                   std::function<bool()> notificationsAllowed);

  void handle(const std::string& requestJson, platform::PageMessageReply reply);

 private:
  using Answer = std::shared_ptr<platform::PageMessageReply>;
  struct Request {
    std::string op;
    std::vector<std::uint8_t> key;
    Answer answer;
  };
  void refuse(platform::PageMessageReply& reply, const PageError& error);
  void runNext();
  void finish(const Answer& answer, platform::PageMessageAnswer value);

  platform::PushMessaging& push_;
  platform::Log& log_;
  std::function<bool()> notificationsAllowed_;
  /// Changes of the subscription wait here for the one under way.
  std::deque<Request> waiting_;
  bool busy_ = false;
};

}  // namespace vorka::app
