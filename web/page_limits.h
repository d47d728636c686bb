#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "web/texts.h"

namespace vorka::web {

/// A page's dialog shows at most this much of the text it passed, bounded by
/// what the text costs to lay out. Laying a text out costs about the same
/// for every character a dialog shows (a letter, an accent on it, a
/// character of an emoji sequence), and a dialog blocks the app while it
/// does: within these bounds the text adds no more than a frame's time to
/// the dialog's own (bench/dialog_text.cpp measures it), and that is still
/// enough for any real message.
inline constexpr std::size_t kDialogTextMaxCharacters = 600;
inline constexpr std::size_t kDialogTextMaxLines = 40;
/// What a reader sees as one character (a grapheme cluster: a letter and its
/// accents, an emoji sequence) keeps at most this many characters; further
/// ones are left out. Its layout costs more than in proportion to its length
/// (one letter with 3,000 accents took seconds), and no writing system needs
/// more: Unicode's stream-safe form allows 30 combining marks in a row.
inline constexpr std::size_t kDialogTextMaxClusterCharacters = 32;
/// Ends a text that was cut short.
inline constexpr std::string_view kEllipsis = "…";

/// `text` (UTF-8) as a dialog shows it: unchanged when it is within the
/// bounds; else with every grapheme cluster cut to its first characters, and
/// cut after its first lines or characters, never inside a cluster, followed
/// by "…".
[[nodiscard]] std::string boundedDialogText(std::string_view text);

/// `text` (UTF-8) as a dialog's one-line text field starts with it (a
/// prompt's default answer): bounded as a dialog's text is by characters and
/// by grapheme cluster, as it costs the same to lay out, but not by lines (the
/// field shows one line, a line break in it as a sign of its own) and cut
/// without "…": the field's text is what the page is answered when the user
/// accepts it as it is, and that is a beginning of the page's own text,
/// never one with an ellipsis the page did not write.
[[nodiscard]] std::string boundedFieldText(std::string_view text);

/// A dialog asked for within this many seconds of the answer to the one
/// before continues a run of dialogs.
inline constexpr double kDialogRunGap = 2.0;
/// After this many dialogs in a row, every further one in the run offers to
/// stop the page's dialogs.
inline constexpr std::size_t kDialogsBeforeStopOffer = 3;
/// The extra button of such a dialog.
inline constexpr std::string_view kStopDialogsTitle = text(Text::StopDialogs);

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
