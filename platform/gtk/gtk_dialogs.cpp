/*
 * Both factories ignore their argument and return an empty result.
 */
#include "platform/gtk/gtk_dialogs.h"

namespace vorka::gtk {

// Always null, so check before presenting.
std::shared_ptr<platform::ViewController> makeRootViewController(GtkWindow*) { return nullptr; }

MediaQuestion makeMediaQuestion(std::weak_ptr<platform::ViewController>) { return {}; }

}  // namespace vorka::gtk
