#pragma once

#include <memory>

#include "platform/notification_center.h"

namespace vorka::app {

/// The app's foreground, worked out from the desktop's facts: the app is in
/// the foreground while one of its windows is in sight and the session's
/// screen is not locked. Focus plays no part: it moves between the app's own
/// windows (its dialogs, the file chooser, menus) and to other programs while
/// the chat stays in front of the user.
///
/// Posts entered-background when the app leaves the foreground and
/// became-active when it comes back (also the first time a window comes into
/// sight), each once per crossing. Main thread only.
class Foreground {
 public:
  /// Subscribes to the desktop's facts on `center`, which outlives it.
  explicit Foreground(platform::NotificationCenter& center);
  Foreground(const Foreground&) = delete;
  Foreground& operator=(const Foreground&) = delete;

  [[nodiscard]] bool isForeground() const { return inSight_ && !locked_; }

 private:
  void set(bool& fact, bool value);

  platform::NotificationCenter& center_;
  /// What the subscriptions hold on to; it goes with this object.
  std::shared_ptr<Foreground*> self_;
  bool inSight_ = false;
  bool locked_ = false;
};

}  // namespace vorka::app
