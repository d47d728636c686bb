#include "web/web_view.h"

#include "web/bridge.h"
#include "web/context_menu.h"
#include "web/own_pages.h"
#include "web/page_commands.h"
#include "web/url.h"

namespace vorka::web {

using platform::WebEngineView;

std::string failurePrefix(std::string_view startURL) {
  std::string prefix(startURL);
  if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

std::optional<std::string> startURLInEffect(const WebContainer& container) {
  // An address the view cannot load as a page (`javascript:`, a scheme of
  // no one's) counts as one that does not parse.
  const auto loadable = [](const std::string& url) {
    const auto scheme = schemeOf(url);
    return parsesAsUrl(url) && scheme && isLoadableStartScheme(*scheme);
  };
  if (auto override = container.platform.environment.get(std::string(kStartUrlOverride));
      override && loadable(*override)) {
    return override;
  }
  if (loadable(container.startURL)) return container.startURL;
  return std::nullopt;
}

void loadStartPage(const WebContainer& container, WebEngineView& webView) {
  const auto url = startURLInEffect(container);
  if (!url) {
    loadLocalFallback(container, webView);
    return;
  }
  webView.loadRequest(platform::UrlRequest{
      *url, platform::RequestCachePolicy::UseProtocolCachePolicy, kRequestTimeout});
}

void loadLocalFallback(const WebContainer& container, WebEngineView& webView) {
  const auto folder = container.platform.bundle.pathForResource(std::string(kWebAppResource), "");
  if (!folder) {
    webView.loadHTMLString(std::string(kErrorPage), std::nullopt);
    return;
  }
  // Served through the app's own scheme (`makeUIView`), so the copy has an
  // origin no other local file shares and can read its own files. The entry
  // file's existence is not tested: a missing one fails inside the view like
  // any other load.
  webView.loadRequest(platform::UrlRequest{
      inAppCopyURL(), platform::RequestCachePolicy::UseProtocolCachePolicy, kRequestTimeout});
}

bool isOwnOrigin(const WebContainer& container, const platform::SecurityOrigin& origin) {
  const Origin asked = makeOrigin(origin.protocol, origin.host, origin.port);
  if (isInAppCopyOrigin(asked)) return true;
  // Every local file has the same origin: no file is the app's own, the
  // dropped and the downloaded ones included.
  if (asked.scheme == "file") return false;
  const auto start = startURLInEffect(container);
  if (!start) return false;
  const auto own = originOf(*start);
  if (!own) return false;
  return asked == *own;
}

bool isOwnPage(const WebContainer& container, const std::optional<std::string>& url) {
  if (!url || *url == "about:blank") return true;
  const auto origin = originOf(*url);
  if (!origin) return false;
  return isOwnOrigin(container,
                     platform::SecurityOrigin{origin->scheme, origin->host, origin->port});
}

// ---- WebView ----------------------------------------------------------------

std::shared_ptr<platform::ViewCoordinator> WebView::makeCoordinator() {
  return std::make_shared<Coordinator>(container_);
}

std::shared_ptr<WebEngineView> WebView::makeUIView(Context& context) {
  auto coordinator = std::static_pointer_cast<Coordinator>(context.coordinator);

  platform::WebViewConfiguration configuration;
  configuration.allowsInlineMediaPlayback = true;
  configuration.mediaTypesRequiringUserActionForPlayback = platform::AudiovisualMediaTypes::NoTypes;

  platform::WebpagePreferences preferences;
  preferences.allowsContentJavaScript = true;
  configuration.defaultWebpagePreferences = preferences;

  configuration.userScripts.push_back(platform::UserScript{
      std::string(kDocumentStartScript), platform::UserScriptInjectionTime::AtDocumentStart,
      /*forMainFrameOnly=*/true});

  if (const auto folder =
          container_.platform.bundle.pathForResource(std::string(kWebAppResource), "")) {
    configuration.appSchemes.push_back(
        platform::AppSchemeFolder{std::string(kAppScheme), std::string(kInAppCopyHost), *folder});
  }

  configuration.findMatchesText = findMatchesText;
  configuration.spellCheckingLanguages = spellCheckingLanguages;

  auto view = container_.platform.webViews.makeWebView(configuration);

  // No pinching: the page zoom is the user's commands' alone.
  platform::ScrollViewSettings scroll;
  scroll.minimumZoomScale = 1.0;
  scroll.maximumZoomScale = 1.0;
  view->setScrollView(scroll);

  coordinator->restoreZoom(*view);
  view->setAllowsBackForwardNavigationGestures(true);
  view->setOpaque(false);
  view->setBackgroundColor(kPageColor);

  // The delegates are in place before the first load, so every navigation
  // reaches the coordinator, the first one included.
  view->setNavigationDelegate(coordinator);
  view->setUIDelegate(coordinator);

  loadStartPage(container_, *view);

  coordinator->webView = view;
  container_.activeWebView = view;

  std::weak_ptr<Coordinator> observer = coordinator;
  container_.openOwnPage = [observer](const std::string& url) {
    if (auto c = observer.lock()) c->openOwnPage(url);
  };
  auto& center = container_.platform.notificationCenter;
  center.addObserver(observer, platform::kApplicationDidBecomeActiveNotification, [observer] {
    if (auto c = observer.lock()) c->appBecameActive();
  });
  center.addObserver(observer, platform::kApplicationDidEnterBackgroundNotification, [observer] {
    if (auto c = observer.lock()) c->appEnteredBackground();
  });
  center.addObserver(observer, platform::kNetworkDidBecomeAvailableNotification, [observer] {
    if (auto c = observer.lock()) c->networkBecameAvailable();
  });

  return view;
}

// ---- Coordinator: construction and lifecycle --------------------------------

WebView::Coordinator::Coordinator(WebContainer& container)
    : lastLoad(container.platform.clock.now()), container_(container) {}

void WebView::Coordinator::appBecameActive() {
  auto view = webView.lock();
  if (!view) return;
  // While the in-app copy stands in for the start page, coming back tries the
  // start page again instead of reloading the copy (a try under way is left
  // to finish); within the back-off the copy is only resumed.
  if (standingIn_) {
    if (retry_.inFlight()) return;
    if (tryStartPageAgain(*view, RetryCause::ReturnedToForeground)) {
      lastLoad = container_.platform.clock.now();
      return;
    }
    view->evaluateJavaScript(std::string(kResumeCall));
    return;
  }
  const auto elapsed = container_.platform.clock.now() - lastLoad;
  if (elapsed > kReloadThreshold) {
    lastLoad = container_.platform.clock.now();
    loads_.ownLoad();
    view->reloadFromOrigin();
    return;
  }
  view->evaluateJavaScript(std::string(kResumeCall));
}

void WebView::Coordinator::networkBecameAvailable() {
  auto view = webView.lock();
  if (!view || !standingIn_) return;
  tryStartPageAgain(*view, RetryCause::NetworkBecameAvailable);
}

void WebView::Coordinator::openOwnPage(const std::string& url) {
  auto view = webView.lock();
  if (!view) return;
  // While the in-app copy stands in, the address is a try of the chat like
  // the others: one that fails leaves the copy as it is, and what the user
  // did in it.
  if (standingIn_ && !retry_.inFlight()) {
    retry_.started(container_.platform.clock.now());
    committedDuringTry_ = false;
  }
  loads_.ownLoad();
  view->loadRequest(platform::UrlRequest{url, platform::RequestCachePolicy::UseProtocolCachePolicy,
                                         kRequestTimeout});
}

void WebView::Coordinator::appEnteredBackground() {
  auto view = webView.lock();
  if (!view) return;
  view->evaluateJavaScript(std::string(kPauseCall));
}

}  // namespace vorka::web
