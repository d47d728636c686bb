#pragma once

#include <webkit/webkit.h>

namespace vorka::gtk {

class GtkWebEngineView;

/// Trims the engine's context menu of `view` to what the core keeps, and
/// tells `engineView` which addresses the user could download from it.
/// Connected for the life of the widget.
void watchContextMenu(WebKitWebView* view, GtkWebEngineView& engineView);

}  // namespace vorka::gtk
