#include "web/context_menu.h"

#include <algorithm>

namespace vorka::web {

bool keepsMenuItem(platform::ContextMenuRole role, bool developerBuild) {
  using platform::ContextMenuRole;
  switch (role) {
    // "Open Link" goes through the navigation rule, which hands web links to
    // the browser.
    case ContextMenuRole::OpenLink:
    case ContextMenuRole::Copy:
    case ContextMenuRole::Download:
    case ContextMenuRole::MediaControl:
    case ContextMenuRole::Editing:
    case ContextMenuRole::Spelling:
    case ContextMenuRole::Formatting:
      return true;
    case ContextMenuRole::Inspect:
      return developerBuild;
    // The app has one window: these would do nothing.
    case ContextMenuRole::OpenInNewWindow:
    // The chat is one page: these would leave it or break it.
    case ContextMenuRole::History:
    case ContextMenuRole::Other:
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
