#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/glib_ptr.h"
#include "platform/web_engine.h"

namespace vorka::gtk {

/// Settings of the backend's web views that tests change.
struct WebViewOptions {
  /// The engine's fake camera and microphone, for tests.
  bool mockCaptureDevices = false;
};

/// The engine's web view on WebKitGTK. Owns its WebKitWebView widget; the
/// window that shows it adds the widget. Main thread only.
class GtkWebEngineView final : public platform::WebEngineView {
 public:
  GtkWebEngineView(WebKitNetworkSession* session, const platform::WebViewConfiguration& config,
                   const WebViewOptions& options);
  ~GtkWebEngineView() override;

  [[nodiscard]] WebKitWebView* widget() const { return view_.get(); }

  void setScrollView(const platform::ScrollViewSettings& settings) override;
  void setAllowsBackForwardNavigationGestures(bool allowed) override;
  void setOpaque(bool opaque) override;
  void setBackgroundColor(const platform::Color& color) override;
  void setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate> delegate) override;
  void setUIDelegate(std::weak_ptr<platform::UIDelegate> delegate) override;
  void loadRequest(const platform::UrlRequest& request) override;
  void loadFileURL(const std::string& filePath, const std::string& readAccessPath) override;
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseUrl) override;
  void reload() override;
  void reloadFromOrigin() override;
  void evaluateJavaScript(const std::string& script) override;
  [[nodiscard]] std::optional<std::string> url() const override;

  /// Sorts an engine load error into what it means for the app.
  [[nodiscard]] static platform::LoadErrorKind classify(const GError* error);

 private:
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer self) noexcept;
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* failingUri, GError*,
                               gpointer self) noexcept;
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self) noexcept;
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer self) noexcept;
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self) noexcept;
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest*,
                                      gpointer self) noexcept;
  static void onZoomChanged(GObject*, GParamSpec*, gpointer self) noexcept;
  static gboolean onLoadTimeout(gpointer self) noexcept;

  void applyBackground();
  void applyBackForwardGestures(bool enabled);
  void startLoadTimer(double seconds);
  void stopLoadTimer();

  GObjectPtr<WebKitWebView> view_;
  SignalScope signals_;
  std::weak_ptr<platform::NavigationDelegate> navigationDelegate_;
  std::weak_ptr<platform::UIDelegate> uiDelegate_;
  bool opaque_ = true;
  std::optional<platform::Color> background_;
  double minimumZoom_ = 1.0;
  double maximumZoom_ = 1.0;
  /// The address of the load under way, reported while the engine has none.
  std::optional<std::string> provisionalUri_;
  /// The address of a failed load, while its failure is reported.
  std::optional<std::string> failingUri_;
  guint loadTimer_ = 0;
  guint terminationIdle_ = 0;
  bool timedOut_ = false;
  bool loadFailed_ = false;
  /// The swipe gesture as the app asked for it, and whether it is off for
  /// now while a crashed page loads again.
  bool backForwardGestures_ = false;
  bool gesturesHeldOff_ = false;
};

/// Makes the app's web views, all on one persistent website data store in
/// the user's data and cache folders for the app.
class GtkWebViewFactory final : public platform::WebViewFactory {
 public:
  /// `dataDir` and `cacheDir` hold the store (cookies, local storage,
  /// IndexedDB, caches).
  GtkWebViewFactory(const std::string& dataDir, const std::string& cacheDir,
                    WebViewOptions options = {});

  [[nodiscard]] std::shared_ptr<platform::WebEngineView> makeWebView(
      const platform::Rect& frame, const platform::WebViewConfiguration& configuration) override;

  /// Called with every view made, before `makeWebView` returns it (the window
  /// gives it its media question).
  std::function<void(GtkWebEngineView&)> onViewMade;

 private:
  GObjectPtr<WebKitNetworkSession> persistent_;
  GObjectPtr<WebKitNetworkSession> ephemeral_;
  WebViewOptions options_;
};

}  // namespace vorka::gtk
