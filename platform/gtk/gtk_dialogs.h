#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/dialogs.h"
#include "platform/gtk/gtk_web_engine_view.h"

namespace vorka::gtk {

/// The root content of `window` as a place to present dialogs: a dialog is
/// shown over the window, a further one over the dialog shown last, each
/// transient for and modal to the one under it. Not owning the window.
[[nodiscard]] std::shared_ptr<platform::ViewController> makeRootViewController(GtkWindow* window);

/// The native question for a camera or microphone request from a page that
/// is not one of the app's own, shown over the topmost of `root`'s chain.
[[nodiscard]] MediaQuestion makeMediaQuestion(std::weak_ptr<platform::ViewController> root);

}  // namespace vorka::gtk
