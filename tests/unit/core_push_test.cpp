// Push registration and the token bridge: the launch sequence, the
// registration result and the way a token reaches the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "app/app_delegate.h"
#include "app/process.h"
#include "app/vorka_app.h"
#include "platform/content_host.h"
#include "platform/presence.h"
#include "tests/fake/fake_app.h"
#include "web/bridge.h"

namespace vorka {
namespace {

using fake::kStart;
using ::testing::ElementsAre;

// The token call as the app's own documents (the chat page's origin and the
// in-app copy's) receive it.
std::string call(const std::string& token) {
  // Built with the app's own function, so the tests here check which token is sent, when and how
  // often, and not the wording of the script.
  return web::ownDocumentTokenCall({"https://chat.vorka.example", "vorka-app://webapp"}, token);
}

struct Push : ::testing::Test, fake::FakeApp {
  app::AppDelegate& delegate() {
    return static_cast<app::AppDelegate&>(vorka.appDelegate.delegate());
  }
  // Reports through the client, so it reaches the app only after the launch has set the client's
  // delegate.
  void report(const std::optional<std::string>& token) { fake.pushMessaging.client.report(token); }
};

// The order is part of what is tested: the client is configured before it is fetched, and both
// delegates are in place before the user is asked.
TEST_F(Push, LaunchStartsTheClientInstallsTheDelegatesAsksAndReturnsAtOnce) {
  auto& appDelegate = delegate();
  // Building the app may already have logged calls, so just those made from here on are compared.
  const auto before = fake.log.calls.size();
  EXPECT_TRUE(appDelegate.didFinishLaunchingWithOptions(fake.application));
  const std::vector<std::string> calls(fake.log.calls.begin() + static_cast<long>(before),
                                       fake.log.calls.end());
  // Matches the full list, so an additional call during launch fails the test as much as a missing
  // or misplaced one.
  EXPECT_THAT(calls, ElementsAre("pushMessaging.configure", "pushMessaging.messaging",
                                 "pushClient.setDelegate", "userNotificationCenter.setDelegate",
                                 "userNotificationCenter.requestAuthorization 7"));
  EXPECT_EQ(fake.pushMessaging.client.delegate, &delegate());
  EXPECT_EQ(fake.userNotificationCenter.delegate, &delegate());
  // Returned before the user answered.
  EXPECT_TRUE(fake.userNotificationCenter.pendingAuthorization);
  EXPECT_EQ(fake.application.registrations, 0);
}

TEST_F(Push, GrantedPermissionQueuesExactlyOneRegistration) {
  delegate().didFinishLaunchingWithOptions(fake.application);
  fake.userNotificationCenter.pendingAuthorization(true, std::nullopt);
  // The answer's callback only puts the registration into the main queue. It happens when the
  // queue runs.
  EXPECT_EQ(fake.application.registrations, 0) << "only queued, not run in the answer";
  EXPECT_EQ(fake.mainQueue.pending(), 1u);
  fake.mainQueue.runAll();
  EXPECT_EQ(fake.application.registrations, 1);
}

// The refusal comes with an error text as well, and even so nothing is logged: a user who says no
// is not a failure.
TEST_F(Push, RefusedPermissionNeverRegistersAndLogsNothing) {
  delegate().didFinishLaunchingWithOptions(fake.application);
  fake.userNotificationCenter.pendingAuthorization(false, platform::Error{"denied"});
  fake.mainQueue.runAll();
  EXPECT_EQ(fake.application.registrations, 0);
  EXPECT_TRUE(fake.systemLog.lines.empty());
}

TEST_F(Push, TheDeviceTokenReachesTheClientUnchanged) {
  // Begins with a zero byte and holds one that is not valid UTF-8, so a token treated as C text on
  // the way would arrive cut short or changed.
  const std::vector<std::uint8_t> bytes{0x00, 0xff, 'h', 't', 0x7f};
  delegate().didRegisterForRemoteNotificationsWithDeviceToken(fake.application, bytes);
  EXPECT_THAT(fake.pushMessaging.client.deviceTokens, ElementsAre(bytes));
}

// Whatever the bytes: a binary token holds 0x27 about once in eight, an
// endpoint may hold an apostrophe in its path. What the page may be handed of
// them is settled where its token text is made (the token call below).
TEST_F(Push, ADeviceTokenWithAnApostropheReachesTheClientUnchanged) {
  const std::string endpoint = "https://push.example/o'brien";
  std::vector<std::uint8_t> binary(32);
  // The product is cut to a byte: 31 * 9 = 279 becomes 23. None of the 32 values is 0x27 by
  // itself, so the next line puts one in, over the 45 at index 5.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 9);
  binary[5] = 0x27;
  const std::vector<std::vector<std::uint8_t>> tokens = {
      std::vector<std::uint8_t>(endpoint.begin(), endpoint.end()), binary, {0x27}};
  for (const auto& token : tokens)
    delegate().didRegisterForRemoteNotificationsWithDeviceToken(fake.application, token);
  // Compares the whole list, so nothing is dropped, repeated or put in another order.
  EXPECT_EQ(fake.pushMessaging.client.deviceTokens, tokens);
  EXPECT_TRUE(fake.systemLog.lines.empty());
}

TEST_F(Push, AFailedRegistrationWritesTheOneLogLineAsLiteralText) {
  // The error text holds format directives on purpose. Passed on as a format string it would read
  // arguments that do not exist, so it has to come out exactly as it went in.
  delegate().didFailToRegisterForRemoteNotificationsWithError(
      fake.application, platform::Error{"no distributor: 100% %s %n"});
  ASSERT_EQ(fake.systemLog.lines.size(), 1u);
  EXPECT_EQ(fake.systemLog.lines[0], "[vorka] APNs 注册失败: no distributor: 100% %s %n");
  // The length is in bytes: 13 for "[vorka] APNs ", 12 for the four Chinese characters at three
  // each in UTF-8, and 2 for the colon and the space.
  EXPECT_EQ(std::string_view(fake.systemLog.lines[0]).substr(0, 27), "[vorka] APNs 注册失败: ");
  EXPECT_FALSE(process.pushToken);
}

TEST_F(Push, ForegroundNotificationsShowAsBannerWithSoundAndBadge) {
  fake.notificationCenter.post(platform::kWindowsDidComeIntoSightNotification);
  ASSERT_TRUE(process.foreground.isForeground());
  // Optional, so that an answer that never came differs from an answer of no options, which would
  // be 0.
  std::optional<unsigned> answer;
  // The notification is marked silent, its fifth field, and the answer still includes sound: the
  // options do not depend on that mark.
  delegate().willPresentNotification(
      fake.userNotificationCenter,
      platform::Notification{"id", "t", "b", 3, true, std::nullopt, std::nullopt, std::nullopt},
      platform::PresentationCompletion([&](unsigned options) { answer = options; }, 0));
  EXPECT_EQ(answer, platform::kPresentationBadge | platform::kPresentationSound |
                        platform::kPresentationBanner);
}

// ---- A push service that appears later -------------------------------------------

enum class PushEvent {
  Granted,   // the user's answer: yes (the queued registration runs)
  Refused,   // the user's answer: no
  Fails,     // the registration under way fails
  Succeeds,  // the registration under way brings a device token
  Appears,   // a push service appears on the desktop
  Ended,     // the push service ends the subscription
};

// A story told as events in order, with the totals expected at its end. The first registration
// after the user's yes is included in the count.
struct AppearanceCase {
  const char* name;
  std::vector<PushEvent> events;
  int registrations;
  std::size_t logLines;
};
// Lets the test framework print a case by its name in place of its raw bytes.
void PrintTo(const AppearanceCase& c, std::ostream* os) { *os << c.name; }

class PushServiceAppears : public Push, public ::testing::WithParamInterface<AppearanceCase> {};

TEST_P(PushServiceAppears, RegistersAgainAfterAFailureOrAnEndedSubscriptionOnly) {
  delegate().didFinishLaunchingWithOptions(fake.application);
  for (PushEvent event : GetParam().events) {
    switch (event) {
      case PushEvent::Granted:
        // The launch left this callback behind. Events that stand before it in a case therefore
        // happen while the user's answer is still open.
        fake.userNotificationCenter.pendingAuthorization(true, std::nullopt);
        break;
      case PushEvent::Refused:
        fake.userNotificationCenter.pendingAuthorization(false, std::nullopt);
        break;
      case PushEvent::Fails:
        // The test itself plays the outcome of a registration, because the fake application only
        // counts the attempts and never finishes one.
        delegate().didFailToRegisterForRemoteNotificationsWithError(
            fake.application, platform::Error{"no distributor"});
        break;
      case PushEvent::Succeeds:
        delegate().didRegisterForRemoteNotificationsWithDeviceToken(fake.application, {'e'});
        break;
      case PushEvent::Appears:
        delegate().pushServiceDidAppear(fake.application);
        break;
      case PushEvent::Ended:
        delegate().pushServiceDidEndSubscription(fake.application);
        break;
    }
    // Runs after each event, so a registration queued by one is under way before the next. That is
    // what makes "Granted, Appears" an appearance during an attempt.
    fake.mainQueue.runAll();
  }
  EXPECT_EQ(fake.application.registrations, GetParam().registrations);
  // The failure line comes once for every failed attempt, the retried one
  // included.
  EXPECT_EQ(fake.systemLog.lines.size(), GetParam().logLines);
}

using enum PushEvent;

// In EachFailureWaitsForTheNextOne the yes starts attempt 1, it fails, the service appears and
// attempt 2 starts, it fails too, and the next appearance starts attempt 3. The last appearance
// meets that attempt under way and adds none: 3 registrations, 2 log lines. An appearance during
// an attempt is remembered, so when the attempt fails the next one follows without a further
// event.
INSTANTIATE_TEST_SUITE_P(
    Cases, PushServiceAppears,
    ::testing::Values(
        AppearanceCase{"AfterAFailure", {Granted, Fails, Appears, Succeeds, Appears}, 2, 1},
        AppearanceCase{"EachFailureWaitsForTheNextOne",
                       {Granted, Fails, Appears, Fails, Appears, Appears},
                       3,
                       2},
        AppearanceCase{"WhileRegisteredNothing", {Granted, Succeeds, Appears}, 1, 0},
        // The attempt under way may have looked before the service was there.
        AppearanceCase{"DuringAnAttemptThatThenFails", {Granted, Appears, Fails}, 2, 1},
        AppearanceCase{"DuringAnAttemptThatSucceeds", {Granted, Appears, Succeeds}, 1, 0},
        AppearanceCase{"NeverWithoutPermission", {Refused, Appears}, 0, 0},
        AppearanceCase{"NeverBeforeTheAnswer", {Appears, Granted}, 1, 0},
        // An ended subscription is registered afresh once the user allowed
        // registering at all, whatever became of the last attempt.
        AppearanceCase{"EndedWhileRegistered", {Granted, Succeeds, Ended, Succeeds}, 2, 0},
        AppearanceCase{"EndedTwice", {Granted, Succeeds, Ended, Succeeds, Ended}, 3, 0},
        AppearanceCase{"EndedDuringAnAttempt", {Granted, Ended, Succeeds}, 2, 0},
        AppearanceCase{"EndedAfterAFailure", {Granted, Fails, Ended}, 2, 1},
        AppearanceCase{"EndedNeverWithoutPermission", {Refused, Ended}, 0, 0},
        AppearanceCase{"EndedBeforeTheAnswerLeavesItToTheLaunch", {Ended, Granted}, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The token bridge ------------------------------------------------------------

TEST_F(Push, ATokenBeforeTheViewIsStoredAndDeliveredAfterTheFirstLoad) {
  delegate().didFinishLaunchingWithOptions(fake.application);
  // There is no view yet, so the token can only be stored. The finished load further down is what
  // sends it.
  report("early");
  EXPECT_EQ(process.pushToken, "early");
  EXPECT_EQ(fake.mainQueue.pending(), 0u) << "nothing to send it to yet";

  auto host = connectScene();
  fake.mainQueue.runAll();
  // A view alone is not enough: connecting it does not send the stored token, its first finished
  // load does.
  EXPECT_TRUE(viewOf(*host).evaluatedScripts.empty());
  viewOf(*host).finish();
  fake.mainQueue.runAll();
  EXPECT_THAT(viewOf(*host).evaluatedScripts, ElementsAre(call("early")));
}

struct TokenCase {
  const char* name;
  // An entry of nullopt is a report that carries no token, which is not the same as one with an
  // empty token.
  std::vector<std::optional<std::string>> reports;
  std::optional<std::string> stored;
  std::vector<std::string> sent;  // token calls, in order
};

class TokenBridge : public Push, public ::testing::WithParamInterface<TokenCase> {};

// No load is finished in this test, so each script comes from a report and none from the sending
// that follows a load.
TEST_P(TokenBridge, AfterTheLoadEveryPresentTokenIsStoredAndSentAtOnce) {
  const auto& c = GetParam();
  delegate().didFinishLaunchingWithOptions(fake.application);
  auto host = connectScene();
  for (const auto& token : c.reports) report(token);
  // Runs after all the reports, so several calls wait together. Each keeps the token it was made
  // for: "t1" and then "t2" are sent, not "t2" twice.
  fake.mainQueue.runAll();
  EXPECT_EQ(process.pushToken, c.stored);
  std::vector<std::string> expected;
  for (const auto& t : c.sent) expected.push_back(call(t));
  // Exact in order and number. A token reported twice is sent twice, since nothing filters out
  // repeats.
  EXPECT_EQ(viewOf(*host).evaluatedScripts, expected);
}

// An absent token neither clears the stored one nor sends anything, while an empty one is stored
// and sent like any other. Apostrophes are kept in the stored token and left out of the one the
// page gets: "it's'" is sent as "its".
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenBridge,
    ::testing::Values(TokenCase{"One", {"t1"}, "t1", {"t1"}},
                      TokenCase{"SameTwice", {"t1", "t1"}, "t1", {"t1", "t1"}},
                      TokenCase{"LaterReplaces", {"t1", "t2"}, "t2", {"t1", "t2"}},
                      TokenCase{"AbsentChangesNothing", {std::nullopt}, std::nullopt, {}},
                      TokenCase{"AbsentKeepsTheStoredOne", {"t1", std::nullopt}, "t1", {"t1"}},
                      TokenCase{"EmptyIsPresent", {""}, "", {""}},
                      TokenCase{"Apostrophes", {"it's'"}, "it's'", {"its"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Three calls: one from the report itself and one from each of the two finished loads. A page
// loaded anew has lost what it was told before, so sending once would not do.
TEST_F(Push, EveryFinishedLoadSendsTheStoredTokenAgain) {
  delegate().didFinishLaunchingWithOptions(fake.application);
  auto host = connectScene();
  report("t");
  fake.mainQueue.runAll();
  viewOf(*host).finish();
  viewOf(*host).finish();
  fake.mainQueue.runAll();
  EXPECT_THAT(viewOf(*host).evaluatedScripts, ElementsAre(call("t"), call("t"), call("t")));
}

TEST_F(Push, TheCallIsAlwaysALaterTaskThatKeepsItsViewAlive) {
  delegate().didFinishLaunchingWithOptions(fake.application);
  auto host = connectScene();
  // A weak pointer, so that the test does not itself keep alive the view whose lifetime it
  // watches.
  std::weak_ptr<platform::WebEngineView> view = host->view();
  report("t");
  // The script has not run although the view is there: a report never calls into the page
  // directly.
  EXPECT_EQ(fake.mainQueue.pending(), 1u);
  EXPECT_TRUE(viewOf(*host).evaluatedScripts.empty());

  // The window lets the view go before the task has run.
  host.reset();
  EXPECT_FALSE(view.expired()) << "the queued call holds the view";
  fake.mainQueue.runAll();
  EXPECT_TRUE(view.expired()) << "and lets it go once it has run";
  // The view is gone by now and cannot be asked for its scripts, so the proof comes from the app's
  // shared call log.
  EXPECT_TRUE(fake.log.contains("view1.evaluateJavaScript " + call("t")));
}

TEST_F(Push, WithTheViewGoneATokenIsOnlyStored) {
  delegate().didFinishLaunchingWithOptions(fake.application);
  auto host = connectScene();
  // Releases the view before the report. In the test above it was released after the report, when
  // a queued call already held it.
  host.reset();
  report("t");
  EXPECT_EQ(process.pushToken, "t");
  // Not even a task is queued. The token is kept in the process, which outlives the view.
  EXPECT_EQ(fake.mainQueue.pending(), 0u);
}

}  // namespace
}  // namespace vorka
