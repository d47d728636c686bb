#pragma once

#include <string>
#include <vector>

namespace vorka::web {

/// The engine's stock context-menu items, as the core knows them.
enum class MenuItem {
  // Links
  OpenLink,
  OpenLinkInNewWindow,
  CopyLinkAddress,
  DownloadLinkedFile,
  // Images, audio and video
  OpenImageInNewWindow,
  CopyImage,
  CopyImageAddress,
  DownloadImage,
  OpenMediaInNewWindow,
  CopyMediaAddress,
  DownloadMedia,
  PlayPause,
  Mute,
  MediaControls,
  MediaLoop,
  Fullscreen,
  OpenFrameInNewWindow,
  // Moving about the page
  Back,
  Forward,
  Stop,
  Reload,
  // Text and text fields
  Copy,
  Cut,
  Paste,
  PasteAsPlainText,
  Delete,
  SelectAll,
  InsertEmoji,
  InputMethods,
  InsertUnicode,
  SpellingGuess,
  NoGuessesFound,
  IgnoreSpelling,
  LearnSpelling,
  IgnoreGrammar,
  FontMenu,
  Bold,
  Italic,
  Underline,
  Outline,
  // For developers
  InspectElement,
  // An item of the page's own, or one the engine adds later and the core
  // does not know yet
  Other,
};

/// Whether the menu keeps `item`. It offers nothing that does nothing in a
/// single-window app (new windows) or that leaves the chat (back, forward,
/// stop, reload); developer items only where `developerBuild`; an item the
/// core does not know is dropped.
[[nodiscard]] bool keepsMenuItem(MenuItem item, bool developerBuild);

/// The spell checker's languages for the session's locale names, most
/// preferred first (as the desktop lists them: "de_DE.UTF-8", "de_DE",
/// "de", "C"): language and country only, without encoding or modifier, no
/// "C" or "POSIX", each once.
[[nodiscard]] std::vector<std::string> spellCheckingLanguages(
    const std::vector<std::string>& localeNames);

}  // namespace vorka::web
