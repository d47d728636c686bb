#pragma once

#include <functional>
#include <memory>

#include "platform/application.h"
#include "platform/notification_center.h"
#include "platform/system.h"

namespace vorka::app {

/// How long the app waits before it counts the user as gone after the focus
/// left it, and before a request of its own that ended no longer holds the
/// app in the foreground: the focus passes between the app's own windows (a
/// dialog that opens or closes) through a moment in which neither has it,
/// and it comes back, with the compositor's drawing, a moment after a
/// request's window has closed.
inline constexpr double kFocusGoneAfter = 0.5;

/// The app's foreground, worked out from the desktop's facts. The app is in
/// the foreground while one of its windows is in sight, the session's screen
/// is not locked, and the user has not left it. The user has left when none
/// of the app's own requests (file chooser, print dialog, a portal's
/// question) is in progress, and
///   - the compositor no longer draws the app's window (it says the window
///     is suspended, or stopped answering its frames): the user cannot see
///     it, on a phone or a desktop;
///   - or, on a phone only, none of the app's windows has had the focus for
///     `kFocusGoneAfter` seconds: a phone shows one app at a time, and the
///     focus leaves it when the user switches apps or opens the overview.
///     On a desktop the focus says nothing: the user may read the chat
///     while typing in another program.
/// Before any window of the app has had the focus once, the focus counts as
/// the app's: a desktop without focus (no window manager) never had it.
///
/// Posts entered-background when the app leaves the foreground and
/// became-active when it comes back (also the first time a window comes into
/// sight), each once per crossing. Main thread only.
class Foreground {
 public:
  /// Subscribes to the desktop's facts on `center`; waits on `queue`. Both
  /// outlive it.
  Foreground(platform::NotificationCenter& center, platform::MainQueue& queue);
  Foreground(const Foreground&) = delete;
  Foreground& operator=(const Foreground&) = delete;

  [[nodiscard]] bool isForeground() const;
  /// The form factor the app's window was dressed for (a desktop's until
  /// one is).
  void setFormFactor(platform::FormFactor form);

 private:
  /// Changes one fact and posts the crossing it makes, if any.
  template <typename Change>
  void change(Change&& fact);
  void focusChanged(bool focused);
  void requestsChanged(bool inProgress);
  /// Runs `then` on this object `kFocusGoneAfter` seconds from now, unless
  /// it has gone.
  void afterAWhile(std::function<void(Foreground&)> then);

  platform::NotificationCenter& center_;
  platform::MainQueue& queue_;
  /// What the subscriptions and the waits hold on to; it goes with this
  /// object.
  std::shared_ptr<Foreground*> self_;
  platform::FormFactor form_ = platform::FormFactor::Desktop;
  bool inSight_ = false;
  bool locked_ = false;
  bool focused_ = true;
  bool focusSeen_ = false;
  bool requests_ = false;
  bool drawn_ = true;
  /// The focus has been gone long enough.
  bool focusGone_ = false;
  /// Which of the waits are the current ones.
  unsigned focusWait_ = 0;
  unsigned requestWait_ = 0;
};

}  // namespace vorka::app
