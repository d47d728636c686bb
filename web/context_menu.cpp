#include "web/context_menu.h"

#include <algorithm>

namespace vorka::web {

bool keepsMenuItem(MenuItem item, bool developerBuild) {
  switch (item) {
    // "Open Link" goes through the navigation rule, which hands web links to
    // the browser.
    case MenuItem::OpenLink:
    case MenuItem::CopyLinkAddress:
    case MenuItem::DownloadLinkedFile:
    case MenuItem::CopyImage:
    case MenuItem::CopyImageAddress:
    case MenuItem::DownloadImage:
    case MenuItem::CopyMediaAddress:
    case MenuItem::DownloadMedia:
    case MenuItem::PlayPause:
    case MenuItem::Mute:
    case MenuItem::MediaControls:
    case MenuItem::MediaLoop:
    case MenuItem::Fullscreen:
    case MenuItem::Copy:
    case MenuItem::Cut:
    case MenuItem::Paste:
    case MenuItem::PasteAsPlainText:
    case MenuItem::Delete:
    case MenuItem::SelectAll:
    case MenuItem::InsertEmoji:
    case MenuItem::InputMethods:
    case MenuItem::InsertUnicode:
    case MenuItem::SpellingGuess:
    case MenuItem::NoGuessesFound:
    case MenuItem::IgnoreSpelling:
    case MenuItem::LearnSpelling:
    case MenuItem::IgnoreGrammar:
    case MenuItem::FontMenu:
    case MenuItem::Bold:
    case MenuItem::Italic:
    case MenuItem::Underline:
    case MenuItem::Outline:
      return true;
    case MenuItem::InspectElement:
      return developerBuild;
    // The app has one window: these would do nothing.
    case MenuItem::OpenLinkInNewWindow:
    case MenuItem::OpenImageInNewWindow:
    case MenuItem::OpenMediaInNewWindow:
    case MenuItem::OpenFrameInNewWindow:
    // The chat is one page: these would leave it or break it.
    case MenuItem::Back:
    case MenuItem::Forward:
    case MenuItem::Stop:
    case MenuItem::Reload:
    case MenuItem::Other:
      return false;
  }
  return false;
}

std::vector<std::string> spellCheckingLanguages(const std::vector<std::string>& localeNames) {
  std::vector<std::string> languages;
  for (const auto& name : localeNames) {
    std::string language = name.substr(0, name.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    if (std::find(languages.begin(), languages.end(), language) == languages.end())
      languages.push_back(std::move(language));
  }
  return languages;
}

}  // namespace vorka::web
