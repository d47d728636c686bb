// What a page may ask of the app, bounded: how much of its dialog text is
// shown, how long it may keep dialogs coming, and how often its links may
// start the browser.
#include "web/page_limits.h"

namespace vorka::web {

std::string boundedDialogText(std::string_view text) {
  std::size_t characters = 0;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Continuation bytes belong to the character before them.
    if ((byte & 0xC0) == 0x80) continue;
    // A final line break starts no further line worth an ellipsis.
    const bool lineTooMany = text[i] == '\n' && lines == kDialogTextMaxLines && i + 1 < text.size();
    if (characters == kDialogTextMaxCharacters || lineTooMany)
      return std::string(text.substr(0, i)) + std::string(kEllipsis);
    ++characters;
    if (text[i] == '\n') ++lines;
  }
  return std::string(text);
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
