#pragma once

namespace vorka::platform {

// What the desktop says about the app being before the user's eyes. The
// backend posts these facts on the default notification center, on the main
// thread, each time one changes; it decides nothing. What they mean for the
// app's foreground (the became-active and entered-background notifications)
// is the app's own rule.

/// None of the app's windows was in sight, and now one is (shown and not
/// minimised; whether the compositor draws it is told apart, below).
inline constexpr const char* kWindowsDidComeIntoSightNotification =
    "WindowsDidComeIntoSightNotification";
/// The last of the app's windows in sight has left it.
inline constexpr const char* kWindowsDidLeaveSightNotification = "WindowsDidLeaveSightNotification";
/// The session's screen was locked, or its screen saver came on.
inline constexpr const char* kSessionDidLockNotification = "SessionDidLockNotification";
/// The session's screen is unlocked again.
inline constexpr const char* kSessionDidUnlockNotification = "SessionDidUnlockNotification";

/// None of the app's windows, its dialogs included, had the focus (the
/// keyboard's, or the compositor's "activated" mark where no keyboard's
/// focus was ever seen), and now one has.
inline constexpr const char* kWindowsDidGainFocusNotification = "WindowsDidGainFocusNotification";
/// The last of the app's windows with the focus has lost it.
inline constexpr const char* kWindowsDidLoseFocusNotification = "WindowsDidLoseFocusNotification";

/// The compositor no longer draws the app's windows in sight: it says they
/// are suspended, or it stopped answering their frames. Only where the
/// compositor paces the frames (Wayland).
inline constexpr const char* kWindowsDidStopBeingDrawnNotification =
    "WindowsDidStopBeingDrawnNotification";
/// The compositor draws one of them again.
inline constexpr const char* kWindowsDidResumeBeingDrawnNotification =
    "WindowsDidResumeBeingDrawnNotification";

/// One of the app's own requests that may take the focus to a window of
/// another program began: the file chooser, the print dialog, a portal's
/// question. The app's own dialogs are its windows and need none.
inline constexpr const char* kOwnRequestDidBeginNotification = "OwnRequestDidBeginNotification";
/// None of them is in progress any more.
inline constexpr const char* kOwnRequestsDidEndNotification = "OwnRequestsDidEndNotification";

}  // namespace vorka::platform
