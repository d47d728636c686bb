#include "backends/gtk/gtk_downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/gtk/gtk_rendering.h"
#include "backends/gtk/gtk_web_engine_view.h"
#include "platform/downloads.h"
#include "support/glib/callback_guard.h"

namespace vorka::gtk {

namespace {

constexpr const char* kStateKey = "vorka-download";
/// What the engine adds to a file's name while it writes it, and the mark
/// of the backup it may make of that.
constexpr std::string_view kEngineSuffix = ".wkdownload";
constexpr std::string_view kBackupMark = "~";

/// The file in a download's folder that holds the name it is saved under:
/// hidden, so never one of the names a download is written under.
constexpr const char* kNameFile = ".name";

void removeFolder(const std::string& path, int fd);
void reportFailed(const std::string& name);

/// What the app knows of one download.
struct Download {
  Download() = default;
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  /// A download the engine lets go of without an end (its network process
  /// ended mid-download) leaves nothing either, and the user hears of it.
  ~Download() {
    if (!part) return;
    runGuarded("a download that never ended", [this] {
      removeFolder(partFolder, part.get());
      part.reset();
      reportFailed(name);
    });
  }

  platform::DownloadDecision decision;
  /// The folder it is written in until complete, held open and locked: a
  /// folder of a download under way is never cleared as left over.
  std::string partFolder;
  FileDescriptor part;
  /// The name the engine writes it under inside `partFolder`.
  std::string partName;
  /// The file it was saved as, once complete.
  std::string path;
  /// The name the user is told of when it fails.
  std::string name;
  bool refused = false;
  bool failed = false;
};

Download* stateOf(WebKitDownload* download) {
  return static_cast<Download*>(g_object_get_data(G_OBJECT(download), kStateKey));
}

/// Removes what is in the folder `fd` names at `path`, then the folder.
/// Nothing inside is followed: links go, not what they point at.
void removeFolder(const std::string& path, int fd) {
  FileDescriptor listing(dup(fd));
  if (listing) {
    if (DIR* dir = fdopendir(listing.get())) {
      // The listing owns its descriptor now.
      (void)listing.release();
      std::vector<std::string> names;
      while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
          names.emplace_back(entry->d_name);
      closedir(dir);
      for (const auto& name : names) unlinkat(fd, name.c_str(), 0);
    }
  }
  g_rmdir(path.c_str());
}

/// Makes a folder of our own for a download in `folder`, held open and
/// locked; false when none can be made.
bool makePartFolder(const std::string& folder, Download& state) {
  g_mkdir_with_parents(folder.c_str(), 0700);
  GCharPtr path(g_build_filename(folder.c_str(), GtkDownloads::kPartFolderPrefix, nullptr));
  std::string templ = std::string(path.get()) + "XXXXXX";
  if (!g_mkdtemp_full(templ.data(), 0700)) return false;
  FileDescriptor fd(::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    g_rmdir(templ.c_str());
    return false;
  }
  // What the download is, for whoever clears the folder after a run that
  // ended mid-download.
  FileDescriptor nameFile(
      openat(fd.get(), kNameFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!nameFile || write(nameFile.get(), state.name.data(), state.name.size()) !=
                       static_cast<ssize_t>(state.name.size())) {
    removeFolder(templ, fd.get());
    return false;
  }
  state.partFolder = std::move(templ);
  state.part = std::move(fd);
  return true;
}

/// Moves the complete download from its folder to the first of its names
/// that is free in `folder`; returns where it went, or nothing.
std::string saveComplete(const std::string& folder, Download& state) {
  // Still the regular file the engine wrote, not a link put in its place.
  struct stat info;
  if (fstatat(state.part.get(), state.partName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode))
    return {};
  FileDescriptor target(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target || !state.decision.fileName) return {};
  for (unsigned attempt = 0; attempt < state.decision.attempts; ++attempt) {
    const std::string name = state.decision.fileName(attempt);
    // Never onto a name that exists, a dangling link's included.
    if (renameat2(state.part.get(), state.partName.c_str(), target.get(), name.c_str(),
                  RENAME_NOREPLACE) == 0) {
      GCharPtr path(g_build_filename(folder.c_str(), name.c_str(), nullptr));
      return path.get();
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return {};
    // A file system that cannot rename without replacing: a new link, which
    // never replaces either, then the old name goes.
    if (linkat(state.part.get(), state.partName.c_str(), target.get(), name.c_str(), 0) == 0) {
      unlinkat(state.part.get(), state.partName.c_str(), 0);
      GCharPtr path(g_build_filename(folder.c_str(), name.c_str(), nullptr));
      return path.get();
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

/// Who hears how downloads ended, for the whole app, and what ended before
/// anyone listened (what the last run left is found at the first session's
/// start, before the app is made).
struct Listener {
  platform::DownloadObserver* observer = nullptr;
  std::vector<std::function<void(platform::DownloadObserver&)>> waiting;
};

Listener& listener() {
  static Listener one;
  return one;
}

void report(std::function<void(platform::DownloadObserver&)> fact) {
  if (auto* observer = listener().observer)
    fact(*observer);
  else
    listener().waiting.push_back(std::move(fact));
}

void reportFailed(const std::string& name) {
  report([name](platform::DownloadObserver& observer) { observer.downloadDidFail(name); });
}

/// Clears the folders of downloads a run left unfinished (the app or the
/// engine ended mid-download), telling the user of each.
void clearLeftovers(const std::string& folder) {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return;
  std::vector<std::string> parts;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, GtkDownloads::kPartFolderPrefix)) parts.emplace_back(name);
  g_dir_close(dir);
  for (const auto& part : parts) {
    GCharPtr path(g_build_filename(folder.c_str(), part.c_str(), nullptr));
    FileDescriptor fd(::open(path.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Locked: a download still under way, of this run or another's.
    if (!fd || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name the download was to be saved under.
    std::string name;
    if (FileDescriptor nameFile(openat(fd.get(), kNameFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        nameFile) {
      char text[NAME_MAX + 1];
      const ssize_t got = read(nameFile.get(), text, sizeof text - 1);
      if (got > 0) name.assign(text, static_cast<std::size_t>(got));
    }
    removeFolder(path.get(), fd.get());
    reportFailed(name);
  }
}

}  // namespace

void GtkDownloads::reportTo(platform::DownloadObserver* observer) {
  listener().observer = observer;
  if (!observer) return;
  for (auto& fact : std::exchange(listener().waiting, {})) fact(*observer);
}

void openSavedFile(const std::string& path) {
  // Still the file the app wrote there, not a link put in its place.
  GStatBuf info;
  if (g_lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  // The file with the program the desktop has for its type, or, where it has
  // none, the folder that holds it.
  const auto context = launchContextForOtherPrograms();
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (uri && g_app_info_launch_default_for_uri(uri.get(), context.get(), nullptr)) return;
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  GCharPtr folderUri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  if (folderUri) g_app_info_launch_default_for_uri(folderUri.get(), context.get(), nullptr);
}

GtkDownloads::GtkDownloads(WebKitNetworkSession* session) {
  sessionSignals_.watch(session, this);
  g_signal_connect(session, "download-started", G_CALLBACK(onStarted), this);
  runGuarded("clearing unfinished downloads", [] { clearLeftovers(folder()); });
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
    platform::DownloadRequest request;
    if (WebKitURIRequest* uriRequest = webkit_download_get_request(download))
      if (const char* uri = webkit_uri_request_get_uri(uriRequest)) request.url = uri;
    request.suggestedName = suggested ? suggested : "";
    const std::string into = folder();
    // The folder is made only for a download that goes; until then, the
    // limit of the one it will be made in.
    long longest = pathconf(into.c_str(), _PC_NAME_MAX);
    if (longest <= 0) {
      GCharPtr parent(g_path_get_dirname(into.c_str()));
      longest = pathconf(parent.get(), _PC_NAME_MAX);
    }
    request.nameLimit = (longest > 0 ? static_cast<std::size_t>(longest) : 255) -
                        kEngineSuffix.size() - kBackupMark.size();
    GtkWebEngineView* view = GtkWebEngineView::of(webkit_download_get_web_view(download));
    if (!request.url.empty() && view) state->decision = view->decideDownload(std::move(request));
    if (!state->decision.allowed || !state->decision.fileName || state->decision.attempts == 0) {
      state->refused = true;
      return;
    }
    state->name = state->decision.fileName(0);
    if (!makePartFolder(into, *state)) return;
    state->partName = state->name;
  });
  if (state->refused) {
    webkit_download_cancel(download);
    return TRUE;
  }
  if (!decided || state->partName.empty()) {
    state->failed = true;
    webkit_download_cancel(download);
    runGuarded("a failed download", [state] {
      if (state->part) removeFolder(state->partFolder, state->part.get());
      state->part.reset();
      reportFailed(state->name);
    });
    return TRUE;
  }
  GCharPtr destination(
      g_build_filename(state->partFolder.c_str(), state->partName.c_str(), nullptr));
  webkit_download_set_destination(download, destination.get());
  return TRUE;
}

void GtkDownloads::onFailed(WebKitDownload* download, GError*, gpointer) {
  Download* state = stateOf(download);
  if (!state || state->refused || state->failed) return;
  state->failed = true;
  if (!state->part) return;
  // Nothing of it stays: not the engine's partial file, not the name.
  removeFolder(state->partFolder, state->part.get());
  state->part.reset();
  reportFailed(state->name);
}

void GtkDownloads::onFinished(WebKitDownload* download, gpointer) {
  Download* state = stateOf(download);
  // The engine reports a failed download as finished too, after the failure.
  if (!state || state->refused || state->failed || !state->part) return;
  state->path = saveComplete(folder(), *state);
  removeFolder(state->partFolder, state->part.get());
  state->part.reset();
  if (state->path.empty()) {
    state->failed = true;
    reportFailed(state->name);
    return;
  }
  report([path = state->path](platform::DownloadObserver& observer) {
    observer.downloadDidFinish(path);
  });
}

}  // namespace vorka::gtk
