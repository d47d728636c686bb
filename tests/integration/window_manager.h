#pragma once

// A real window manager for the tests that need one.

#include <gio/gio.h>

#include <csignal>
#include <string>

#include "support/glib/glib_ptr.h"
#include "tests/integration/fixture.h"

namespace vorka::testing {

/// Openbox on the test's display. Bare Xvfb has no window manager, and
/// without one a window cannot be minimised and the focus only moves where
/// the app itself puts it. Started before GTK opens the display, so that GDK
/// sees the manager from its first look; stopped when the test ends.
class WindowManager {
 public:
  WindowManager() = default;
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  ~WindowManager() { stop(); }

  /// Starts it and waits until it manages the display; false if it never
  /// did. `folder` takes the file it touches once it is ready.
  bool start(const std::string& folder) {
    const std::string ready = folder + "/window-manager-ready";
    gtk::GCharPtr quoted(g_shell_quote(ready.c_str()));
    const std::string touch = std::string("touch ") + quoted.get();
    gtk::GErrorHolder error;
    process_ =
        gtk::adopt(g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE, error.out(), "openbox",
                                    "--sm-disable", "--startup", touch.c_str(), nullptr));
    if (!process_) {
      ADD_FAILURE() << "openbox did not start (apt-get install openbox): " << error.message();
      return false;
    }
    return waitUntil([&] { return g_file_test(ready.c_str(), G_FILE_TEST_EXISTS); }, 10.0);
  }

  void stop() {
    if (!process_) return;
    g_subprocess_send_signal(process_.get(), SIGTERM);
    g_subprocess_wait(process_.get(), nullptr, nullptr);
    process_.reset();
  }

 private:
  gtk::GObjectPtr<GSubprocess> process_;
};

}  // namespace vorka::testing
