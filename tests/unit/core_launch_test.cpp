// The launch into the chat page: how the web view is made, configured and
// first loaded, and the process-wide references to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/process.h"
#include "app/vorka_app.h"
#include "platform/content_host.h"
#include "tests/fake/fake_app.h"
#include "web/bridge.h"
#include "web/web_view.h"

namespace vorka {
namespace {

using fake::FakeApp;
using fake::FakePlatform;
using fake::FakeWebEngineView;
using fake::kStart;
using ::testing::ElementsAre;

// Connects a window scene on the fake platform and checks what the app did to the web view: the
// order of the calls, the configuration it was made with, and who refers to the view afterwards.
// The later tests call `loadStartPage` and `loadLocalFallback` directly on a container and a fake
// view, to check which address is chosen without a whole app around them. The order matters
// throughout: the delegates have to be set before the first load, and the shared weak references
// to the view are filled after it.
struct Launch : ::testing::Test, fake::FakeApp {};

TEST_F(Launch, MakeUIViewConfiguresTheViewThenLoadsThenPublishesIt) {
  auto host = connectScene();
  auto& view = viewOf(*host);

  // From the view on: what the process subscribed to before is not the view's.
  const std::vector<std::string> calls(
      fake.log.calls.begin() + std::max(fake.log.indexOf("makeWebView view1"), 0),
      fake.log.calls.end());
  EXPECT_THAT(calls,
              ElementsAre("makeWebView view1", "view1.setScrollView",
                          "view1.setAllowsBackForwardNavigationGestures", "view1.setOpaque",
                          "view1.setBackgroundColor", "view1.setNavigationDelegate",
                          "view1.setUIDelegate", std::string("view1.loadRequest ") + kStart,
                          "notificationCenter.addObserver ApplicationDidBecomeActiveNotification",
                          "notificationCenter.addObserver "
                          "ApplicationDidEnterBackgroundNotification",
                          "notificationCenter.addObserver NetworkDidBecomeAvailableNotification"));

  // The configuration as made fresh for this view.
  const auto& config = view.configuration;
  EXPECT_TRUE(config.allowsInlineMediaPlayback);
  // With no media type requiring a user action, the page can start playback by itself.
  EXPECT_EQ(config.mediaTypesRequiringUserActionForPlayback,
            platform::AudiovisualMediaTypes::NoTypes);
  EXPECT_TRUE(config.defaultWebpagePreferences.allowsContentJavaScript);
  // The document-start script first; the own-page script after it
  // (core_page_messages_test.cpp).
  ASSERT_EQ(config.userScripts.size(), 2u);
  EXPECT_EQ(config.userScripts[0].source, web::kDocumentStartScript);
  EXPECT_EQ(config.userScripts[0].injectionTime,
            platform::UserScriptInjectionTime::AtDocumentStart);
  EXPECT_TRUE(config.userScripts[0].forMainFrameOnly);
  // The fixture registers no `webapp` folder, and the app's own scheme is set up just for a bundle
  // that has one. The fallback test further down registers it and expects one entry.
  EXPECT_TRUE(config.appSchemes.empty()) << "this bundle has no in-app copy to serve";

  EXPECT_EQ(view.scrollView.minimumZoomScale, 1.0);
  EXPECT_EQ(view.scrollView.maximumZoomScale, 1.0);
  EXPECT_TRUE(view.backForwardGestures);
  EXPECT_FALSE(view.opaque);
  EXPECT_EQ(view.backgroundColor, (platform::Color{0.96, 0.957, 0.941, 1.0}));

  // The delegates are the coordinator, and it and the process refer to the view.
  auto coordinator = std::static_pointer_cast<web::WebView::Coordinator>(host->coordinator());
  // The view holds its delegates weakly, so the check has to lock them. The host is what keeps the
  // coordinator alive here.
  EXPECT_EQ(view.navigationDelegate.lock(), coordinator);
  EXPECT_EQ(view.uiDelegate.lock(), coordinator);
  EXPECT_EQ(coordinator->webView.lock(), host->view());
  EXPECT_EQ(process.web.activeWebView.lock(), host->view());
}

TEST_F(Launch, DelegatesAreInPlaceBeforeTheFirstLoadAndTheViewIsPublishedAfterIt) {
  bool delegatesSet = false;
  // Both flags start at the opposite of what is expected, so the test fails if the load callback
  // does not run at all.
  bool publishedDuringLoad = true;
  fake.webViews.onMade = [&](FakeWebEngineView& view) {
    // The hook is set as soon as the fake view is made, before the app configures it, so that it
    // is in place when the first load comes and sees the state at that moment.
    view.onLoad = [&] {
      delegatesSet = !view.navigationDelegate.expired() && !view.uiDelegate.expired();
      auto coordinator =
          std::dynamic_pointer_cast<web::WebView::Coordinator>(view.navigationDelegate.lock());
      // Either reference being filled counts as published. The coordinator is reached through the
      // view's delegate, because the host is not yet in the test's hands during the load.
      publishedDuringLoad =
          !process.web.activeWebView.expired() || (coordinator && !coordinator->webView.expired());
    };
  };
  auto host = connectScene();
  EXPECT_TRUE(delegatesSet);
  EXPECT_FALSE(publishedDuringLoad);
  EXPECT_FALSE(process.web.activeWebView.expired());
}

TEST_F(Launch, RootContentIsTheWebViewOnThePageColorInTheLightAppearance) {
  // Reads the content description without connecting a scene, so this test needs no web view.
  auto content = vorka.body().content();
  EXPECT_NE(std::dynamic_pointer_cast<web::WebView>(content.representable), nullptr);
  EXPECT_EQ(content.background, web::kPageColor);
  EXPECT_TRUE(content.backgroundIgnoresSafeArea);
  EXPECT_TRUE(content.ignoresSafeArea);
  EXPECT_EQ(content.preferredColorScheme, platform::ColorScheme::Light);
}

TEST_F(Launch, TheAdaptorMakesOneDelegateForTheProcess) {
  auto& first = vorka.applicationDelegateAdaptor().delegate();
  auto& second = vorka.appDelegate.delegate();
  EXPECT_EQ(&first, &second);
  EXPECT_NE(dynamic_cast<app::AppDelegate*>(&first), nullptr);
}

// The process-wide reference follows the newest view, while each coordinator keeps to its own.
// Both hosts stay alive to the end, so neither weak reference is empty merely because its view has
// gone.
TEST_F(Launch, ASecondViewTakesOverActiveWebView) {
  auto first = connectScene();
  auto second = connectScene();
  EXPECT_EQ(process.web.activeWebView.lock(), second->view());
  auto firstCoordinator = std::static_pointer_cast<web::WebView::Coordinator>(first->coordinator());
  EXPECT_EQ(firstCoordinator->webView.lock(), first->view());
}

TEST_F(Launch, WeakReferencesEmptyWhenTheViewGoes) {
  auto host = connectScene();
  auto coordinator = std::static_pointer_cast<web::WebView::Coordinator>(host->coordinator());
  // A weak pointer taken beside the strong one. It can tell later whether something other than the
  // test still owns the coordinator, without keeping it alive itself.
  std::weak_ptr<void> coordinatorAlive = host->coordinator();
  // Ends the host's share in the view and the coordinator. The view goes at once, while the
  // coordinator lives on through the test's own pointer.
  host.reset();
  EXPECT_TRUE(process.web.activeWebView.expired());
  // The coordinator is the framework's; ours only held it for the check.
  EXPECT_TRUE(coordinator->webView.expired());
  // With the last known owner gone, a subscription or other object that held the coordinator
  // strongly would show up as a pointer that has not expired.
  coordinator.reset();
  EXPECT_TRUE(coordinatorAlive.expired()) << "nothing of the app keeps the coordinator alive";
}

// ---- loadStartPage ------------------------------------------------------------

struct StartCase {
  const char* name;
  // Nothing leaves the variable unset, which is a different case from setting it to an empty
  // string.
  std::optional<std::string> override;
  std::string builtIn;
  std::optional<std::string> expectedRequest;  // nothing: the fallback runs
};

class LoadStartPage : public ::testing::TestWithParam<StartCase> {};

TEST_P(LoadStartPage, ChoosesTheAddress) {
  const auto& c = GetParam();
  FakePlatform fake;
  // Set before `loadStartPage` runs, since the address is chosen during that call.
  if (c.override) fake.environment.variables["VORKA_URL"] = *c.override;
  // Gives the fallback a folder to serve. Without it the fallback would show an inline error page,
  // and the view would have no request to check.
  fake.bundle.resources["webapp"] = "/bundle/webapp";
  web::WebContainer container{fake.platform, c.builtIn, {}, [] {}};
  FakeWebEngineView view(fake.log, "v", {});

  web::loadStartPage(container, view);

  // Without a start address the in-app copy is the first page.
  ASSERT_EQ(view.requests.size(), 1u);
  EXPECT_EQ(view.requests[0].url, c.expectedRequest.value_or("vorka-app://webapp/index.html"));
  EXPECT_EQ(view.requests[0].timeoutInterval, 60.0);
}

// The override wins when it parses and has a scheme the view can load as a start page: https, http
// or file in these cases. Otherwise the built-in address is judged in the same way, and the in-app
// copy comes last. So `vorka-x:whatever` as the override gives the built-in page, but as the
// built-in address with no override it gives the copy. The copy's own address is refused as an
// override too.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadStartPage,
    ::testing::Values(
        StartCase{"OverrideAbsent", std::nullopt, kStart, kStart},
        StartCase{"OverrideEmpty", "", kStart, kStart},
        StartCase{"OverrideUnparsable", "not a url", kStart, kStart},
        StartCase{"OverrideWithoutScheme", "chat.vorka.example/app/", kStart, kStart},
        StartCase{"OverrideUntrimmedIsNotAUrl", " https://other.example/", kStart, kStart},
        StartCase{"OverrideOnTheChatHost", "https://chat.vorka.example/app/beta/", kStart,
                  "https://chat.vorka.example/app/beta/"},
        StartCase{"OverrideOnAnotherHost", "http://127.0.0.1:8080/x", kStart,
                  "http://127.0.0.1:8080/x"},
        StartCase{"BuiltInUnparsable", std::nullopt, "https://bad host/app/", std::nullopt},
        StartCase{"BuiltInUnparsableButOverrideParses", "https://other.example/",
                  "::", "https://other.example/"},
        StartCase{"OverrideOfAFile", "file:///srv/chat/index.html", kStart,
                  "file:///srv/chat/index.html"},
        StartCase{"OverrideOfASchemeNoOneServes", "vorka-x:whatever", kStart, kStart},
        StartCase{"OverrideOfAScript", "javascript:alert(1)", kStart, kStart},
        StartCase{"OverrideOfTheInAppCopysScheme", "vorka-app://webapp/index.html", kStart, kStart},
        StartCase{"BuiltInOfASchemeNoOneServes", std::nullopt, "vorka-x:whatever", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A build that names no chat service (the placeholder host) shows the in-app
// copy saying so, not the one that blames the network; a start page the user
// set with the override is a chat service named.
TEST(LoadLocalFallback, TellsTheInAppCopyWhenNoChatServiceIsConfigured) {
  // Rows for the one decision tested here: whether the copy's address ends in `#no-chat-service`.
  // It does when no chat host is configured and the override gives no usable start page.
  struct Case {
    const char* name;
    bool configured;
    std::optional<std::string> override;
    const char* expected;
  };
  const Case cases[] = {
      {"placeholder", false, std::nullopt, "vorka-app://webapp/index.html#no-chat-service"},
      {"placeholder, override set", false, "https://chat.mine.test/app/",
       "vorka-app://webapp/index.html"},
      {"placeholder, override unparsable", false, "not a url",
       "vorka-app://webapp/index.html#no-chat-service"},
      {"configured host", true, std::nullopt, "vorka-app://webapp/index.html"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the rows share one test body.
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    if (c.override) fake.environment.variables["VORKA_URL"] = *c.override;
    fake.bundle.resources["webapp"] = "/bundle/webapp";
    // The last field says whether a chat service is configured. The built-in address is the same
    // in each row, so it cannot be what makes the difference.
    web::WebContainer container{fake.platform, kStart, {}, [] {}, {}, c.configured};
    FakeWebEngineView view(fake.log, "v", {});
    // Called directly, with no failed load before it. The override is consulted for the wording
    // and is not loaded.
    web::loadLocalFallback(container, view);
    ASSERT_EQ(view.requests.size(), 1u);
    EXPECT_EQ(view.requests[0].url, c.expected);
  }
}

TEST(LoadLocalFallback, LoadsTheInAppCopyThroughTheAppsOwnSchemeServingItsFolder) {
  FakeApp app;
  // The folder has to be registered before the scene is connected, because the scheme that serves
  // it belongs to the configuration the view is made with.
  app.fake.bundle.resources["webapp"] = "/usr/share/vorka/webapp";
  auto host = app.connectScene();
  auto& view = FakeApp::viewOf(*host);
  EXPECT_THAT(
      view.configuration.appSchemes,
      ElementsAre(platform::AppSchemeFolder{"vorka-app", "webapp", "/usr/share/vorka/webapp"}));
  // Clears the log of the launch, including the first load, so that the fallback's request stands
  // alone.
  app.fake.log.calls.clear();
  web::loadLocalFallback(app.process.web, view);
  EXPECT_THAT(app.fake.log.calls, ElementsAre("view1.loadRequest vorka-app://webapp/index.html"));
}

TEST(LoadLocalFallback, WithoutTheFolderShowsTheErrorPageWithNoBaseAddress) {
  FakePlatform fake;
  // No `webapp` resource is registered in this test, so the fallback has no copy to load and turns
  // to the inline page.
  web::WebContainer container{fake.platform, kStart, {}, [] {}};
  FakeWebEngineView view(fake.log, "v", {});
  web::loadLocalFallback(container, view);
  EXPECT_THAT(
      fake.log.calls,
      ElementsAre("v.loadHTMLString <h2 style='font-family:-apple-system'>无法连接服务器</h2> "
                  "nobase"));
}

TEST(StartAddress, FailurePrefixIsTheStartAddressWithoutItsFinalSlash) {
  // One final slash is dropped and an address without one stays as it is, so both spellings give
  // the same prefix for judging failed loads.
  EXPECT_EQ(web::failurePrefix("https://chat.vorka.example/app/"),
            "https://chat.vorka.example/app");
  EXPECT_EQ(web::failurePrefix("https://chat.vorka.example/app"), "https://chat.vorka.example/app");
}

}  // namespace
}  // namespace vorka
