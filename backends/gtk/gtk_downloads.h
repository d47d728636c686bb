#pragma once

#include <webkit/webkit.h>

#include <string>

#include "platform/downloads.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// Opens a file a download saved, with the desktop's program for its type or
/// else its folder; nothing when it is no longer a regular file.
void openSavedFile(const std::string& path);

/// Where the downloads of one network session go. Every download is asked
/// of its view's UI delegate first, which also names the file. One that may
/// go is written in a folder of its own that the app makes, hidden in the
/// user's download folder, and moved to its name there only once complete
/// (under a name that does not exist yet: no file or link of the user's is
/// ever replaced or followed). One that fails or is cut short leaves
/// nothing behind; what a run that ended mid-download left is cleared at
/// the next start. How each ended goes to the app's download observer
/// (`reportTo`), which tells the user. Main thread only; lives as long as
/// the session.
class GtkDownloads {
 public:
  explicit GtkDownloads(WebKitNetworkSession* session);
  ~GtkDownloads();
  GtkDownloads(const GtkDownloads&) = delete;
  GtkDownloads& operator=(const GtkDownloads&) = delete;

  /// Where the downloads of every session report how they ended; what ended
  /// before (what the last run left) is reported on the call. Null: no one.
  static void reportTo(platform::DownloadObserver* observer);

  /// The user's download folder: the desktop's, else ~/Downloads.
  [[nodiscard]] static std::string folder();

  /// How the folders a download is written in begin; the rest is made
  /// fresh for each.
  static constexpr const char* kPartFolderPrefix = ".vorka-download-";

 private:
  static void onStarted(WebKitNetworkSession*, WebKitDownload*, gpointer self) noexcept;
  static gboolean onDecideDestination(WebKitDownload*, const char* suggested,
                                      gpointer self) noexcept;
  static void onFailed(WebKitDownload*, GError*, gpointer self);
  static void onFinished(WebKitDownload*, gpointer self);

  SignalScope sessionSignals_;
};

}  // namespace vorka::gtk
