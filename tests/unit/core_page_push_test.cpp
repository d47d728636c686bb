// A page's own push subscription in the core: which documents may ask, what
// their server key must be, one change at a time, and the subscription's
// JSON form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "app/page_push.h"
#include "tests/fake/fake_app.h"
#include "web/base64.h"

namespace vorka {
namespace {

// A real P-256 public key (the one RFC 8291's example gives the receiver).
constexpr const char* kKey =
    "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
// Stands in two roles: the server key that a subscription in effect was not made with, and the
// receiver key (p256dh) inside the subscriptions that made() builds.
constexpr const char* kOtherKey =
    "BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8";

// Dereferences the decoded result without a check, so it takes nothing but text known to decode.
// With other text the behaviour would be undefined instead of a test failure.
std::vector<std::uint8_t> keyBytes(const char* text) { return *web::fromBase64(text); }

// 65 bytes of the form of a point, 0x04 first, that the fake backend reports
// off the curve (its last byte is kKey's with one bit changed).
constexpr const char* kOffCurveKey =
    "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw8";

// A byte vector turns into a JSON array of numbers, {4, 1} into [4,1], and not into the library's
// separate binary type. That is the form in which these tests send a BufferSource.
nlohmann::json keyArray(std::vector<std::uint8_t> bytes) { return nlohmann::json(bytes); }

// Each case changes one good key in one way. The expected name tells the kinds of refusal apart:
// no key at all, text that is not base64, and a value that can be read but is no usable key.
TEST(PagePushKey, TheRulesOfAnApplicationServerKey) {
  auto standard = std::string(kKey);
  // Base64url and plain base64 differ in two characters and in padding. 65 bytes are 21 groups of
  // three and two bytes over, so 84 + 3 = 87 characters, and the padded form needs exactly one
  // "=".
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  auto shortKey = keyBytes(kKey);
  shortKey.pop_back();
  auto compressed = keyBytes(kKey);
  // Just the first byte changes and the length stays 65, so this case can fail on the leading byte
  // alone, as shortKey can on its length alone.
  compressed[0] = 0x02;
  struct Case {
    const char* name;
    nlohmann::json key;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"base64url text", kKey, nullptr},
      {"base64 text with padding", standard + "=", nullptr},
      {"the bytes of a BufferSource", keyArray(keyBytes(kKey)), nullptr},
      {"no key", nullptr, "NotSupportedError"},
      {"text with a character outside base64", std::string(kKey).replace(10, 1, "*"),
       "InvalidCharacterError"},
      {"64 bytes", keyArray(shortKey), "InvalidAccessError"},
      {"65 bytes of a compressed form", keyArray(compressed), "InvalidAccessError"},
      {"an empty text", "", "InvalidAccessError"},
      {"a value past a byte", nlohmann::json::array({4, 256}), "InvalidAccessError"},
      {"an object", nlohmann::json::object(), "InvalidAccessError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check takes JSON text and not a parsed value, so a missing key arrives as null and an
    // empty one as a pair of quotes. The two have different errors.
    const auto check = app::checkApplicationServerKey(c.key.dump());
    if (!c.error) {
      ASSERT_FALSE(check.error) << check.error->message;
      EXPECT_EQ(check.key, keyBytes(kKey));
    } else {
      // Has to be an ASSERT: the next line reads through the error, which must not happen when
      // there is none.
      ASSERT_TRUE(check.error);
      EXPECT_EQ(check.error->name, c.error);
      EXPECT_FALSE(check.key);
    }
  }
}

// At the comparison the vector holds n bytes, so lengths 0 to 7 are tried. They meet all three
// remainders of a division by three, and with them each way a base64 text can end.
TEST(PagePushKey, Base64UrlRoundTripsEveryLength) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(web::fromBase64(web::base64Url(bytes)), bytes);
    bytes.push_back(static_cast<std::uint8_t>(0xF0 + n));
  }
  // Picks out both characters that differ from plain base64. The bits 11111011 11111111 split into
  // 62, 63 and 60 (four bits filled up with two zeros), which are "-", "_" and "8", with no
  // padding after them.
  EXPECT_EQ(web::base64Url({0xFB, 0xFF}), "-_8");
}

TEST(PagePushJson, TheTokenHooksShapeWithTheStandardExpirationTime) {
  // The fields are the endpoint, the server key, the receiver key and the auth secret, in that
  // order. The server key does not appear in the expected text. The whole text is compared, so the
  // order of the members counts too, and the bytes 1, 2, 3 read "AQID".
  const platform::PageSubscription subscription{
      "https://push.example.test/up/7", keyBytes(kOtherKey), keyBytes(kKey), {1, 2, 3}};
  EXPECT_EQ(app::subscriptionJson(subscription),
            std::string(R"({"endpoint":"https://push.example.test/up/7","expirationTime":null,)") +
                R"("keys":{"p256dh":")" + kKey + R"(","auth":"AQID"}})");
}

/// The app on the fake platform, asked as a page asks: a page message to the
/// push handler, through the channel's own checks.
class PagePushRequestsTest : public ::testing::Test {
 protected:
  // Has to stay the first member: the two references below bind to parts of it while the fixture
  // is being built.
  fake::FakeApp app;
  bool& allowed = app.fake.userNotificationCenter.allowed;
  fake::FakePagePush& push = app.fake.pushMessaging.page;
  std::vector<nlohmann::json> answers;

  // The fake does no curve arithmetic for the test. It is told which key to report, and the others
  // pass as points on the curve.
  void SetUp() override { push.keysOffCurve = {keyBytes(kOffCurveKey)}; }

  // Without a second argument the request comes from the app's start origin, so the origin matters
  // just to the test that passes one.
  void ask(const nlohmann::json& request,
           platform::SecurityOrigin origin = {"https", "chat.vorka.example", 0}) {
    app.process.web.pageMessages.receive(
        app.process.web, platform::PageMessage{app::kPushHandler, request.dump(), origin},
        platform::PageMessageReply(
            [this](platform::PageMessageAnswer a) {
              // Both outcomes are folded into one JSON shape, {"error": {name, message}} or
              // {"value": ...}, in order of arrival. A request still waiting adds nothing, so the
              // size of answers shows how many have been settled.
              answers.push_back(a.error ? nlohmann::json{{"error",
                                                          {{"name", a.error->name},
                                                           {"message", a.error->message}}}}
                                        : nlohmann::json{{"value", nlohmann::json::parse(a.json)}});
            },
            platform::PageMessageAnswer::failure("AbortError", "unanswered")));
  }
  [[nodiscard]] std::vector<std::string> logged(const char* prefix) const {
    return app.fake.systemLog.startingWith(prefix);
  }
  // The braces make a JSON object because each element is a pair that begins with a string. The
  // key may be text or an array, as a page may send either.
  static nlohmann::json subscribe(nlohmann::json key = kKey) {
    return {{"op", "subscribe"}, {"userVisibleOnly", true}, {"applicationServerKey", key}};
  }
  // What the push service would hand back. Making one changes nothing in the fake: a test has to
  // put it into push.current or pass it to a pending callback.
  platform::PageSubscription made(const char* key = kKey) {
    return {"https://push.example.test/up/1", keyBytes(key), keyBytes(kOtherKey), {9, 9}};
  }
};

TEST_F(PagePushRequestsTest, OnlyTheAppsOwnDocumentsAreAnswered) {
  struct Case {
    const char* name;
    platform::SecurityOrigin origin;
    bool own;
  };
  const Case cases[] = {
      {"the start origin", {"https", "chat.vorka.example", 0}, true},
      {"the start origin with its default port", {"https", "chat.vorka.example", 443}, true},
      {"the in-app copy", {"vorka-app", "webapp", 0}, true},
      {"another host", {"https", "evil.example", 0}, false},
      {"a subdomain", {"https", "x.chat.vorka.example", 0}, false},
      {"another port", {"https", "chat.vorka.example", 8443}, false},
      {"plain http", {"http", "chat.vorka.example", 0}, false},
      {"a local file", {"file", "", 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers.clear();
    push.subscribedKeys.clear();
    // There must be a subscription here, or the unsubscribe below would be answered with false at
    // once and nothing would be left waiting.
    push.current = made();
    for (const char* op : {"getSubscription", "permissionState", "unsubscribe"})
      ask({{"op", op}}, c.origin);
    // The subscription is gone before the subscribe gets its turn. Were it still there, the same
    // key would be answered with it and no new request would reach the push service.
    push.current.reset();
    ask(subscribe(), c.origin);
    if (c.own) {
      // Four requests were made. The two that only read are answered, the unsubscribe waits for
      // the push service, and the subscribe waits behind the unsubscribe.
      ASSERT_EQ(answers.size(), 2u) << "the changes wait for the push service";
      EXPECT_EQ(answers[0]["value"]["endpoint"], "https://push.example.test/up/1");
      EXPECT_EQ(answers[1]["value"], "granted");
      ASSERT_EQ(push.pendingUnsubscribes.size(), 1u);
      EXPECT_EQ(push.subscribedKeys.size(), 0u) << "only after the unsubscribe was answered";
      // Answering the unsubscribe also starts the subscribe queued behind it, within this same
      // call.
      push.pendingUnsubscribes.back()(true);
      ASSERT_EQ(answers.size(), 3u);
      EXPECT_EQ(answers[2]["value"], true);
      ASSERT_EQ(push.subscribedKeys.size(), 1u);
      // Ends the subscribe as a failure. All cases share one app, and a change left open would
      // hold up those of the next case.
      push.pendingSubscribes.back()({std::nullopt, "given up"});
    } else {
      // All four are refused at once, the reading ones included, and none waits in the queue of
      // changes.
      ASSERT_EQ(answers.size(), 4u);
      for (const auto& a : answers) EXPECT_EQ(a["error"]["name"], "SecurityError");
      EXPECT_TRUE(push.subscribedKeys.empty());
    }
    push.pendingUnsubscribes.clear();
    push.pendingSubscribes.clear();
  }
}

TEST_F(PagePushRequestsTest, ASubscriptionIsMadeOnceAndGivenAgainForTheSameKey) {
  ask(subscribe());
  ask(subscribe(keyArray(keyBytes(kKey))));  // waits for the first
  // Text and bytes of the same key count as the same key, and the second request has not reached
  // the push service.
  ASSERT_EQ(push.pendingSubscribes.size(), 1u);
  EXPECT_TRUE(answers.empty());
  // Set before the callback runs, since the waiting request gets its turn inside that call and has
  // to find the subscription in effect.
  push.current = made();
  push.pendingSubscribes[0]({push.current, {}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], answers[1]) << "the second is the subscription the first made";
  EXPECT_EQ(answers[0]["value"]["applicationServerKey"], kKey);
  EXPECT_EQ(answers[0]["value"]["keys"]["p256dh"], kOtherKey);
  EXPECT_EQ(answers[0]["value"]["expirationTime"], nullptr);
  EXPECT_EQ(push.subscribedKeys, std::vector<std::vector<std::uint8_t>>{keyBytes(kKey)});

  // A subscription made with kKey is in effect, so another key is refused without asking the push
  // service and without replacing what is there.
  ask(subscribe(kOtherKey));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2]["error"]["name"], "InvalidStateError");
  // The key is checked before the subscription in effect is.
  ask(subscribe(kOffCurveKey));
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3]["error"]["name"], "InvalidAccessError");
  // Still the one entry from the start of the test: neither refusal added a request.
  EXPECT_EQ(push.pendingSubscribes.size(), 1u);
}

TEST_F(PagePushRequestsTest, RefusalsNameTheStandardErrorAndReachNoPushService) {
  // Looks up the pending callback when it is called, not when the table is built, as the callback
  // exists only after the request was made.
  const auto failed = [&] {
    push.pendingSubscribes.back()({std::nullopt, "No UnifiedPush distributor is installed."});
  };
  struct Case {
    const char* name;
    nlohmann::json request;
    bool allowed;
    // Empty where the request must be refused before it reaches the push service. The loop derives
    // the expected number of pending requests from that.
    std::function<void()> answerOfThePushService;
    const char* error;
  };
  const Case cases[] = {
      {"not user visible",
       {{"op", "subscribe"}, {"userVisibleOnly", false}, {"applicationServerKey", kKey}},
       true,
       {},
       "NotAllowedError"},
      {"a bad key", subscribe("AAAA"), true, {}, "InvalidAccessError"},
      {"a key the backend finds off the curve",
       subscribe(kOffCurveKey),
       true,
       {},
       "InvalidAccessError"},
      {"notifications not allowed", subscribe(), false, {}, "NotAllowedError"},
      {"no distributor", subscribe(), true, failed, "AbortError"},
      {"an unknown request", {{"op", "subscribeAll"}}, true, {}, "NotSupportedError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers.clear();
    push.pendingSubscribes.clear();
    allowed = c.allowed;
    ask(c.request);
    // One request is pending if the case has an answer to give, otherwise none. This is checked
    // before the answer is given.
    EXPECT_EQ(push.pendingSubscribes.size(), c.answerOfThePushService ? 1u : 0u);
    if (c.answerOfThePushService) c.answerOfThePushService();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["error"]["name"], c.error);
    EXPECT_FALSE(answers[0]["error"]["message"].get<std::string>().empty());
  }
  const auto refused = logged(app::kPagePushRefusedLogPrefix);
  // The log is not cleared between cases, so this is the sum over the table: six cases, one line
  // for each.
  EXPECT_EQ(refused.size(), 6u);
  EXPECT_TRUE(std::any_of(refused.begin(), refused.end(), [](const std::string& line) {
    return line.find("No UnifiedPush distributor") != std::string::npos;
  })) << "the push service's own reason is logged";
}

// With no subscription there is nothing to end, so unsubscribe gives false and getSubscription
// gives null. Both are values and not errors, also while notifications are not allowed.
TEST_F(PagePushRequestsTest, PermissionAndUnsubscribeWithoutASubscription) {
  allowed = false;
  ask({{"op", "permissionState"}});
  ask({{"op", "unsubscribe"}});
  ask({{"op", "getSubscription"}});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["value"], "denied");
  EXPECT_EQ(answers[1]["value"], false);
  EXPECT_EQ(answers[2]["value"], nullptr);
  EXPECT_TRUE(push.pendingUnsubscribes.empty());
}

}  // namespace
}  // namespace vorka
