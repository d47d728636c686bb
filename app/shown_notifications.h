#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/user_notifications.h"

namespace vorka::app {

/// How long at most a process started in the background stays for
/// notifications still on screen that only it can answer, counted from the
/// last one shown. Past it the process leaves; what it still shows can then
/// be read but no longer opened.
inline constexpr double kNotificationStaySeconds = 60.0 * 60.0;
/// How many tagged notifications the app remembers the service's names of,
/// across runs; the oldest shown is forgotten first.
inline constexpr std::size_t kRememberedNotifications = 64;
/// The state file that holds them.
inline constexpr const char* kShownNotificationsFile = "shown-notifications.json";

/// What the notification service shows of the app, as far as the app needs
/// it: which tagged notification it shows under which of its names, kept
/// across runs, so that a later run's notification with the same tag takes
/// the earlier one's place; and which it shows that only this process can
/// answer, so that the process stays while they are there. Main thread only.
class ShownNotifications {
 public:
  ShownNotifications(platform::StateStore& store, platform::Clock& clock)
      : store_(store), clock_(clock) {}

  /// What `identifier` takes the place of: the service's name of the one it
  /// shows under that identifier, from this run or an earlier one.
  [[nodiscard]] std::optional<platform::DeliveredName> replacedBy(const std::string& identifier);
  /// The service shows `identifier` under `name`.
  void shown(const std::string& identifier, const platform::DeliveredName& name,
             bool answeredByThisProcess);
  /// The service no longer shows what it named `name`.
  void closed(const platform::DeliveredName& name);
  /// How much longer the process stays for what only it can answer: 0 when
  /// nothing such is on screen, else what is left of
  /// `kNotificationStaySeconds` since the last was shown.
  [[nodiscard]] double secondsToStay() const;
  /// Told after every change of `secondsToStay`.
  std::function<void()> onStayChanged;

 private:
  struct Remembered {
    std::string identifier;
    platform::DeliveredName name;
    double shownAt = 0;
  };
  void load();
  void forgetOldest();
  void save();

  platform::StateStore& store_;
  platform::Clock& clock_;
  bool loaded_ = false;
  /// Oldest first.
  std::vector<Remembered> remembered_;
  /// What this process alone answers, on screen now.
  std::vector<platform::DeliveredName> answeredHere_;
  double lastAnsweredHereShown_ = 0;
};

}  // namespace vorka::app
