#pragma once

#include <webkit/webkit.h>

#include <string>

#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// Where the downloads of one network session go. Every download is asked
/// of its view's UI delegate first; one that may go is saved in the user's
/// download folder under a name that did not exist (created exclusively, so
/// no file of the user's is ever replaced), and the user is told through a
/// notification that names the file and opens it when clicked, or that says
/// the download failed. Main thread only; lives as long as the session.
class GtkDownloads {
 public:
  explicit GtkDownloads(WebKitNetworkSession* session);
  ~GtkDownloads();
  GtkDownloads(const GtkDownloads&) = delete;
  GtkDownloads& operator=(const GtkDownloads&) = delete;

  /// The user's download folder: the desktop's, else ~/Downloads.
  [[nodiscard]] static std::string folder();

 private:
  static void onStarted(WebKitNetworkSession*, WebKitDownload*, gpointer self) noexcept;
  static gboolean onDecideDestination(WebKitDownload*, const char* suggested,
                                      gpointer self) noexcept;
  static void onFailed(WebKitDownload*, GError*, gpointer self);
  static void onFinished(WebKitDownload*, gpointer self);

  SignalScope sessionSignals_;
};

}  // namespace vorka::gtk
