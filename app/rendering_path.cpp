#include "app/rendering_path.h"

#include "web/url.h"

namespace vorka::app {

RenderingChoice chooseRenderingPath(const GraphicsFacts& facts) {
  if (facts.requested) {
    const std::string requested = web::lowerAscii(*facts.requested);
    if (requested == "cpu") return {RenderingPath::Cpu, "asked for with VORKA_RENDERING"};
    if (requested == "gpu") return {RenderingPath::Gpu, "asked for with VORKA_RENDERING"};
  }
  if (!facts.glDriverAvailable) return {RenderingPath::Cpu, "no GL driver"};
  // A driver that cannot say what it runs on is left to decide itself.
  if (!facts.devicesListed) return {RenderingPath::Gpu, "the GL devices are unknown"};
  if (facts.hardwareDevices > 0) return {RenderingPath::Gpu, "a graphics device"};
  return {RenderingPath::Cpu,
          facts.softwareDevices > 0 ? "only a software GL device" : "no GL device"};
}

}  // namespace vorka::app
