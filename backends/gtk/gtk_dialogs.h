#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "backends/gtk/gtk_web_engine_view.h"
#include "platform/dialogs.h"

namespace vorka::gtk {

/// The root content of `window` as a place to present dialogs: a dialog is
/// shown over the window, a further one over the dialog shown last, each
/// transient for and modal to the one under it. Not owning the window.
///
/// Each dialog is an `AdwMessageDialog`: the dialog's title as its heading
/// (none without a title), and as its extra child a column of its message
/// as plain text in a scrolled area of at most half the screen's height
/// (hidden when the message is empty; a zero-width space after every 32
/// characters of a run without a break lets it wrap cheaply) followed by its fields as entries;
/// and one response per action in the order added, whose id is the
/// action's index in decimal ("0", "1", …). The last default-style action is
/// the default response (suggested appearance), destructive ones look
/// destructive, and the action that answers a dialog closed without a button
/// is the close response. A dialog is the presented controller of the one
/// under it from the moment it is shown until it is answered or closed;
/// closing a dialog closes what it presents first. A dialog presented where
/// nothing can show it any more (its window has gone) is answered at once as
/// if closed. Main thread only.
[[nodiscard]] std::shared_ptr<platform::ViewController> makeRootViewController(GtkWindow* window);

}  // namespace vorka::gtk
