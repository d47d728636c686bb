/*
 * Builds the web view from the shared container state and ties it to its coordinator, which then
 * receives the engine's callbacks. The order matters: the page message handlers are set up before
 * the configuration reads their names, and the delegates are in place before the start page loads.
 * The page callbacks here decide little themselves; they pass the call on together with the
 * container. The container's hook and the notification observers capture the coordinator weakly,
 * so they do not keep it alive.
 */
#include "web/web_view.h"

#include "web/bridge.h"
#include "web/context_menu.h"
#include "web/own_pages.h"
#include "web/page_commands.h"
#include "web/page_messages.h"
#include "web/page_notifications.h"
#include "web/push_manager.h"
#include "web/texts.h"
#include "web/url.h"

namespace vorka::web {

using platform::WebEngineView;

// ---- WebView ----------------------------------------------------------------

namespace {

// The parts of the own-page script (`ownPageScript`), in order.
std::vector<std::string_view> ownPageScriptParts() {
  return {kBadgingScript, kNotificationDetailsScript, kPushManagerScript};
}

}  // namespace

void WebView::Coordinator::didReceivePageMessage(WebEngineView&,
                                                 const platform::PageMessage& message,
                                                 platform::PageMessageReply reply) {
  // The reply is moved away, so answering the page is the receiver's task from here on.
  container_.pageMessages.receive(container_, message, std::move(reply));
}

void WebView::Coordinator::requestNotificationPermission(
    WebEngineView&, const platform::SecurityOrigin& origin,
    platform::PermissionDecisionHandler decisionHandler) {
  // The decision is made within this call, so the handler has its answer before the method
  // returns.
  decisionHandler(decideNotificationPermission(container_, origin));
}

void WebView::Coordinator::showPageNotification(WebEngineView&,
                                                const platform::PageNotification& notification) {
  container_.notificationDetails.shown(container_, notification);
}

void WebView::Coordinator::pageNotificationClosed(WebEngineView&, std::uint64_t id) {
  // A number that `closed` turns down goes no further. The hook is tested first because calling an
  // empty std::function throws.
  if (!container_.notificationDetails.closed(id)) return;
  if (container_.pageNotificationClosed) container_.pageNotificationClosed(id);
}

std::shared_ptr<platform::ViewCoordinator> WebView::makeCoordinator() {
  return std::make_shared<Coordinator>(container_);
}

std::shared_ptr<WebEngineView> WebView::makeUIView(Context& context) {
  // The cast is unchecked: the context must carry the coordinator that `makeCoordinator` made.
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
  // The standard web interfaces the app gives its own pages, on the page
  // message channel.
  handleBadgeMessages(container_);
  handleNotificationDetailMessages(container_);
  // Captured instead of `this`, so that the callback does not depend on how long this WebView
  // object lives; the container has to outlive the callback.
  WebContainer* container = &container_;
  configuration.notificationPermissions = [container] {
    return ownNotificationPermissions(*container);
  };
  // Read after the two calls above, so that the names they register reach the configuration.
  configuration.pageMessageHandlers = container_.pageMessages.names();
  configuration.userScripts.push_back(platform::UserScript{
      ownPageScript(ownDocumentOrigins(container_), ownPageScriptParts()),
      platform::UserScriptInjectionTime::AtDocumentStart, /*forMainFrameOnly=*/true});

  // Without the bundled folder no app scheme is registered, and the view is made all the same.
  if (const auto folder =
          container_.platform.bundle.pathForResource(std::string(kWebAppResource), "")) {
    configuration.appSchemes.push_back(
        platform::AppSchemeFolder{std::string(kAppScheme), std::string(kInAppCopyHost), *folder});
  }

  configuration.findMatchesText = findMatchesText;
  configuration.findFieldText = text(Text::FindField);
  configuration.findPreviousText = text(Text::FindPrevious);
  configuration.findNextText = text(Text::FindNext);
  configuration.spellCheckingLanguages = spellCheckingLanguages;
  configuration.keepsMenuItem = keepsMenuItem;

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

  // The view is recorded in `webView` and `activeWebView` only after this call, so a delegate
  // callback that runs within it must use the view it is handed.
  loadStartPage(container_, *view);

  coordinator->webView = view;
  container_.activeWebView = view;

  // The container stores the first lambda below, and a strong pointer in it would keep the
  // coordinator alive until a later view replaced the hook. Each lambda locks the pointer for its
  // call and does nothing once the coordinator is gone.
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

  // Both records of the view are weak, so the returned pointer is what passes ownership to the
  // caller.
  return view;
}

}  // namespace vorka::web
