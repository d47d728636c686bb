#include "platform/gtk/gtk_rendering.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <glib.h>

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

app::GraphicsFacts probeGraphics() {
  app::GraphicsFacts facts;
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

void applyRenderingChoice(const app::RenderingChoice& choice) {
  if (choice.path != app::RenderingPath::Cpu) return;
  // GTK 4.8 has no call to choose a window's renderer; its documented
  // variable is the way, read when the first window is realized.
  g_setenv("GSK_RENDERER", "cairo", FALSE);
}

}  // namespace vorka::gtk
