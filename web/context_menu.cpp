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

namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::vector<std::string> spellCheckingLanguages(const std::vector<std::string>& localeNames,
                                                std::vector<std::string> dictionaries) {
  std::sort(dictionaries.begin(), dictionaries.end());
  bool namesLanguage = false;
  std::vector<std::string> languages;
  for (const auto& name : localeNames) {
    const std::string language = name.substr(0, name.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    namesLanguage = true;
    if (contains(dictionaries, language)) {
      if (!contains(languages, language)) languages.push_back(language);
      continue;
    }
    // A language without its country ("de") takes a dictionary of the
    // language for any country ("de_AT").
    if (language.find('_') != std::string::npos) continue;
    const auto it = std::find_if(dictionaries.begin(), dictionaries.end(), [&](const auto& d) {
      return d.size() > language.size() && d.compare(0, language.size(), language) == 0 &&
             d[language.size()] == '_';
    });
    if (it != dictionaries.end() && !contains(languages, *it)) languages.push_back(*it);
  }
  if (namesLanguage || dictionaries.empty()) return languages;
  // The locale names no language (C, POSIX): one installed dictionary,
  // American English where there is one, the language the C locale's own
  // messages are in. One only: a word of any of several languages would
  // pass.
  if (contains(dictionaries, kFallbackSpellingLanguage))
    return {std::string(kFallbackSpellingLanguage)};
  return {dictionaries.front()};
}

}  // namespace vorka::web
