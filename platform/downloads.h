#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/reply.h"

namespace vorka::platform {

/// A download the page's engine is about to start: what the backend knows
/// of it. The app decides from these whether it goes and under what name.
struct DownloadRequest {
  /// The address of what is downloaded.
  std::string url;
  /// The address of the document the view shows (the one committed, not a
  /// load under way); nothing when it has none.
  std::optional<std::string> pageUrl;
  /// The file name the engine suggests (the response's or the link's); may
  /// be empty, or name folders too.
  std::string suggestedName;
  /// The longest file name, in bytes, the download folder takes for it,
  /// with room left for whatever the engine adds while it writes.
  std::size_t nameLimit = 255;
  /// What the context menu the user opened last offered to download (its
  /// link, image, media), and the number of that menu: each menu the user
  /// opens counts one higher, 0 before the first.
  std::vector<std::string> menuOffers;
  std::uint64_t menu = 0;
};

/// What the app decided about a download.
struct DownloadDecision {
  /// Whether it may write anything at all.
  bool allowed = false;
  /// The file name of the `attempt`-th try (0 the first), each at most the
  /// request's `nameLimit` bytes: the download is saved under the first one
  /// that does not exist yet in the folder, for `attempt` below `attempts`.
  std::function<std::string(unsigned attempt)> fileName;
  unsigned attempts = 0;
};

/// Answered once; unanswered means no.
using DownloadDecisionHandler = Reply<DownloadDecision>;

/// How downloads ended, as the backend learns of it: the app tells the user.
/// A download of a run that ended before it did is reported by the next run,
/// once it has found what the download left behind (and removed it). Main
/// thread only.
class DownloadObserver {
 public:
  virtual ~DownloadObserver() = default;
  /// The download is saved, whole, at `path`.
  virtual void downloadDidFinish(const std::string& path) = 0;
  /// The download of the file to be named `name` (empty when it never had
  /// one) stopped before it was whole; nothing of it is left.
  virtual void downloadDidFail(const std::string& name) = 0;
};

}  // namespace vorka::platform
