// How the coordinator follows the app: a return to the foreground resumes
// the page or reloads it once it has stood long, the background pauses it,
// and the network coming back tries the start page again while the in-app
// copy stands in for it.
#include "web/bridge.h"
#include "web/web_view.h"

namespace vorka::web {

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
  view->loadRequest(platform::UrlRequest{url, kRequestTimeout});
}

void WebView::Coordinator::appEnteredBackground() {
  auto view = webView.lock();
  if (!view) return;
  view->evaluateJavaScript(std::string(kPauseCall));
}

}  // namespace vorka::web
