// Where navigations go, what a failed load brings up, and what a finished one
// hands the page.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/process.h"
#include "app/vorka_app.h"
#include "platform/content_host.h"
#include "tests/fake/fake_app.h"
#include "web/bridge.h"

namespace vorka {
namespace {

using fake::FakeWebEngineView;
using fake::kStart;
using platform::LoadErrorKind;
using platform::NavigationActionPolicy;
using platform::NavigationType;

// Plays the web engine's part against a connected view: it asks for navigation decisions, reports
// loads that start, fail or finish, and ends the web process, then counts the loads and reloads
// the app answers with. The fallback, the in-app copy, stands in when the chat page cannot be
// reached, and the `Retry` tests begin in that state to check when the start page is tried again.
// Outcomes depend on earlier events, so a `finish()` between two steps often decides how the next
// failure is read. Time passes when a test moves the fake clock, and held work runs when it runs
// the fake main queue.
struct Navigation : ::testing::Test, fake::FakeApp {
  std::unique_ptr<platform::ContentHost> host;

  void SetUp() override {
    // Registered before the scene is connected, so that the view is made with the scheme for the
    // copy and the fallback loads the copy, not the inline error page.
    fake.bundle.resources["webapp"] = "/b/webapp";
    host = connectScene();
    // The launch has already loaded the start page once. Clearing the log makes `startLoads()`
    // begin at zero.
    fake.log.calls.clear();
  }
  // Usable while `host` is alive. A test that resets the host can still read the counts below, as
  // they come from the log.
  FakeWebEngineView& view() { return viewOf(*host); }
  int fallbacks() const {
    return static_cast<int>(fake.log.count("view1.loadRequest vorka-app://webapp/index.html"));
  }
  // Meant for loads of the bare start address. A load of the same page with a fragment, such as
  // `#/room/7`, is a different log line and is not counted.
  int startLoads() const {
    return static_cast<int>(fake.log.count(std::string("view1.loadRequest ") + kStart));
  }
};

// ---- The decision ----------------------------------------------------------------

struct DecisionCase {
  const char* name;
  std::optional<std::string> url;
  NavigationType type;
  // True when the address is expected to be handed to the system. The default of `policy` is
  // worked out from this, so it has to stay declared before it.
  bool opensInSystem;
  /// The engine reports a tap; every case but the untapped ones.
  bool userGesture = true;
  // A link opened in the system is cancelled in the view and other navigations are allowed, unless
  // a case says otherwise. `TappedHttps` gets Cancel from the default, while `DroppedFile` opens
  // nothing and has to name Cancel itself.
  NavigationActionPolicy policy =
      opensInSystem ? NavigationActionPolicy::Cancel : NavigationActionPolicy::Allow;
};

// The fixture already derives from `::testing::Test`, so the parameter comes in through the
// interface alone. `TestWithParam` would bring in a second `Test` base.
class Decision : public Navigation, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(Decision, IsMadeOnceBeforeReturningAndOpensWebLinksInTheSystem) {
  const auto& c = GetParam();
  auto decision = view().decide(platform::NavigationAction{c.url, c.type, c.userGesture, 1});

  // Exactly one answer, given while the delegate call is still running. None, two or a late one
  // would fail here.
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
        // A file dropped on the page, or any load of a file the page did not
        // ask for, would replace the chat.
        DecisionCase{"DroppedFile", "file:///home/u/Downloads/page.html", NavigationType::Other,
                     false, true, NavigationActionPolicy::Cancel},
        DecisionCase{"DroppedFileInCapitals", "FILE:///home/u/x.html", NavigationType::Other, false,
                     true, NavigationActionPolicy::Cancel},
        DecisionCase{"FileReload", "file:///home/u/x.html", NavigationType::Reload, false, true,
                     NavigationActionPolicy::Cancel},
        DecisionCase{"FileBackForward", "file:///home/u/x.html", NavigationType::BackForward, false,
                     true, NavigationActionPolicy::Cancel},
        DecisionCase{"SubmittedToAFile", "file:///home/u/x.html", NavigationType::FormSubmitted,
                     false},
        DecisionCase{"TheInAppCopy", "vorka-app://webapp/index.html", NavigationType::Other, false},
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
  // Calls the delegate directly, not through `decide`, because the test needs to look at the log
  // at the very moment the handler is answered.
  delegate->decidePolicyForNavigationAction(
      view(), platform::NavigationAction{kOutside, NavigationType::LinkActivated, true, 1},
      platform::NavigationDecisionHandler(
          [&](NavigationActionPolicy p) {
            // The log has grown by now if the open request was already made. This is recorded
            // ahead of the answer, so the two entries read in order.
            order.push_back(fake.log.calls.size() > before ? "after-open" : "before-open");
            order.push_back(p == NavigationActionPolicy::Cancel ? "cancel" : "allow");
          },
          NavigationActionPolicy::Allow));
  EXPECT_THAT(order, ::testing::ElementsAre("after-open", "cancel"));
}

// ---- Load failure ----------------------------------------------------------------

struct FailureCase {
  const char* name;
  // The address the view reports when the load fails. No start of a load is reported in these
  // cases, so the failure is judged by this alone.
  std::optional<std::string> currentUrl;
  LoadErrorKind kind;
  bool fallsBack;
  // Passed on with the failure: the engine itself says another load took this one's place, so
  // there is nothing to fall back from.
  bool superseded = false;
};

class Failure : public Navigation, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, BringsUpTheInAppCopyOnlyWhenTheChatPageCannotBeReached) {
  const auto& c = GetParam();
  view().currentUrl = c.currentUrl;
  view().failProvisional(c.kind, c.superseded);
  // A cancellation waits out its grace before it counts.
  fake.mainQueue.runDelayed();
  // Compared with exactly one, so a fallback loaded twice for a single failure would fail as well.
  EXPECT_EQ(fallbacks(), c.fallsBack ? 1 : 0);
}

// Two things have to hold for a fallback: the address begins with the start address without its
// final slash, and the kind means the page was not reached. The match is on plain text, so
// `/apple` on the chat host counts, while the same host over http does not. `CannotShow` and
// `Other` leave the view as it is even for the start page.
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
        FailureCase{"InAppCopy", "vorka-app://webapp/index.html", LoadErrorKind::CannotReach,
                    false},
        FailureCase{"ErrorPage", "about:blank", LoadErrorKind::CannotReach, false},
        FailureCase{"SupersededLoad", kStart, LoadErrorKind::Cancelled, false, true},
        // The engine giving up (a certificate it refused, a server that never
        // answers) with nothing in the load's place.
        FailureCase{"CancelledWithNothingAfterIt", kStart, LoadErrorKind::Cancelled, true},
        FailureCase{"CancelledElsewhere", "https://login.example.org/", LoadErrorKind::Cancelled,
                    false},
        FailureCase{"AddressTheEngineCannotShow", kStart, LoadErrorKind::CannotShow, false},
        // A port the engine keeps closed: never reachable.
        FailureCase{"StartPageTheEngineRefuses", kStart, LoadErrorKind::Refused, true},
        FailureCase{"RefusedElsewhere", "https://login.example.org:6000/", LoadErrorKind::Refused,
                    false},
        FailureCase{"OtherError", kStart, LoadErrorKind::Other, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A cancellation with nothing in its place ------------------------------------

// The engine may report a load cancelled by a navigation before that
// navigation shows up; only a cancellation that nothing follows within the
// grace is the engine giving up.
struct GraceCase {
  const char* name;
  /// What happens after the cancellation, before the grace is over.
  std::function<void(Navigation&)> then;
  bool fallsBack;
};

// Each case gets the fixture itself, so that it can act on the view, the clock and the
// notification center while the cancellation is held.
class CancellationGrace : public Navigation, public ::testing::WithParamInterface<GraceCase> {};

TEST_P(CancellationGrace, BringsUpTheCopyOnlyWhenNothingTookTheLoadsPlace) {
  // Reports the load as begun before it is cancelled, so the held cancellation belongs to a load
  // of the start page.
  view().startProvisional(kStart);
  view().failProvisional(LoadErrorKind::Cancelled);
  EXPECT_EQ(fallbacks(), 0) << "not before the grace is over";
  // The half second is read from the log. No real time passes: the held task waits until the test
  // runs it.
  EXPECT_TRUE(fake.log.contains("mainQueue.asyncAfter 0.500000"));
  // Runs between the cancellation and the end of the grace, which is the span in which a following
  // event has to withdraw the fallback.
  GetParam().then(*this);
  fake.mainQueue.runDelayed();
  EXPECT_EQ(fallbacks(), GetParam().fallsBack ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CancellationGrace,
    ::testing::Values(
        GraceCase{"Nothing", [](Navigation&) {}, true},
        GraceCase{"ALoadStarted",
                  [](Navigation& t) { t.view().startProvisional("https://chat.vorka.example/x"); },
                  false},
        GraceCase{"ANavigationWentAhead",
                  [](Navigation& t) {
                    // The address differs from the start page by its fragment, and no load is
                    // reported as started. The allowed decision by itself has to be enough to
                    // withdraw the held cancellation.
                    t.view().decide(platform::NavigationAction{std::string(kStart) + "#/room/2",
                                                               NavigationType::Other, false, 0});
                  },
                  false},
        GraceCase{"TheAppLoadedAPageOfItsOwn",
                  [](Navigation& t) {
                    // Well past the minute after which a return to the foreground reloads the page
                    // instead of resuming it.
                    t.fake.clock.time += 1000;
                    t.fake.notificationCenter.post(
                        platform::kApplicationDidBecomeActiveNotification);
                    // Makes sure the reload really took place. Without it the case could pass or
                    // fail for a reason other than the one it is named for.
                    ASSERT_TRUE(t.fake.log.contains("view1.reloadFromOrigin"));
                  },
                  false},
        // A superseded cancellation of the start page leaves it as it is,
        // and a failure of another page after it is judged by its own
        // address.
        GraceCase{"AnotherLoadFailed",
                  [](Navigation& t) {
                    // This address is not the chat's, so it brings up nothing itself. A count of
                    // zero therefore shows that it also ended the earlier cancellation.
                    t.view().failProvisionalAt("https://login.example.org/",
                                               LoadErrorKind::CannotReach);
                  },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Navigation, AHeldCancellationReachesNothingOnceItsViewIsGone) {
  view().startProvisional(kStart);
  view().failProvisional(LoadErrorKind::Cancelled);
  // Destroys the view while the grace task is still queued. The task must cope with that when it
  // runs on the next line, so it cannot rely on the view being there.
  host.reset();
  fake.mainQueue.runDelayed();
  EXPECT_EQ(fallbacks(), 0);
}

// ---- Judged by where the load began ------------------------------------------------

struct RedirectCase {
  const char* name;
  /// Where the load began, and where it failed.
  std::string began;
  // Can differ from `began` when a server redirected the load on the way. Both addresses have a
  // say in the outcome.
  std::string failed;
  LoadErrorKind kind;
  bool fallsBack;
};

class RedirectedLoad : public Navigation, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectedLoad, FailsAsTheStartPageWhenItBeganAsTheStartPage) {
  const auto& c = GetParam();
  view().startProvisional(c.began);
  view().failProvisionalAt(c.failed, c.kind);
  // Read straight after the failure, without running the queue: none of these cases is a
  // cancellation, so no grace applies.
  EXPECT_EQ(fallbacks(), c.fallsBack ? 1 : 0);
}

// One end at the chat is enough. A load that began at the start page counts wherever it failed,
// and one that began elsewhere counts when it failed at the chat address. The kind still has to
// fit: `CannotShow` brings up nothing even for a load that began at the start page.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectedLoad,
    ::testing::Values(RedirectCase{"ToAHostThatIsDown", kStart, "https://down.example.net/",
                                   LoadErrorKind::CannotReach, true},
                      RedirectCase{"ToAPortTheEngineRefuses", kStart, "http://127.0.0.1:6000/",
                                   LoadErrorKind::Refused, true},
                      RedirectCase{"ToAnAddressTheEngineCannotShow", kStart, "vorka-x:whatever",
                                   LoadErrorKind::CannotShow, false},
                      RedirectCase{"ElsewhereToTheChat", "https://login.example.org/", kStart,
                                   LoadErrorKind::CannotReach, true},
                      RedirectCase{"ElsewhereToElsewhere", "https://login.example.org/",
                                   "https://down.example.net/", LoadErrorKind::CannotReach, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Navigation, AStartPageRedirectedToARefusedPortIsTriedAgainLater) {
  view().startProvisional(kStart);
  // The refused address is the redirect's target, not the start page's own. That is why a later
  // try makes sense here, unlike when the start address itself is refused.
  view().failProvisionalAt("http://127.0.0.1:6000/", LoadErrorKind::Refused);
  ASSERT_EQ(fallbacks(), 1);
  // The copy has finished loading, so it now stands in for the chat and can be replaced by a try.
  view().finish();
  fake.notificationCenter.post(platform::kNetworkDidBecomeAvailableNotification);
  EXPECT_EQ(startLoads(), 1) << "its server may redirect elsewhere by now";
}

TEST_F(Navigation, AFinishedStartPageIsNotTheBeginningOfALaterLoad) {
  view().startProvisional(kStart);
  // Has to clear the remembered beginning. If the start page were still remembered, the failure
  // below would count as its own and bring up the copy.
  view().finish();
  // A later load the engine names no beginning for: judged by its address.
  view().failProvisionalAt("https://down.example.net/", LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 0);
}

TEST_F(Navigation, TheFallbacksOwnFailureNeverStartsItAgain) {
  view().currentUrl = kStart;
  view().failProvisional(LoadErrorKind::CannotReach);
  // The engine may still report the chat address while the fallback fails.
  view().currentUrl = kStart;
  // No finished load came between, so this failure is taken as the fallback's own and ignored.
  // That exception is then used up: three failures in a row give one, one and then two fallbacks.
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 1);

  // A later load of the chat page that fails brings it up again.
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 2);
}

TEST_F(Navigation, AFinishedFallbackLetsALaterFailureFallBackAgain) {
  view().currentUrl = kStart;
  view().failProvisional(LoadErrorKind::CannotReach);
  // The copy has loaded, so the next failure can no longer be its own. Without this line the
  // second failure would be ignored, as in the test above.
  view().finish();
  view().currentUrl = kStart;
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 2);
}

TEST_F(Navigation, TheFailurePrefixComesFromTheStartAddressInEffect) {
  // Changed after the view was made and loaded. The prefix therefore has to be worked out when a
  // failure arrives, not kept from the launch.
  fake.environment.variables["VORKA_URL"] = "http://127.0.0.1:8080/app/";
  view().currentUrl = kStart;
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 0) << "the built-in address is not the one in effect";
  view().currentUrl = "http://127.0.0.1:8080/app/";
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 1);

  // An override the view cannot load is no start address: the built-in one
  // is in effect again.
  fake.environment.variables["VORKA_URL"] = "vorka-x:whatever";
  // Ends the fallback's load, so that the next failure is judged by its address and not passed
  // over as the fallback's own.
  view().finish();
  view().currentUrl = kStart;
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 2);
}

TEST_F(Navigation, AFileStartAddressMayLoadItselfButNoOtherFile) {
  // A file load that the page did not ask for is otherwise refused. The start address is exempt by
  // its full address, so a neighbour in the same folder is still cancelled.
  fake.environment.variables["VORKA_URL"] = "file:///srv/chat/index.html";
  EXPECT_EQ(view().decide({"file:///srv/chat/index.html", NavigationType::Other}).policy,
            NavigationActionPolicy::Allow);
  EXPECT_EQ(view().decide({"file:///srv/chat/other.html", NavigationType::Other}).policy,
            NavigationActionPolicy::Cancel);
}

// ---- Finished loads ----------------------------------------------------------------

TEST_F(Navigation, EveryFinishedLoadHandsTheStoredTokenToThePage) {
  // A finished load with nothing stored must queue no call, which running the whole queue then
  // shows.
  view().finish();
  fake.mainQueue.runAll();
  EXPECT_TRUE(view().evaluatedScripts.empty()) << "no token stored yet";

  process.pushToken = "tok";
  // Two finished loads queue two calls. They are not merged, so the same script is expected twice.
  view().finish();
  view().finish();
  EXPECT_TRUE(view().evaluatedScripts.empty()) << "the call runs in a later task";
  fake.mainQueue.runAll();
  // The expected script is built for two origins, the chat's and the in-app copy's, since either
  // page may be the one that finished.
  const auto call =
      web::ownDocumentTokenCall({"https://chat.vorka.example", "vorka-app://webapp"}, "tok");
  EXPECT_THAT(view().evaluatedScripts, ::testing::ElementsAre(call, call));
}

// ---- A web process that goes away -------------------------------------------------

TEST_F(Navigation, ACrashedPageIsReloadedAndARepeatedCrashGivesWayToTheInAppCopy) {
  view().currentUrl = kStart;
  view().terminateWebProcess();
  // The deaths so far are at 0 s and 10 s, and both are answered with a reload.
  fake.clock.time += 10;
  view().terminateWebProcess();
  EXPECT_EQ(fake.log.count("view1.reload"), 2u);
  EXPECT_EQ(fallbacks(), 0);

  // The third death, at 20 s, is one too many within the window and trips the guard, so the copy
  // is loaded in place of another reload.
  fake.clock.time += 10;
  view().terminateWebProcess();
  EXPECT_EQ(fake.log.count("view1.reload"), 2u);
  EXPECT_EQ(fallbacks(), 1);

  // Tripped, the guard holds while deaths keep coming within the window: the
  // in-app copy is shown again, the chat is not reloaded.
  view().finish();
  view().currentUrl = "vorka-app://webapp/index.html";
  for (int i = 0; i < 2; ++i) {
    // These deaths come at 75 s and 130 s, each 55 s after the one before. Few deaths share a
    // window now, but a tripped guard goes by the gap since the last death, and 55 s is still
    // inside it.
    fake.clock.time += 55;
    view().terminateWebProcess();
  }
  EXPECT_EQ(fake.log.count("view1.reload"), 2u);
  EXPECT_EQ(fallbacks(), 3);

  // A death long after the last is reloaded as usual.
  fake.clock.time += 61;
  // At 191 s the last death is 61 s back, past the window. The guard lets go, and the page is
  // reloaded again.
  view().terminateWebProcess();
  EXPECT_EQ(fake.log.count("view1.reload"), 3u);
  EXPECT_EQ(fallbacks(), 3);
}

TEST_F(Navigation, CrashesFarApartAreEachReloaded) {
  view().currentUrl = kStart;
  // Deaths at 0, 45, 90, 135 and 180 s. Two neighbours are close together, but the third is 90 s
  // after the first, so three do not fall within one window and the guard does not trip.
  for (int i = 0; i < 5; ++i) {
    view().terminateWebProcess();
    fake.clock.time += 45;
  }
  EXPECT_EQ(fake.log.count("view1.reload"), 5u);
  EXPECT_EQ(fallbacks(), 0);
}

TEST_F(Navigation, ACrashBeforeAnyAddressStartsTheStartPageAgain) {
  // With no current address there is nothing to reload, so the start page is loaded afresh.
  view().currentUrl.reset();
  view().terminateWebProcess();
  EXPECT_TRUE(fake.log.contains(std::string("view1.loadRequest ") + kStart));
}

// ---- Trying the start page again ------------------------------------------------------

struct Retry : Navigation {
  void SetUp() override {
    // Runs first, because it creates the view and registers the folder that the failure below
    // needs.
    Navigation::SetUp();
    // The start page could not be reached: the copy stands in.
    view().failProvisional(LoadErrorKind::CannotReach);
    // The copy has loaded. Without this, the first failed try in a test could be taken for the
    // copy's own failure.
    view().finish();
    // Removes the fallback made above, so that `fallbacks()` counts just the copies loaded during
    // the test itself.
    fake.log.calls.clear();
  }
  // A change in the network starts a try at once, even while a wait is running.
  void networkBack() {
    fake.notificationCenter.post(platform::kNetworkDidBecomeAvailableNotification);
  }
  // A return to the foreground also starts a try, but it has to respect the wait left by failed
  // ones.
  void foreground() {
    fake.notificationCenter.post(platform::kApplicationDidBecomeActiveNotification);
  }
  /// The engine's answer to a try: it fails, and the copy's document stays
  /// (the view still names the address that failed).
  void tryFails() { view().failProvisional(LoadErrorKind::CannotReach); }
};

TEST_F(Retry, TheNetworkComingBackTriesTheStartPageAndASuccessEndsTheStandIn) {
  process.pushToken = "tok";
  networkBack();
  EXPECT_EQ(startLoads(), 1);
  // The first try has neither finished nor failed yet, so these two events must not start another
  // on top of it.
  networkBack();
  foreground();
  EXPECT_EQ(startLoads(), 1) << "at most one try at a time";
  EXPECT_FALSE(fake.log.contains("view1.reloadFromOrigin"));

  view().finish();  // the chat page
  fake.mainQueue.runAll();
  // The copy finished in the set-up, before a token was stored, so the one call comes from the
  // chat page's finished load.
  EXPECT_EQ(view().evaluatedScripts.size(), 1u) << "the chat page gets its token";
  networkBack();
  foreground();
  EXPECT_EQ(startLoads(), 1) << "the chat shows: nothing to try";
  EXPECT_EQ(fallbacks(), 0);
}

TEST_F(Retry, AFailedTryLeavesTheCopyAsItIsAndReturnsBackOffUpToAFewMinutes) {
  // No try has failed yet, so there is no wait and the first return tries at once.
  foreground();
  ASSERT_EQ(startLoads(), 1) << "a return to the foreground tries too";
  tryFails();
  EXPECT_EQ(fallbacks(), 0) << "the copy is not loaded again";

  // Each failed try doubles the wait a return must leave: 10 s, 20 s, …,
  // never more than five minutes.
  int tries = 1;
  // The wait doubles from 10 s to 160 s. The next doubling would be 320 s, which is held at 300 s,
  // and the second 300 shows that it stays there.
  for (double wait : {10.0, 20.0, 40.0, 80.0, 160.0, 300.0, 300.0}) {
    fake.clock.time += wait - 1;
    // One second too early, so nothing is loaded. This return must not start the wait over either,
    // or the one a second later would also be refused.
    foreground();
    EXPECT_EQ(startLoads(), tries) << "within " << wait << " s";
    fake.clock.time += 1;
    foreground();
    EXPECT_EQ(startLoads(), ++tries) << "after " << wait << " s";
    tryFails();
  }
  EXPECT_EQ(fallbacks(), 0);
  // Returns come here long after the minute that reloads a chat page. While the copy stands in,
  // they try the start page and do not reload what is shown.
  EXPECT_FALSE(fake.log.contains("view1.reloadFromOrigin")) << "the copy is never reloaded";

  // The network coming back is a change: tried at once, whatever the wait.
  networkBack();
  // The last failed try has just begun a wait of 300 s, and the clock has not moved since.
  EXPECT_EQ(startLoads(), tries + 1);
}

TEST_F(Retry, AnOpenedNotificationWhoseChatPageFailsLeavesTheCopyAsItIs) {
  // The distributor can be reached while the chat service cannot.
  platform::Notification opened;
  opened.navigate = std::string(kStart) + "#/room/7";
  // The adaptor hands out the platform's delegate type. The cast reaches the app's own class,
  // which has the notification method.
  static_cast<app::AppDelegate&>(vorka.appDelegate.delegate())
      .didReceiveNotificationResponse(fake.userNotificationCenter, opened);
  ASSERT_TRUE(fake.log.contains(std::string("view1.loadRequest ") + *opened.navigate));
  // This load was started by a notification, not by a retry, yet its failure is treated in the
  // same way because the copy is what the user sees.
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 0) << "the copy, and what the user did in it, is not loaded again";

  // It still stands in: the network coming back tries the chat.
  networkBack();
  // The notification's load carried a fragment, so the one counted here is the try that the
  // network's return started.
  EXPECT_EQ(startLoads(), 1);
  view().finish();

  // Once the chat shows, an opened notification's address is a plain load.
  opened.navigate = std::string(kStart) + "#/room/8";
  static_cast<app::AppDelegate&>(vorka.appDelegate.delegate())
      .didReceiveNotificationResponse(fake.userNotificationCenter, opened);
  // Now the chat was showing, so the failed address, which begins as the start page does, brings
  // up the copy for the first time in this test.
  view().failProvisional(LoadErrorKind::CannotReach);
  EXPECT_EQ(fallbacks(), 1) << "the chat out of reach brings up the copy, as any load's failure";
}

TEST_F(Navigation, AStartPageTheEngineRefusesIsNeverTriedAgain) {
  view().currentUrl = kStart;
  // Here the start address itself is refused, with no redirect involved, and this is what rules
  // out later tries.
  view().failProvisional(LoadErrorKind::Refused);
  ASSERT_EQ(fallbacks(), 1);
  view().finish();
  const int loads = startLoads();
  fake.notificationCenter.post(platform::kNetworkDidBecomeAvailableNotification);
  // Longer than the longest wait of 300 s, so a back-off cannot be the reason that no load
  // follows.
  fake.clock.time += 1000;
  fake.notificationCenter.post(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_EQ(startLoads(), loads) << "it would only fail again";
}

// The engine may put an empty document in the copy's place before it says
// that a try failed.
struct TryFailureCase {
  const char* name;
  LoadErrorKind kind;
  // Whether a later return of the network starts another try. The copy has to come back in both
  // cases.
  bool triedAgain;
};

class FailedTryInPlaceOfTheCopy : public Retry,
                                  public ::testing::WithParamInterface<TryFailureCase> {};

TEST_P(FailedTryInPlaceOfTheCopy, BringsTheCopyBack) {
  networkBack();
  ASSERT_EQ(startLoads(), 1);
  // From here the copy's document is gone from the view. A failure without this step leaves the
  // copy where it is, and one after it has to load the copy again.
  view().commit();
  view().failProvisional(GetParam().kind);
  EXPECT_EQ(fallbacks(), 1);
  view().finish();

  // Puts the clock beyond the longest wait, so that what follows depends on the kind of failure
  // alone.
  fake.clock.time += 1000;
  networkBack();
  // The count includes the first try: two means it was tried again, and one means it was given up.
  EXPECT_EQ(startLoads(), GetParam().triedAgain ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailedTryInPlaceOfTheCopy,
    ::testing::Values(TryFailureCase{"CannotReach", LoadErrorKind::CannotReach, true},
                      TryFailureCase{"Refused", LoadErrorKind::Refused, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Retry, WithoutAStartAddressThereIsNothingToTry) {
  // A script address is no usable start page, so the choice moves on to the built-in address,
  // which the next line spoils as well.
  fake.environment.variables["VORKA_URL"] = "javascript:void(0)";
  // Changed on the running process after the launch. It takes effect because the start address is
  // looked up again for a try.
  process.web.startURL = "not a url";
  networkBack();
  foreground();
  EXPECT_EQ(fake.log.count("view1.loadRequest"), 0u);
  EXPECT_EQ(startLoads(), 0);
}

TEST_F(Navigation, ACrashGuardThatTrippedIsRetriedToo) {
  view().finish();
  fake.notificationCenter.post(platform::kNetworkDidBecomeAvailableNotification);
  EXPECT_EQ(startLoads(), 0) << "the chat shows: nothing to try";
  // Three deaths with the clock standing still fall within one window. Two are reloaded, and the
  // third trips the guard and loads the copy.
  for (int i = 0; i < 3; ++i) view().terminateWebProcess();
  ASSERT_EQ(fallbacks(), 1);
  // The copy is in place now. It came from the crash guard and not from a failed load, but it is
  // replaced by a try in the same way.
  view().finish();
  fake.notificationCenter.post(platform::kNetworkDidBecomeAvailableNotification);
  EXPECT_EQ(startLoads(), 1);
}

}  // namespace
}  // namespace vorka
