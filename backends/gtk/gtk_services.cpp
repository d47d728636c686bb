/*
 * Puts the app's platform services on top of GLib and GIO: environment lookup, state files,
 * bundled resources, main-loop tasks, network news and logging. Lookups answer nullopt when there
 * is nothing to give, so callers get no error detail. The main queue wraps each task in its own
 * GSource and tracks it in a mutex-guarded set until GLib releases the callback data, which lets
 * the destructor cancel what still waits.
 */
#include "backends/gtk/gtk_services.h"

#include "support/glib/callback_guard.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "support/glib/glib_ptr.h"
#include "support/glib/small_file.h"

namespace vorka::gtk {

std::optional<std::string> GtkEnvironment::get(const std::string& name) const {
  const char* value = g_getenv(name.c_str());
  if (!value) return std::nullopt;
  // A variable set to nothing yields an empty string, not nullopt.
  return std::string(value);
}

std::optional<std::string> GtkStateStore::read(const std::string& name) const {
  GCharPtr path(g_build_filename(folder_.c_str(), name.c_str(), nullptr));
  auto file = readSmallFile(path.get(), kMaxSize, Links::Refuse);
  if (file.outcome != SmallFile::Outcome::Read) return std::nullopt;
  return std::move(file.text);
}

// Failure goes unreported: both calls' results are dropped. The size is passed explicitly, so zero
// bytes in the text are kept.
void GtkStateStore::write(const std::string& name, const std::string& text) {
  g_mkdir_with_parents(folder_.c_str(), 0700);
  GCharPtr path(g_build_filename(folder_.c_str(), name.c_str(), nullptr));
  g_file_set_contents_full(path.get(), text.data(), static_cast<gssize>(text.size()),
                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

// Only builds the path; write creates the folder when first needed.
std::string GtkStateStore::folderFor(const std::string& applicationId) {
  GCharPtr path(g_build_filename(g_get_user_state_dir(), applicationId.c_str(), nullptr));
  return path.get();
}

std::optional<std::string> GtkBundle::pathForResource(const std::string& name,
                                                      const std::string& extension) const {
  if (root_.empty() || name.empty()) return std::nullopt;
  // Resource names are the app's own constants, never a path.
  if (name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  const std::string file = extension.empty() ? name : name + "." + extension;
  GCharPtr path(g_build_filename(root_.c_str(), file.c_str(), nullptr));
  if (!g_file_test(path.get(), G_FILE_TEST_EXISTS)) return std::nullopt;
  return std::string(path.get());
}

std::string GtkBundle::besideExecutable(const std::string& name) {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  buffer[n] = '\0';
  GCharPtr dir(g_path_get_dirname(buffer));
  GCharPtr root(g_build_filename(dir.get(), "..", "share", name.c_str(), nullptr));
  // Removes the ".." from the text without checking that the folder exists: /opt/x/bin/app with
  // name "y" gives /opt/x/share/y.
  GCharPtr canonical(g_canonicalize_filename(root.get(), nullptr));
  return canonical.get();
}

struct GtkMainQueue::Task {
  GtkMainQueue* queue;
  /// The task's own reference, given back when the source lets the task go.
  GSourcePtr source;
  std::function<void()> work;
};

void GtkMainQueue::async(std::function<void()> work) {
  // Always a later turn of the main loop, even when called on the main
  // thread (g_main_context_invoke would run the task at once there).
  GSource* source = g_idle_source_new();
  // Idle sources default to a lower priority, which would let other main loop work hold these
  // tasks back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  queue(source, std::move(work));
}

void GtkMainQueue::asyncAfter(double seconds, std::function<void()> work) {
  // Negative delays count as zero; 0.25 seconds becomes 250 ms.
  queue(g_timeout_source_new(static_cast<guint>(std::lround(std::max(seconds, 0.0) * 1000))),
        std::move(work));
}

void GtkMainQueue::queue(GSource* source, std::function<void()> work) {
  auto* task = new Task{this, GSourcePtr(source), std::move(work)};
  g_source_set_callback(source, run, task, forget);
  {
    std::lock_guard lock(mutex_);
    // Must precede the attach: from then on the main loop may run and forget the task on another
    // thread, and a later insert would leave a dead pointer.
    pending_.insert(source);
  }
  g_source_attach(source, nullptr);
}

gboolean GtkMainQueue::run(gpointer data) noexcept {
  runGuarded("a task on the main queue", [data] { static_cast<Task*>(data)->work(); });
  // Makes the source one-shot; GLib then calls forget, which frees the task.
  return G_SOURCE_REMOVE;
}

void GtkMainQueue::forget(gpointer data) noexcept {
  auto* task = static_cast<Task*>(data);
  {
    std::lock_guard lock(task->queue->mutex_);
    task->queue->pending_.erase(task->source.get());
  }
  delete task;
}

GtkMainQueue::~GtkMainQueue() {
  std::vector<GSourcePtr> waiting;
  {
    std::lock_guard lock(mutex_);
    for (GSource* source : pending_) waiting.emplace_back(g_source_ref(source));
  }
  // Destroying a source calls forget at once, which takes the mutex and erases from pending_.
  // Hence the loop runs unlocked over a referenced copy.
  for (const auto& source : waiting) g_source_destroy(source.get());
}

GtkNetworkWatch::GtkNetworkWatch(platform::NotificationCenter& center, GNetworkMonitor* monitor)
    : center_(center),
      monitor_(ref(monitor ? monitor : g_network_monitor_get_default())),
      available_(g_network_monitor_get_network_available(monitor_.get())) {
  g_signal_connect(monitor_.get(), "network-changed", G_CALLBACK(guarded<onChanged>), this);
  signals_.watch(monitor_.get(), this);
}

GtkNetworkWatch::~GtkNetworkWatch() = default;

void GtkNetworkWatch::onChanged(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* self = static_cast<GtkNetworkWatch*>(data);
  // Repeated "available" reports post nothing: only a change from false to true does.
  const bool cameBack = available && !self->available_;
  self->available_ = available;
  if (cameBack) self->center_.post(platform::kNetworkDidBecomeAvailableNotification);
}

void GtkLog::write(const std::string& line) {
  // Passed as an argument, so percent signs in the line stay literal.
  g_log_structured("vorka", G_LOG_LEVEL_MESSAGE, "MESSAGE", "%s", line.c_str());
}

}  // namespace vorka::gtk
