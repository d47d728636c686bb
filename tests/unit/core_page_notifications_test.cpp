// The app badge's argument rule and what a page's badge message does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_delegate.h"
#include "tests/fake/fake_app.h"
#include "web/base64.h"
#include "web/page_notifications.h"

namespace vorka {
namespace {

using platform::PageMessageAnswer;

// Covers how the app's own pages drive the desktop's badge and notifications, from reading a
// message body to what the desktop is handed. Badge counts, options and icons arrive as posted
// messages, while permission requests and the showing and closing of notifications come from the
// engine through uiDelegate. Both paths meet in fake.userNotificationCenter, whose lists the tests
// read and whose allowed flag can hold everything back. Removals and the wait for an icon depend
// on the fake main queue, so tests step it by hand with runAll() and runDelayed().
struct BadgeCase {
  const char* name;
  const char* body;
  std::optional<std::int64_t> count;  // nothing: a TypeError
};

class BadgeArguments : public ::testing::TestWithParam<BadgeCase> {};

TEST_P(BadgeArguments, GiveTheCountOrATypeError) {
  const auto& c = GetParam();
  const auto result = web::badgeCountFor(c.body);
  // Tests whether a count is expected, not its value: an expected 0 still takes this branch.
  if (c.count) {
    // ASSERT, because std::get throws when the variant holds the other alternative.
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(result));
    EXPECT_EQ(std::get<std::int64_t>(result), *c.count);
  } else {
    ASSERT_TRUE(std::holds_alternative<platform::PageMessageError>(result));
    EXPECT_EQ(std::get<platform::PageMessageError>(result).name, "TypeError");
  }
}

// Fractions are cut toward zero, so -0.5 gives 0 and passes while -1 is refused. A missing value
// means the plain flag, but a null one is an error. The largest count is 2^53 - 1, up to which a
// double holds each whole number exactly; one more is refused. JSON has no NaN or infinity, so
// those cases come as strings.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BadgeArguments,
    ::testing::Values(
        BadgeCase{"Flag", "{}", web::kFlagBadgeCount}, BadgeCase{"Count", R"({"value":5})", 5},
        BadgeCase{"Zero", R"({"value":0})", 0}, BadgeCase{"NegativeZero", R"({"value":-0.0})", 0},
        BadgeCase{"FractionTruncated", R"({"value":2.9})", 2},
        BadgeCase{"BelowOneTruncatedToZero", R"({"value":0.5})", 0},
        BadgeCase{"SmallNegativeFractionIsZero", R"({"value":-0.5})", 0},
        BadgeCase{"Largest", R"({"value":9007199254740991})", web::kLargestBadgeCount},
        BadgeCase{"PastTheLargest", R"({"value":9007199254740992})", std::nullopt},
        BadgeCase{"Huge", R"({"value":1e300})", std::nullopt},
        BadgeCase{"Negative", R"({"value":-1})", std::nullopt},
        BadgeCase{"NotANumber", R"({"value":"NaN"})", std::nullopt},
        BadgeCase{"Infinite", R"({"value":"Infinity"})", std::nullopt},
        BadgeCase{"Null", R"({"value":null})", std::nullopt},
        BadgeCase{"NotAnObject", "5", std::nullopt}, BadgeCase{"NotJson", "{", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct PageBadge : ::testing::Test, fake::FakeApp {};

TEST_F(PageBadge, AnOwnPageSetsTheLauncherCountOnlyWhileTheUserLetsTheAppNotify) {
  auto host = connectScene();
  auto& view = viewOf(*host);
  const platform::SecurityOrigin own{"https", "chat.vorka.example", 0};
  const auto handler = std::string(web::kBadgeHandler);

  EXPECT_EQ(view.postPageMessage(handler, R"({"value":3})", own), PageMessageAnswer::value("null"));
  const auto bad = view.postPageMessage(handler, R"({"value":-3})", own);
  ASSERT_TRUE(bad && bad->error);
  EXPECT_EQ(bad->error->name, "TypeError");
  fake.userNotificationCenter.allowed = false;
  // With notifying off the page still hears success, so it can't tell from the answer that no
  // count was set.
  EXPECT_EQ(view.postPageMessage(handler, "{}", own), PageMessageAnswer::value("null"));
  const auto foreign = view.postPageMessage(handler, R"({"value":9})",
                                            platform::SecurityOrigin{"https", "evil.example", 0});
  ASSERT_TRUE(foreign && foreign->error);
  fake.userNotificationCenter.allowed = true;
  EXPECT_EQ(view.postPageMessage(handler, R"({"value":0})", own), PageMessageAnswer::value("null"));

  // Five posts leave two counts: -3 was a TypeError, the flag came while notifying was off, and 9
  // came from a foreign origin. The 0 is passed on like any other count.
  EXPECT_EQ(fake.userNotificationCenter.badgeCounts, (std::vector<std::int64_t>{3, 0}));
}

// ---- Notifications -------------------------------------------------------------

struct PermissionCase {
  const char* name;
  platform::SecurityOrigin origin;
  bool allowed;  // the user lets the app notify
  platform::PermissionDecision decision;
};

class NotificationPermission : public ::testing::TestWithParam<PermissionCase>,
                               public fake::FakeApp {};

TEST_P(NotificationPermission, IsTheAppsOwnForItsOwnPagesAndDeniedElsewhere) {
  const auto& c = GetParam();
  fake.userNotificationCenter.allowed = c.allowed;
  auto host = connectScene();
  auto& view = viewOf(*host);
  std::optional<platform::PermissionDecision> decision;
  view.uiDelegate.lock()->requestNotificationPermission(
      view, c.origin,
      platform::PermissionDecisionHandler([&](auto d) { decision = d; },
                                          platform::PermissionDecision::Prompt));
  // An empty optional never equals a decision, so a handler that was not called fails here too. No
  // case expects Prompt.
  EXPECT_EQ(decision, c.decision);
}

using platform::PermissionDecision;
// The foreign origins all run with notifying allowed, so only the origin can be the reason for
// Deny. StartWhileOff differs from Start in the flag alone.
INSTANTIATE_TEST_SUITE_P(
    Origins, NotificationPermission,
    ::testing::Values(
        PermissionCase{
            "Start", {"https", "chat.vorka.example", 0}, true, PermissionDecision::Grant},
        PermissionCase{"InAppCopy", {"vorka-app", "webapp", 0}, true, PermissionDecision::Grant},
        PermissionCase{
            "StartWhileOff", {"https", "chat.vorka.example", 0}, false, PermissionDecision::Deny},
        PermissionCase{"OtherHost", {"https", "evil.example", 0}, true, PermissionDecision::Deny},
        PermissionCase{
            "OtherPort", {"https", "chat.vorka.example", 444}, true, PermissionDecision::Deny},
        PermissionCase{"LocalFile", {"file", "", 0}, true, PermissionDecision::Deny},
        PermissionCase{"NoDocument", {"", "", 0}, true, PermissionDecision::Deny}),
    [](const auto& info) { return std::string(info.param.name); });

struct PageNotifications : ::testing::Test, fake::FakeApp {
  std::unique_ptr<platform::ContentHost> host;
  // Launching comes after the scene is connected, and the queue is drained last, so that work left
  // over from starting up doesn't run in the middle of a test.
  void SetUp() override {
    host = connectScene();
    static_cast<app::AppDelegate&>(vorka.appDelegate.delegate())
        .didFinishLaunchingWithOptions(fake.application);
    fake.mainQueue.runAll();
  }
  fake::FakeWebEngineView& view() { return viewOf(*host); }
  // Plays the engine's part. The id is the engine's own number and has no relation to the seq that
  // tell() and drew() use.
  void show(std::uint64_t id, std::string title, std::string body, std::string tag = {}) {
    view().uiDelegate.lock()->showPageNotification(
        view(), platform::PageNotification{id, std::move(title), std::move(body), std::move(tag)});
  }
  void close(std::uint64_t id) { view().uiDelegate.lock()->pageNotificationClosed(view(), id); }
  /// What the own page's script tells of the notification it made `seq`th.
  void tell(int seq, const std::string& title, bool silent, bool icon) {
    const auto body = nlohmann::json{{"seq", seq}, {"title", title},   {"body", ""},
                                     {"tag", ""},  {"silent", silent}, {"icon", icon}};
    // ASSERT inside a helper leaves only the helper: the calling test records the failure but runs
    // on.
    ASSERT_EQ(
        view().postPageMessage(std::string(web::kNotificationOptionsHandler), body.dump(), kOwn),
        PageMessageAnswer::value("null"));
  }
  // Finds its notification by seq alone, so it has to repeat the number given to tell().
  void drew(int seq, const std::string& png) {
    ASSERT_EQ(view().postPageMessage(std::string(web::kNotificationIconHandler),
                                     nlohmann::json{{"seq", seq}, {"png", png}}.dump(), kOwn),
              PageMessageAnswer::value("null"));
  }
  static std::string dataAddress(const std::vector<std::uint8_t>& png) {
    return "data:image/png;base64," + web::base64Url(png);
  }
  static inline const platform::SecurityOrigin kOwn{"https", "chat.vorka.example", 0};
  static inline const std::vector<std::uint8_t> kPng{0x89, 'P',  'N',  'G', '\r',
                                                     '\n', 0x1A, '\n', 7};
};

TEST_F(PageNotifications, NewProcessesStartWithTheOwnOriginsAsTheDesktopSettingSays) {
  const auto& permissions = view().configuration.notificationPermissions;
  ASSERT_TRUE(permissions);
  EXPECT_EQ(permissions(),
            (std::vector<platform::OriginPermission>{{{"https", "chat.vorka.example", 0}, true},
                                                     {{"vorka-app", "webapp", 0}, true}}));
  // The same function object is called again after the switch, so it must look the setting up on
  // each call instead of keeping the first result.
  fake.userNotificationCenter.allowed = false;
  EXPECT_EQ(permissions(),
            (std::vector<platform::OriginPermission>{{{"https", "chat.vorka.example", 0}, false},
                                                     {{"vorka-app", "webapp", 0}, false}}));
}

TEST_F(PageNotifications, ShowsCleanedTextUnderItsTagAndOpeningItTellsThePage) {
  // The length is given because the text holds a zero byte, where a plain literal would end: 6 for
  // "Lunch?", 1 for the zero, 2 for the line break and 2 for "ok" make 11. Shown, the zero becomes
  // U+FFFD, the two-character break a single newline and the title's tab a space.
  show(7, "Ana\tB", std::string("Lunch?\0\r\nok", 11), "room");
  show(8, "Ben", "hi");
  const auto& added = fake.userNotificationCenter.added;
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].identifier, "tag:room");
  EXPECT_EQ(added[0].title, "Ana B");
  EXPECT_EQ(added[0].body, "Lunch?\xEF\xBF\xBD\nok");
  EXPECT_FALSE(added[0].silent);
  EXPECT_EQ(added[0].pageNotification, 7u);
  // rfind from position 0 finds a match only at the start, so this is a prefix test. Without a tag
  // the rest of the identifier is left open.
  EXPECT_EQ(added[1].identifier.rfind("page-", 0), 0u);
  EXPECT_EQ(added[1].pageNotification, 8u);

  // The desktop knows the notification by its identifier, the engine by its id: opening "tag:room"
  // has to come back to the page as 7.
  ASSERT_TRUE(fake.userNotificationCenter.open("tag:room"));
  EXPECT_EQ(view().clickedPageNotifications, std::vector<std::uint64_t>{7});
}

TEST_F(PageNotifications, ClosingTakesItAwayUnlessItsTagWasJustShownAgain) {
  show(1, "a", "", "room");
  // The engine closes the earlier one of a tag, then shows its replacement.
  close(1);
  // Has to come before runAll(): when the queue runs, "tag:room" already belongs to notification
  // 2, and taking it away for 1 would remove the replacement.
  show(2, "b", "", "room");
  fake.mainQueue.runAll();
  EXPECT_TRUE(fake.userNotificationCenter.removed.empty());
  close(2);
  // A second close and an id that was never shown change nothing, so the list ends with a single
  // entry.
  close(2);
  close(99);
  fake.mainQueue.runAll();
  EXPECT_EQ(fake.userNotificationCenter.removed, std::vector<std::string>{"tag:room"});
}

TEST_F(PageNotifications, WhatThePageToldGoesWithTheEnginesNotificationAndAnIconIsWaitedFor) {
  const auto& added = fake.userNotificationCenter.added;
  tell(1, "Quiet", /*silent=*/true, /*icon=*/false);
  // Nothing but the title links this to what was told: seq is 1 and the engine's id 10.
  show(10, "Quiet", "");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(added[0].silent);
  EXPECT_TRUE(added[0].image.empty());

  // The icon comes after the engine has shown it, or before.
  tell(2, "Ana", false, true);
  show(11, "Ana", "");
  EXPECT_EQ(added.size(), 1u) << "waits for its icon";
  drew(2, dataAddress(kPng));
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[1].image, kPng);
  EXPECT_FALSE(added[1].silent);
  tell(3, "Ben", false, true);
  // An icon that comes first is kept under its seq, so the notification appears complete as soon
  // as the engine shows it.
  drew(3, dataAddress(kPng));
  show(12, "Ben", "");
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[2].image, kPng);

  // An icon that never comes: shown without it once the wait is over.
  tell(4, "Cy", false, true);
  show(13, "Cy", "");
  EXPECT_EQ(added.size(), 3u);
  // Runs the delayed work, which ends the wait for the icon without real time passing.
  fake.mainQueue.runDelayed();
  ASSERT_EQ(added.size(), 4u);
  EXPECT_EQ(added[3].title, "Cy");
  EXPECT_TRUE(added[3].image.empty());

  // Closed by the page while it waited: never shown, nothing to take away.
  tell(5, "Di", false, true);
  show(14, "Di", "");
  close(14);
  // Neither the late icon nor the end of the wait may bring the closed notification back, so both
  // are tried.
  drew(5, dataAddress(kPng));
  fake.mainQueue.runDelayed();
  EXPECT_EQ(added.size(), 4u);
  EXPECT_TRUE(fake.userNotificationCenter.removed.empty());
}

TEST_F(PageNotifications, OnlyTheNotificationThePageToldOfTakesWhatItTold) {
  const auto& added = fake.userNotificationCenter.added;
  // Made before the page's script ran: as the engine has it.
  show(20, "Early", "");
  tell(1, "Gone", true, false);
  tell(2, "Next", true, false);
  // Matching "Next" at seq 2 also drops the older "Gone" at seq 1. The later "Gone" then finds
  // nothing told and is not silent, although seq 1 had asked for silence.
  show(21, "Next", "");
  // "Gone" was told of before "Next": the engine would have shown it first.
  show(22, "Gone", "");
  ASSERT_EQ(added.size(), 3u);
  EXPECT_FALSE(added[0].silent);
  EXPECT_TRUE(added[1].silent);
  EXPECT_FALSE(added[2].silent);
}

TEST_F(PageNotifications, AnIconThatIsNotASmallPngIsLeftOut) {
  std::vector<std::uint8_t> large = kPng;
  // Growing the vector keeps the PNG beginning, so being one byte over the limit is all that can
  // rule this icon out.
  large.resize(web::kLargestNotificationIcon + 1);
  // Each entry fails in its own way. The GIF bytes are as many as kPng has and are labelled
  // image/png, so the contents are checked and not just the label; the last entry is an ordinary
  // web address, not a data address.
  const std::vector<std::string> bad{
      "",
      "data:image/jpeg;base64," + web::base64Url(kPng),
      "data:image/png;base64,not base64!",
      "data:image/png;base64," + web::base64Url({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}),
      dataAddress(large),
      "https://chat.vorka.example/avatar.png",
  };
  const auto& added = fake.userNotificationCenter.added;
  int seq = 0;
  for (const auto& png : bad) {
    SCOPED_TRACE(png.substr(0, 40));
    tell(++seq, "Ana", false, true);
    show(static_cast<std::uint64_t>(seq), "Ana", "");
    // A refused icon still gets a normal answer and ends the wait: the notification appears here
    // without runDelayed().
    drew(seq, png);
    ASSERT_EQ(added.size(), static_cast<std::size_t>(seq)) << "shown at once, without it";
    EXPECT_TRUE(added.back().image.empty());
  }
  // A body that is no object is an error for the page, unlike an object whose icon can't be used.
  EXPECT_EQ(
      view().postPageMessage(std::string(web::kNotificationIconHandler), "[]", kOwn)->error->name,
      "DataError");
  // Flags of another type are not flags, and the body is still taken.
  EXPECT_EQ(view().postPageMessage(std::string(web::kNotificationOptionsHandler),
                                   R"({"seq":99,"title":"Odd","silent":"yes","icon":1})", kOwn),
            PageMessageAnswer::value("null"));
  // Shown with neither drew() nor runDelayed(): an icon value of 1 is not true, so there is
  // nothing to wait for.
  show(99, "Odd", "");
  EXPECT_FALSE(added.back().silent);
  EXPECT_TRUE(added.back().image.empty());
}

TEST_F(PageNotifications, NothingShowsWhileTheDesktopDoesNotLetTheAppNotify) {
  // Switched off only after SetUp has launched the app, so the setting has to count at the moment
  // of showing.
  fake.userNotificationCenter.allowed = false;
  show(1, "a", "b");
  EXPECT_TRUE(fake.userNotificationCenter.added.empty());
}

}  // namespace
}  // namespace vorka
