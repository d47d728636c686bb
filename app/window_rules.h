#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/application.h"
#include "platform/system.h"
#include "platform/types.h"

namespace vorka::app {

using FormFactor = platform::FormFactor;
using ScreenFacts = platform::ScreenFacts;
using WindowState = platform::WindowState;

/// A screen whose shorter side is below this many logical pixels is a
/// phone's.
inline constexpr int kPhoneScreenLimit = 600;

/// A screen whose diagonal is this many millimetres (9 inches) or more is
/// never a phone's, however few logical pixels it has: a laptop's at a
/// scale of 2 is not.
inline constexpr int kPhoneDiagonalLimitMm = 229;

/// A phone's shell is a phone, and so is a seat touched only (no pointer)
/// with a screen whose physical diagonal is known and below
/// `kPhoneDiagonalLimitMm`, whatever its pixels. Otherwise a screen whose
/// shorter side is below `kPhoneScreenLimit` logical pixels is, unless its
/// physical size is known and its diagonal is `kPhoneDiagonalLimitMm` or
/// more; every other screen is a desktop's. A monitor of unknown logical size (0) says
/// nothing, so only the shell decides then.
[[nodiscard]] FormFactor formFactorOf(const ScreenFacts& screen);

/// What a desktop window opens with when nothing is remembered, on a screen
/// with room for it.
inline constexpr WindowState kDefaultWindowState{480, 800, false};
/// What a desktop window leaves of the screen's height for the desktop's
/// panels and the window's own frame, where it would not fit otherwise.
inline constexpr int kScreenMarginForPanels = 96;

/// The state store's file for the window's state.
inline constexpr std::string_view kWindowStateFile = "window.json";
/// The longest window-state file that is read; anything longer is damaged.
inline constexpr std::size_t kWindowStateMaxSize = 4096;

/// The file's text for `state`.
[[nodiscard]] std::string formatWindowState(const WindowState& state);
/// The state in a file's `text`; nothing when it is damaged (not the JSON
/// object written, sizes missing or out of 100…32767, too long).
[[nodiscard]] std::optional<WindowState> parseWindowState(std::string_view text);

/// The dress of a window that opens on `screen`. A desktop's window opens
/// with the state its last window closed with, kept in `store`, or at the
/// default size; a phone's is maximised, to the area the shell gives it.
[[nodiscard]] platform::WindowStyle windowStyleFor(const platform::StateStore& store,
                                                   const ScreenFacts& screen);

/// Keeps the state of a desktop window that closes, in `store`, for the next
/// window to open with. A phone's window keeps nothing: the shell gives it
/// its size, so there is nothing of its own to remember, and its size written over the desktop's
/// would be what the desktop's next window opens with (a phone's session moved to a monitor, the
/// same folders read from a laptop). A state without a size (the platform knew none) is not written
/// either.
void keepWindowState(platform::StateStore& store, FormFactor form, const WindowState& state);

}  // namespace vorka::app
