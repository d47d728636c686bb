#pragma once

#include <webkit/webkit.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_engine.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// Settings of the backend's web views that tests change.
struct WebViewOptions {
  /// The engine's fake camera and microphone, for tests.
  bool mockCaptureDevices = false;
  /// Pages composited with GL; off where GL is only emulated on the CPU.
  bool acceleratedCompositing = true;
  /// The folder that holds the app's web process extension; empty: the one
  /// beside the program.
  std::string pageScriptsDir;
};

/// The engine's web view on WebKitGTK. Owns its WebKitWebView widget and the
/// find bar above it; the window that shows it adds `rootWidget`, which
/// holds both. Main thread only.
class GtkWebEngineView final : public platform::WebEngineView {
 public:
  GtkWebEngineView(WebKitNetworkSession* session, const platform::WebViewConfiguration& config,
                   const WebViewOptions& options);
  ~GtkWebEngineView() override;

  [[nodiscard]] WebKitWebView* widget() const { return view_.get(); }
  /// What the window shows: the find bar (hidden until asked for) over the
  /// page.
  [[nodiscard]] GtkWidget* rootWidget() const { return root_.get(); }
  /// The find bar, and the text that tells how many matches it found.
  [[nodiscard]] GtkSearchBar* findBar() const { return findBar_; }
  [[nodiscard]] GtkLabel* findMatches() const { return findMatches_; }

  void setScrollView(const platform::ScrollViewSettings& settings) override;
  void setAllowsBackForwardNavigationGestures(bool allowed) override;
  void setOpaque(bool opaque) override;
  void setBackgroundColor(const platform::Color& color) override;
  void setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate> delegate) override;
  void setUIDelegate(std::weak_ptr<platform::UIDelegate> delegate) override;
  void loadRequest(const platform::UrlRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseUrl) override;
  void reload() override;
  void reloadFromOrigin() override;
  void setPageZoom(double zoom) override;
  void presentFindNavigator() override;
  void print() override;
  void evaluateJavaScript(const std::string& script) override;
  void clickPageNotification(std::uint64_t id) override;
  [[nodiscard]] std::optional<std::string> url() const override;

  /// An item the page's context menu ends with: its title and the action it
  /// runs (held by the window).
  struct MenuCommand {
    std::string title;
    GObjectPtr<GAction> action;
  };
  /// The items every context menu of the page ends with, after what the
  /// engine offers there.
  void setMenuCommands(std::vector<MenuCommand> commands) { menuCommands_ = std::move(commands); }
  [[nodiscard]] const std::vector<MenuCommand>& menuCommands() const { return menuCommands_; }
  /// Whether the page's context menu keeps an item of `role`, by the app's
  /// rule; every item where the app has none.
  [[nodiscard]] bool keepsMenuItem(platform::ContextMenuRole role, bool developerBuild) const {
    return !keepsMenuItem_ || keepsMenuItem_(role, developerBuild);
  }

  /// The user opened a context menu that offers to download `uris` (its
  /// link, image, media).
  void noteMenuOffers(std::vector<std::string> uris);
  /// Asks the UI delegate about `request`, after adding what the view knows
  /// of it (the page on screen, the last context menu); refused when there
  /// is no delegate or it does not answer at once.
  [[nodiscard]] platform::DownloadDecision decideDownload(platform::DownloadRequest request);
  /// The engine view of `widget`, or null for a view that is not one of ours.
  [[nodiscard]] static GtkWebEngineView* of(WebKitWebView* widget);

  /// Sorts an engine load error into what it means for the app.
  [[nodiscard]] static platform::LoadErrorKind classify(const GError* error);

 private:
  // Called by the engine and GLib through `guarded` (callback_guard.h),
  // which stops what they throw.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* failingUri, GError*,
                               gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer self);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage*, gpointer self);
  static gboolean onShowNotification(WebKitWebView*, WebKitNotification*, gpointer self);
  static void onNotificationClosed(WebKitNotification*, gpointer self);
  /// The origin of the document on screen (`committedUri_`); empty parts
  /// without one.
  [[nodiscard]] platform::SecurityOrigin committedOrigin() const;
  static void onZoomChanged(GObject*, GParamSpec*, gpointer self);
  static void onPageScriptAnswered(GObject* view, GAsyncResult* result, gpointer);
  static gboolean onInput(GtkEventControllerLegacy*, GdkEvent* event, gpointer self);
  static gboolean onLoadTimeout(gpointer self);
  static void onFindChanged(GtkSearchEntry*, gpointer self);
  static void onFindNext(GtkWidget*, gpointer self);
  static void onFindPrevious(GtkWidget*, gpointer self);
  static void onFindBarShown(GObject*, GParamSpec*, gpointer self);
  static void onCountedMatches(WebKitFindController*, guint count, gpointer self);
  static void onFailedToFind(WebKitFindController*, gpointer self);

  void buildFindBar();
  void showMatches(unsigned count);

  void applyBackground();
  void applyBackForwardGestures(bool enabled);
  void startLoadTimer(double seconds);
  void stopLoadTimer();
  /// Counts a load of the app's own, which takes the place of the load
  /// under way.
  void countNavigation();

  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<GtkWidget> root_;
  // Held by `root_`.
  GtkSearchBar* findBar_ = nullptr;
  GtkEditable* findEntry_ = nullptr;
  GtkLabel* findMatches_ = nullptr;
  std::function<std::string(unsigned)> findMatchesText_;
  std::function<bool(platform::ContextMenuRole, bool)> keepsMenuItem_;
  /// The handlers pages may post to (`WebViewConfiguration`).
  std::vector<std::string> pageMessageHandlers_;
  /// The page notifications shown and not closed, by the engine's number.
  std::map<std::uint64_t, GObjectPtr<WebKitNotification>> pageNotifications_;
  SignalScope signals_;
  /// One for each of the find bar's parts that call us: the field, its two
  /// buttons, the bar, and the engine's find controller.
  std::array<SignalScope, 5> findSignals_;
  std::weak_ptr<platform::NavigationDelegate> navigationDelegate_;
  std::weak_ptr<platform::UIDelegate> uiDelegate_;
  bool opaque_ = true;
  std::optional<platform::Color> background_;
  double minimumZoom_ = 1.0;
  double maximumZoom_ = 1.0;
  /// The zoom the app asked for; the pinch range applies around it.
  double pageZoom_ = 1.0;
  /// The address of the load under way, reported while the engine has none.
  std::optional<std::string> provisionalUri_;
  /// A load the engine refused without a failure (it committed an empty
  /// document in its place), told as failed when that document is done.
  std::optional<std::string> refusedUri_;
  /// The address of the document the view last committed: the one on
  /// screen, whatever load is under way.
  std::optional<std::string> committedUri_;
  /// Navigations begun in the view (shared with pending decisions), and the
  /// count when the load under way started or was redirected: a load that
  /// fails after the count moved on was superseded.
  std::shared_ptr<unsigned> navigations_ = std::make_shared<unsigned>(0);
  unsigned navigationsAtStart_ = 0;
  SourceId loadTimer_;
  SourceId terminationIdle_;
  SourceId refusedIdle_;
  bool timedOut_ = false;
  bool loadFailed_ = false;
  std::vector<MenuCommand> menuCommands_;
  /// What the last context menu offered to download, and its number.
  std::vector<std::string> menuOffers_;
  std::uint64_t menus_ = 0;
  /// The user's presses in the view so far (`NavigationAction::userInput`).
  std::uint64_t userInputs_ = 0;
  GtkEventController* inputWatch_ = nullptr;
  /// The swipe gesture as the app asked for it, and whether it is off for
  /// now while a crashed page loads again.
  bool backForwardGestures_ = false;
  bool gesturesHeldOff_ = false;
};

}  // namespace vorka::gtk
