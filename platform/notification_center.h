#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorka::platform {

/// Posted when the app comes back before the user's eyes (and the first time
/// it does). The app posts it itself from the desktop's facts
/// (`platform/presence.h`).
inline constexpr const char* kApplicationDidBecomeActiveNotification =
    "ApplicationDidBecomeActiveNotification";
/// Posted when the app is no longer visible to the user; the app posts it
/// itself, as it does became-active.
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "ApplicationDidEnterBackgroundNotification";

/// Posted when the desktop's network becomes available after it was not
/// (the first report at start-up does not count).
inline constexpr const char* kNetworkDidBecomeAvailableNotification =
    "NetworkDidBecomeAvailableNotification";

/// The process's default notification center. Observers are held weakly: a
/// subscription never keeps its observer alive and ends by itself when the
/// observer goes. Posting calls the live observers synchronously, in the
/// order they subscribed, on the posting thread (the main thread). A handler
/// may post again.
class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  virtual void addObserver(std::weak_ptr<void> observer, const std::string& name,
                           std::function<void()> handler) = 0;
  virtual void post(const std::string& name) = 0;
};

/// The in-process notification center both backends use.
class LocalNotificationCenter final : public NotificationCenter {
 public:
  void addObserver(std::weak_ptr<void> observer, const std::string& name,
                   std::function<void()> handler) override {
    observers_.push_back({std::move(observer), name, std::move(handler)});
  }

  void post(const std::string& name) override {
    // A handler may subscribe further observers; they hear the next post. It
    // may also post, so entries are only swept once the outermost post ends.
    const auto count = observers_.size();
    ++posting_;
    for (std::size_t i = 0; i < count; ++i) {
      if (observers_[i].name != name) continue;
      if (auto alive = observers_[i].observer.lock()) {
        auto handler = observers_[i].handler;
        handler();
      }
    }
    if (--posting_ == 0)
      std::erase_if(observers_, [](const Entry& e) { return e.observer.expired(); });
  }

 private:
  struct Entry {
    std::weak_ptr<void> observer;
    std::string name;
    std::function<void()> handler;
  };
  std::vector<Entry> observers_;
  int posting_ = 0;
};

}  // namespace vorka::platform
