#pragma once

namespace vorka::app {

/// The name the desktop shows for the app: window title, launcher and
/// notifications, the push distributor's list of apps, and the title of a
/// push notification whose payload names none.
inline constexpr const char* kDisplayName = "Vorka";

}  // namespace vorka::app
