// Which drawing path the app takes from what the machine offers.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include "app/rendering_path.h"

namespace vorka::app {
namespace {

// A machine as the rule sees it; it counts how often the driver is asked.
struct Machine final : GraphicsFacts {
  // Left empty by default, which stands for a machine whose user has asked for nothing.
  std::optional<std::string> request;
  bool deviceNode = true;
  platform::GlDevices devices;
  // Raised only by glDevices(), so reading the request or the device node leaves it at 0.
  int driverAsked = 0;

  std::optional<std::string> requested() override { return request; }
  bool graphicsDeviceNode() override { return deviceNode; }
  platform::GlDevices glDevices() override {
    ++driverAsked;
    return devices;
  }
};

// driverAsked is the expectation here, a yes or no that the test turns into a count of 1 or 0.
struct Case {
  const char* what;
  Machine machine;
  RenderingPath expected;
  bool driverAsked;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description in place of
// its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ChooseRenderingPath : public ::testing::TestWithParam<Case> {};

TEST_P(ChooseRenderingPath, TakesThePathTheMachineCanDrawFastest) {
  // A copy, because GetParam() is const while the getters are not, and because the count has to
  // start from 0.
  Machine machine = GetParam().machine;
  const auto choice = chooseRenderingPath(machine);
  EXPECT_EQ(choice.path, GetParam().expected) << choice.reason;
  EXPECT_FALSE(choice.reason.empty());
  // Loading the driver costs tens of milliseconds on some machines: it is
  // asked once where its answer counts, and not at all elsewhere.
  EXPECT_EQ(machine.driverAsked, GetParam().driverAsked ? 1 : 0);
}

// Both flags are set, so the two counts alone decide: devices(0, 1) expects Cpu, devices(1, 1)
// expects Gpu.
Machine devices(int hardware, int software) {
  Machine machine;
  machine.devices = {true, true, hardware, software};
  return machine;
}

// Only driverAvailable differs from a default Machine, and that alone turns the expected path from
// Cpu to Gpu.
Machine unlisted() {
  Machine machine;
  machine.devices.driverAvailable = true;
  return machine;
}

// Takes and returns by value, so the helpers nest without changing a shared machine.
Machine withoutDeviceNode(Machine machine) {
  machine.deviceNode = false;
  return machine;
}

Machine requested(Machine machine, const char* choice) {
  machine.request = choice;
  return machine;
}

// The rows pin an order of precedence. A known request wins even without a device node, and
// neither it nor a missing node asks the driver. The request "fast" is passed over, so devices(0,
// 1) is asked once and gives Cpu.
INSTANTIATE_TEST_SUITE_P(
    Machines, ChooseRenderingPath,
    ::testing::Values(
        Case{"no GL driver at all", Machine{}, RenderingPath::Cpu, true},
        Case{"a driver that cannot list its devices", unlisted(), RenderingPath::Gpu, true},
        Case{"a driver without any device", devices(0, 0), RenderingPath::Cpu, true},
        Case{"only the software device", devices(0, 1), RenderingPath::Cpu, true},
        Case{"a GPU beside the software device", devices(1, 1), RenderingPath::Gpu, true},
        Case{"no graphics device node", withoutDeviceNode(devices(0, 1)), RenderingPath::Cpu,
             false},
        Case{"no device node, whatever the driver would say", withoutDeviceNode(unlisted()),
             RenderingPath::Cpu, false},
        Case{"the user asks for the CPU on a GPU machine", requested(devices(1, 1), "cpu"),
             RenderingPath::Cpu, false},
        Case{"the user asks for the GPU on a software-only machine",
             requested(withoutDeviceNode(devices(0, 1)), "GPU"), RenderingPath::Gpu, false},
        Case{"an unknown request is ignored", requested(devices(0, 1), "fast"), RenderingPath::Cpu,
             true}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // GoogleTest wants unique names without spaces or punctuation: "no GL driver at all" becomes
      // "no_GL_driver_at_all". Two descriptions differing only in punctuation would collide.
      std::string name;
      for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
}  // namespace vorka::app
