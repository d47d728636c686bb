// Push registration and the token bridge: the launch sequence, the
// registration result and the way a token reaches the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/process.h"
#include "app/vorka_app.h"
#include "platform/content_host.h"
#include "tests/fake/fake_app.h"

namespace vorka {
namespace {

using fake::kStart;
using ::testing::ElementsAre;

std::string call(const std::string& token) {
  return "window.vorkaSetPushToken && window.vorkaSetPushToken('" + token + "')";
}

struct Push : ::testing::Test, fake::FakeApp {
  app::AppDelegate& delegate() {
    return static_cast<app::AppDelegate&>(vorka.appDelegate.delegate());
  }
  void report(const std::optional<std::string>& token) { fake.pushMessaging.client.report(token); }
};

TEST_F(Push, LaunchStartsTheClientInstallsTheDelegatesAsksAndReturnsAtOnce) {
  EXPECT_TRUE(delegate().didFinishLaunchingWithOptions(fake.application));
  EXPECT_THAT(fake.log.calls,
              ElementsAre("pushMessaging.configure", "pushMessaging.messaging",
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
  EXPECT_EQ(fake.application.registrations, 0) << "only queued, not run in the answer";
  EXPECT_EQ(fake.mainQueue.pending(), 1u);
  fake.mainQueue.runAll();
  EXPECT_EQ(fake.application.registrations, 1);
}

TEST_F(Push, RefusedPermissionNeverRegistersAndLogsNothing) {
  delegate().didFinishLaunchingWithOptions(fake.application);
  fake.userNotificationCenter.pendingAuthorization(false, platform::Error{"denied"});
  fake.mainQueue.runAll();
  EXPECT_EQ(fake.application.registrations, 0);
  EXPECT_TRUE(fake.systemLog.lines.empty());
}

TEST_F(Push, TheDeviceTokenReachesTheClientUnchanged) {
  const std::vector<std::uint8_t> bytes{0x00, 0xff, 'h', 't', 0x7f};
  delegate().didRegisterForRemoteNotificationsWithDeviceToken(fake.application, bytes);
  EXPECT_THAT(fake.pushMessaging.client.deviceTokens, ElementsAre(bytes));
}

// The token call drops apostrophes: an endpoint holding one would reach the
// page altered, so it is refused before the client takes it up.
TEST_F(Push, AnEndpointWithAnApostropheIsRefusedWithALogLine) {
  const std::string endpoint = "https://push.example/o'brien";
  delegate().didRegisterForRemoteNotificationsWithDeviceToken(
      fake.application, std::vector<std::uint8_t>(endpoint.begin(), endpoint.end()));
  EXPECT_TRUE(fake.pushMessaging.client.deviceTokens.empty());
  EXPECT_THAT(fake.systemLog.lines, ElementsAre(app::kEndpointWithApostropheLogLine));
}

TEST_F(Push, AFailedRegistrationWritesTheOneLogLineAsLiteralText) {
  delegate().didFailToRegisterForRemoteNotificationsWithError(
      fake.application, platform::Error{"no distributor: 100% %s %n"});
  ASSERT_EQ(fake.systemLog.lines.size(), 1u);
  EXPECT_EQ(fake.systemLog.lines[0], "[vorka] APNs 注册失败: no distributor: 100% %s %n");
  EXPECT_EQ(std::string_view(fake.systemLog.lines[0]).substr(0, 27), "[vorka] APNs 注册失败: ");
  EXPECT_FALSE(process.pushToken);
}

TEST_F(Push, ForegroundNotificationsShowAsBannerWithSoundAndBadge) {
  std::optional<unsigned> answer;
  delegate().willPresentNotification(
      fake.userNotificationCenter, platform::Notification{"id", "t", "b", 3, true},
      platform::PresentationCompletion([&](unsigned options) { answer = options; }, 0));
  EXPECT_EQ(answer, 19u);
}

// ---- The token bridge ------------------------------------------------------------

TEST_F(Push, ATokenBeforeTheViewIsStoredAndDeliveredAfterTheFirstLoad) {
  delegate().didFinishLaunchingWithOptions(fake.application);
  report("early");
  EXPECT_EQ(process.pushToken, "early");
  EXPECT_EQ(fake.mainQueue.pending(), 0u) << "nothing to send it to yet";

  auto host = connectScene();
  fake.mainQueue.runAll();
  EXPECT_TRUE(viewOf(*host).evaluatedScripts.empty());
  viewOf(*host).finish();
  fake.mainQueue.runAll();
  EXPECT_THAT(viewOf(*host).evaluatedScripts, ElementsAre(call("early")));
}

struct TokenCase {
  const char* name;
  std::vector<std::optional<std::string>> reports;
  std::optional<std::string> stored;
  std::vector<std::string> sent;  // token calls, in order
};

class TokenBridge : public Push, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenBridge, AfterTheLoadEveryPresentTokenIsStoredAndSentAtOnce) {
  const auto& c = GetParam();
  delegate().didFinishLaunchingWithOptions(fake.application);
  auto host = connectScene();
  for (const auto& token : c.reports) report(token);
  fake.mainQueue.runAll();
  EXPECT_EQ(process.pushToken, c.stored);
  std::vector<std::string> expected;
  for (const auto& t : c.sent) expected.push_back(call(t));
  EXPECT_EQ(viewOf(*host).evaluatedScripts, expected);
}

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
  std::weak_ptr<platform::WebEngineView> view = host->view();
  report("t");
  EXPECT_EQ(fake.mainQueue.pending(), 1u);
  EXPECT_TRUE(viewOf(*host).evaluatedScripts.empty());

  // The window lets the view go before the task has run.
  host.reset();
  EXPECT_FALSE(view.expired()) << "the queued call holds the view";
  fake.mainQueue.runAll();
  EXPECT_TRUE(view.expired()) << "and lets it go once it has run";
  EXPECT_TRUE(fake.log.contains("view1.evaluateJavaScript " + call("t")));
}

struct PageCase {
  const char* name;
  std::optional<std::string> override;  // VORKA_URL
  std::string shown;                    // what the view shows when the call runs
  bool handedTheToken;
};

class TokenForOwnPages : public Push, public ::testing::WithParamInterface<PageCase> {};

TEST_P(TokenForOwnPages, OnlyTheAppsOwnPagesAreHandedTheToken) {
  const auto& c = GetParam();
  if (c.override) fake.environment.variables["VORKA_URL"] = *c.override;
  delegate().didFinishLaunchingWithOptions(fake.application);
  auto host = connectScene();
  report("secret-subscription");
  // By the time the queued call runs, the view may show another document.
  viewOf(*host).currentUrl = c.shown;
  fake.mainQueue.runAll();
  EXPECT_EQ(!viewOf(*host).evaluatedScripts.empty(), c.handedTheToken);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenForOwnPages,
    ::testing::Values(
        PageCase{"ChatPage", std::nullopt, "https://chat.vorka.example/app/room", true},
        PageCase{"ChatHostInCapitals", std::nullopt, "https://CHAT.vorka.example/app/", true},
        PageCase{"InAppCopy", std::nullopt, "file:///usr/share/vorka/webapp/index.html", true},
        PageCase{"ErrorPage", std::nullopt, "about:blank", true},
        PageCase{"OverrideHost", "http://127.0.0.1:8080/app/", "http://127.0.0.1:8080/x", true},
        PageCase{"BuiltInHostUnderAnOverride", "http://127.0.0.1:8080/app/",
                 "https://chat.vorka.example/app/", false},
        PageCase{"AnotherSite", std::nullopt, "https://login.example.org/callback", false},
        PageCase{"PlainHttpOnTheChatHost", std::nullopt, "http://chat.vorka.example/app/", false},
        PageCase{"OtherPort", std::nullopt, "https://chat.vorka.example:8443/app/", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Push, WithTheViewGoneATokenIsOnlyStored) {
  delegate().didFinishLaunchingWithOptions(fake.application);
  auto host = connectScene();
  host.reset();
  report("t");
  EXPECT_EQ(process.pushToken, "t");
  EXPECT_EQ(fake.mainQueue.pending(), 0u);
}

}  // namespace
}  // namespace vorka
