#pragma once

// When the start page is tried again while the in-app copy stands in for it:
// at most one try at a time, and tries that keep failing come further and
// further apart, unless the network itself has changed.

#include <optional>

#include "platform/system.h"

namespace vorka::web {

/// What asks for another try of the start page.
enum class RetryCause {
  /// The desktop's network has become available.
  NetworkBecameAvailable,
  /// The app has come back to the foreground.
  ReturnedToForeground,
  /// The user asked for a reload.
  UserAsked,
};

/// The wait after the first failed try, in seconds; it doubles with every
/// further failed try, up to `kLongestRetryWait`.
inline constexpr double kFirstRetryWait = 10.0;
inline constexpr double kLongestRetryWait = 300.0;

/// The retry policy of one view. Plain state, no timers: the caller says
/// what happened and when.
class StartPageRetry {
 public:
  /// True when a try for `cause` may start now. A network that has become
  /// available is a change, and is tried at once, as is a reload the user
  /// asked for; a return to the foreground
  /// waits out the back-off since the last failed try. Never while a try is
  /// under way.
  [[nodiscard]] bool allows(RetryCause cause, platform::TimePoint now) const;
  void started(platform::TimePoint now);
  /// The try did not reach the start page; the next waits longer.
  void failed();
  /// The try brought a page: everything starts afresh.
  void reset();

  [[nodiscard]] bool inFlight() const { return inFlight_; }
  /// The wait a return to the foreground must leave after the last try.
  [[nodiscard]] double wait() const { return wait_; }

 private:
  bool inFlight_ = false;
  std::optional<platform::TimePoint> lastTry_;
  /// Zero until a try has failed.
  double wait_ = 0;
};

}  // namespace vorka::web
