#pragma once

// What tests on GLib share: bounded waits on the main loop, helper
// processes that say READY, and bus calls waited for on the loop. Every
// wait is bounded and ends on the event it waits for.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "support/glib/glib_ptr.h"

namespace vorka::testing {

/// Runs the thread-default main context until `done` holds or `seconds`
/// pass; true when `done` held.
bool waitUntil(const std::function<bool()>& done, double seconds = 15.0);

/// Runs the thread-default main context until nothing is ready to run in it
/// any more, without waiting for timers.
void runPendingSources();

/// Calls `method` on `bus` and runs the thread-default main context until it
/// answers, so that what this process serves meanwhile is answered too. The
/// reply, or null (and a test failure saying why) when there was none.
/// `replyType` may be null.
glib::GVariantPtr callOnBus(GDBusConnection* bus, const std::string& name, const char* path,
                            const char* interface, const char* method, GVariant* parameters,
                            const char* replyType = nullptr, int timeoutMs = 20000);

/// The same on the session bus this process shares.
glib::GVariantPtr callOnSessionBus(const std::string& name, const char* path, const char* interface,
                                   const char* method, GVariant* parameters,
                                   const char* replyType = nullptr);

/// What a program the test ran printed, and how it ended.
struct ProgramOutput {
  bool exited = false;  // by itself, not by a signal
  int status = -1;
  std::string out;  // empty unless started with a stdout pipe
  std::string err;  // empty unless started with a stderr pipe
};

/// Runs the thread-default main context until `process` has ended, and
/// returns what it printed. A program still running after `seconds` is
/// killed, and the test fails saying so.
ProgramOutput waitForProgram(GSubprocess* process, double seconds = 30.0);

/// A helper program of the test's own (a fake desktop service) that prints
/// READY on its stdout once it serves and quits when its stdin closes. It
/// leaves with the object.
class HelperProcess {
 public:
  /// Starts `argv` and runs the loop until it says READY (or leaves).
  explicit HelperProcess(const std::vector<std::string>& argv);
  ~HelperProcess() { stop(); }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  /// It said READY.
  [[nodiscard]] bool ready() const { return ready_; }
  /// Closes its stdin and waits until it has left, ending it by force when
  /// it does not; true when it left on its own.
  bool stop();

 private:
  static void onLine(GObject* source, GAsyncResult* result, gpointer self) noexcept;

  glib::GObjectPtr<GSubprocess> process_;
  glib::GObjectPtr<GDataInputStream> lines_;
  glib::GObjectPtr<GCancellable> cancellable_;
  bool ready_ = false;
  bool ended_ = false;
};

}  // namespace vorka::testing
