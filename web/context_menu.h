#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/context_menu.h"

namespace vorka::web {

/// Whether the context menu keeps items of `role`. It offers nothing that
/// does nothing in a single-window app (new windows) or that leaves the
/// chat (history, stop, reload); developer items only where
/// `developerBuild`; an item of no known role is dropped.
[[nodiscard]] bool keepsMenuItem(platform::ContextMenuRole role, bool developerBuild);

/// The dictionary taken when the locale names no language, where it is
/// installed.
inline constexpr std::string_view kFallbackSpellingLanguage = "en_US";

/// The spell checker's languages for the session's locale names, most
/// preferred first (as the desktop lists them: "de_DE.UTF-8", "de_DE",
/// "de", "C"), among the installed `dictionaries` (language tags, "en_US",
/// "de"): each locale language (language and country, without encoding or
/// modifier) that has a dictionary, each once; a bare language ("de") takes
/// the first of its countries' ("de_AT"). A language without a dictionary
/// is left out: checking it against another language's dictionary would
/// mark its every word. When the locale names no language at all ("C",
/// "POSIX", nothing), one installed dictionary: "en_US" where installed,
/// else the first by name. No dictionaries, no languages.
[[nodiscard]] std::vector<std::string> spellCheckingLanguages(
    const std::vector<std::string>& localeNames, std::vector<std::string> dictionaries);

}  // namespace vorka::web
