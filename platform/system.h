#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vorka::platform {

/// The process environment. Main thread only.
class Environment {
 public:
  virtual ~Environment() = default;
  /// The variable's value as it stands (untrimmed), or nothing when unset.
  [[nodiscard]] virtual std::optional<std::string> get(const std::string& name) const = 0;
};

/// The app's read-only resources (the "main bundle"): on Linux the app's data
/// folder. Main thread only.
class Bundle {
 public:
  virtual ~Bundle() = default;
  /// The absolute file path of the named resource (a file or a folder), or
  /// nothing when the bundle has no such resource. `extension` may be empty.
  [[nodiscard]] virtual std::optional<std::string> pathForResource(
      const std::string& name, const std::string& extension) const = 0;
};

/// Wall-clock time in seconds since an arbitrary, fixed epoch. The difference
/// of two readings is a number of seconds; the clock may be set back.
using TimePoint = double;

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
};

/// The main queue: tasks run later on the main thread, in the order queued,
/// never inside the call that queues them. `async` may be called from any
/// thread.
class MainQueue {
 public:
  virtual ~MainQueue() = default;
  virtual void async(std::function<void()> task) = 0;
  /// Runs `task` on the main thread once `seconds` have passed; main thread
  /// only. A task still waiting when the queue goes never runs.
  virtual void asyncAfter(double seconds, std::function<void()> task) = 0;
};

/// The app's own small state files, kept across restarts in the user's
/// state folder for the app; each is known by a plain file name. Main
/// thread only.
class StateStore {
 public:
  virtual ~StateStore() = default;
  /// The file's text; nothing when there is none or it cannot be read (too
  /// long, not a regular file).
  [[nodiscard]] virtual std::optional<std::string> read(const std::string& name) const = 0;
  /// Replaces the file's text whole; a failure is not reported (the state is
  /// only lost for the next start).
  virtual void write(const std::string& name, const std::string& text) = 0;
};

/// The system log. Lines are literal text: nothing in them is a format.
class Log {
 public:
  virtual ~Log() = default;
  virtual void write(const std::string& line) = 0;
};

}  // namespace vorka::platform
