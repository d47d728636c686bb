#include "backends/gtk/gtk_rendering.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <cstring>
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

}  // namespace

platform::GraphicsFacts probeGraphics() {
  platform::GraphicsFacts facts;
  if (const char* requested = g_getenv("VORKA_RENDERING")) facts.requested = requested;
  // The same library the toolkit and the engine would load; it stays loaded
  // for them.
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return facts;
  auto getProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(egl, "eglGetProcAddress"));
  auto queryString = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(dlsym(egl, "eglQueryString"));
  if (!getProcAddress || !queryString) return facts;
  facts.glDriverAvailable = true;

  const char* clientExtensions = queryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!hasExtension(clientExtensions, "EGL_EXT_device_enumeration")) return facts;
  auto queryDevices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(getProcAddress("eglQueryDevicesEXT"));
  auto queryDeviceString =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(getProcAddress("eglQueryDeviceStringEXT"));
  if (!queryDevices || !queryDeviceString) return facts;
  EGLint count = 0;
  if (!queryDevices(0, nullptr, &count) || count < 0) return facts;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (count > 0 && !queryDevices(count, devices.data(), &count)) return facts;
  facts.devicesListed = true;
  for (EGLint i = 0; i < count; ++i) {
    // Mesa marks its CPU rasteriser so; every other device is hardware.
    if (hasExtension(queryDeviceString(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS),
                     "EGL_MESA_device_software"))
      ++facts.softwareDevices;
    else
      ++facts.hardwareDevices;
  }
  return facts;
}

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

}  // namespace

void applyRenderingChoice(const platform::RenderingChoice& choice) {
  if (choice.path != platform::RenderingPath::Cpu) return;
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
  auto choice = choose(probeGraphics());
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
