#include "app/foreground.h"

#include "platform/presence.h"

namespace vorka::app {

Foreground::Foreground(platform::NotificationCenter& center)
    : center_(center), self_(std::make_shared<Foreground*>(this)) {
  const std::weak_ptr<Foreground*> self = self_;
  using Fact = bool Foreground::*;
  auto on = [&, self](const char* name, Fact fact, bool value) {
    center_.addObserver(self, name, [self, fact, value] {
      if (auto alive = self.lock()) (*alive)->set((*alive)->*fact, value);
    });
  };
  on(platform::kWindowsDidComeIntoSightNotification, &Foreground::inSight_, true);
  on(platform::kWindowsDidLeaveSightNotification, &Foreground::inSight_, false);
  on(platform::kSessionDidLockNotification, &Foreground::locked_, true);
  on(platform::kSessionDidUnlockNotification, &Foreground::locked_, false);
}

void Foreground::set(bool& fact, bool value) {
  const bool before = isForeground();
  fact = value;
  const bool now = isForeground();
  if (before == now) return;
  center_.post(now ? platform::kApplicationDidBecomeActiveNotification
                   : platform::kApplicationDidEnterBackgroundNotification);
}

}  // namespace vorka::app
