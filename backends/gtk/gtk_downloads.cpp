#include "backends/gtk/gtk_downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backends/gtk/gtk_rendering.h"
#include "backends/gtk/gtk_web_engine_view.h"
#include "support/glib/callback_guard.h"
#include "web/downloads.h"

namespace vorka::gtk {

namespace {

constexpr const char* kStateKey = "vorka-download";
constexpr const char* kOpenAction = "open-download";

/// What the app knows of one download.
struct Download {
  /// The file it writes; empty until one was made.
  std::string path;
  bool refused = false;
  bool failed = false;
};

Download* stateOf(WebKitDownload* download) {
  return static_cast<Download*>(g_object_get_data(G_OBJECT(download), kStateKey));
}

/// Creates `folder`/name exclusively under the first name that does not
/// exist yet; the empty file holds the name until the download fills it.
std::string reserveFile(const std::string& folder, const char* suggested) {
  g_mkdir_with_parents(folder.c_str(), 0700);
  for (unsigned attempt = 0; attempt < web::kDownloadNameAttempts; ++attempt) {
    const std::string name = web::downloadFileName(suggested ? suggested : "", attempt);
    GCharPtr path(g_build_filename(folder.c_str(), name.c_str(), nullptr));
    const int fd = ::open(path.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path.get();
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

/// What the notifications offer to open, for the whole app.
web::OfferedDownloads& offered() {
  static web::OfferedDownloads downloads;
  return downloads;
}

void onOpen(GSimpleAction*, GVariant* target, gpointer) {
  // Only an id the app gave out: the action is open to any program on the
  // session bus.
  const char* id = target ? g_variant_get_string(target, nullptr) : nullptr;
  const auto file = id ? offered().pathFor(id) : std::nullopt;
  if (!file) return;
  // Still the file the app wrote there, not a link put in its place.
  GStatBuf info;
  if (g_lstat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const char* path = file->c_str();
  // The file with the program the desktop has for its type, or, where it has
  // none, the folder that holds it.
  const auto context = launchContextForOtherPrograms();
  GCharPtr uri(g_filename_to_uri(path, nullptr, nullptr));
  if (uri && g_app_info_launch_default_for_uri(uri.get(), context.get(), nullptr)) return;
  GCharPtr folder(g_path_get_dirname(path));
  GCharPtr folderUri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  if (folderUri) g_app_info_launch_default_for_uri(folderUri.get(), context.get(), nullptr);
}

void tellUser(const Download& download, bool finished) {
  GApplication* application = g_application_get_default();
  if (!application || !g_application_get_is_registered(application)) return;
  if (!g_action_map_lookup_action(G_ACTION_MAP(application), kOpenAction)) {
    auto open = adopt(g_simple_action_new(kOpenAction, G_VARIANT_TYPE_STRING));
    g_signal_connect(open.get(), "activate", G_CALLBACK(guarded<onOpen>), nullptr);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(open.get()));
  }
  GCharPtr name(g_path_get_basename(download.path.c_str()));
  auto note = adopt(g_notification_new(
      std::string(finished ? web::kDownloadFinishedTitle : web::kDownloadFailedTitle).c_str()));
  g_notification_set_body(note.get(), name.get());
  if (finished)
    g_notification_set_default_action_and_target(note.get(),
                                                 (std::string("app.") + kOpenAction).c_str(), "s",
                                                 offered().offer(download.path).c_str());
  const std::string id = "download:" + download.path;
  g_application_send_notification(application, id.c_str(), note.get());
}

}  // namespace

GtkDownloads::GtkDownloads(WebKitNetworkSession* session) {
  sessionSignals_.watch(session, this);
  g_signal_connect(session, "download-started", G_CALLBACK(onStarted), this);
}

GtkDownloads::~GtkDownloads() { sessionSignals_.clear(); }

std::string GtkDownloads::folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
  GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  return fallback.get();
}

void GtkDownloads::onStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) noexcept {
  // Unwatched, the engine would take the download unchecked.
  if (!runGuarded("a download's start", [download] {
        g_object_set_data_full(G_OBJECT(download), kStateKey, new Download,
                               [](gpointer p) { delete static_cast<Download*>(p); });
      })) {
    webkit_download_cancel(download);
    return;
  }
  // A download may outlive this object; its handlers need nothing of it.
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(guarded<onFailed>), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(guarded<onFinished>), nullptr);
}

gboolean GtkDownloads::onDecideDestination(WebKitDownload* download, const char* suggested,
                                           gpointer) noexcept {
  Download* state = stateOf(download);
  if (!state) return FALSE;
  // The engine's own answer would take the download unchecked: whatever
  // fails here cancels it instead.
  const bool decided = runGuarded("a download's destination", [&] {
    const char* uri = nullptr;
    if (WebKitURIRequest* request = webkit_download_get_request(download))
      uri = webkit_uri_request_get_uri(request);
    GtkWebEngineView* view = GtkWebEngineView::of(webkit_download_get_web_view(download));
    if (!uri || !view || !view->decideDownload(uri)) {
      state->refused = true;
      return;
    }
    state->path = reserveFile(folder(), suggested);
  });
  if (state->refused) {
    webkit_download_cancel(download);
    return TRUE;
  }
  if (!decided) state->path.clear();
  if (state->path.empty()) {
    state->failed = true;
    webkit_download_cancel(download);
    runGuarded("a failed download's notification", [state] { tellUser(*state, false); });
    return TRUE;
  }
  // The file is ours, made empty a moment ago: the engine may replace it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, state->path.c_str());
  return TRUE;
}

void GtkDownloads::onFailed(WebKitDownload* download, GError*, gpointer) {
  Download* state = stateOf(download);
  if (!state || state->refused || state->failed) return;
  state->failed = true;
  if (state->path.empty()) return;
  // The name held for it goes again, unless something was written there.
  GStatBuf info;
  if (g_stat(state->path.c_str(), &info) == 0 && info.st_size == 0) g_unlink(state->path.c_str());
  tellUser(*state, false);
}

void GtkDownloads::onFinished(WebKitDownload* download, gpointer) {
  Download* state = stateOf(download);
  // The engine reports a failed download as finished too, after the failure.
  if (!state || state->refused || state->failed || state->path.empty()) return;
  tellUser(*state, true);
}

}  // namespace vorka::gtk
