#include "backends/gtk/gtk_rendering.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vorka::gtk {

namespace {

bool hasExtension(const char* list, const char* name) {
  if (!list) return false;
  const std::size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
    const bool starts = at == list || at[-1] == ' ';
    const bool ends = at[length] == '\0' || at[length] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// The entries of the DRM device folder in the device directory `devices`
// (render nodes, display controllers' nodes), sorted by name.
std::vector<std::string> drmNodesIn(const std::string& devices) {
  std::vector<std::string> nodes;
  if (GDir* dri = g_dir_open((devices + "/dri").c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dri)) nodes.emplace_back(name);
    g_dir_close(dri);
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

static_assert(sizeof(platform::GlDevices) <= PIPE_BUF, "written to a pipe at once");

platform::GlDevices listDevices() {
  platform::GlDevices counts;
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return counts;
  auto getProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(egl, "eglGetProcAddress"));
  auto queryString = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(dlsym(egl, "eglQueryString"));
  if (!getProcAddress || !queryString) return counts;
  counts.driverAvailable = true;

  const char* clientExtensions = queryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!hasExtension(clientExtensions, "EGL_EXT_device_enumeration")) return counts;
  auto queryDevices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(getProcAddress("eglQueryDevicesEXT"));
  auto queryDeviceString =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(getProcAddress("eglQueryDeviceStringEXT"));
  if (!queryDevices || !queryDeviceString) return counts;
  EGLint count = 0;
  if (!queryDevices(0, nullptr, &count) || count < 0) return counts;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (count > 0 && !queryDevices(count, devices.data(), &count)) return counts;
  counts.listed = true;
  for (EGLint i = 0; i < count; ++i) {
    // Mesa marks its CPU rasteriser so; every other device is hardware.
    if (hasExtension(queryDeviceString(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS),
                     "EGL_MESA_device_software"))
      ++counts.software;
    else
      ++counts.hardware;
  }
  return counts;
}

// Loading the vendor's EGL library maps the whole driver with it (Mesa 25
// links its EGL to the Gallium drivers and LLVM behind them), and nothing
// unloads it again. The UI process draws nothing with GL on the CPU path, so
// the devices are listed in a child that takes all of that with it when it
// ends; it is forked before the toolkit or any other thread has started.
// A child that crashes in the driver, or hangs there for `patience`, is taken
// for a machine without a usable driver.
platform::GlDevices listDevicesInAChild(std::chrono::milliseconds patience) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return listDevices();
  const pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return listDevices();
  }
  if (child == 0) {
    close(pipeEnds[0]);
    const platform::GlDevices counts = listDevices();
    const ssize_t written = write(pipeEnds[1], &counts, sizeof counts);
    _exit(written == static_cast<ssize_t>(sizeof counts) ? 0 : 1);
  }
  close(pipeEnds[1]);
  // The answer is smaller than a pipe's atomic write: it comes whole or not
  // at all.
  platform::GlDevices counts;
  pollfd readable{pipeEnds[0], POLLIN, 0};
  int ready;
  do {
    ready = poll(&readable, 1, static_cast<int>(patience.count()));
  } while (ready < 0 && errno == EINTR);
  const bool answered =
      ready > 0 && read(pipeEnds[0], &counts, sizeof counts) == static_cast<ssize_t>(sizeof counts);
  close(pipeEnds[0]);
  if (!answered) {
    kill(child, SIGKILL);
    counts = platform::GlDevices{};
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return counts;
}

// The machine as the rendering rule asks after it.
class MachineGraphics final : public platform::GraphicsFacts {
 public:
  std::optional<std::string> requested() override {
    const char* value = g_getenv("VORKA_RENDERING");
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  bool graphicsDeviceNode() override { return graphicsDeviceNodeIn("/dev"); }
  platform::GlDevices glDevices() override { return listGlDevices(); }
};

}  // namespace

bool graphicsDeviceNodeIn(const std::string& devices) {
  // A DRM device of any kind (a render node, a display controller's node):
  // the driver is asked what it is.
  if (!drmNodesIn(devices).empty()) return true;
  // The nodes of drivers outside DRM: NVIDIA's, and the GPU blobs phones
  // run through libhybris (Mali, Vivante, PowerVR, Adreno).
  static constexpr const char* vendorNodes[] = {"nvidiactl", "mali",     "mali0",
                                                "galcore",   "pvrsrvkm", "kgsl-3d0"};
  for (const char* node : vendorNodes)
    if (g_file_test((devices + "/" + node).c_str(), G_FILE_TEST_EXISTS)) return true;
  return false;
}

platform::GlDevices listGlDevices() { return listDevicesInAChild(std::chrono::seconds(5)); }

platform::GlDevices listGlDevicesHere() { return listDevices(); }

namespace {

// What applyRenderingChoice set for this process's own drawing: set once,
// before the toolkit and any other thread start, read on the main thread.
std::vector<const char*>& variablesSetForDrawing() {
  static std::vector<const char*> names;
  return names;
}

void setForDrawing(const char* name, const char* value) {
  g_setenv(name, value, TRUE);
  variablesSetForDrawing().push_back(name);
}

// Adds `item` to the comma-separated list in the variable `name`, keeping
// what the user put there.
void addToListVariable(const char* name, const char* item) {
  const char* current = g_getenv(name);
  if (!current || !*current) {
    setForDrawing(name, item);
    return;
  }
  GCharPtr joined(g_strconcat(current, ",", item, nullptr));
  setForDrawing(name, joined.get());
}

// Sets `name` for this process's drawing unless the user has set it.
void setUnlessSet(const char* name, const char* value) {
  if (!g_getenv(name)) setForDrawing(name, value);
}

// The first render node of the machine's DRM devices, which the engine falls
// back on itself when its GL display names none; the null device where
// there is none.
std::string renderNodeOrNone() {
  for (const std::string& node : drmNodesIn("/dev"))
    if (node.rfind("renderD", 0) == 0) return "/dev/dri/" + node;
  return "/dev/null";
}

}  // namespace

void applyRenderingChoice(const platform::RenderingChoice& choice) {
  if (choice.path != platform::RenderingPath::Cpu) return;
  // The engine's UI side starts a GL display of its own when the web
  // context is made, whatever the toolkit does: to offer the web process
  // buffers it could import (its DMA-BUF renderer) and to find the render
  // device to hand it. With accelerated compositing off, the web process
  // paints into shared memory and neither is used, yet the display loads
  // the whole GL driver (llvmpipe with LLVM: some 50 MiB resident on a
  // machine without a GPU) into this process. Both questions are answered
  // ahead: no such renderer, and the render node the engine would fall back
  // on. The web process still makes its own GL display for WebGL.
  setUnlessSet("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  setUnlessSet("WEBKIT_WEB_RENDER_DEVICE_FILE", renderNodeOrNone().c_str());
  // A renderer the user chose is theirs, and so is the GL it may need.
  if (g_getenv("GSK_RENDERER")) return;
  // GTK 4.8 has no call to choose a window's renderer; its documented
  // variable is the way, read when the first window is realized.
  setForDrawing("GSK_RENDERER", "cairo");
  // The X11 backend starts GL while it opens the display, to pick a visual
  // for it, whatever renderer comes later: it loads the GL driver through
  // EGL, drops it again where EGL does not suit the display (Xvfb, an X
  // server without DRI3), and loads it once more through GLX. On this path
  // nothing draws with GL, so the toolkit is told not to start it at all.
  // GTK 4.16 took the switch out of its debug flags into GDK_DISABLE.
  if (gtk_check_version(4, 16, 0) == nullptr) {
    addToListVariable("GDK_DISABLE", "gl,vulkan");
  } else {
    addToListVariable("GDK_DEBUG", "gl-disable,vulkan-disable");
  }
}

platform::RenderingChoice prepareRendering(const platform::RenderingRule& choose) {
  MachineGraphics machine;
  auto choice = choose(machine);
  applyRenderingChoice(choice);
  g_debug("drawing on the %s: %s", choice.path == platform::RenderingPath::Cpu ? "CPU" : "GPU",
          choice.reason.c_str());
  return choice;
}

GObjectPtr<GAppLaunchContext> launchContextForOtherPrograms() {
  GdkDisplay* display = gdk_display_get_default();
  GObjectPtr<GAppLaunchContext> context =
      display ? adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)))
              : adopt(g_app_launch_context_new());
  for (const char* name : variablesSetForDrawing())
    g_app_launch_context_unsetenv(context.get(), name);
  return context;
}

}  // namespace vorka::gtk
