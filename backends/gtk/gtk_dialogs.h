#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "backends/gtk/gtk_web_engine_view.h"
#include "platform/dialogs.h"

namespace vorka::gtk {

/// The root content of `window` as a place to present dialogs: a dialog is
/// shown over the window, a further one over the dialog shown last, each
/// modal to the one under it. Not owning the window.
///
/// Where libadwaita has them (1.5 and later) each dialog is an
/// `AdwAlertDialog` shown inside the window (in a window of its own over a
/// window that cannot hold dialogs): a sheet along the bottom edge of a
/// narrow or short window, within reach of the thumb on a phone, centred
/// over a wider one. Elsewhere it is an `AdwMessageDialog`, a window
/// transient for the one under it. Either way: the dialog's title as its
/// heading (none without a title), and as its extra child a column of its
/// message as plain text in a scrolled area of at most half the screen's
/// height (hidden when the message is empty; a zero-width space after every
/// 32 characters of a run without a break lets it wrap cheaply) followed by
/// its fields as entries, the first of them with the focus; and one
/// response per action in the order added, whose id is the action's index
/// in decimal ("0", "1", …). The last default-style action is the default
/// response (suggested appearance), destructive ones look destructive, and
/// the action that answers a dialog closed without a button (Escape, the
/// window manager's close, a swipe down) is the close response. A dialog is
/// the presented controller of the one under it from the moment it is shown
/// until it is answered or closed, and is answered once; closing a dialog
/// closes what it presents first. Closing the window, or the window going,
/// closes the dialogs over it, each answered as closed; a dialog presented
/// where nothing can show it any more (its window has gone) is answered at
/// once as if closed. Main thread only.
[[nodiscard]] std::shared_ptr<platform::ViewController> makeRootViewController(GtkWindow* window);

}  // namespace vorka::gtk
