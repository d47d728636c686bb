// What a page may ask of the app, bounded: how much of its dialog text is
// shown, how long it may keep dialogs coming, and how often its links may
// start the browser.
#include "web/page_limits.h"

#include <unicode/brkiter.h>
#include <unicode/localpointer.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace vorka::web {

namespace {

/// The length in bytes of the first `count` characters of `text`, or of all
/// of it; an ill-formed sequence counts as one character.
std::size_t prefixOfCharacters(std::string_view text, std::size_t count, std::size_t& taken) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  taken = 0;
  while (at < length && taken < count) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, length, c);
    ++taken;
  }
  return static_cast<std::size_t>(at);
}

/// What a text is cut to: at most this many lines, and what follows a text
/// that was cut.
struct TextBounds {
  std::size_t lines;
  std::string_view cutMark;
};

std::string bounded(std::string_view text, const TextBounds& bounds) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUTextPointer utext(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) clusters->setText(utext.getAlias(), status);
  if (U_FAILURE(status)) {
    // Without the clusters nothing tells a costly text from a cheap one:
    // only what is sure to be cheap is shown.
    std::size_t taken = 0;
    const auto bytes = prefixOfCharacters(text, kDialogTextMaxClusterCharacters, taken);
    return bytes == text.size() ? std::string(text)
                                : std::string(text.substr(0, bytes)) + std::string(bounds.cutMark);
  }

  std::string shown;
  std::size_t characters = 0;
  std::size_t lines = 1;
  for (std::int32_t start = clusters->first(), end = clusters->next();
       end != icu::BreakIterator::DONE; start = end, end = clusters->next()) {
    const auto cluster =
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    // A line break ("\n", "\r\n") is a cluster of its own. A final one starts
    // no further line worth an ellipsis.
    const bool lineBreak = cluster.find('\n') != std::string_view::npos;
    if (lineBreak && lines == bounds.lines && static_cast<std::size_t>(end) < text.size())
      return shown + std::string(bounds.cutMark);
    std::size_t taken = 0;
    const auto bytes = prefixOfCharacters(cluster, kDialogTextMaxClusterCharacters, taken);
    if (characters + taken > kDialogTextMaxCharacters) return shown + std::string(bounds.cutMark);
    shown.append(cluster.substr(0, bytes));
    characters += taken;
    if (lineBreak) ++lines;
  }
  return shown;
}

}  // namespace

std::string boundedDialogText(std::string_view text) {
  return bounded(text, {kDialogTextMaxLines, kEllipsis});
}

std::string boundedFieldText(std::string_view text) {
  return bounded(text, {std::numeric_limits<std::size_t>::max(), {}});
}

bool DialogRun::begin(platform::TimePoint now) {
  // A clock set back counts as a pause: the run starts again.
  const bool continues = hasLastAnswer_ && now >= lastAnswer_ && now - lastAnswer_ <= kDialogRunGap;
  inRow_ = continues ? inRow_ + 1 : 1;
  return inRow_ > kDialogsBeforeStopOffer;
}

void DialogRun::answered(platform::TimePoint now) {
  hasLastAnswer_ = true;
  lastAnswer_ = now;
}

void DialogRun::newDocument() { *this = DialogRun(); }

HandOffGate::Verdict HandOffGate::decide(bool userGesture, platform::TimePoint now) {
  if (!userGesture) return Verdict::NoUserGesture;
  while (!opened_.empty() && (now - opened_.front() >= kHandOffWindow || now < opened_.front()))
    opened_.pop_front();
  if (opened_.size() >= kHandOffsPerWindow) return Verdict::TooMany;
  opened_.push_back(now);
  return Verdict::Open;
}

}  // namespace vorka::web
