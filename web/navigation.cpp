// How the coordinator steers navigations: tapped web links leave for the
// system, a chat page that cannot be reached gives way to the in-app copy,
// and every finished load hands the push token to the page again.
#include <string>

#include "web/url.h"
#include "web/web_view.h"

namespace vorka::web {

using platform::NavigationActionPolicy;
using platform::WebEngineView;

namespace {
// A web process that dies this often within this many seconds is not
// reloaded again; the in-app copy takes its place.
constexpr std::size_t kTerminationsBeforeFallback = 3;
constexpr double kTerminationWindow = 60.0;
}  // namespace

void WebView::Coordinator::decidePolicyForNavigationAction(
    WebEngineView&, const platform::NavigationAction& action,
    platform::NavigationDecisionHandler decisionHandler) {
  if (!action.requestUrl) {
    decisionHandler(NavigationActionPolicy::Allow);
    return;
  }
  if (action.navigationType != platform::NavigationType::LinkActivated) {
    decisionHandler(NavigationActionPolicy::Allow);
    return;
  }
  // Exact, case-sensitive: only the schemes as written count.
  const auto scheme = schemeOf(*action.requestUrl);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    decisionHandler(NavigationActionPolicy::Allow);
    return;
  }
  handOff(*action.requestUrl, action.userGesture);
  decisionHandler(NavigationActionPolicy::Cancel);
}

void WebView::Coordinator::didFailProvisionalNavigation(WebEngineView& webView,
                                                        const platform::NavigationError& error) {
  // A failure of the fallback's own load never starts it again.
  if (std::exchange(fallbackInFlight_, false)) return;
  // Cancelled, superseded or policy-stopped loads, and addresses the engine
  // cannot show, leave the page as it is: only a page that could not be
  // obtained gives way to the in-app copy.
  if (error.kind != platform::LoadErrorKind::CannotReach) return;
  const auto url = webView.url();
  if (!url) return;
  if (url->starts_with(failurePrefix(container_.startURL))) startFallback(webView);
}

void WebView::Coordinator::didFinishNavigation(WebEngineView&) {
  fallbackInFlight_ = false;
  container_.injectPushToken();
}

void WebView::Coordinator::webContentProcessDidTerminate(WebEngineView& webView) {
  const auto now = container_.platform.clock.now();
  terminations_.push_back(now);
  while (!terminations_.empty() && now - terminations_.front() > kTerminationWindow)
    terminations_.pop_front();
  if (terminations_.size() >= kTerminationsBeforeFallback) {
    terminations_.clear();
    startFallback(webView);
    return;
  }
  if (webView.url()) {
    webView.reload();
  } else {
    loadStartPage(container_, webView);
  }
}

void WebView::Coordinator::startFallback(WebEngineView& webView) {
  fallbackInFlight_ = true;
  loadLocalFallback(container_, webView);
}

}  // namespace vorka::web
