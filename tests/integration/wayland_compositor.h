#pragma once

// A real Wayland compositor for the tests that need one: sway, headless.

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/glib/glib_ptr.h"
#include "tests/integration/fixture.h"

namespace vorka::testing {

/// Sway on a headless output of its own, drawn on the CPU, without input
/// devices. The test's toolkit is pointed at it (`GDK_BACKEND=wayland`) by
/// `start`, which must come before the toolkit starts. It is stopped when
/// the process ends: the toolkit keeps its connection to the end, and a
/// display that goes away under it ends the process.
///
/// Sway refuses to run as root. A test run as root starts it as `nobody`
/// (through setpriv), in a folder both can reach; the compositor's sockets
/// are reached by their full paths.
class WaylandCompositor {
 public:
  /// The one of this process (one test case).
  static WaylandCompositor& forThisProcess() {
    static WaylandCompositor compositor;
    return compositor;
  }
  WaylandCompositor(const WaylandCompositor&) = delete;
  WaylandCompositor& operator=(const WaylandCompositor&) = delete;

  /// Starts it, once, with one output of `width`×`height` logical pixels
  /// and the lines of its configuration in `config`, and waits until it
  /// serves; an empty answer when it did. Otherwise why it cannot run here
  /// (for a skip), or what went wrong.
  std::string start(int width, int height, const std::string& config = {}) {
    gtk::GCharPtr sway(g_find_program_in_path("sway"));
    if (!sway) return "sway is missing (apt-get install sway)";
    std::vector<std::string> argv;
    if (geteuid() == 0) {
      gtk::GCharPtr setpriv(g_find_program_in_path("setpriv"));
      if (!setpriv) return "sway refuses root, and setpriv is missing to start it as nobody";
      argv = {setpriv.get(), "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    }
    gtk::GErrorHolder error;
    gtk::GCharPtr folder(g_dir_make_tmp("vorka-compositor-XXXXXX", error.out()));
    if (!folder) return std::string("no folder for the compositor: ") + error.message();
    folder_ = folder.get();
    // The compositor's own runtime folder, its and no one else's, in one
    // that it can reach.
    const std::string runtime = folder_ + "/runtime";
    g_chmod(folder_.c_str(), 0755);
    g_mkdir(runtime.c_str(), 0700);
    if (geteuid() == 0 && chown(runtime.c_str(), 65534, 65534) != 0)
      return "could not hand the compositor's folder to nobody";
    ipc_ = runtime + "/ipc";
    const std::string ready = runtime + "/ready";
    const std::string configFile = folder_ + "/config";
    std::ofstream(configFile) << config << "output HEADLESS-1 resolution " << width << "x" << height
                              << "\n"
                              << "xwayland disable\n"
                              // Its socket's name, once it serves.
                              << "exec sh -c 'echo $WAYLAND_DISPLAY > " << ready << "'\n";
    g_chmod(configFile.c_str(), 0644);

    argv.insert(argv.end(), {sway.get(), "--config", configFile});
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    auto launcher = gtk::adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_MERGE)));
    const std::vector<std::pair<const char*, std::string>> env{
        {"XDG_RUNTIME_DIR", runtime}, {"HOME", folder_},          {"SWAYSOCK", ipc_},
        {"WLR_BACKENDS", "headless"}, {"WLR_RENDERER", "pixman"}, {"WLR_LIBINPUT_NO_DEVICES", "1"}};
    for (const auto& [name, value] : env)
      g_subprocess_launcher_setenv(launcher.get(), name, value.c_str(), TRUE);
    g_subprocess_launcher_unsetenv(launcher.get(), "WAYLAND_DISPLAY");
    g_subprocess_launcher_unsetenv(launcher.get(), "DISPLAY");
    process_ = gtk::adopt(g_subprocess_launcher_spawnv(launcher.get(), args.data(), error.out()));
    if (!process_) return std::string("sway did not start: ") + error.message();
    std::string name;
    if (!waitUntil([&] { return std::getline(std::ifstream(ready), name) && !name.empty(); }, 10.0))
      return "sway never got ready";
    // Named in the test's own runtime folder, where the engine's sandbox
    // looks for it.
    const char* own = g_getenv("XDG_RUNTIME_DIR");
    if (!own) return "the test has no runtime folder";
    link_ = std::string(own) + "/wayland-vorka";
    g_unlink(link_.c_str());
    if (symlink((runtime + "/" + name).c_str(), link_.c_str()) != 0)
      return "could not name the compositor's socket in the test's runtime folder";
    g_setenv("WAYLAND_DISPLAY", "wayland-vorka", TRUE);
    g_setenv("GDK_BACKEND", "wayland", TRUE);
    return {};
  }

  /// Runs one of sway's commands (`swaymsg`); true when sway did it.
  bool command(const std::string& command) { return runCommand({"swaymsg", "-s", ipc_, command}); }

 private:
  WaylandCompositor() = default;
  ~WaylandCompositor() { stop(); }

  void stop() {
    if (process_) {
      g_subprocess_send_signal(process_.get(), SIGTERM);
      g_subprocess_wait(process_.get(), nullptr, nullptr);
      process_.reset();
    }
    if (!link_.empty()) {
      g_unlink(link_.c_str());
      link_.clear();
    }
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      folder_.clear();
    }
  }

  gtk::GObjectPtr<GSubprocess> process_;
  std::string folder_;
  std::string ipc_;
  std::string link_;
};

}  // namespace vorka::testing
