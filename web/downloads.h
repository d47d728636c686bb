#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

/// The longest extension a shortened name keeps, in bytes with its dot;
/// past that the name's end is no extension a program would know it by.
inline constexpr std::size_t kDownloadExtensionKept = 16;

/// The file name a download is saved under on its `attempt`-th try (0 the
/// first): the page's suggestion reduced to a plain name in one folder (no
/// folders, no leading dot, no control characters), then "name (n).ext"
/// for n = attempt, at most `limit` bytes: a longer one loses the end of its
/// stem (never half a character) and keeps its extension. The backend saves
/// under the first one that is new.
[[nodiscard]] std::string downloadFileName(std::string_view suggested, unsigned attempt,
                                           std::size_t limit = 255);

/// How many finished downloads stay offered for opening.
inline constexpr std::size_t kDownloadsOffered = 100;

/// The finished downloads the app offers to open, each under an id the app
/// made. The notification's action carries the id, never the file: the
/// action is reachable by any program on the session bus, and opens nothing
/// but what the app itself wrote. Main thread only.
class OfferedDownloads {
 public:
  /// Offers the file at `path`; returns its id.
  std::string offer(std::string path);
  /// The file offered under `id`; nothing for any other value.
  [[nodiscard]] std::optional<std::string> pathFor(std::string_view id) const;

 private:
  std::uint64_t offered_ = 0;
  /// Id and file, the newest last.
  std::deque<std::pair<std::string, std::string>> files_;
};

}  // namespace vorka::web
