#include "app/rendering_path.h"

#include "web/url.h"

namespace vorka::app {

RenderingChoice chooseRenderingPath(GraphicsFacts& facts) {
  if (const auto requested = facts.requested()) {
    const std::string path = web::lowerAscii(*requested);
    if (path == "cpu") return {RenderingPath::Cpu, "asked for with VORKA_RENDERING"};
    if (path == "gpu") return {RenderingPath::Gpu, "asked for with VORKA_RENDERING"};
  }
  // Nothing to draw with but the CPU, whatever the driver would say: it is
  // not loaded to say so.
  if (!facts.graphicsDeviceNode()) return {RenderingPath::Cpu, "no graphics device"};
  const platform::GlDevices devices = facts.glDevices();
  if (!devices.driverAvailable) return {RenderingPath::Cpu, "no GL driver"};
  // A driver that cannot say what it runs on is left to decide itself.
  if (!devices.listed) return {RenderingPath::Gpu, "the GL devices are unknown"};
  if (devices.hardware > 0) return {RenderingPath::Gpu, "a graphics device"};
  return {RenderingPath::Cpu, devices.software > 0 ? "only a software GL device" : "no GL device"};
}

}  // namespace vorka::app
