#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/notification_center.h"
#include "platform/system.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

class GtkEnvironment final : public platform::Environment {
 public:
  [[nodiscard]] std::optional<std::string> get(const std::string& name) const override;
};

/// The app's data folder: `<bundle>/<name>[.<extension>]`.
class GtkBundle final : public platform::Bundle {
 public:
  explicit GtkBundle(std::string root) : root_(std::move(root)) {}
  [[nodiscard]] std::optional<std::string> pathForResource(
      const std::string& name, const std::string& extension) const override;
  [[nodiscard]] const std::string& root() const { return root_; }

  /// The bundle beside the running program: `<exe dir>/../share/<name>`, which
  /// is the staged folder in a build tree and the installed data folder.
  [[nodiscard]] static std::string besideExecutable(const std::string& name);

 private:
  std::string root_;
};

class GtkClock final : public platform::Clock {
 public:
  [[nodiscard]] platform::TimePoint now() const override {
    return static_cast<double>(g_get_real_time()) / 1e6;
  }
};

/// Tasks run from the default main context; `async` may be called from any
/// thread. Tasks still waiting when the queue goes are dropped, so none runs
/// against the objects that went with it.
class GtkMainQueue final : public platform::MainQueue {
 public:
  GtkMainQueue() = default;
  GtkMainQueue(const GtkMainQueue&) = delete;
  GtkMainQueue& operator=(const GtkMainQueue&) = delete;
  ~GtkMainQueue() override;

  void async(std::function<void()> task) override;
  void asyncAfter(double seconds, std::function<void()> task) override;

 private:
  struct Task;
  void queue(GSource* source, std::function<void()> work);
  static gboolean run(gpointer task) noexcept;
  static void forget(gpointer task) noexcept;

  std::mutex mutex_;
  std::unordered_set<GSource*> pending_;
};

/// The app's state files in one folder (the user's state folder for the
/// app). Read without following a link in a file's place and without
/// blocking on a FIFO; written whole beside the old file and renamed over
/// it, so a crash leaves the old text or the new, never half of one.
class GtkStateStore final : public platform::StateStore {
 public:
  /// The longest file read; a longer one reads as none.
  static constexpr std::size_t kMaxSize = 64 * 1024;
  explicit GtkStateStore(std::string folder) : folder_(std::move(folder)) {}
  [[nodiscard]] std::optional<std::string> read(const std::string& name) const override;
  void write(const std::string& name, const std::string& text) override;
  /// The state folder for `applicationId` in the user's state folder.
  [[nodiscard]] static std::string folderFor(const std::string& applicationId);

 private:
  std::string folder_;
};

/// Lines go to the system journal when the process writes to it, else to
/// standard error.
class GtkLog final : public platform::Log {
 public:
  void write(const std::string& line) override;
};

/// Tells the app when the desktop's network becomes available again: posts
/// the network notification on every report of GIO's network monitor that
/// the network is available after one that it was not. Main thread only.
class GtkNetworkWatch {
 public:
  /// `monitor` null: the desktop's default monitor.
  explicit GtkNetworkWatch(platform::NotificationCenter& center,
                           GNetworkMonitor* monitor = nullptr);
  ~GtkNetworkWatch();
  GtkNetworkWatch(const GtkNetworkWatch&) = delete;
  GtkNetworkWatch& operator=(const GtkNetworkWatch&) = delete;

 private:
  static void onChanged(GNetworkMonitor*, gboolean available, gpointer self);

  platform::NotificationCenter& center_;
  GObjectPtr<GNetworkMonitor> monitor_;
  SignalScope signals_;
  bool available_;
};

}  // namespace vorka::gtk
