// How the coordinator steers navigations: tapped web links leave for the
// system, a chat page that cannot be reached gives way to the in-app copy,
// and every finished load hands the push token to the page again.
#include <string>
#include <utility>

#include "web/own_pages.h"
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
  // One tap counts for the first navigation it started, whatever else its
  // handler starts.
  const bool tapped = taps_.claim(action.userGesture, action.userInput, action.requestUrl,
                                  container_.platform.clock.now());
  const auto allow = [this, &decisionHandler] {
    loads_.navigationAllowed();
    decisionHandler(NavigationActionPolicy::Allow);
  };
  if (!action.requestUrl) return allow();
  if (refusesNavigation(container_, action)) {
    decisionHandler(NavigationActionPolicy::Cancel);
    return;
  }
  if (action.navigationType != platform::NavigationType::LinkActivated) return allow();
  // Exact, case-sensitive: only links written "http:" or "https:" leave for
  // the browser; the rule names the schemes as the page writes them, and any
  // other spelling stays with the engine, which decides what it can show.
  const auto scheme = schemeOf(*action.requestUrl);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return allow();
  handOff(*action.requestUrl, tapped);
  decisionHandler(NavigationActionPolicy::Cancel);
}

void WebView::Coordinator::didStartProvisionalNavigation(WebEngineView& webView,
                                                         const std::string& url) {
  if (auto superseded = loads_.started(url)) judgeFailure(webView, *superseded);
}

void WebView::Coordinator::didFailProvisionalNavigation(WebEngineView& webView,
                                                        const platform::NavigationError& error) {
  auto outcome = loads_.failed(error);
  if (outcome.superseded) judgeFailure(webView, *outcome.superseded);
  if (outcome.ticket) {
    std::weak_ptr<Coordinator> self = shared_from_this();
    container_.platform.mainQueue.asyncAfter(kCancellationGrace, [self, ticket = *outcome.ticket] {
      auto coordinator = self.lock();
      if (!coordinator) return;
      auto view = coordinator->webView.lock();
      if (!view) return;
      if (auto held = coordinator->loads_.graceOver(ticket))
        coordinator->judgeFailure(*view, *held);
    });
    return;
  }
  if (outcome.now) judgeFailure(webView, *outcome.now);
}

void WebView::Coordinator::judgeFailure(WebEngineView& webView, const LoadFailure& failure) {
  const auto& error = failure.error;
  // A failure of the fallback's own load never starts it again.
  if (std::exchange(fallbackInFlight_, false)) return;
  const bool refused = error.kind == platform::LoadErrorKind::Refused;
  const auto start = startURLInEffect(container_);
  // Only a start address refused itself will never load; one whose server
  // redirects to a refused address may redirect elsewhere later.
  if (refused && start && error.failingUrl && error.failingUrl->starts_with(failurePrefix(*start)))
    refusedStart_ = start;
  // A try of the start page that fails leaves the in-app copy as it is, its
  // document and state included: no reload of the copy, no flicker. Unless
  // the copy is gone already: the engine put an empty document in the place
  // of a load it refused.
  if (retry_.inFlight()) {
    retry_.failed();
    if (std::exchange(committedDuringTry_, false)) startFallback(webView);
    return;
  }
  // A cancellation with nothing in its place, not even a moment later, is the
  // engine giving up (a TLS failure, a server that never answers): the page
  // could not be obtained. A refused address can never be.
  const bool cannotReach = error.kind == platform::LoadErrorKind::CannotReach || refused ||
                           (error.kind == platform::LoadErrorKind::Cancelled && !error.superseded);
  // Superseded or policy-stopped loads, and addresses the engine cannot show,
  // leave the page as it is.
  if (!cannotReach) return;
  // The start page fails also where a redirect of it led (a host that is
  // down, a port the engine keeps closed).
  if (start && failure.concerns(failurePrefix(*start))) startFallback(webView);
}

void WebView::Coordinator::didFinishNavigation(WebEngineView& webView) {
  loads_.ended();
  const bool fallback = std::exchange(fallbackInFlight_, false);
  if (retry_.inFlight()) {
    // The try brought a page (the chat, or whatever the server answered):
    // the in-app copy no longer stands in.
    retry_.reset();
    committedDuringTry_ = false;
    standingIn_ = false;
  } else if (!fallback && standingIn_) {
    // Something else took the copy's place; only the copy and the error
    // page are retried.
    const auto url = webView.url();
    const auto origin = url ? originOf(*url) : std::nullopt;
    standingIn_ = url == "about:blank" || (origin && isInAppCopyOrigin(*origin));
  }
  container_.injectPushToken();
}

void WebView::Coordinator::webContentProcessDidTerminate(WebEngineView& webView) {
  const auto now = container_.platform.clock.now();
  terminations_.push_back(now);
  while (!terminations_.empty() && now - terminations_.front() > kTerminationWindow)
    terminations_.pop_front();
  // Once the guard has tripped, a death within the window of the last one
  // keeps the in-app copy: reloading the chat would only start the cycle
  // again. The retry of the start page is what brings the chat back.
  const bool guardHolds = guardTripped_ && now - *guardTripped_ <= kTerminationWindow;
  if (guardHolds || terminations_.size() >= kTerminationsBeforeFallback) {
    guardTripped_ = now;
    startFallback(webView);
    return;
  }
  guardTripped_.reset();
  loads_.ownLoad();
  if (webView.url()) {
    webView.reload();
  } else {
    loadStartPage(container_, webView);
  }
}

void WebView::Coordinator::startFallback(WebEngineView& webView) {
  fallbackInFlight_ = true;
  // A try under way is superseded by the copy itself, and counts as failed.
  if (retry_.inFlight()) retry_.failed();
  loads_.ownLoad();
  loadLocalFallback(container_, webView);
  standingIn_ = true;
}

bool WebView::Coordinator::tryStartPageAgain(WebEngineView& webView, RetryCause cause) {
  // With no start page to load, or one the engine will never load, the copy
  // is all there is.
  const auto start = startURLInEffect(container_);
  if (!start || start == refusedStart_) return false;
  const auto now = container_.platform.clock.now();
  if (!retry_.allows(cause, now)) return false;
  retry_.started(now);
  committedDuringTry_ = false;
  loads_.ownLoad();
  loadStartPage(container_, webView);
  return true;
}

}  // namespace vorka::web
