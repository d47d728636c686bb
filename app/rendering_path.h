#pragma once

#include <optional>
#include <string>

namespace vorka::app {

/// What the machine offers for drawing, as the backend found it at start-up.
struct GraphicsFacts {
  /// A GL driver library is there to load.
  bool glDriverAvailable = false;
  /// The driver could list its devices; without that the counts say nothing.
  bool devicesListed = false;
  /// Devices the GL driver offers that are real graphics hardware.
  int hardwareDevices = 0;
  /// Devices that draw on the CPU (a software rasteriser such as llvmpipe).
  int softwareDevices = 0;
  /// The user's own choice (the VORKA_RENDERING variable: "gpu" or "cpu").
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

/// Where GL would only be emulated on the CPU, drawing with it costs more
/// CPU time and memory than drawing without it, for a slower first frame: the
/// CPU path is taken there. A real GPU keeps the defaults. See
/// docs/rendering-and-start-up.md for the rule and its numbers.
[[nodiscard]] RenderingChoice chooseRenderingPath(const GraphicsFacts& facts);

}  // namespace vorka::app
