#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/gtk/gtk_app_scheme.h"
#include "backends/gtk/gtk_downloads.h"
#include "backends/gtk/gtk_web_engine_view.h"
#include "platform/web_engine.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// The language tags of the spelling dictionaries installed ("en_US", "de"),
/// each once, as the spell checker's library lists them.
[[nodiscard]] std::vector<std::string> installedSpellingDictionaries();

/// Makes the app's web views, all on one persistent website data store in
/// the user's data and cache folders for the app.
class GtkWebViewFactory final : public platform::WebViewFactory {
 public:
  /// `dataDir` and `cacheDir` hold the store (cookies, local storage,
  /// IndexedDB, caches).
  GtkWebViewFactory(std::string dataDir, std::string cacheDir, WebViewOptions options = {});

  [[nodiscard]] std::shared_ptr<platform::WebEngineView> makeWebView(
      const platform::WebViewConfiguration& configuration) override;

  /// The first page of a window has loaded (or failed to): what the engine
  /// needs only once the user works in a page is set up a moment later.
  /// Once.
  void firstLoadEnded();
  /// Whether the engine has been given its spelling languages (or was found
  /// to need none) since the first load.
  [[nodiscard]] bool spellingSetUp() const { return spellingSetUp_; }

  /// The folder of the web process extension beside the program (in the
  /// build tree and where it is installed alike).
  [[nodiscard]] static std::string pageScriptsBesideExecutable();

 private:
  void setUpContext(const platform::WebViewConfiguration& configuration);
  WebKitNetworkSession* persistentSession();
  std::string dataDir_;
  std::string cacheDir_;
  GObjectPtr<WebKitNetworkSession> persistent_;
  std::unique_ptr<GtkDownloads> persistentDownloads_;
  void setUpSpelling();
  /// How long after the first load spelling is set up: once the page's
  /// first frames are drawn.
  static constexpr guint kSpellingAfterFirstLoadMs = 1000;
  bool contextSetUp_ = false;
  bool spellingAsked_ = false;
  bool spellingSetUp_ = false;
  /// The first configuration's choice of spelling languages, made a moment
  /// after the first page has loaded.
  decltype(platform::WebViewConfiguration::spellCheckingLanguages) spellCheckingLanguages_;
  /// The first configuration's notification permissions, given to each new
  /// web process.
  std::function<std::vector<platform::OriginPermission>()> notificationPermissions_;
  static void onInitializeNotificationPermissions(WebKitWebContext* context, gpointer self);
  WebViewOptions options_;
  GtkAppSchemes schemes_;
  /// Last: gone first, before what its callback uses.
  SourceId spellingTimeout_;
};

}  // namespace vorka::gtk
