// When the application delegate's launch work runs, and how long a process
// started in the background stays: the app's order of the launch, told the
// runner's facts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/launch_order.h"
#include "tests/fake/fake_app.h"

namespace vorka {
namespace {

using platform::LaunchKind;
using ::testing::ElementsAre;

// Feeds launch events (a start, a finished first load, a push message about to arrive) to the
// launch observer by hand and reads the effects from the fake platform's call log, where position
// shows order and count shows repetition. The push setup has to appear once per process, whichever
// event needs it first, and the idle limit goes with a background start. The last test puts the
// launch order together from its parts, so that a delegate that throws can take the place of the
// app's own.
constexpr const char* kLaunchWork = "pushMessaging.configure";
constexpr const char* kIdle = "application.endWhenIdleFor 10";
const std::string kPermission =
    "userNotificationCenter.requestAuthorization " + std::to_string(app::kAuthorizationOptions);

// The two references point into objects held by the `FakeApp` base. Bases are constructed before
// members, so both objects exist when the references are bound.
struct LaunchOrder : ::testing::Test, fake::FakeApp {
  platform::LaunchObserver& launch = vorka.launchObserver();
  platform::Application& application = fake.application;
};

TEST_F(LaunchOrder, WithAWindowTheWorkWaitsForTheFirstLoadAndRunsOnce) {
  launch.applicationDidStart(application, LaunchKind::Window);
  auto host = connectScene();
  EXPECT_FALSE(fake.log.contains(kLaunchWork)) << "nothing but the window before the first page";

  launch.windowDidFinishFirstLoad(application);
  EXPECT_EQ(fake.log.count(kLaunchWork), 1u);
  EXPECT_TRUE(fake.log.contains(kPermission));

  // A second window's first load, and messages, find it done.
  launch.windowDidFinishFirstLoad(application);
  launch.pushMessageWillBeReceived(application);
  EXPECT_EQ(fake.log.count(kLaunchWork), 1u);
  EXPECT_FALSE(fake.application.idleSeconds) << "a window's process runs until it is quit";
}

TEST_F(LaunchOrder, AMessageBeforeTheFirstLoadHasTheWorkDoneFirst) {
  launch.applicationDidStart(application, LaunchKind::Window);
  // Drops what the start itself logged, so that the exact list below holds just what the message
  // caused.
  fake.log.calls.clear();
  launch.pushMessageWillBeReceived(application);
  // The push client has its delegate (and keys) before it gets the message.
  EXPECT_THAT(fake.log.calls,
              ElementsAre(kLaunchWork, "pushMessaging.messaging", "pushClient.setDelegate",
                          "userNotificationCenter.setDelegate", kPermission));
  launch.windowDidFinishFirstLoad(application);
  EXPECT_EQ(fake.log.count(kLaunchWork), 1u);
  EXPECT_FALSE(fake.application.idleSeconds);
}

TEST_F(LaunchOrder, InTheBackgroundTheWorkRunsAtOnceAndEachMessageKeepsTheProcessLonger) {
  launch.applicationDidStart(application, LaunchKind::Background);
  EXPECT_EQ(fake.log.count(kLaunchWork), 1u);
  // The count above has shown the launch work to be in the log, so a greater index means the idle
  // limit was set after it.
  EXPECT_GT(fake.log.indexOf(kIdle), fake.log.indexOf(kLaunchWork));
  EXPECT_EQ(fake.application.idleSeconds, app::kBackgroundIdleSeconds);
  EXPECT_EQ(app::kBackgroundIdleSeconds, 10.0);

  launch.pushMessageWillBeReceived(application);
  launch.pushMessageWillBeReceived(application);
  // One from the start and one from each of the two messages: 1 + 2 = 3.
  EXPECT_EQ(fake.log.count(kIdle), 3u) << "counted again from each message";

  // A window opened later (from a notification) does not start the work again.
  auto host = connectScene();
  launch.windowDidFinishFirstLoad(application);
  EXPECT_EQ(fake.log.count(kLaunchWork), 1u);
}

TEST_F(LaunchOrder, AStartIsTakenOnce) {
  launch.applicationDidStart(application, LaunchKind::Background);
  // The second start names the other kind on purpose. If it were taken, the launch work or the
  // idle limit could show up twice in the counts below.
  launch.applicationDidStart(application, LaunchKind::Window);
  launch.windowDidFinishFirstLoad(application);
  EXPECT_EQ(fake.log.count(kLaunchWork), 1u);
  EXPECT_EQ(fake.log.count(kIdle), 1u);
}

// A delegate whose launch work fails.
class FailingDelegate final : public platform::ApplicationDelegate {
 public:
  explicit FailingDelegate(int& calls) : calls_(calls) {}
  bool didFinishLaunchingWithOptions(platform::Application&) override {
    // Counted before the throw, so that a failed attempt counts as an attempt.
    ++calls_;
    throw std::runtime_error("no keys");
  }
  void didRegisterForRemoteNotificationsWithDeviceToken(platform::Application&,
                                                        const std::vector<std::uint8_t>&) override {
  }
  void didFailToRegisterForRemoteNotificationsWithError(platform::Application&,
                                                        const platform::Error&) override {}
  void pushServiceDidAppear(platform::Application&) override {}
  void pushServiceDidEndSubscription(platform::Application&) override {}

 private:
  int& calls_;
};

TEST(LaunchOrderFailure, AFailedLaunchIsLoggedAndNotTriedAgainAndTheProcessStillEnds) {
  fake::FakePlatform fake;
  int calls = 0;
  // The adaptor makes the delegate through this factory, so the count lives in the test and the
  // delegate gets a reference to it.
  platform::ApplicationDelegateAdaptor adaptor(
      [&calls] { return std::make_unique<FailingDelegate>(calls); });
  app::ShownNotifications shown(fake.stateStore, fake.clock);
  app::LaunchOrder launch(adaptor, fake.systemLog, shown);

  launch.applicationDidStart(fake.application, LaunchKind::Background);
  launch.pushMessageWillBeReceived(fake.application);
  EXPECT_EQ(calls, 1);
  // The exception's text follows the fixed log line after a colon. A single entry also shows that
  // the message, which came after the failure, logged no second one.
  EXPECT_EQ(fake.systemLog.lines,
            std::vector<std::string>{std::string(app::kLaunchWorkFailedLogLine) + ": no keys"});
  EXPECT_EQ(fake.application.idleSeconds, app::kBackgroundIdleSeconds)
      << "a process whose launch failed leaves again too";
}

}  // namespace
}  // namespace vorka
