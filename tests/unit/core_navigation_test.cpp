// Where navigations go, what a failed load brings up, and what a finished one
// hands the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/process.h"
#include "app/vorka_app.h"
#include "platform/content_host.h"
#include "tests/fake/fake_app.h"

namespace vorka {
namespace {

using fake::FakeWebEngineView;
using fake::kStart;
using platform::LoadErrorKind;
using platform::NavigationActionPolicy;
using platform::NavigationType;

struct Navigation : ::testing::Test, fake::FakeApp {
  std::unique_ptr<platform::ContentHost> host;

  void SetUp() override {
    fake.bundle.resources["webapp"] = "/b/webapp";
    host = connectScene();
    fake.log.calls.clear();
  }
  FakeWebEngineView& view() { return viewOf(*host); }
  int fallbacks() const {
    return static_cast<int>(fake.log.count("view1.loadFileURL /b/webapp/index.html /b/webapp"));
  }
};

// ---- The decision ----------------------------------------------------------------

struct DecisionCase {
  const char* name;
  std::optional<std::string> url;
  NavigationType type;
  bool opensInSystem;
  /// The engine reports a tap; every case but the untapped ones.
  bool userGesture = true;
  NavigationActionPolicy policy =
      opensInSystem ? NavigationActionPolicy::Cancel : NavigationActionPolicy::Allow;
};

class Decision : public Navigation, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(Decision, IsMadeOnceBeforeReturningAndOpensWebLinksInTheSystem) {
  const auto& c = GetParam();
  auto decision = view().decide(platform::NavigationAction{c.url, c.type, c.userGesture});

  EXPECT_EQ(decision.answersBeforeReturn, 1);
  EXPECT_EQ(decision.policy, c.policy);
  if (c.opensInSystem) {
    EXPECT_THAT(fake.application.openedUrls, ::testing::ElementsAre(*c.url));
  } else {
    EXPECT_TRUE(fake.application.openedUrls.empty());
  }
}

constexpr const char* kOutside = "https://news.example.org/story?id=1";

INSTANTIATE_TEST_SUITE_P(
    Cases, Decision,
    ::testing::Values(
        DecisionCase{"NoUrl", std::nullopt, NavigationType::LinkActivated, false},
        DecisionCase{"TappedHttps", kOutside, NavigationType::LinkActivated, true},
        DecisionCase{"TappedHttp", "http://news.example.org/", NavigationType::LinkActivated, true},
        DecisionCase{"TappedLinkToTheChatHostItself", "https://chat.vorka.example/app/other",
                     NavigationType::LinkActivated, true},
        DecisionCase{"CapitalSchemeStays", "HTTPS://news.example.org/",
                     NavigationType::LinkActivated, false},
        DecisionCase{"MixedCaseSchemeStays", "Http://news.example.org/",
                     NavigationType::LinkActivated, false},
        DecisionCase{"Mailto", "mailto:someone@example.org", NavigationType::LinkActivated, false},
        DecisionCase{"Tel", "tel:+4930123456", NavigationType::LinkActivated, false},
        DecisionCase{"CustomScheme", "otherapp://open/thing", NavigationType::LinkActivated, false},
        DecisionCase{"File", "file:///etc/hosts", NavigationType::LinkActivated, false},
        DecisionCase{"NoScheme", "/relative/path", NavigationType::LinkActivated, false},
        DecisionCase{"HttpsLookalikeScheme", "httpsx://a/", NavigationType::LinkActivated, false},
        DecisionCase{"FormSubmitted", kOutside, NavigationType::FormSubmitted, false},
        DecisionCase{"BackForward", kOutside, NavigationType::BackForward, false},
        DecisionCase{"Reload", kOutside, NavigationType::Reload, false},
        DecisionCase{"FormResubmitted", kOutside, NavigationType::FormResubmitted, false},
        DecisionCase{"ScriptDriven", kOutside, NavigationType::Other, false},
        // A script's click on a web link starts no browser, and the page stays.
        DecisionCase{"UntappedWebLinkIsRefused", kOutside, NavigationType::LinkActivated, false,
                     false, NavigationActionPolicy::Cancel},
        DecisionCase{"UntappedOtherSchemeStays", "mailto:someone@example.org",
                     NavigationType::LinkActivated, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Navigation, TheOpenRequestComesBeforeTheCancel) {
  std::vector<std::string> order;
  auto delegate = view().navigationDelegate.lock();
  ASSERT_TRUE(delegate);
  const auto before = fake.log.calls.size();
  delegate->decidePolicyForNavigationAction(
      view(), platform::NavigationAction{kOutside, NavigationType::LinkActivated, true},
      platform::NavigationDecisionHandler(
          [&](NavigationActionPolicy p) {
            order.push_back(fake.log.calls.size() > before ? "after-open" : "before-open");
            order.push_back(p == NavigationActionPolicy::Cancel ? "cancel" : "allow");
          },
          NavigationActionPolicy::Allow));
  EXPECT_THAT(order, ::testing::ElementsAre("after-open", "cancel"));
}

// ---- Load failure ----------------------------------------------------------------

struct FailureCase {
  const char* name;
  std::optional<std::string> currentUrl;
  LoadErrorKind kind;
  bool fallsBack;
};

class Failure : public Navigation, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, BringsUpTheInAppCopyOnlyWhenTheChatPageCannotBeReached) {
  const auto& c = GetParam();
  view().currentUrl = c.currentUrl;
  view().failProvisional(c.kind);
  EXPECT_EQ(fallbacks(), c.fallsBack ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    ::testing::Values(
        FailureCase{"NoCurrentUrl", std::nullopt, LoadErrorKind::CannotReach, false},
        FailureCase{"StartPage", kStart, LoadErrorKind::CannotReach, true},
        FailureCase{"DeeperChatPage", "https://chat.vorka.example/app/room/7",
                    LoadErrorKind::CannotReach, true},
        FailureCase{"PrefixWithoutSlashMatchesToo", "https://chat.vorka.example/apple",
                    LoadErrorKind::CannotReach, true},
        FailureCase{"OverrideHost", "http://127.0.0.1:8080/app/", LoadErrorKind::CannotReach,
                    false},
        FailureCase{"PlainHttpOnTheChatHost", "http://chat.vorka.example/app/",
                    LoadErrorKind::CannotReach, false},
        FailureCase{"InAppCopy", "file:///b/webapp/index.html", LoadErrorKind::CannotReach, false},
        FailureCase{"ErrorPage", "about:blank", LoadErrorKind::CannotReach, false},
        FailureCase{"SupersededLoad", kStart, LoadErrorKind::Cancelled, false},
        FailureCase{"AddressTheEngineCannotShow", kStart, LoadErrorKind::CannotShow, false},
        FailureCase{"OtherError", kStart, LoadErrorKind::Other, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Navigation, TheFallbacksOwnFailureNeverStartsItAgain) {
  view().currentUrl = kStart;
  view().failProvisional(LoadErrorKind::CannotReach);
  // The engine may still report the chat address while the fallback fails.
  view().currentUrl = kStart;
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 1);

  // A later load of the chat page that fails brings it up again.
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 2);
}

TEST_F(Navigation, AFinishedFallbackLetsALaterFailureFallBackAgain) {
  view().currentUrl = kStart;
  view().failProvisional(LoadErrorKind::CannotReach);
  view().finish();
  view().currentUrl = kStart;
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 2);
}

TEST_F(Navigation, TheFailurePrefixComesFromTheBuiltInAddressEvenWithAnOverride) {
  fake.environment.variables["VORKA_URL"] = "https://other.example/app/";
  view().currentUrl = "https://other.example/app/";
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 0);
  view().currentUrl = kStart;
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 1);
}

// ---- Finished loads ----------------------------------------------------------------

TEST_F(Navigation, EveryFinishedLoadHandsTheStoredTokenToThePage) {
  view().finish();
  fake.mainQueue.runAll();
  EXPECT_TRUE(view().evaluatedScripts.empty()) << "no token stored yet";

  process.pushToken = "tok";
  view().finish();
  view().finish();
  EXPECT_TRUE(view().evaluatedScripts.empty()) << "the call runs in a later task";
  fake.mainQueue.runAll();
  EXPECT_THAT(
      view().evaluatedScripts,
      ::testing::ElementsAre("window.vorkaSetPushToken && window.vorkaSetPushToken('tok')",
                             "window.vorkaSetPushToken && window.vorkaSetPushToken('tok')"));
}

// ---- A web process that goes away -------------------------------------------------

TEST_F(Navigation, ACrashedPageIsReloadedAndARepeatedCrashGivesWayToTheInAppCopy) {
  view().currentUrl = kStart;
  view().terminateWebProcess();
  fake.clock.time += 10;
  view().terminateWebProcess();
  EXPECT_EQ(fake.log.count("view1.reload"), 2u);
  EXPECT_EQ(fallbacks(), 0);

  fake.clock.time += 10;
  view().terminateWebProcess();
  EXPECT_EQ(fake.log.count("view1.reload"), 2u);
  EXPECT_EQ(fallbacks(), 1);
}

TEST_F(Navigation, CrashesFarApartAreEachReloaded) {
  view().currentUrl = kStart;
  for (int i = 0; i < 5; ++i) {
    view().terminateWebProcess();
    fake.clock.time += 45;
  }
  EXPECT_EQ(fake.log.count("view1.reload"), 5u);
  EXPECT_EQ(fallbacks(), 0);
}

TEST_F(Navigation, ACrashBeforeAnyAddressStartsTheStartPageAgain) {
  view().currentUrl.reset();
  view().terminateWebProcess();
  EXPECT_TRUE(fake.log.contains(std::string("view1.loadRequest ") + kStart));
}

}  // namespace
}  // namespace vorka
