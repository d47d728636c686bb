#pragma once

#include <string>
#include <vector>

#include "platform/context_menu.h"

namespace vorka::web {

/// Whether the context menu keeps items of `role`. It offers nothing that
/// does nothing in a single-window app (new windows) or that leaves the
/// chat (history, stop, reload); developer items only where
/// `developerBuild`; an item of no known role is dropped.
[[nodiscard]] bool keepsMenuItem(platform::ContextMenuRole role, bool developerBuild);

/// The spell checker's languages for the session's locale names, most
/// preferred first (as the desktop lists them: "de_DE.UTF-8", "de_DE",
/// "de", "C"): language and country only, without encoding or modifier, no
/// "C" or "POSIX", each once.
[[nodiscard]] std::vector<std::string> spellCheckingLanguages(
    const std::vector<std::string>& localeNames);

}  // namespace vorka::web
