#pragma once

#include "web/texts.h"

namespace vorka::app {

/// The name the desktop shows for the app: window title, launcher and
/// notifications, the push distributor's list of apps, and the title of a
/// push notification whose payload names none.
/// (The table's literal, whole: its characters end with a NUL.)
inline constexpr const char* kDisplayName = web::text(web::Text::AppName).data();

}  // namespace vorka::app
