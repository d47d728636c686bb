/*
 * Stands in for the platform in unit tests, with control running in two directions. Calls from the
 * app arrive through the platform interfaces, mostly leave a text in the shared CallLog, and store
 * their arguments in public fields that a test reads. In the other direction a test plays the
 * engine, the user or the push service through methods such as decide, commit, open or report,
 * which call the delegate the app set earlier, directly and before they return. Completions for
 * authorization and page subscriptions are parked until a test runs them. The fakes hold the log
 * by reference, so it must outlive them.
 */
#include "tests/fake/fake_platform.h"

#include <algorithm>
#include <sstream>

namespace vorka::fake {

int CallLog::indexOf(const std::string& call) const {
  auto it = std::find(calls.begin(), calls.end(), call);
  return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
}

std::size_t CallLog::count(const std::string& call) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
  auto it = variables.find(name);
  if (it == variables.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeBundle::pathForResource(const std::string& name,
                                                       const std::string& extension) const {
  // An empty extension looks up the bare name, so no trailing dot gets into the key: "page" and
  // "js" look up "page.js", "page" and "" look up "page".
  auto it = resources.find(extension.empty() ? name : name + "." + extension);
  if (it == resources.end()) return std::nullopt;
  return it->second;
}

void FakeMainQueue::async(std::function<void()> task) {
  // Logged when the app queues the task, not when the task runs, so the entry shows its place
  // among the app's other calls.
  log_.add("mainQueue.async");
  ManualMainQueue::async(std::move(task));
}

void FakeMainQueue::asyncAfter(double seconds, std::function<void()> task) {
  // std::to_string writes a double with six decimals, so a delay of 0.5 is logged as
  // "mainQueue.asyncAfter 0.500000", and a test must look for exactly that.
  log_.add("mainQueue.asyncAfter " + std::to_string(seconds));
  ManualMainQueue::asyncAfter(seconds, std::move(task));
}

// ---- Web view ----------------------------------------------------------------

FakeWebEngineView::FakeWebEngineView(CallLog& log, std::string viewName,
                                     platform::WebViewConfiguration viewConfiguration)
    : name(std::move(viewName)), configuration(std::move(viewConfiguration)), log_(log) {}

void FakeWebEngineView::setScrollView(const platform::ScrollViewSettings& settings) {
  log_.add(name + ".setScrollView");
  scrollView = settings;
}
void FakeWebEngineView::setAllowsBackForwardNavigationGestures(bool allowed) {
  log_.add(name + ".setAllowsBackForwardNavigationGestures");
  backForwardGestures = allowed;
}
void FakeWebEngineView::setOpaque(bool value) {
  log_.add(name + ".setOpaque");
  opaque = value;
}
void FakeWebEngineView::setBackgroundColor(const platform::Color& color) {
  log_.add(name + ".setBackgroundColor");
  backgroundColor = color;
}
void FakeWebEngineView::setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate> d) {
  log_.add(name + ".setNavigationDelegate");
  // Held weakly, so the view does not keep its delegate alive. Each method that plays the engine
  // locks it first and treats an expired delegate like one never set.
  navigationDelegate = std::move(d);
}
void FakeWebEngineView::setUIDelegate(std::weak_ptr<platform::UIDelegate> d) {
  log_.add(name + ".setUIDelegate");
  uiDelegate = std::move(d);
}
void FakeWebEngineView::loadRequest(const platform::UrlRequest& request) {
  log_.add(name + ".loadRequest " + request.url);
  requests.push_back(request);
  // The request and the address are stored before onLoad runs, so the hook already sees this load
  // in requests and currentUrl. The hook runs inside the app's own call, before loadRequest
  // returns.
  currentUrl = request.url;
  if (onLoad) onLoad();
}
void FakeWebEngineView::loadHTMLString(const std::string& html,
                                       const std::optional<std::string>& baseUrl) {
  // The text ends in the base address or in "nobase", so a missing base can be told from an empty
  // one: "view1.loadHTMLString hi nobase" against "view1.loadHTMLString hi base=".
  log_.add(name + ".loadHTMLString " + html + (baseUrl ? " base=" + *baseUrl : " nobase"));
  // The base address changes only the log entry; url() reports about:blank either way, and
  // requests stays as it was.
  currentUrl = "about:blank";
  if (onLoad) onLoad();
}
void FakeWebEngineView::reload() { log_.add(name + ".reload"); }
void FakeWebEngineView::setPageZoom(double zoom) {
  log_.add(name + ".setPageZoom " + std::to_string(zoom));
  pageZoom = zoom;
}
void FakeWebEngineView::presentFindNavigator() { log_.add(name + ".presentFindNavigator"); }
void FakeWebEngineView::print() { log_.add(name + ".print"); }
void FakeWebEngineView::reloadFromOrigin() { log_.add(name + ".reloadFromOrigin"); }
void FakeWebEngineView::evaluateJavaScript(const std::string& script) {
  log_.add(name + ".evaluateJavaScript " + script);
  evaluatedScripts.push_back(script);
}

FakeWebEngineView::Decision FakeWebEngineView::decide(const platform::NavigationAction& action) {
  Decision decision;
  // The locked pointer keeps the delegate alive for the whole call. Without a delegate the result
  // has no policy and a count of 0, which differs from a delegate that answered Allow.
  auto delegate = navigationDelegate.lock();
  if (!delegate) return decision;
  delegate->decidePolicyForNavigationAction(
      *this, action,
      platform::NavigationDecisionHandler(
          [&decision](platform::NavigationActionPolicy policy) {
            decision.policy = policy;
            // Counting as well as storing lets a test tell one answer from several: a second one
            // reaching this point replaces the policy and makes the count 2.
            ++decision.answersBeforeReturn;
          },
          platform::NavigationActionPolicy::Allow));
  return decision;
}

void FakeWebEngineView::startProvisional(const std::string& url) {
  // Set before the delegate is told, so a delegate that asks for url() gets the new address, and a
  // later failProvisional reports its failure there. It changes even when there is no delegate.
  currentUrl = url;
  if (auto delegate = navigationDelegate.lock())
    delegate->didStartProvisionalNavigation(*this, url);
}

void FakeWebEngineView::failProvisional(platform::LoadErrorKind kind, bool superseded) {
  // Passes a copy of the address as it is now, which is empty when nothing has been loaded or
  // started yet.
  failProvisionalAt(currentUrl, kind, superseded);
}

void FakeWebEngineView::failProvisionalAt(std::optional<std::string> failingUrl,
                                          platform::LoadErrorKind kind, bool superseded) {
  if (auto delegate = navigationDelegate.lock())
    delegate->didFailProvisionalNavigation(
        *this, platform::NavigationError{kind, "failed", std::move(failingUrl), superseded});
}

void FakeWebEngineView::commit() {
  // Only tells the delegate: the address stays as the last load or startProvisional left it, and
  // nothing is logged.
  if (auto delegate = navigationDelegate.lock()) delegate->didCommitNavigation(*this);
}

void FakeWebEngineView::finish() {
  if (auto delegate = navigationDelegate.lock()) delegate->didFinishNavigation(*this);
}

void FakeWebEngineView::terminateWebProcess() {
  if (auto delegate = navigationDelegate.lock()) delegate->webContentProcessDidTerminate(*this);
}

void FakeWebEngineView::openContextMenu(std::vector<std::string> uris) {
  menuOffers_ = std::move(uris);
  // Counts up even when the same addresses are offered again, so the number tells two menus apart.
  // The first menu is 1, and 0 in a download request means none was opened yet.
  ++menus_;
}

platform::DownloadDecision FakeWebEngineView::download(const std::string& url,
                                                       const std::string& suggestedName,
                                                       std::size_t nameLimit) {
  auto delegate = uiDelegate.lock();
  if (!delegate) return {};
  platform::DownloadRequest request;
  request.url = url;
  request.pageUrl = currentUrl;
  request.suggestedName = suggestedName;
  request.nameLimit = nameLimit;
  request.menuOffers = menuOffers_;
  request.menu = menus_;
  // An answer after the delegate returned comes too late, as on the engine.
  auto answer = std::make_shared<platform::DownloadDecision>();
  // Shared with the handler rather than kept on the stack, because the delegate may hold the
  // handler after this call has returned. The flag and the answer then still exist, and the late
  // call finds the flag false and changes nothing.
  auto open = std::make_shared<bool>(true);
  delegate->decidePolicyForDownload(*this, request,
                                    platform::DownloadDecisionHandler(
                                        [answer, open](platform::DownloadDecision decision) {
                                          if (*open) *answer = std::move(decision);
                                        },
                                        platform::DownloadDecision{}));
  *open = false;
  return *answer;
}

void FakeUserNotificationCenter::removeDeliveredNotification(const std::string& identifier) {
  // Recorded whether or not such a notification is on show. Only the shown list shrinks; added
  // keeps its full history.
  removed.push_back(identifier);
  std::erase_if(shown, [&](const Shown& s) { return s.notification.identifier == identifier; });
}

std::optional<platform::PageMessageAnswer> FakeWebEngineView::postPageMessage(
    const std::string& handler, const std::string& body, const platform::SecurityOrigin& origin,
    std::function<void(const platform::PageMessageAnswer&)> later) {
  const auto& names = configuration.pageMessageHandlers;
  auto delegate = uiDelegate.lock();
  // A missing delegate and an unlisted name give the same NotSupportedError, returned directly;
  // `later` is not called for it.
  if (!delegate || std::find(names.begin(), names.end(), handler) == names.end())
    return platform::PageMessageAnswer::failure("NotSupportedError", "no handler " + handler);
  // Lives on the heap because the reply may be kept and answered after this function has returned.
  // `returned` decides the route: before it is set an answer becomes the return value, afterwards
  // it goes to `later`, if there is one.
  struct State {
    bool returned = false;
    std::optional<platform::PageMessageAnswer> answer;
    std::function<void(const platform::PageMessageAnswer&)> later;
  };
  auto state = std::make_shared<State>();
  state->later = std::move(later);
  delegate->didReceivePageMessage(
      *this, platform::PageMessage{handler, body, origin},
      platform::PageMessageReply(
          [state](platform::PageMessageAnswer answer) {
            if (!state->returned)
              state->answer = std::move(answer);
            else if (state->later)
              state->later(answer);
          },
          platform::PageMessageAnswer::failure("AbortError", "the app did not answer")));
  // Must come after the delegate's call and before the return. Set earlier, an immediate answer
  // would go to `later` and the caller would see it as still pending.
  state->returned = true;
  return state->answer;
}

std::shared_ptr<platform::WebEngineView> FakeWebViewFactory::makeWebView(
    const platform::WebViewConfiguration& configuration) {
  // Numbered from 1 by the views made so far: "view1", then "view2". Entries of destroyed views
  // stay in the list as expired pointers, so a name is not given out again.
  auto name = "view" + std::to_string(made.size() + 1);
  log_.add("makeWebView " + name);
  auto view = std::make_shared<FakeWebEngineView>(log_, name, configuration);
  // Added before onMade runs, so the hook finds the new view last in the list. The entry is weak:
  // the view lives only as long as its other owners, which lets a test notice when it is released.
  made.push_back(view);
  if (onMade) onMade(*view);
  return view;
}

// ---- Scenes, application -------------------------------------------------------

void FakeViewController::presentViewController(std::shared_ptr<platform::AlertController> dialog,
                                               bool animated) {
  log_.add(name + ".present" + (animated ? " animated" : ""));
  // Leaves `presented` alone, so presentedViewController() keeps returning what the test put
  // there, even after a dialog.
  dialogs.push_back(std::move(dialog));
}

void FakeApplication::registerForRemoteNotifications() {
  log_.add("application.registerForRemoteNotifications");
  ++registrations;
}

void FakeApplication::openURL(const std::string& url) {
  log_.add("application.openURL " + url);
  openedUrls.push_back(url);
}

void FakeApplication::openSavedFile(const std::string& path) {
  log_.add("application.openSavedFile " + path);
  openedFiles.push_back(path);
}

void FakeApplication::endWhenIdleFor(double seconds) {
  // The log drops the fraction while the field keeps it: 90.5 is logged as
  // "application.endWhenIdleFor 90" and stored as 90.5.
  log_.add("application.endWhenIdleFor " + std::to_string(static_cast<int>(seconds)));
  idleSeconds = seconds;
}

void FakeUserNotificationCenter::setDelegate(platform::UserNotificationCenterDelegate* d) {
  log_.add("userNotificationCenter.setDelegate");
  delegate = d;
}

void FakeUserNotificationCenter::requestAuthorization(unsigned options,
                                                      AuthorizationCompletion completion) {
  log_.add("userNotificationCenter.requestAuthorization " + std::to_string(options));
  // Kept rather than called, so the test chooses when and how the user answers. A second request
  // replaces the first one's completion.
  pendingAuthorization = std::move(completion);
}

void FakeUserNotificationCenter::add(const platform::Notification& notification) {
  log_.add("userNotificationCenter.add " + notification.identifier);
  // Recorded before the delegate is asked, so it also lists notifications that never came on show.
  added.push_back(notification);
  if (!delegate) return;
  delegate->willPresentNotification(*this, notification,
                                    platform::PresentationCompletion(
                                        [this, notification](unsigned options) {
                                          if (!options) return;
                                          // Removing the old entry and appending the new one makes
                                          // a replacement the newest: with a and b on show, adding
                                          // a again leaves b, a. An answer of 0 returns before
                                          // this, so an earlier notification with the same
                                          // identifier stays.
                                          std::erase_if(shown, [&](const Shown& s) {
                                            return s.notification.identifier ==
                                                   notification.identifier;
                                          });
                                          shown.push_back({notification, options});
                                        },
                                        0u));
}

bool FakeUserNotificationCenter::open(const std::string& identifier) {
  const auto it = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) {
    return s.notification.identifier == identifier;
  });
  if (it == shown.end()) return false;
  // Built from three fields only, so title, body and identifier do not reach the delegate. The
  // copies must be made before the erase below, which invalidates `it`.
  platform::Notification opened;
  opened.navigate = it->notification.navigate;
  opened.download = it->notification.download;
  opened.pageNotification = it->notification.pageNotification;
  // Taken off before the delegate hears of it, so a delegate that adds or removes notifications in
  // its response works on a list without this one.
  shown.erase(it);
  log_.add("userNotificationCenter.open " + identifier);
  if (delegate) delegate->didReceiveNotificationResponse(*this, opened);
  return true;
}

void FakePushClient::setDelegate(platform::PushClientDelegate* d) {
  log_.add("pushClient.setDelegate");
  delegate = d;
}

void FakePushClient::setDeviceToken(const std::vector<std::uint8_t>& deviceToken) {
  log_.add("pushClient.setDeviceToken");
  deviceTokens.push_back(deviceToken);
}

void FakePushClient::report(const std::optional<std::string>& token) {
  // A token of nullopt is passed on as it is, so a test can also play the client reporting that it
  // has none.
  if (delegate) delegate->receiveRegistrationToken(*this, token);
}

void FakePushClient::receive(std::string_view payload) {
  if (delegate) delegate->didReceiveMessage(*this, payload);
}

void FakePushMessaging::configure() { log_.add("pushMessaging.configure"); }

platform::PushClient& FakePushMessaging::messaging() {
  log_.add("pushMessaging.messaging");
  return client;
}

void FakePagePush::subscribe(std::vector<std::uint8_t> applicationServerKey,
                             std::function<void(platform::PageSubscribeResult)> done) {
  log_.add("pagePush.subscribe");
  // The key and its completion are appended together, so equal positions in the two lists belong
  // to the same request until a test removes entries.
  subscribedKeys.push_back(std::move(applicationServerKey));
  pendingSubscribes.push_back(std::move(done));
}

bool FakePagePush::isCurvePoint(const std::vector<std::uint8_t>& key) const {
  // Membership in the list is the whole test, with no arithmetic on the key: with an empty list
  // even an empty key counts as on the curve.
  return std::find(keysOffCurve.begin(), keysOffCurve.end(), key) == keysOffCurve.end();
}

void FakePagePush::unsubscribe(std::function<void(bool)> done) {
  log_.add("pagePush.unsubscribe");
  pendingUnsubscribes.push_back(std::move(done));
}

void FakeNotificationCenter::addObserver(std::weak_ptr<void> observer, const std::string& name,
                                         std::function<void()> handler) {
  log_.add("notificationCenter.addObserver " + name);
  // The real in-process center keeps the handler, and post() goes to that same center, so the
  // recording does not change how notifications are delivered.
  center_.addObserver(std::move(observer), name, std::move(handler));
}

}  // namespace vorka::fake
