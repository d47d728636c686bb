// Which drawing path the app takes from what the machine offers.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "app/rendering_path.h"

namespace vorka::app {
namespace {

struct Case {
  const char* what;
  GraphicsFacts facts;
  RenderingPath expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ChooseRenderingPath : public ::testing::TestWithParam<Case> {};

TEST_P(ChooseRenderingPath, TakesThePathTheMachineCanDrawFastest) {
  const auto choice = chooseRenderingPath(GetParam().facts);
  EXPECT_EQ(choice.path, GetParam().expected) << choice.reason;
  EXPECT_FALSE(choice.reason.empty());
}

GraphicsFacts devices(int hardware, int software) {
  GraphicsFacts facts;
  facts.glDriverAvailable = true;
  facts.devicesListed = true;
  facts.hardwareDevices = hardware;
  facts.softwareDevices = software;
  return facts;
}

GraphicsFacts unlisted() {
  GraphicsFacts facts;
  facts.glDriverAvailable = true;
  return facts;
}

GraphicsFacts requested(GraphicsFacts facts, const char* choice) {
  facts.requested = choice;
  return facts;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, ChooseRenderingPath,
    ::testing::Values(Case{"no GL driver at all", GraphicsFacts{}, RenderingPath::Cpu},
                      Case{"a driver that cannot list its devices", unlisted(), RenderingPath::Gpu},
                      Case{"a driver without any device", devices(0, 0), RenderingPath::Cpu},
                      Case{"only the software device", devices(0, 1), RenderingPath::Cpu},
                      Case{"a GPU beside the software device", devices(1, 1), RenderingPath::Gpu},
                      Case{"the user asks for the CPU on a GPU machine",
                           requested(devices(1, 1), "cpu"), RenderingPath::Cpu},
                      Case{"the user asks for the GPU on a software-only machine",
                           requested(devices(0, 1), "GPU"), RenderingPath::Gpu},
                      Case{"an unknown request is ignored", requested(devices(0, 1), "fast"),
                           RenderingPath::Cpu}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
}  // namespace vorka::app
