#pragma once

#include <string>
#include <string_view>

#include "platform/web_engine.h"
#include "web/web_view.h"

namespace vorka::web {

/// How many names a download tries ("notes.txt", "notes (1).txt", …) before
/// it gives up.
inline constexpr unsigned kDownloadNameAttempts = 1000;

/// The name a download without a usable one of its own is saved under.
inline constexpr std::string_view kDefaultDownloadName = "download";

/// The texts of the notification that tells the user about a download.
inline constexpr std::string_view kDownloadFinishedTitle = "Download finished";
inline constexpr std::string_view kDownloadFailedTitle = "Download failed";

/// Whether a download is the app's own page's of its own content: the
/// document on screen is one of the app's own, and the download is of its
/// origin or a blob address it made. A data address has no origin to tell
/// who made it (any frame of any origin can write one), so it is never the
/// app's own: like every other download it needs the user's tap.
[[nodiscard]] bool isOwnDownload(const WebContainer& container,
                                 const platform::DownloadRequest& request);

/// The file name a download is saved under on its `attempt`-th try (0 the
/// first): the page's suggestion reduced to a plain name in one folder (no
/// folders, no leading dot, no control characters), then "name (n).ext"
/// for n = attempt. The backend creates each exclusively until one is new.
[[nodiscard]] std::string downloadFileName(std::string_view suggested, unsigned attempt);

}  // namespace vorka::web
