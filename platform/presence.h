#pragma once

namespace vorka::platform {

// What the desktop says about the app being before the user's eyes. The
// backend posts these facts on the default notification center, on the main
// thread, each time one changes; it decides nothing. What they mean for the
// app's foreground (the became-active and entered-background notifications)
// is the app's own rule.

/// None of the app's windows was in sight, and now one is (shown, not
/// minimised, not suspended by the compositor).
inline constexpr const char* kWindowsDidComeIntoSightNotification =
    "WindowsDidComeIntoSightNotification";
/// The last of the app's windows in sight has left it.
inline constexpr const char* kWindowsDidLeaveSightNotification = "WindowsDidLeaveSightNotification";
/// The session's screen was locked, or its screen saver came on.
inline constexpr const char* kSessionDidLockNotification = "SessionDidLockNotification";
/// The session's screen is unlocked again.
inline constexpr const char* kSessionDidUnlockNotification = "SessionDidUnlockNotification";

}  // namespace vorka::platform
