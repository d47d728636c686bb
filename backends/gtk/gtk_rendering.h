#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/rendering.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// Whether the device directory `devices` (/dev) holds a node a graphics
/// driver draws through: any DRM device, or a node of a driver outside DRM
/// (NVIDIA's, the GPU blobs of phones run through libhybris).
[[nodiscard]] bool graphicsDeviceNodeIn(const std::string& devices);

/// What the machine's GL driver offers, found without making a context: the
/// driver library is loaded in a short-lived child and lists its devices,
/// which leaves none of the driver in this process. Call before the toolkit
/// or any other thread is started.
[[nodiscard]] platform::GlDevices listGlDevices();

/// What listGlDevices's child does, done in this process instead: the
/// driver stays loaded here. For comparing the two.
[[nodiscard]] platform::GlDevices listGlDevicesHere();

/// Sets the toolkit up for `choice`; the web views take it through
/// WebViewOptions. Must run before the toolkit is started (gtk_init), on the
/// main thread before any other thread: on the CPU path neither the toolkit
/// nor the engine's UI side starts GL. A renderer the user chose with the
/// toolkit's own variable stays, and so does the GL it needs; so do the
/// engine's own variables where the user set them.
void applyRenderingChoice(const platform::RenderingChoice& choice);

/// A launch context for the programs the app starts (the browser for a link,
/// the viewer for a download): what applyRenderingChoice set for this
/// process's drawing is left out of their environment, so that they draw as
/// they would anywhere else. Main thread.
[[nodiscard]] GObjectPtr<GAppLaunchContext> launchContextForOtherPrograms();

/// The drawing path for this machine, with the toolkit set up for it:
/// `choose` asked about the machine and its answer applied. Same rules as
/// applyRenderingChoice for when to call it.
platform::RenderingChoice prepareRendering(const platform::RenderingRule& choose);

}  // namespace vorka::gtk
