/*
 * Keeps one stored fact per desktop signal and derives the foreground answer from them in
 * isForeground(). Facts change inside change(), which compares that answer before and after and
 * posts only when it flips. A lost focus and an ended request take effect after a delay, and a
 * counter for each lets a later event make a pending wait stale.
 */
#include "app/foreground.h"

#include <functional>
#include <utility>

#include "platform/presence.h"

namespace vorka::app {

Foreground::Foreground(platform::NotificationCenter& center, platform::MainQueue& queue)
    : center_(center), queue_(queue), self_(std::make_shared<Foreground*>(this)) {
  // Callbacks capture only this weak pointer, so one that runs after the object is gone finds
  // nothing to lock and does nothing.
  const std::weak_ptr<Foreground*> self = self_;
  auto on = [&, self](const char* name, auto handler) {
    center_.addObserver(self, name, [self, handler] {
      if (auto alive = self.lock()) handler(**alive);
    });
  };
  auto set = [](auto fact, bool value) {
    return [fact, value](Foreground& f) { f.change([&] { f.*fact = value; }); };
  };
  on(platform::kWindowsDidComeIntoSightNotification, set(&Foreground::inSight_, true));
  on(platform::kWindowsDidLeaveSightNotification, set(&Foreground::inSight_, false));
  on(platform::kSessionDidLockNotification, set(&Foreground::locked_, true));
  on(platform::kSessionDidUnlockNotification, set(&Foreground::locked_, false));
  on(platform::kWindowsDidResumeBeingDrawnNotification, set(&Foreground::drawn_, true));
  on(platform::kWindowsDidStopBeingDrawnNotification, set(&Foreground::drawn_, false));
  on(platform::kWindowsDidGainFocusNotification, [](Foreground& f) { f.focusChanged(true); });
  on(platform::kWindowsDidLoseFocusNotification, [](Foreground& f) { f.focusChanged(false); });
  on(platform::kOwnRequestDidBeginNotification, [](Foreground& f) { f.requestsChanged(true); });
  on(platform::kOwnRequestsDidEndNotification, [](Foreground& f) { f.requestsChanged(false); });
}

bool Foreground::isForeground() const {
  // A request in progress overrides both lost focus and stopped drawing, but not a locked screen
  // or windows out of sight.
  const bool gone = !requests_ && ((form_ == platform::FormFactor::Phone && focusGone_) || !drawn_);
  return inSight_ && !locked_ && !gone;
}

void Foreground::setFormFactor(platform::FormFactor form) {
  change([&] { form_ = form; });
}

template <typename Change>
void Foreground::change(Change&& fact) {
  const bool before = isForeground();
  std::forward<Change>(fact)();
  const bool now = isForeground();
  if (before == now) return;
  center_.post(now ? platform::kApplicationDidBecomeActiveNotification
                   : platform::kApplicationDidEnterBackgroundNotification);
}

void Foreground::focusChanged(bool focused) {
  if (focused) focusSeen_ = true;
  // Focus starts as held, so the first gain only sets focusSeen_. A repeated loss returns here
  // too, before the counter moves, and so doesn't restart the wait.
  if (!focusSeen_ || focused == focused_) return;
  focused_ = focused;
  const unsigned wait = ++focusWait_;
  if (focused) {
    change([&] { focusGone_ = false; });
    return;
  }
  afterAWhile([wait](Foreground& f) {
    // If a loss takes number 1 and focus returns 0.3 seconds later as number 2, this callback
    // finds 1 stale and changes nothing.
    if (f.focusWait_ == wait) f.change([&] { f.focusGone_ = true; });
  });
}

void Foreground::requestsChanged(bool inProgress) {
  const unsigned wait = ++requestWait_;
  if (inProgress) {
    change([&] { requests_ = true; });
    return;
  }
  // The focus comes back to the app's window, and the compositor draws it
  // again, a moment after the request has ended.
  afterAWhile([wait](Foreground& f) {
    // Should the focus have been marked gone during the request, clearing this on a phone is what
    // posts entered-background.
    if (f.requestWait_ == wait) f.change([&] { f.requests_ = false; });
  });
}

void Foreground::afterAWhile(std::function<void(Foreground&)> then) {
  const std::weak_ptr<Foreground*> self = self_;
  queue_.asyncAfter(kFocusGoneAfter, [self, then = std::move(then)] {
    if (auto alive = self.lock()) then(**alive);
  });
}

}  // namespace vorka::app
