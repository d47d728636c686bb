#pragma once

#include <webkit/webkit.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/web_engine.h"

namespace vorka::gtk {

/// The app's own URL schemes on the engine's default web context, each
/// serving one folder to the scheme's own documents as `AppSchemeFolder`
/// says. A scheme once served stays for the life of the process (the engine
/// has no way to take one back). Main thread only.
class GtkAppSchemes {
 public:
  /// Serves `folder`; a folder served already is left as it is.
  void serve(const platform::AppSchemeFolder& folder);

  /// The file a request for `path` (the address's path, still
  /// percent-encoded) reads inside `folder`, or nothing when it names none
  /// there: no "." or ".." step, no encoded slash or NUL, no symbolic link
  /// leading out, and only a regular file.
  [[nodiscard]] static std::optional<std::string> fileFor(const std::string& folder,
                                                          const std::string& path);

 private:
  struct SchemeFolder;
  static void onRequest(WebKitURISchemeRequest* request, gpointer folder) noexcept;

  std::vector<platform::AppSchemeFolder> served_;
};

}  // namespace vorka::gtk
