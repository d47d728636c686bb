#pragma once

#include "app/rendering_path.h"

namespace vorka::gtk {

/// What the machine's GL driver offers, found without making a context: the
/// driver library is loaded and lists its devices, which costs a few
/// milliseconds and no driver start-up. Call before the toolkit is started.
[[nodiscard]] app::GraphicsFacts probeGraphics();

/// Sets the toolkit up for `choice`; the web views take it through
/// WebViewOptions. Must run before the toolkit makes its first window, as the
/// toolkit picks its renderer then. A renderer the user chose with the
/// toolkit's own variable stays.
void applyRenderingChoice(const app::RenderingChoice& choice);

}  // namespace vorka::gtk
