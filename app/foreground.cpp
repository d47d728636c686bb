#include "app/foreground.h"

#include <utility>

#include "platform/presence.h"

namespace vorka::app {

Foreground::Foreground(platform::NotificationCenter& center, platform::MainQueue& queue)
    : center_(center), queue_(queue), self_(std::make_shared<Foreground*>(this)) {
  const std::weak_ptr<Foreground*> self = self_;
  auto on = [&, self](const char* name, auto handler) {
    center_.addObserver(self, name, [self, handler] {
      if (auto alive = self.lock()) handler(**alive);
    });
  };
  auto set = [](bool Foreground::*fact, bool value) {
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
  const bool left = focusGone_ && (form_ == platform::FormFactor::Phone || !drawn_);
  return inSight_ && !locked_ && !left;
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
  if (!focusSeen_ || focused == focused_) return;
  focused_ = focused;
  ++wait_;
  if (focused) {
    change([&] { focusGone_ = false; });
  } else {
    waitForTheUserToBeGone();
  }
}

void Foreground::requestsChanged(bool inProgress) {
  if (inProgress == requests_) return;
  requests_ = inProgress;
  ++wait_;
  if (inProgress) {
    change([&] { focusGone_ = false; });
  } else {
    // The focus comes back to the app's window when the request ends; only
    // when it does not is the user counted as gone.
    waitForTheUserToBeGone();
  }
}

void Foreground::waitForTheUserToBeGone() {
  if (focused_ || requests_) return;
  const std::weak_ptr<Foreground*> self = self_;
  queue_.asyncAfter(kFocusGoneAfter, [self, wait = wait_] {
    auto alive = self.lock();
    if (!alive || (*alive)->wait_ != wait) return;
    (*alive)->change([&] { (*alive)->focusGone_ = true; });
  });
}

}  // namespace vorka::app
