#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context_menu.h"
#include "platform/downloads.h"
#include "platform/reply.h"
#include "platform/types.h"

namespace vorka::platform {

// ---- Configuration --------------------------------------------------------

enum class UserScriptInjectionTime { AtDocumentStart = 0, AtDocumentEnd = 1 };

struct UserScript {
  std::string source;
  UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentStart;
  bool forMainFrameOnly = true;
  friend bool operator==(const UserScript&, const UserScript&) = default;
};

/// Media types whose playback waits for a user gesture; a bit set.
// (Named so as not to meet the X11 headers' macros None and Always.)
enum class AudiovisualMediaTypes : unsigned { NoTypes = 0, Audio = 1, Video = 2, All = 3 };

struct WebpagePreferences {
  bool allowsContentJavaScript = true;
  friend bool operator==(const WebpagePreferences&, const WebpagePreferences&) = default;
};

/// A folder the view serves under a URL scheme of the app's own
/// (`setURLSchemeHandler:forURLScheme:`): `<scheme>://<host>/<path>`, with
/// the host exactly as written here, answers with the file `<folder>/<path>`
/// and its media type. Nothing outside the folder is ever read; a request
/// that names no file in it fails as a file that does not exist. Documents
/// served this way are a secure context, and their own scripts may fetch the
/// folder's other files. It answers only those documents: a page of any
/// other origin, or a frame of one inside them, can neither load, frame nor
/// navigate to its files, nor read one by any request, a synchronous one
/// included.
struct AppSchemeFolder {
  std::string scheme;
  std::string host;
  std::string folder;
  friend bool operator==(const AppSchemeFolder&, const AppSchemeFolder&) = default;
};

struct OriginPermission;

struct WebViewConfiguration {
  bool allowsInlineMediaPlayback = false;
  AudiovisualMediaTypes mediaTypesRequiringUserActionForPlayback = AudiovisualMediaTypes::All;
  WebpagePreferences defaultWebpagePreferences;
  /// The user content controller's scripts, in the order added.
  std::vector<UserScript> userScripts;
  /// The app's own schemes, at most one folder per scheme.
  std::vector<AppSchemeFolder> appSchemes;
  /// What the find bar says of the matches of what the user typed; empty:
  /// the number alone.
  std::function<std::string(unsigned matches)> findMatchesText;
  /// The find bar's field before anything is typed, and what its buttons
  /// are called (tooltip and screen reader); empty: nothing said.
  std::string findFieldText;
  std::string findPreviousText;
  std::string findNextText;
  /// The spell checker's languages for the desktop's locale names, most
  /// preferred first (the desktop's own list, as "de_DE.UTF-8", "de_DE",
  /// "de", "C"), and the dictionaries installed (their language tags, as
  /// "en_US", "de", in the spell checker's order); none chosen, or the
  /// function empty: no spell checking. Asked once, for the first view.
  std::function<std::vector<std::string>(const std::vector<std::string>& localeNames,
                                         const std::vector<std::string>& dictionaries)>
      spellCheckingLanguages;
  /// Whether the page's context menu keeps an item that does what `role`
  /// names, in a developer build or not; empty: the engine's menu as it is.
  std::function<bool(ContextMenuRole role, bool developerBuild)> keepsMenuItem;
  /// The names a document may post page messages to (`PageMessage`); a
  /// message to any other name is refused without asking the delegate.
  std::vector<std::string> pageMessageHandlers;
  /// The notification permission origins start with in each new web
  /// process, asked as each starts (the answer may change while the app
  /// runs); an origin not listed asks (`requestNotificationPermission`) when
  /// its page asks. Empty: every origin asks.
  std::function<std::vector<OriginPermission>()> notificationPermissions;
};

// ---- Navigation -----------------------------------------------------------

enum class NavigationType {
  LinkActivated = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = -1,
};

struct NavigationAction {
  /// The request's address; nothing when the request has none.
  std::optional<std::string> requestUrl;
  NavigationType navigationType = NavigationType::Other;
  /// The engine counts the navigation as the user's doing (a tap, a key),
  /// not a script's.
  bool userGesture = false;
  /// The number of the user's last press (a button, a touch, a key) in the
  /// view before the engine asked: each press counts one higher, 0 before
  /// the first. Tells apart the navigations of one tap from the next tap's.
  std::uint64_t userInput = 0;
};

enum class NavigationActionPolicy { Cancel = 0, Allow = 1 };

/// Answered once; an unanswered decision allows, which is the engine's own
/// default.
using NavigationDecisionHandler = Reply<NavigationActionPolicy>;

/// What a failed load amounts to, sorted by the backend from the engine's
/// error domain and code.
enum class LoadErrorKind {
  /// The page could not be obtained: connection refused or reset, host not
  /// found, time-out, TLS failure, offline and the like.
  CannotReach,
  /// The load was cancelled or superseded by another navigation, or stopped
  /// by a policy decision.
  Cancelled,
  /// The engine cannot show what the address points to (an unknown scheme, a
  /// download, an unsupported type).
  CannotShow,
  /// The engine will never load the address, whatever the network does: it
  /// names a port the engine keeps closed (one of other protocols). The
  /// engine may already have put an empty document in the view's place.
  Refused,
  /// Anything else.
  Other,
};

/// A load of the main frame that failed before its document committed.
struct NavigationError {
  LoadErrorKind kind = LoadErrorKind::Other;
  std::string description;
  /// The address that failed, as the engine names it: after a redirect, the
  /// redirect's target. Nothing when the engine names none.
  std::optional<std::string> failingUrl;
  /// For a cancelled load: the engine saw another navigation take its place
  /// (one went ahead in the view since the load started, or the app asked
  /// for a load). False when nothing the engine knows of came after it; the
  /// engine may still report the navigation that took its place a moment
  /// later.
  bool superseded = false;
};

class WebEngineView;

/// Receives a view's navigation events. The view holds its delegate weakly;
/// all calls come on the main thread.
class NavigationDelegate {
 public:
  virtual ~NavigationDelegate() = default;
  /// `webView:decidePolicyForNavigationAction:decisionHandler:`.
  virtual void decidePolicyForNavigationAction(WebEngineView& webView,
                                               const NavigationAction& action,
                                               NavigationDecisionHandler decisionHandler) = 0;
  /// `webView:didStartProvisionalNavigation:`: a load of the main frame
  /// began at `url`, the address before any redirect (the app's own loads
  /// included).
  virtual void didStartProvisionalNavigation(WebEngineView& /*webView*/,
                                             const std::string& /*url*/) {}
  /// `webView:didFailProvisionalNavigation:withError:`: the load under way
  /// failed; `error` says where and how.
  virtual void didFailProvisionalNavigation(WebEngineView& webView,
                                            const NavigationError& error) = 0;
  /// `webView:didCommitNavigation:`: a new document has taken the main
  /// frame.
  virtual void didCommitNavigation(WebEngineView& /*webView*/) {}
  /// `webView:didFinishNavigation:`.
  virtual void didFinishNavigation(WebEngineView& webView) = 0;
  /// `webViewWebContentProcessDidTerminate:`; the view shows nothing until it
  /// loads again.
  virtual void webContentProcessDidTerminate(WebEngineView& webView) = 0;
};

// ---- Page dialogs and capture requests -------------------------------------

/// The frame a dialog or a capture request comes from. The desktop's engine
/// names no frame; the phone platform's frame info (its main-frame flag and
/// request) has nothing here that the app reads.
struct FrameInfo {};

struct SecurityOrigin {
  std::string protocol;  // scheme, e.g. "https" or "file"
  std::string host;
  int port = 0;  // 0 when the origin names no port
  friend bool operator==(const SecurityOrigin&, const SecurityOrigin&) = default;
};

/// Whether `origin` may show notifications.
struct OriginPermission {
  SecurityOrigin origin;
  bool granted = false;
  friend bool operator==(const OriginPermission&, const OriginPermission&) = default;
};

/// A notification a page made with the engine's own `Notification`
/// interface. The engine lets only an origin it has permission for make
/// one, and the app grants that permission to its own pages alone.
struct PageNotification {
  /// The engine's number for it, unique while the app runs.
  std::uint64_t id = 0;
  std::string title;
  std::string body;
  /// Empty when the page gave none.
  std::string tag;
  /// Shown without a sound (the page's `silent`).
  bool silent = false;
  /// The page's icon as PNG, a small picture the app's page script drew;
  /// empty when the page gave none or it could not be read.
  std::vector<std::uint8_t> image{};
};

enum class MediaCaptureType { Camera = 0, Microphone = 1, CameraAndMicrophone = 2 };

enum class PermissionDecision { Prompt = 0, Grant = 1, Deny = 2 };

using AlertCompletion = Reply<void>;
using ConfirmCompletion = Reply<bool>;
using PromptCompletion = Reply<std::optional<std::string>>;
using PermissionDecisionHandler = Reply<PermissionDecision>;

// ---- Page messages ----------------------------------------------------------

/// The function that posts a page message, in the window of every
/// main-frame document.
inline constexpr std::string_view kPageMessageFunction = "__vorkaPageMessage";

/// A message a script of the main frame's document posted to the app.
///
/// The page side: before any script of a new main-frame document runs, the
/// app's own or the page's, its window holds the function
/// `__vorkaPageMessage(handler, json, resolve, reject)` (`kPageMessageFunction`; configurable, so a
/// script of the app's may take it and delete it). It posts `json`, the JSON
/// text of the message's body, to `handler`, and calls exactly one of
/// `resolve(jsonText)` and `reject(errorName, message)` when the app answers.
/// Frames other than the main frame have no such function; a frame of the
/// document's own origin can reach the main frame's, and is then that
/// document, as it is in every other respect.
struct PageMessage {
  std::string handler;
  /// JSON text, as the page wrote it (not checked by the backend).
  std::string body;
  /// The origin of the document that posted it, as that document itself
  /// states it at the time of the call (its own `location`, which no script
  /// can redefine), never the view's address. The port is 0 when the
  /// document's address names none.
  SecurityOrigin origin;
};

/// An answer that rejects the page's promise: `name` is the error's name,
/// "TypeError" for a `TypeError`, any other for a `DOMException` of that
/// name ("NotAllowedError", "SecurityError", ...).
struct PageMessageError {
  std::string name;
  std::string message;
  friend bool operator==(const PageMessageError&, const PageMessageError&) = default;
};

/// What a page message is answered with: the JSON text of the value the
/// page's promise resolves with ("null" for none), or an error.
struct PageMessageAnswer {
  std::string json = "null";
  std::optional<PageMessageError> error;
  friend bool operator==(const PageMessageAnswer&, const PageMessageAnswer&) = default;
  [[nodiscard]] static PageMessageAnswer value(std::string jsonText) {
    return PageMessageAnswer{std::move(jsonText), std::nullopt};
  }
  [[nodiscard]] static PageMessageAnswer failure(std::string name, std::string message) {
    return PageMessageAnswer{"null", PageMessageError{std::move(name), std::move(message)}};
  }
};

/// Answered once; unanswered, the page's promise rejects with an
/// "AbortError".
using PageMessageReply = Reply<PageMessageAnswer>;

/// Receives a view's script dialogs and capture requests. Held weakly by the
/// view; main thread only.
class UIDelegate {
 public:
  virtual ~UIDelegate() = default;
  virtual void runJavaScriptAlertPanel(WebEngineView& webView, const std::string& message,
                                       const FrameInfo& frame, AlertCompletion completion) = 0;
  virtual void runJavaScriptConfirmPanel(WebEngineView& webView, const std::string& message,
                                         const FrameInfo& frame, ConfirmCompletion completion) = 0;
  virtual void runJavaScriptTextInputPanel(WebEngineView& webView, const std::string& prompt,
                                           const std::optional<std::string>& defaultText,
                                           const FrameInfo& frame, PromptCompletion completion) = 0;
  /// The page asks for the camera or the microphone. `origin` is the origin
  /// that answers for the request, as the engine makes it: that of the main
  /// frame's committed document, the one on screen, never a load under way.
  /// A frame may capture only when that document lets it (its permissions
  /// policy), so the top document is whose request it is also when a frame
  /// asks; and the desktop's engine names no requesting frame at all.
  virtual void requestMediaCapturePermission(WebEngineView& webView, const SecurityOrigin& origin,
                                             const FrameInfo& frame, MediaCaptureType type,
                                             PermissionDecisionHandler decisionHandler) = 0;
  /// The page is about to download something; the delegate decides whether
  /// it goes and under what name, the backend where it is written.
  virtual void decidePolicyForDownload(WebEngineView& webView, const DownloadRequest& request,
                                       DownloadDecisionHandler decisionHandler) = 0;
  /// A document posted `message` to one of the configuration's handlers.
  /// Unanswered, the page hears an "AbortError".
  virtual void didReceivePageMessage(WebEngineView& /*webView*/, const PageMessage& /*message*/,
                                     PageMessageReply /*reply*/) {}
  /// The page asks to show notifications. `origin` is that of the main
  /// frame's committed document, as for a capture request. Unanswered, it is
  /// denied.
  virtual void requestNotificationPermission(WebEngineView& /*webView*/,
                                             const SecurityOrigin& /*origin*/,
                                             PermissionDecisionHandler /*decisionHandler*/) {}
  /// A page made `notification`; the engine shows nothing of its own.
  virtual void showPageNotification(WebEngineView& /*webView*/,
                                    const PageNotification& /*notification*/) {}
  /// The page closed the notification numbered `id` (its `close()`).
  virtual void pageNotificationClosed(WebEngineView& /*webView*/, std::uint64_t /*id*/) {}
};

// ---- The view -------------------------------------------------------------

/// The pinch-zoom range of the view's scroll view, as factors of the page
/// zoom.
struct ScrollViewSettings {
  double minimumZoomScale = 1.0;
  double maximumZoomScale = 1.0;
  friend bool operator==(const ScrollViewSettings&, const ScrollViewSettings&) = default;
};

/// The engine's web view. Owned by the UI framework (shared ownership); the
/// app's own objects refer to it through `std::weak_ptr`, which empties when
/// the framework lets the view go. Main thread only.
class WebEngineView {
 public:
  virtual ~WebEngineView() = default;

  virtual void setScrollView(const ScrollViewSettings& settings) = 0;
  virtual void setAllowsBackForwardNavigationGestures(bool allowed) = 0;
  virtual void setOpaque(bool opaque) = 0;
  virtual void setBackgroundColor(const Color& color) = 0;

  /// Held weakly: the view never keeps its delegates alive.
  virtual void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) = 0;
  virtual void setUIDelegate(std::weak_ptr<UIDelegate> delegate) = 0;

  virtual void loadRequest(const UrlRequest& request) = 0;
  /// Loads HTML text; `baseUrl` nothing means no base address.
  virtual void loadHTMLString(const std::string& html,
                              const std::optional<std::string>& baseUrl) = 0;
  /// Reloads the current document as an ordinary reload.
  virtual void reload() = 0;
  /// Reloads the current document, revalidating every resource with its
  /// origin server.
  virtual void reloadFromOrigin() = 0;

  /// Scales the page's content (`pageZoom`): 1.0 is the page's own size. The
  /// zoom scale range of the scroll view is about pinching, and applies on
  /// top of this.
  virtual void setPageZoom(double zoom) = 0;
  /// Shows the view's find bar with the focus in it; the matches of what the
  /// user types are marked in the page as they type.
  virtual void presentFindNavigator() = 0;
  /// Opens the print dialog for the document on screen; what is printed, if
  /// anything, is the user's choice there.
  virtual void print() = 0;

  /// Runs a script in the main frame of the current document; fire and forget
  /// (result and errors are discarded).
  virtual void evaluateJavaScript(const std::string& script) = 0;

  /// The user opened the page's notification numbered `id`: the page hears
  /// its `click` event. Nothing for a number the view does not hold.
  virtual void clickPageNotification(std::uint64_t id) = 0;

  /// The current address, or nothing. While a provisional load is under way
  /// this is the address being loaded.
  [[nodiscard]] virtual std::optional<std::string> url() const = 0;
};

/// Makes web views (the engine's constructor). Main thread only.
class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  [[nodiscard]] virtual std::shared_ptr<WebEngineView> makeWebView(
      const WebViewConfiguration& configuration) = 0;
};

}  // namespace vorka::platform
