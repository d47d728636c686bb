#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace vorka::web {

/// A page's dialog shows at most this much of the text it passed: enough for
/// any real message, and little enough to lay out in a fraction of a frame.
inline constexpr std::size_t kDialogTextMaxCharacters = 3000;
inline constexpr std::size_t kDialogTextMaxLines = 40;
/// Ends a text that was cut short.
inline constexpr std::string_view kEllipsis = "…";

/// `text` (UTF-8) as a dialog shows it: unchanged when it is within the
/// bounds, else its first lines or characters, cut on a character boundary,
/// followed by "…".
[[nodiscard]] std::string boundedDialogText(std::string_view text);

/// A dialog asked for within this many seconds of the answer to the one
/// before continues a run of dialogs.
inline constexpr double kDialogRunGap = 2.0;
/// After this many dialogs in a row, every further one in the run offers to
/// stop the page's dialogs.
inline constexpr std::size_t kDialogsBeforeStopOffer = 3;
/// The extra button of such a dialog.
inline constexpr std::string_view kStopDialogsTitle = "阻止此网页显示更多对话框";

/// Watches one view's script dialogs for a page that shows them in a loop.
/// Main thread only.
class DialogRun {
 public:
  /// True when the user stopped the page's dialogs: they answer like
  /// cancel at once, shown to nobody.
  [[nodiscard]] bool stopped() const { return stopped_; }
  /// A dialog is about to be shown at `now`; true when it is to offer to
  /// stop the page's dialogs.
  bool begin(platform::TimePoint now);
  /// The dialog shown last was answered at `now`.
  void answered(platform::TimePoint now);
  /// The user chose to stop the page's dialogs.
  void stop() { stopped_ = true; }
  /// A new document took the page's place: it starts with a clean slate.
  void newDocument();

 private:
  std::size_t inRow_ = 0;
  bool hasLastAnswer_ = false;
  platform::TimePoint lastAnswer_ = 0;
  bool stopped_ = false;
};

/// At most this many links leave for the browser within one window of this
/// many seconds.
inline constexpr std::size_t kHandOffsPerWindow = 3;
inline constexpr double kHandOffWindow = 1.0;

/// Decides whether a web link may leave for the browser. Main thread only.
class HandOffGate {
 public:
  enum class Verdict { Open, NoUserGesture, TooMany };
  /// The verdict for a link followed at `now`; an opened one is counted.
  Verdict decide(bool userGesture, platform::TimePoint now);

 private:
  std::deque<platform::TimePoint> opened_;
};

}  // namespace vorka::web
