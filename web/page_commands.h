#pragma once

// What the user can ask of the page from the window: zoom, find, reload and
// print. The zoom's steps and bounds, the file that keeps it across
// restarts, and which commands a window offers on which screen.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application.h"

namespace vorka::web {

/// The zoom levels the keys and the wheel step through, smallest first; 1.0
/// is the page's own size. The first and the last are the bounds.
inline constexpr double kZoomLevels[] = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                         1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
inline constexpr double kDefaultZoom = 1.0;

/// The next level above `zoom`; the largest stays where it is.
[[nodiscard]] double zoomedIn(double zoom);
/// The next level below `zoom`; the smallest stays where it is.
[[nodiscard]] double zoomedOut(double zoom);

/// The state file that keeps the zoom across restarts.
inline constexpr std::string_view kZoomStateFile = "zoom.json";
/// The longest zoom file that is read; anything longer is damaged.
inline constexpr std::size_t kZoomStateMaxSize = 4096;
[[nodiscard]] std::string formatZoomState(double zoom);
/// The zoom in a file's `text`; nothing when it is damaged (not the object
/// written, no number, outside the bounds).
[[nodiscard]] std::optional<double> parseZoomState(std::string_view text);

/// What the find bar says of the matches of what was typed.
[[nodiscard]] std::string findMatchesText(unsigned matches);

/// The names of the commands.
inline constexpr const char* kZoomInCommand = "zoom-in";
inline constexpr const char* kZoomOutCommand = "zoom-out";
inline constexpr const char* kZoomResetCommand = "zoom-reset";
inline constexpr const char* kFindCommand = "find";
inline constexpr const char* kReloadCommand = "reload";
inline constexpr const char* kPrintCommand = "print";

/// What a window of `form` offers, in its menu's sections, each command
/// doing nothing yet (`perform` empty). On a desktop every command is in the
/// title bar's menu. A phone has no title bar: its menu is the page's
/// context menu (a long press), which holds find and reload; the zoom keys
/// still work with a keyboard attached, and there is no printing.
[[nodiscard]] std::vector<platform::ContentCommandSection> commandsFor(platform::FormFactor form);

}  // namespace vorka::web
