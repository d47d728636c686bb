#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vorka::platform {

/// What the machine offers for drawing, as the backend finds it at start-up.
struct GraphicsFacts {
  /// A GL driver library is there to load.
  bool glDriverAvailable = false;
  /// The driver could list its devices; without that the counts say nothing.
  bool devicesListed = false;
  /// Devices the GL driver offers that are real graphics hardware.
  int hardwareDevices = 0;
  /// Devices that draw on the CPU (a software rasteriser such as llvmpipe).
  int softwareDevices = 0;
  /// The user's own choice (the VORKA_RENDERING variable), as set.
  std::optional<std::string> requested;
};

enum class RenderingPath {
  /// The engine's and the toolkit's defaults: drawing with GL.
  Gpu,
  /// Pages drawn without accelerated compositing, the window with the
  /// toolkit's CPU renderer.
  Cpu,
};

struct RenderingChoice {
  RenderingPath path = RenderingPath::Gpu;
  /// Why, in a few words, for the log.
  std::string reason;
};

/// The app's rule for how to draw on a machine with `facts`. The platform
/// asks it once, on the main thread, before the toolkit starts and before the
/// app is made, and sets itself up for the answer.
using RenderingRule = std::function<RenderingChoice(const GraphicsFacts& facts)>;

}  // namespace vorka::platform
