// When the app is in the foreground, worked out from the desktop's facts:
// a window in sight and the session not locked. Every crossing of that line
// is one became-active or one entered-background, and nothing else is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/presence.h"
#include "tests/fake/fake_app.h"
#include "web/bridge.h"
#include "web/web_view.h"

namespace vorka {
namespace {

using ::testing::ElementsAre;

enum Fact { InSight, OutOfSight, Locked, Unlocked };

const char* nameOf(Fact fact) {
  switch (fact) {
    case InSight:
      return platform::kWindowsDidComeIntoSightNotification;
    case OutOfSight:
      return platform::kWindowsDidLeaveSightNotification;
    case Locked:
      return platform::kSessionDidLockNotification;
    case Unlocked:
      return platform::kSessionDidUnlockNotification;
  }
  return "";
}

struct FactCase {
  const char* name;
  std::vector<Fact> facts;
  /// What the app posted: "active" or "background", in order.
  std::vector<std::string> posted;
};
void PrintTo(const FactCase& c, std::ostream* os) { *os << c.name; }

class ForegroundFacts : public ::testing::TestWithParam<FactCase>, public fake::FakeApp {};

TEST_P(ForegroundFacts, EachCrossingIsPostedOnce) {
  std::vector<std::string> posted;
  auto observer = std::make_shared<int>();
  fake.notificationCenter.addObserver(observer, platform::kApplicationDidBecomeActiveNotification,
                                      [&] { posted.push_back("active"); });
  fake.notificationCenter.addObserver(observer,
                                      platform::kApplicationDidEnterBackgroundNotification,
                                      [&] { posted.push_back("background"); });
  for (Fact fact : GetParam().facts) fake.notificationCenter.post(nameOf(fact));
  EXPECT_EQ(posted, GetParam().posted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForegroundFacts,
    ::testing::Values(FactCase{"FirstSightIsBecomingActive", {InSight}, {"active"}},
                      FactCase{"NothingBeforeTheWindowIsSeen", {OutOfSight, Unlocked}, {}},
                      FactCase{"OutOfSightAndBack",
                               {InSight, OutOfSight, InSight},
                               {"active", "background", "active"}},
                      FactCase{"ARepeatedFactIsNoCrossing",
                               {InSight, InSight, OutOfSight, OutOfSight, Unlocked},
                               {"active", "background"}},
                      FactCase{"LockedAndUnlockedInSight",
                               {InSight, Locked, Unlocked},
                               {"active", "background", "active"}},
                      // Behind a locked screen nothing is seen, whatever the windows do.
                      FactCase{"WindowsComeAndGoBehindTheLock",
                               {InSight, Locked, OutOfSight, InSight, Unlocked},
                               {"active", "background", "active"}},
                      FactCase{"UnlockedWhileMinimisedStaysInTheBackground",
                               {InSight, Locked, OutOfSight, Unlocked, InSight},
                               {"active", "background", "active"}},
                      FactCase{
                          "LockedBeforeAnyWindowIsSeen", {Locked, InSight, Unlocked}, {"active"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole way through, as the desktop would tell it: the coordinator's
// handlers, and the minute from the last load, are what they always were.
TEST(ForegroundToPage, ALockPausesAndTheUnlockResumesOrReloadsByTheMinute) {
  fake::FakeApp app;
  auto host = app.connectScene();
  auto& view = fake::FakeApp::viewOf(*host);
  const auto made = app.fake.clock.time;
  const std::string pause = std::string(web::kPauseCall);
  const std::string resume = std::string(web::kResumeCall);

  app.fake.notificationCenter.post(platform::kWindowsDidComeIntoSightNotification);
  app.fake.notificationCenter.post(platform::kSessionDidLockNotification);
  app.fake.clock.time = made + 30;
  app.fake.notificationCenter.post(platform::kSessionDidUnlockNotification);
  app.fake.notificationCenter.post(platform::kSessionDidLockNotification);
  app.fake.clock.time = made + 65;
  app.fake.notificationCenter.post(platform::kSessionDidUnlockNotification);

  EXPECT_THAT(view.evaluatedScripts, ElementsAre(resume, pause, resume, pause));
  EXPECT_EQ(app.fake.log.count("view1.reloadFromOrigin"), 1u);
  EXPECT_EQ(std::static_pointer_cast<web::WebView::Coordinator>(host->coordinator())->lastLoad,
            made + 65);
}

}  // namespace
}  // namespace vorka
