#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/application.h"
#include "platform/downloads.h"
#include "platform/user_notifications.h"
#include "platform/web_engine.h"
#include "web/texts.h"
#include "web/web_view.h"

namespace vorka::web {

/// How many names a download tries ("notes.txt", "notes (1).txt", …) before
/// it gives up.
inline constexpr unsigned kDownloadNameAttempts = 1000;

/// The name a download without a usable one of its own is saved under.
inline constexpr std::string_view kDefaultDownloadName = "download";

/// The titles of the notification that tells the user how a download
/// ended; its body names the file.
inline constexpr std::string_view kDownloadFinishedTitle = text(Text::DownloadFinished);
inline constexpr std::string_view kDownloadFailedTitle = text(Text::DownloadFailed);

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

/// Tells the user how each download ended, in a notification of the app's
/// own (none while the desktop does not let the app notify, no sound); the
/// one of a saved file opens it. Main thread only.
class DownloadNotices final : public platform::DownloadObserver {
 public:
  DownloadNotices(platform::UserNotificationCenter& center, platform::Application& application)
      : center_(center), application_(application) {}

  void downloadDidFinish(const std::string& path) override;
  void downloadDidFail(const std::string& name) override;

  /// The app is ready to show notifications (its launch work has set itself
  /// up to answer them): the notices that came before are shown now.
  void start();

  /// The user opened the notification of the download offered as `id`:
  /// opens its file. Any other value opens nothing (the notification's
  /// action is open to every program on the desktop's bus).
  void open(std::string_view id);

 private:
  void tell(std::string title, std::string body, std::optional<std::string> download);

  platform::UserNotificationCenter& center_;
  platform::Application& application_;
  OfferedDownloads offered_;
  std::uint64_t told_ = 0;
  bool started_ = false;
  std::vector<platform::Notification> waiting_;
};

}  // namespace vorka::web
