// A decrypted push message becomes a notification in the core: its text made
// safe for the desktop's notification service, its tag, and the address it
// takes the page to when opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/push_notification.h"
#include "platform/presence.h"
#include "tests/fake/fake_app.h"

namespace vorka {
namespace {

using fake::kStart;

// Each case gives one text and its two results, as a title on one line and as a body that may have
// several. They differ only where the text holds line breaks.
TEST(NotificationText, ControlCharactersNeverReachTheService) {
  constexpr const char* kFffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string asTitle;
    std::string asBody;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: written in one
  // piece, "\x07b" would be the single byte 0x7B. The text with a NUL needs its length given, or
  // it would end at the NUL. A C1 control is two bytes in UTF-8 and becomes one replacement
  // character, not two.
  const Case cases[] = {
      {"NUL in the middle", std::string("before\0after", 12),
       std::string("before") + kFffd + "after", std::string("before") + kFffd + "after"},
      {"bell, escape and DEL",
       "a\x07"
       "b\x1b"
       "c\x7f",
       std::string("a") + kFffd + "b" + kFffd + "c" + kFffd,
       std::string("a") + kFffd + "b" + kFffd + "c" + kFffd},
      {"C1 controls", "x\xC2\x85y\xC2\x9Fz", std::string("x") + kFffd + "y" + kFffd + "z",
       std::string("x") + kFffd + "y" + kFffd + "z"},
      {"tabs and line breaks", "a\tb\nc\r\nd\re", "a b c d e", "a b\nc\nd\ne"},
      {"printable text past U+009F is kept", "\xC2\xA0\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8D\x89",
       "\xC2\xA0\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8D\x89",
       "\xC2\xA0\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8D\x89"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag says whether line breaks are kept. In "a\tb\nc\r\nd\re" the tab is a space both
    // ways, and "\r\n" counts as one break: a space in the title, "\n" in the body, where a lone
    // "\r" becomes "\n" as well.
    EXPECT_EQ(app::notificationText(c.text, false), c.asTitle);
    EXPECT_EQ(app::notificationText(c.text, true), c.asBody);
  }
}

TEST(NotificationForPush, PayloadsBecomeNotifications) {
  struct Case {
    const char* name;
    std::string payload;
    // In the order identifier, title, body, badge, silent, navigate, and two more that are left
    // empty here.
    platform::Notification expected;
  };
  // A tag gives the identifier and otherwise the id passed in is used. The badge comes from
  // app_badge, beside the notification object and not inside it. A payload that is not JSON
  // becomes the body under the app's name. A NUL in a tag is written as %00, which keeps tags
  // distinct, while in text it becomes U+FFFD.
  const Case cases[] = {
      {"declarative with tag and address",
       R"({"web_push":8030,"notification":{"title":"Ana","body":"Lunch?","tag":"room-7",)"
       R"("navigate":"https://chat.vorka.example/app/#/room/7","silent":true},"app_badge":2})",
       {"tag:room-7", "Ana", "Lunch?", 2, true, "https://chat.vorka.example/app/#/room/7",
        std::nullopt, std::nullopt}},
      {"tag with an escaped NUL inside JSON",
       R"({"title":"Ana","tag":"room\u00007"})",
       {"tag:room%007", "Ana", "", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt}},
      {"plain, no tag: the fresh id",
       R"({"title":"Ben","body":"hi"})",
       {"fresh", "Ben", "hi", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt}},
      {"no title: the app's name",
       R"({"body":"hi"})",
       {"fresh", "Vorka", "hi", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt}},
      {"text payload with a NUL",
       std::string("see\0you", 7),
       {"fresh", "Vorka", "see\xEF\xBF\xBDyou", std::nullopt, false, std::nullopt, std::nullopt,
        std::nullopt}},
      {"escaped NUL and line break inside JSON",
       R"({"title":"a\u0000b\nc","body":"d\u0000e\nf"})",
       {"fresh",
        "a\xEF\xBF\xBD"
        "b c",
        "d\xEF\xBF\xBD"
        "e\nf",
        std::nullopt, false, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The caller supplies the id for messages without a tag, so the function itself needs no clock
    // or counter and the result can be compared exactly.
    const auto n = app::notificationForPush(c.payload, "fresh");
    EXPECT_EQ(n.identifier, c.expected.identifier);
    EXPECT_EQ(n.title, c.expected.title);
    EXPECT_EQ(n.body, c.expected.body);
    EXPECT_EQ(n.badge, c.expected.badge);
    EXPECT_EQ(n.silent, c.expected.silent);
    EXPECT_EQ(n.navigate, c.expected.navigate);
  }
}

TEST(NotificationIdentifier, DifferentTagsStayApartAndNoneHoldsAControlCharacter) {
  // Chosen to collide if the escaping were careless: raw control characters stand beside tags that
  // already spell out the escape, such as "a\nb" and "a%0Ab", and beside tags with a percent sign
  // alone, at the end or already escaped.
  const std::vector<std::string> tags = {
      "room-7",
      "",
      "a",
      std::string("a\0b", 3),
      std::string("a\0c", 3),
      "a%00b",
      "a%2500b",
      "a%",
      "%",
      "%25",
      "a\nb",
      "a\rb",
      "a%0Ab",
      "a\x7F",
      "a%7F",
      "日本\t語",
      "日本 語",
      "tag:x",
      std::string("\0", 1),
      std::string("\0\0", 2),
      "a\u0085b",
      "a\u009Fb",
      "a%C2%85b",
      "a\u00A0b",
  };
  std::set<std::string> seen;
  for (const auto& tag : tags) {
    SCOPED_TRACE(::testing::PrintToString(tag));
    const auto id = app::notificationIdentifier(tag);
    // The insert reports false when the identifier is already in the set, which would let one
    // conversation's notification replace another's.
    EXPECT_TRUE(seen.insert(id).second) << "met another tag's identifier: " << id;
    // The same tag must give the same identifier each time, since replacing an earlier
    // notification rests on it.
    EXPECT_EQ(app::notificationIdentifier(tag), id);
    // The cast matters where char is signed: the bytes of non-ASCII text would be negative there
    // and count as below 0x20.
    for (const char c : id) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << id;
    for (char32_t c1 = 0x80; c1 <= 0x9F; ++c1) {
      // U+0080 to U+009F are written in UTF-8 as 0xC2 followed by the code point's own value, so
      // these two bytes are the character to look for.
      const char utf8[] = {'\xC2', static_cast<char>(c1), '\0'};
      EXPECT_EQ(id.find(utf8), std::string::npos) << "a C1 control character in " << id;
    }
  }
  // Escaped byte by byte, so one character gives two escapes.
  EXPECT_EQ(app::notificationIdentifier("a\u0085"), "tag:a%C2%85");
  EXPECT_EQ(app::notificationIdentifier("a\u00A0"), "tag:a\u00A0") << "not a control character";
  EXPECT_EQ(app::notificationIdentifier("room-7"), "tag:room-7") << "a plain tag reads as written";
  EXPECT_EQ(app::notificationIdentifier(std::string("a\0b", 3)), "tag:a%00b");
  // The percent sign is itself escaped, as %25. Without that, this tag and the one with a real NUL
  // above would both give "tag:a%00b".
  EXPECT_EQ(app::notificationIdentifier("a%00b"), "tag:a%2500b");
}

// Inherits the fake app, so each test has an app of its own and reaches its parts without a
// prefix.
struct PushNotifications : ::testing::Test, fake::FakeApp {
  app::AppDelegate& delegate() {
    // An unchecked downcast: it holds as long as the app installs an AppDelegate as its delegate.
    return static_cast<app::AppDelegate&>(vorka.appDelegate.delegate());
  }
  // Calls the delegate directly, so these tests need no launch and no permission. The fixture
  // further down goes through the client instead.
  void receive(std::string_view payload) {
    delegate().didReceiveMessage(fake.pushMessaging.client, payload);
  }
  void open(std::optional<std::string> navigate) {
    platform::Notification opened;
    opened.navigate = std::move(navigate);
    delegate().didReceiveNotificationResponse(fake.userNotificationCenter, opened);
  }
};

// The fake's list of added notifications keeps every request, also one under an identifier it has
// seen, so four messages give four entries. The replacing shows in the equal identifiers.
TEST_F(PushNotifications, EachMessageIsAddedUnderAFreshIdAndATagReplaces) {
  receive(R"({"title":"one"})");
  receive(R"({"title":"two"})");
  receive(R"({"title":"three","tag":"t"})");
  receive(R"({"title":"four","tag":"t"})");
  const auto& added = fake.userNotificationCenter.added;
  ASSERT_EQ(added.size(), 4u);
  EXPECT_NE(added[0].identifier, added[1].identifier);
  EXPECT_EQ(added[2].identifier, added[3].identifier);
  EXPECT_NE(added[2].identifier, added[0].identifier);
  EXPECT_EQ(added[3].title, "four");
}

TEST_F(PushNotifications, FreshIdsDoNotRepeatThoseOfAnEarlierRun) {
  receive("a");
  fake::FakeApp later;
  // Both messages are the first of their run, so a count that starts afresh with the app would
  // give both the same id. The two runs differ here in their clocks.
  later.fake.clock.time = fake.clock.time + 5;
  static_cast<app::AppDelegate&>(later.vorka.appDelegate.delegate())
      .didReceiveMessage(later.fake.pushMessaging.client, "b");
  EXPECT_NE(fake.userNotificationCenter.added.at(0).identifier,
            later.fake.userNotificationCenter.added.at(0).identifier);
}

TEST_F(PushNotifications, OpeningTakesThePageToAnAddressOfItsOwnOriginOnly) {
  auto host = connectScene();
  auto& view = viewOf(*host);
  // Connecting the scene may already have loaded pages, so the loads are counted from here on.
  const auto loadsBefore = view.requests.size();

  open("https://chat.vorka.example/app/#/room/7");
  ASSERT_EQ(view.requests.size(), loadsBefore + 1)
      << ::testing::PrintToString(fake.systemLog.lines);
  EXPECT_EQ(view.requests.back().url, "https://chat.vorka.example/app/#/room/7");
  EXPECT_TRUE(fake.systemLog.lines.empty());

  // The in-app copy and about:blank are the app's own pages too, but a
  // message from the server only ever names the chat.
  for (const char* foreign :
       {"https://evil.example/app/", "http://chat.vorka.example:8080/", "file:///etc/passwd",
        "about:blank", "vorka-app://webapp/index.html", "not a url"}) {
    SCOPED_TRACE(foreign);
    // Cleared in each round, so that the one line expected below belongs to this address.
    fake.systemLog.lines.clear();
    open(foreign);
    // The one extra load is that of the accepted address above. The count must not move for any
    // address in this list.
    EXPECT_EQ(view.requests.size(), loadsBefore + 1) << "no load for another origin";
    EXPECT_THAT(fake.systemLog.lines,
                ::testing::ElementsAre(std::string(app::kForeignNavigateLogPrefix) + foreign));
  }
  fake.systemLog.lines.clear();
  open(std::nullopt);
  EXPECT_EQ(view.requests.size(), loadsBefore + 1);
  EXPECT_TRUE(fake.systemLog.lines.empty()) << "an opened notification with no address is no fault";
}

// ---- Through the desktop's notification service ----------------------------------

struct OnTheService : PushNotifications {
  void SetUp() override {
    delegate().didFinishLaunchingWithOptions(fake.application);
    // The callback exists only once the launch has asked for permission, so the launch has to come
    // first. Running the queue then carries out the registration that the answer queued.
    fake.userNotificationCenter.pendingAuthorization(true, std::nullopt);
    fake.mainQueue.runAll();
    fake.systemLog.lines.clear();
  }
  // Enters at the push client, which passes the message to the delegate it was given at launch.
  void push(std::string_view payload) { fake.pushMessaging.client.receive(payload); }
  fake::FakeUserNotificationCenter& center() { return fake.userNotificationCenter; }
};

TEST_F(OnTheService, AMessageIsShownReplacedOpenedAndThenGoneTakingThePageAlong) {
  auto host = connectScene();
  auto& view = viewOf(*host);
  // The messages differ in their title alone. The shared tag makes the second replace the first.
  const auto message = [](const char* title) {
    return std::string(R"({"web_push": 8030, "notification": {"title": ")") + title +
           R"(", "tag": "room-7", "navigate": "https://chat.vorka.example/app/#/room/7"}})";
  };
  push(message("one"));
  push(message("two"));
  ASSERT_EQ(center().shown.size(), 1u) << "the same tag takes the earlier one's place";
  EXPECT_EQ(center().shown[0].notification.title, "two");
  // A copy, because opening removes the entry it is read from and the identifier is used once more
  // after that.
  const auto id = center().shown[0].notification.identifier;

  const auto loadsBefore = view.requests.size();
  // Opening takes the notification off the service and, through the delegate, the page to its
  // address.
  EXPECT_TRUE(center().open(id));
  EXPECT_TRUE(center().shown.empty());
  ASSERT_EQ(view.requests.size(), loadsBefore + 1);
  EXPECT_EQ(view.requests.back().url, "https://chat.vorka.example/app/#/room/7");
  EXPECT_FALSE(center().open(id)) << "opened once, it is gone";
  EXPECT_TRUE(fake.systemLog.lines.empty());
}

TEST_F(OnTheService, WhileTheUserDoesNotAllowNotificationsAMessageIsLoggedAndDropped) {
  center().allowed = false;
  push(R"({"title": "while off"})");
  EXPECT_TRUE(center().added.empty());
  EXPECT_THAT(fake.systemLog.lines,
              ::testing::ElementsAre(app::kMessageWhileNotificationsOffLogLine));

  center().allowed = true;
  push(R"({"title": "back on"})");
  // One and not two: the message that came while notifications were off was not kept for later.
  ASSERT_EQ(center().shown.size(), 1u);
  EXPECT_EQ(center().shown[0].notification.title, "back on");
  EXPECT_EQ(fake.systemLog.lines.size(), 1u);
}

// The app's one foreground decides how a notification shows; focus is no
// fact of it. In front of the user and away alike it shows in full.
TEST_F(OnTheService, InTheForegroundAndInTheBackgroundBannerSoundAndBadgeShow) {
  struct Case {
    const char* name;
    // Posted in this order. What counts is the state after the last one, so a session locked with
    // the windows in sight is not in the foreground.
    std::vector<const char*> facts;
    bool foreground;
  };
  const Case cases[] = {
      {"never in sight", {}, false},
      {"in sight", {platform::kWindowsDidComeIntoSightNotification}, true},
      {"in sight, locked",
       {platform::kWindowsDidComeIntoSightNotification, platform::kSessionDidLockNotification},
       false},
      {"out of sight again",
       {platform::kWindowsDidComeIntoSightNotification,
        platform::kWindowsDidLeaveSightNotification},
       false},
  };
  // The flags are combined into one value and compared as a whole, so a missing flag fails and an
  // extra one does too.
  constexpr unsigned kInFull =
      platform::kPresentationBanner | platform::kPresentationSound | platform::kPresentationBadge;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app for each case, since facts posted to a shared one would carry over. The
    // fixture's SetUp launched its own app and not this one, so the launch is repeated, without
    // which the client has no delegate.
    FakeApp other;
    static_cast<app::AppDelegate&>(other.vorka.appDelegate.delegate())
        .didFinishLaunchingWithOptions(other.fake.application);
    for (const char* fact : c.facts) other.fake.notificationCenter.post(fact);
    // Checks first that the facts led to the intended state. Otherwise the equal options below
    // would prove nothing about the foreground.
    ASSERT_EQ(other.process.foreground.isForeground(), c.foreground);
    other.fake.pushMessaging.client.receive(R"({"title": "t", "badge": 2})");
    ASSERT_EQ(other.fake.userNotificationCenter.shown.size(), 1u);
    EXPECT_EQ(other.fake.userNotificationCenter.shown[0].options, kInFull);
  }
}

}  // namespace
}  // namespace vorka
