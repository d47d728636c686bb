/*
 * Answers a page's push requests and makes changes to its subscription one after another. handle
 * parses a request, replies at once to queries and to what it refuses, and queues an unsubscribe,
 * or a subscribe whose checks pass. runNext takes the front of the queue and either answers it or
 * hands it to the platform, whose callback ends in finish, which replies and starts the next.
 * busy_ stays true from the start of a change until its reply has been given, which keeps two
 * changes from overlapping.
 */
#include "app/page_push.h"

#include <nlohmann/json.hpp>

#include "web/base64.h"

namespace vorka::app {

using web::base64Url;
using web::fromBase64;

namespace {

// The 0x04 mark and two 32-byte coordinates: 1 + 32 + 32 = 65.
constexpr std::size_t kPointSize = 65;

platform::PageMessageAnswer valueAnswer(const nlohmann::json& value) {
  return platform::PageMessageAnswer::value(value.dump());
}

// Built from subscriptionJson so that both forms share their fields. The plain json type sorts its
// keys, so the order of that text is not kept in this answer.
nlohmann::json subscriptionValue(const platform::PageSubscription& subscription) {
  auto value = nlohmann::json::parse(subscriptionJson(subscription));
  // Beside the JSON form: what `options.applicationServerKey` gives back.
  value["applicationServerKey"] = base64Url(subscription.applicationServerKey);
  return value;
}

const PageError kOffCurve{"InvalidAccessError",
                          "The applicationServerKey is not a P-256 public key: its 65 bytes are "
                          "not a point on the curve."};

const PageError kNotPermitted{"NotAllowedError",
                              "The desktop does not let the app show notifications."};

}  // namespace

ServerKeyCheck checkApplicationServerKey(std::string_view keyJson) {
  const auto json = nlohmann::json::parse(keyJson, nullptr, false);
  // Text that does not parse counts as no key at all, like null.
  if (json.is_discarded() || json.is_null())
    return {std::nullopt,
            PageError{"NotSupportedError",
                      "The push service requires an applicationServerKey (the backend's VAPID "
                      "public key)."}};
  std::vector<std::uint8_t> bytes;
  if (json.is_string()) {
    auto decoded = fromBase64(json.get<std::string>());
    if (!decoded)
      return {std::nullopt, PageError{"InvalidCharacterError",
                                      "The applicationServerKey is not base64url text."}};
    bytes = std::move(*decoded);
  } else if (json.is_array()) {
    // A negative or fractional number is not of nlohmann's unsigned type and ends the check here.
    // An empty array passes the loop and fails on its size below.
    for (const auto& b : json) {
      if (!b.is_number_unsigned() || b.get<unsigned>() > 255)
        return {std::nullopt, PageError{"InvalidAccessError",
                                        "The applicationServerKey is not a buffer of bytes."}};
      bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
    }
  } else {
    return {std::nullopt,
            PageError{"InvalidAccessError",
                      "The applicationServerKey is neither a text nor a buffer of bytes."}};
  }
  // The size is tested first, so bytes[0] is read only when there are 65 bytes.
  if (bytes.size() != kPointSize || bytes[0] != 0x04)
    return {std::nullopt,
            PageError{"InvalidAccessError",
                      "The applicationServerKey is not an uncompressed P-256 public key (65 "
                      "bytes, the first 0x04)."}};
  return {std::move(bytes), std::nullopt};
}

std::string subscriptionJson(const platform::PageSubscription& subscription) {
  // Keys in the token hook's order: nlohmann's ordered object keeps them.
  nlohmann::ordered_json json;
  json["endpoint"] = subscription.endpoint;
  json["expirationTime"] = nullptr;
  json["keys"]["p256dh"] = base64Url(subscription.p256dh);
  json["keys"]["auth"] = base64Url(subscription.auth);
  // Invalid UTF-8 is replaced instead of making dump throw, so subscriptionValue can parse the
  // result again.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PagePushRequests::PagePushRequests(platform::PushMessaging& push, platform::Log& log,
                                   std::function<bool()> notificationsAllowed)
    : push_(push), log_(log), notificationsAllowed_(std::move(notificationsAllowed)) {}

// For requests that never entered the queue: it replies directly and leaves busy_ alone, where
// finish would start the next change.
void PagePushRequests::refuse(platform::PageMessageReply& reply, const PageError& error) {
  log_.write(kPagePushRefusedLogPrefix + error.message);
  reply(platform::PageMessageAnswer::failure(error.name, error.message));
}

void PagePushRequests::handle(const std::string& requestJson, platform::PageMessageReply reply) {
  const auto request = nlohmann::json::parse(requestJson, nullptr, false);
  // Malformed JSON, a non-object, or an "op" that is missing or no string gives an empty op, which
  // falls to the last branch and is refused.
  const auto op = request.is_object() && request.contains("op") && request["op"].is_string()
                      ? request["op"].get<std::string>()
                      : std::string();
  const bool allowed = notificationsAllowed_();
  auto& page = push_.pagePush();
  if (op == "permissionState") {
    reply(valueAnswer(allowed ? "granted" : "denied"));
  } else if (op == "getSubscription") {
    // Not queued: the page gets what the platform holds at this moment, even while changes wait,
    // or null where there is none.
    const auto subscription = page.subscription();
    reply(valueAnswer(subscription ? subscriptionValue(*subscription) : nlohmann::json()));
  } else if (op == "subscribe") {
    if (request.value("userVisibleOnly", false) != true)
      return refuse(reply, {"NotAllowedError",
                            "Only subscriptions whose every message is shown to the user "
                            "(userVisibleOnly: true) are supported."});
    const auto key = checkApplicationServerKey(
        request.contains("applicationServerKey") ? request["applicationServerKey"].dump() : "null");
    if (key.error) return refuse(reply, *key.error);
    // Only the backend can do the curve's arithmetic.
    if (!page.isCurvePoint(*key.key)) return refuse(reply, kOffCurve);
    if (!allowed) return refuse(reply, kNotPermitted);
    // Refusals have to come before this line, because reply is moved away here. The shared pointer
    // lets the platform's callback hold the same reply as the request.
    waiting_.push_back(
        {op, *key.key, std::make_shared<platform::PageMessageReply>(std::move(reply))});
    if (!busy_) runNext();
  } else if (op == "unsubscribe") {
    waiting_.push_back({op, {}, std::make_shared<platform::PageMessageReply>(std::move(reply))});
    if (!busy_) runNext();
  } else {
    refuse(reply, {"NotSupportedError", "Not a push request: \"" + op + "\"."});
  }
}

// The reply runs while busy_ is still true, so a request made from inside it only joins the queue.
// Clearing busy_ first would let that request overtake those already waiting.
void PagePushRequests::finish(const Answer& answer, platform::PageMessageAnswer value) {
  (*answer)(std::move(value));
  busy_ = false;
  runNext();
}

// Returns right after each finish: the nested runNext may already have started another change, so
// busy_ and waiting_ must not be touched afterwards.
void PagePushRequests::runNext() {
  if (waiting_.empty()) return;
  busy_ = true;
  Request request = std::move(waiting_.front());
  waiting_.pop_front();
  auto& page = push_.pagePush();
  // Read now and not in handle, since a change ahead in the queue may have altered it while this
  // request waited.
  const auto current = page.subscription();
  if (request.op == "unsubscribe") {
    if (!current) return finish(request.answer, valueAnswer(false));
    page.unsubscribe(
        [this, answer = request.answer](bool had) { finish(answer, valueAnswer(had)); });
    return;
  }
  if (current) {
    // A page that subscribes again gets the subscription it has; one with
    // another key must end that one first.
    if (current->applicationServerKey == request.key)
      return finish(request.answer, valueAnswer(subscriptionValue(*current)));
    const PageError error{"InvalidStateError",
                          "A subscription with another applicationServerKey exists; unsubscribe "
                          "it first."};
    log_.write(kPagePushRefusedLogPrefix + error.message);
    return finish(request.answer, platform::PageMessageAnswer::failure(error.name, error.message));
  }
  // busy_ stays true until the callback runs. It uses this object, which therefore has to outlive
  // the change.
  page.subscribe(request.key,
                 [this, answer = request.answer](platform::PageSubscribeResult result) {
                   if (result.subscription)
                     return finish(answer, valueAnswer(subscriptionValue(*result.subscription)));
                   log_.write(kPagePushRefusedLogPrefix + result.error);
                   finish(answer, platform::PageMessageAnswer::failure("AbortError", result.error));
                 });
}

}  // namespace vorka::app
