#pragma once

// Test doubles of the platform's plain services that every suite needs: a
// clock the test sets, a main queue the test runs by hand, and a log that
// keeps the app's lines. Plain C++; no GLib.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace vorka::testing {

/// A clock the test sets.
class TestClock final : public platform::Clock {
 public:
  platform::TimePoint time = 1'000'000.0;
  [[nodiscard]] platform::TimePoint now() const override { return time; }
};

/// A main queue whose tasks wait until the test runs them.
class ManualMainQueue : public platform::MainQueue {
 public:
  void async(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  /// Runs queued tasks, also the ones they queue, until none is left.
  void runAll() {
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }
  [[nodiscard]] std::size_t pending() const { return tasks_.size(); }
  /// Kept until the test says their time has come (`runDelayed`).
  void asyncAfter(double seconds, std::function<void()> task) override {
    delayed_.emplace_back(seconds, std::move(task));
  }
  /// Lets the time of every delayed task pass: runs them, those due first
  /// first, then whatever they queue.
  void runDelayed() {
    std::stable_sort(delayed_.begin(), delayed_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [seconds, task] : std::exchange(delayed_, {})) tasks_.push_back(std::move(task));
    runAll();
  }
  [[nodiscard]] std::size_t delayed() const { return delayed_.size(); }

 private:
  std::deque<std::function<void()>> tasks_;
  std::vector<std::pair<double, std::function<void()>>> delayed_;
};

/// The app's log lines, in order.
class RecordingLog final : public platform::Log {
 public:
  std::vector<std::string> lines;
  void write(const std::string& line) override { lines.push_back(line); }
  [[nodiscard]] std::vector<std::string> startingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
};

}  // namespace vorka::testing
