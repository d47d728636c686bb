#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace vorka::app {

/// What the desktop tells of the screen the window opens on.
struct ScreenFacts {
  /// The monitor's size in logical pixels (scaled as the desktop scales).
  int logicalWidth = 0;
  int logicalHeight = 0;
  /// The session's desktop names (`XDG_CURRENT_DESKTOP`), in order.
  std::vector<std::string> desktopNames;
};

/// A screen whose shorter side is below this many logical pixels is a
/// phone's.
inline constexpr int kPhoneScreenLimit = 600;

using FormFactor = platform::FormFactor;

/// A phone shell, or a screen whose shorter side is below
/// `kPhoneScreenLimit`, is a phone; every other screen a desktop's. A monitor
/// of unknown size (0) says nothing, so only the shell decides then.
[[nodiscard]] FormFactor formFactorOf(const ScreenFacts& screen);

/// The window's size and whether it was maximised, as remembered across
/// restarts.
struct WindowState {
  int width = 0;
  int height = 0;
  bool maximized = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

/// The longest window-state file that is read; anything longer is damaged.
inline constexpr std::size_t kWindowStateMaxSize = 4096;

/// The file's text for `state`.
[[nodiscard]] std::string formatWindowState(const WindowState& state);
/// The state in a file's `text`; nothing when it is damaged (not the JSON
/// object written, sizes missing or out of 100…32767, too long).
[[nodiscard]] std::optional<WindowState> parseWindowState(std::string_view text);

}  // namespace vorka::app
