// The page's pause and resume around the app's trips to the background, and
// the reload from the server that replaces the resume after a long absence.
// Every event arrives as the platform delivers it: a post on the default
// notification center.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/process.h"
#include "app/vorka_app.h"
#include "platform/content_host.h"
#include "tests/fake/fake_app.h"
#include "web/bridge.h"
#include "web/web_view.h"

namespace vorka {
namespace {

using fake::FakePlatform;
using fake::kStart;

enum class Event {
  Background,       // the platform posts entered-background
  Return,           // the platform posts became-active
  ViewGoes,         // the framework lets the view go; the coordinator stays
  CoordinatorGoes,  // the framework lets the coordinator go; the view stays
};

enum class Outcome { Nothing, Pause, Resume, Reload };

struct Step {
  Event event;
  /// The clock at the event, in seconds after the coordinator was made.
  double at;
  Outcome outcome;
  /// `lastLoad` after the event, in seconds after the coordinator was made
  /// (not looked at once the coordinator has gone).
  double lastLoadAt;
};

struct LifecycleCase {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> callsFor(Outcome outcome) {
  switch (outcome) {
    case Outcome::Nothing:
      return {};
    case Outcome::Pause:
      return {"view1.evaluateJavaScript " + std::string(web::kPauseCall)};
    case Outcome::Resume:
      return {"view1.evaluateJavaScript " + std::string(web::kResumeCall)};
    case Outcome::Reload:
      return {"view1.reloadFromOrigin"};
  }
  return {};
}

class AppLifecycle : public ::testing::TestWithParam<LifecycleCase> {};

TEST_P(AppLifecycle, PausesResumesOrReloads) {
  FakePlatform fake;
  app::Process process{fake.platform, kStart};
  app::VorkaApp vorka{process};
  const platform::TimePoint made = fake.clock.time;

  // What the framework does when it connects the window scene. The test
  // holds the coordinator and the view too, so that either can go alone.
  auto host = std::make_unique<platform::ContentHost>(vorka.body().content());
  auto coordinator = std::static_pointer_cast<web::WebView::Coordinator>(host->coordinator());
  auto view = host->view();
  ASSERT_EQ(coordinator->lastLoad, made);
  std::weak_ptr<void> coordinatorAlive = coordinator;

  const auto& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.at) + " s");
    fake.clock.time = made + step.at;
    const auto before = fake.log.calls.size();

    switch (step.event) {
      case Event::Background:
        fake.notificationCenter.post(platform::kApplicationDidEnterBackgroundNotification);
        break;
      case Event::Return:
        fake.notificationCenter.post(platform::kApplicationDidBecomeActiveNotification);
        break;
      case Event::ViewGoes:
        host.reset();
        view.reset();
        ASSERT_TRUE(coordinator->webView.expired());
        break;
      case Event::CoordinatorGoes:
        host.reset();
        coordinator.reset();
        ASSERT_TRUE(coordinatorAlive.expired()) << "the subscriptions keep the coordinator alive";
        break;
    }

    const std::vector<std::string> calls(fake.log.calls.begin() + static_cast<long>(before),
                                         fake.log.calls.end());
    EXPECT_EQ(calls, callsFor(step.outcome));
    if (coordinator) {
      EXPECT_EQ(coordinator->lastLoad, made + step.lastLoadAt);
    }
  }
}

using enum Event;
using enum Outcome;

INSTANTIATE_TEST_SUITE_P(
    Cases, AppLifecycle,
    ::testing::Values(
        LifecycleCase{"ReturnAtOnce", {{Return, 0, Resume, 0}}},
        LifecycleCase{"ReturnJustInsideTheMinute",
                      {{Background, 1, Pause, 0}, {Return, 59.999, Resume, 0}}},
        LifecycleCase{"ReturnOnTheMinute", {{Background, 1, Pause, 0}, {Return, 60.0, Resume, 0}}},
        LifecycleCase{"ReturnJustPastTheMinuteReloads",
                      {{Background, 1, Pause, 0}, {Return, 60.001, Reload, 60.001}}},
        LifecycleCase{"ClockSetBack", {{Background, -30, Pause, 0}, {Return, -3600, Resume, 0}}},
        // The minute counts from the last load, not from the trip away.
        LifecycleCase{
            "LongUseThenAShortAbsenceReloads",
            {{Return, 0, Resume, 0}, {Background, 300, Pause, 0}, {Return, 302, Reload, 302}}},
        LifecycleCase{"AReloadStartsTheMinuteAgain",
                      {{Background, 5, Pause, 0},
                       {Return, 70, Reload, 70},
                       {Background, 90, Pause, 70},
                       {Return, 100, Resume, 70}}},
        LifecycleCase{"EveryBackgroundEntryIsOnePause",
                      {{Background, 1, Pause, 0},
                       {Background, 2, Pause, 0},
                       {Background, 600, Pause, 0},
                       {Return, 601, Reload, 601}}},
        LifecycleCase{"ReturnsNeedNoBackgroundBetween",
                      {{Return, 10, Resume, 0},
                       {Return, 20, Resume, 0},
                       {Return, 61, Reload, 61},
                       {Return, 62, Resume, 61}}},
        LifecycleCase{"WithTheViewGoneNothingHappens",
                      {{ViewGoes, 1, Nothing, 0},
                       {Background, 2, Nothing, 0},
                       {Return, 600, Nothing, 0},
                       {Background, 601, Nothing, 0}}},
        LifecycleCase{"AGoneCoordinatorIsNoLongerCalled",
                      {{CoordinatorGoes, 1, Nothing, 0},
                       {Background, 2, Nothing, 0},
                       {Return, 600, Nothing, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorka
