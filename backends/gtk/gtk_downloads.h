#pragma once

#include <webkit/webkit.h>

#include <string>

#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// Where the downloads of one network session go. Every download is asked
/// of its view's UI delegate first, which also names the file. One that may
/// go is written in a folder of its own that the app makes, hidden in the
/// user's download folder, and moved to its name there only once complete
/// (under a name that does not exist yet: no file or link of the user's is
/// ever replaced or followed). One that fails or is cut short leaves
/// nothing behind; what a run that ended mid-download left is cleared at
/// the next start. The user is told through a notification that names the
/// file and opens it when clicked, or that says the download failed. Main
/// thread only; lives as long as the session.
class GtkDownloads {
 public:
  explicit GtkDownloads(WebKitNetworkSession* session);
  ~GtkDownloads();
  GtkDownloads(const GtkDownloads&) = delete;
  GtkDownloads& operator=(const GtkDownloads&) = delete;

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
