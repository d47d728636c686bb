// The app badge's argument rule and what a page's badge message does.
#include <gtest/gtest.h>

#include "tests/fake/fake_app.h"
#include "web/page_notifications.h"

namespace vorka {
namespace {

using platform::PageMessageAnswer;

struct BadgeCase {
  const char* name;
  const char* body;
  std::optional<std::int64_t> count;  // nothing: a TypeError
};

class BadgeArguments : public ::testing::TestWithParam<BadgeCase> {};

TEST_P(BadgeArguments, GiveTheCountOrATypeError) {
  const auto& c = GetParam();
  const auto result = web::badgeCountFor(c.body);
  if (c.count) {
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(result));
    EXPECT_EQ(std::get<std::int64_t>(result), *c.count);
  } else {
    ASSERT_TRUE(std::holds_alternative<platform::PageMessageError>(result));
    EXPECT_EQ(std::get<platform::PageMessageError>(result).name, "TypeError");
  }
}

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
  EXPECT_EQ(view.postPageMessage(handler, "{}", own), PageMessageAnswer::value("null"));
  const auto foreign = view.postPageMessage(handler, R"({"value":9})",
                                            platform::SecurityOrigin{"https", "evil.example", 0});
  ASSERT_TRUE(foreign && foreign->error);
  fake.userNotificationCenter.allowed = true;
  EXPECT_EQ(view.postPageMessage(handler, R"({"value":0})", own), PageMessageAnswer::value("null"));

  EXPECT_EQ(fake.userNotificationCenter.badgeCounts, (std::vector<std::int64_t>{3, 0}));
}

}  // namespace
}  // namespace vorka
