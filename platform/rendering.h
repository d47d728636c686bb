#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vorka::platform {

/// What the machine's GL driver says of its devices.
struct GlDevices {
  /// A GL driver library is there to load.
  bool driverAvailable = false;
  /// The driver could list its devices; without that the counts say nothing.
  bool listed = false;
  /// Devices that are real graphics hardware.
  int hardware = 0;
  /// Devices that draw on the CPU (a software rasteriser such as llvmpipe).
  int software = 0;
};

/// What the machine offers for drawing, found when asked at start-up. Each
/// question costs what it says, so a rule asks only what its answer
/// depends on.
class GraphicsFacts {
 public:
  virtual ~GraphicsFacts() = default;
  /// The user's own choice (the VORKA_RENDERING variable), as set. Free.
  virtual std::optional<std::string> requested() = 0;
  /// Whether the machine has a device node a graphics driver draws
  /// through: a DRM device, or one of the nodes proprietary drivers use.
  /// Without one, GL can only be emulated on the CPU. A look at /dev.
  virtual bool graphicsDeviceNode() = 0;
  /// Loads the GL driver, away from the app's process, and lists its
  /// devices: a few milliseconds to tens of them, where the driver links a
  /// compiler.
  virtual GlDevices glDevices() = 0;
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
using RenderingRule = std::function<RenderingChoice(GraphicsFacts& facts)>;

}  // namespace vorka::platform
