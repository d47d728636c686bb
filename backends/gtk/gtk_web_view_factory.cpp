#include "backends/gtk/gtk_web_view_factory.h"

#include <enchant.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "backends/gtk/gtk_context_menu.h"
#include "support/glib/callback_guard.h"
#include "vorka_build_config.h"

namespace vorka::gtk {

GtkWebViewFactory::GtkWebViewFactory(std::string dataDir, std::string cacheDir,
                                     WebViewOptions options)
    : dataDir_(std::move(dataDir)), cacheDir_(std::move(cacheDir)), options_(options) {}

// Made with the first view: the engine makes the store's folders as soon as
// the session exists, and a run that shows no page (`--version`, `--help`, a
// refused command line) leaves nothing in the user's folders.
WebKitNetworkSession* GtkWebViewFactory::persistentSession() {
  if (persistent_) return persistent_.get();
  persistent_ = adopt(webkit_network_session_new(dataDir_.c_str(), cacheDir_.c_str()));
  // Without a file of its own the engine keeps cookies in memory only, and a
  // login would not survive a restart.
  GCharPtr cookies(g_build_filename(dataDir_.c_str(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(persistent_.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  persistentDownloads_ = std::make_unique<GtkDownloads>(persistent_.get());
  return persistent_.get();
}

std::string GtkWebViewFactory::pageScriptsBesideExecutable() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  buffer[n] = '\0';
  GCharPtr dir(g_path_get_dirname(buffer));
  GCharPtr folder(g_build_filename(dir.get(), build::kPageScriptsFolder, nullptr));
  GCharPtr canonical(g_canonicalize_filename(folder.get(), nullptr));
  return canonical.get();
}

std::vector<std::string> installedSpellingDictionaries() {
  // The engine checks spelling through the same library, with the same
  // providers and folders.
  std::vector<std::string> tags;
  EnchantBroker* broker = enchant_broker_init();
  if (!broker) return tags;
  enchant_broker_list_dicts(
      broker,
      [](const char* tag, const char*, const char*, const char*, void* data) {
        auto* out = static_cast<std::vector<std::string>*>(data);
        if (tag && std::find(out->begin(), out->end(), tag) == out->end()) out->emplace_back(tag);
      },
      &tags);
  enchant_broker_free(broker);
  return tags;
}

// Set with the first view, not with the factory: the engine's context wants
// the display, and the factory is made before the program knows it has one.
// The extension that runs the app's calls into the page goes with it, before
// the engine starts its first web process.
void GtkWebViewFactory::setUpContext(const platform::WebViewConfiguration& configuration) {
  if (std::exchange(contextSetUp_, true)) return;
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string extensions =
      options_.pageScriptsDir.empty() ? pageScriptsBesideExecutable() : options_.pageScriptsDir;
  webkit_web_context_set_web_process_extensions_directory(context, extensions.c_str());
  notificationPermissions_ = configuration.notificationPermissions;
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(guarded<onInitializeNotificationPermissions>), this);
  spellCheckingLanguages_ = configuration.spellCheckingLanguages;
}

// Spelling is checked in the page's text fields, in the languages the core
// chooses from the session's and the installed dictionaries. Given to the
// engine a moment after the first page has loaded: listing the dictionaries
// and the engine's loading of the chosen ones (it reads them whole, on this
// thread, when it is given the languages) took about 70 ms in front of the
// first request, and just after the load they held back the page's first
// frames. No field can be typed in before the page is there; words typed
// before are checked once they are edited.
void GtkWebViewFactory::firstLoadEnded() {
  // A window without a view has nothing to check yet.
  if (!contextSetUp_ || std::exchange(spellingAsked_, true)) return;
  if (!spellCheckingLanguages_) {
    spellingSetUp_ = true;
    return;
  }
  spellingTimeout_.reset(g_timeout_add_full(
      G_PRIORITY_LOW, kSpellingAfterFirstLoadMs,
      [](gpointer data) noexcept -> gboolean {
        auto* self = static_cast<GtkWebViewFactory*>(data);
        self->spellingTimeout_.forget();
        runGuarded("setting up spelling", [self] { self->setUpSpelling(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr));
}

void GtkWebViewFactory::setUpSpelling() {
  spellingSetUp_ = true;
  std::vector<std::string> locales;
  for (const char* const* name = g_get_language_names(); name && *name; ++name)
    locales.emplace_back(*name);
  const auto languages = spellCheckingLanguages_(locales, installedSpellingDictionaries());
  if (languages.empty()) return;
  std::vector<const char*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

void GtkWebViewFactory::onInitializeNotificationPermissions(WebKitWebContext* context,
                                                            gpointer data) {
  auto* self = static_cast<GtkWebViewFactory*>(data);
  if (!self->notificationPermissions_) return;
  GList* allowed = nullptr;
  GList* denied = nullptr;
  for (const auto& permission : self->notificationPermissions_()) {
    const auto& o = permission.origin;
    WebKitSecurityOrigin* origin = webkit_security_origin_new(o.protocol.c_str(), o.host.c_str(),
                                                              static_cast<guint16>(o.port));
    if (permission.granted)
      allowed = g_list_prepend(allowed, origin);
    else
      denied = g_list_prepend(denied, origin);
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, denied);
  const auto unref = [](gpointer origin) {
    webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin));
  };
  g_list_free_full(allowed, unref);
  g_list_free_full(denied, unref);
}

std::shared_ptr<platform::WebEngineView> GtkWebViewFactory::makeWebView(
    const platform::WebViewConfiguration& configuration) {
  setUpContext(configuration);
  for (const auto& folder : configuration.appSchemes) schemes_.serve(folder);
  auto view = std::make_shared<GtkWebEngineView>(persistentSession(), configuration, options_);
  watchContextMenu(view->widget(), *view);
  return view;
}

}  // namespace vorka::gtk
