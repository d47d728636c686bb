// When the app is in the foreground, worked out from the desktop's facts:
// a window in sight, the session not locked, and the user not gone (the
// focus away from the app for a while with none of its requests in
// progress: on a phone that alone, on a desktop only with the compositor no
// longer drawing the window). Every crossing of that line is one
// became-active or one entered-background, and nothing else is.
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

enum Fact {
  InSight,
  OutOfSight,
  Locked,
  Unlocked,
  FocusIn,
  FocusOut,
  NotDrawn,
  Drawn,
  RequestBegins,
  RequestsEnd,
  // Not facts of the desktop: the window opens as a phone's, and the time
  // the app waits for passes.
  Phone,
  Later,
};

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
    case FocusIn:
      return platform::kWindowsDidGainFocusNotification;
    case FocusOut:
      return platform::kWindowsDidLoseFocusNotification;
    case NotDrawn:
      return platform::kWindowsDidStopBeingDrawnNotification;
    case Drawn:
      return platform::kWindowsDidResumeBeingDrawnNotification;
    case RequestBegins:
      return platform::kOwnRequestDidBeginNotification;
    case RequestsEnd:
      return platform::kOwnRequestsDidEndNotification;
    case Phone:
    case Later:
      break;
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
  for (Fact fact : GetParam().facts) {
    if (fact == Phone) {
      process.foreground.setFormFactor(platform::FormFactor::Phone);
    } else if (fact == Later) {
      fake.mainQueue.runDelayed();
    } else {
      fake.notificationCenter.post(nameOf(fact));
    }
  }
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

// Leaving without the window going out of sight, as a Wayland compositor
// tells it: the focus, the drawing, the app's own requests.
INSTANTIATE_TEST_SUITE_P(
    Leaving, ForegroundFacts,
    ::testing::Values(
        // A phone shows one app at a time: the focus leaving it is the user
        // leaving it (another app, the overview).
        FactCase{"PhoneFocusAwayAndBack",
                 {Phone, InSight, FocusIn, FocusOut, Later, FocusIn},
                 {"active", "background", "active"}},
        // The focus passing to the app's own dialog and back, through a
        // moment without it, is no leaving.
        FactCase{"PhoneFocusBackInTime",
                 {Phone, InSight, FocusIn, FocusOut, FocusIn, Later},
                 {"active"}},
        FactCase{
            "PhoneFileChooserOfAnotherProgram",
            {Phone, InSight, FocusIn, RequestBegins, FocusOut, Later, FocusIn, RequestsEnd, Later},
            {"active"}},
        // The request ended and the focus did not come back: the user went
        // elsewhere from the chooser.
        FactCase{"PhoneRequestEndsWithTheFocusElsewhere",
                 {Phone, InSight, FocusIn, RequestBegins, FocusOut, RequestsEnd, Later},
                 {"active", "background"}},
        FactCase{"PhoneRequestBeginsWhileGone",
                 {Phone, InSight, FocusIn, FocusOut, Later, RequestBegins},
                 {"active", "background", "active"}},
        // No window manager, or the window never had the focus: nothing to
        // go by.
        FactCase{"PhoneFocusNeverHad", {Phone, InSight, FocusOut, Later}, {"active"}},
        FactCase{"PhoneOutOfSightWhileGone",
                 {Phone, InSight, FocusIn, FocusOut, Later, OutOfSight, InSight, FocusIn},
                 {"active", "background", "active"}},
        // A desktop: the user reads the chat while typing elsewhere.
        FactCase{"DesktopFocusAloneIsNoLeaving", {InSight, FocusIn, FocusOut, Later}, {"active"}},
        FactCase{"DesktopFocusAwayAndNotDrawn",
                 {InSight, FocusIn, FocusOut, Later, NotDrawn, Drawn},
                 {"active", "background", "active"}},
        // The frames tell it, focus or not: GDK holds the focus's change
        // until the compositor answers a frame.
        FactCase{"DesktopNotDrawnWhileFocused",
                 {InSight, FocusIn, NotDrawn, Later, FocusIn, Drawn},
                 {"active", "background", "active"}},
        FactCase{"PhoneNotDrawnWhileFocused",
                 {Phone, InSight, FocusIn, NotDrawn, Drawn},
                 {"active", "background", "active"}},
        // A request's window may cover the app's; it is drawn again a moment
        // after the request ends.
        FactCase{"DesktopNotDrawnDuringARequest",
                 {InSight, FocusIn, RequestBegins, FocusOut, NotDrawn, RequestsEnd, Drawn, Later},
                 {"active"}},
        FactCase{"DesktopNotDrawnAfterARequest",
                 {InSight, FocusIn, RequestBegins, NotDrawn, RequestsEnd, Later},
                 {"active", "background"}},
        // A window dressed as a phone's after the focus left counts at once.
        FactCase{"BecomingAPhoneWhileGone",
                 {InSight, FocusIn, FocusOut, Later, Phone},
                 {"active", "background"}},
        // Gone and locked: one entered-background, one became-active.
        FactCase{"PhoneGoneBehindTheLock",
                 {Phone, InSight, FocusIn, FocusOut, Later, Locked, FocusIn, Unlocked},
                 {"active", "background", "active"}}),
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
