/*
 * Keeps tries from overlapping and spaces them by a back-off counted from the start of the last
 * try, not from its failure.
 */
#include "web/start_retry.h"

#include <algorithm>

namespace vorka::web {

bool StartPageRetry::allows(RetryCause cause, platform::TimePoint now) const {
  if (inFlight_) return false;
  if (cause == RetryCause::NetworkBecameAvailable || cause == RetryCause::UserAsked || !lastTry_)
    return true;
  // A clock set back is no reason to wait longer.
  if (now < *lastTry_) return true;
  return now - *lastTry_ >= wait_;
}

void StartPageRetry::started(platform::TimePoint now) {
  inFlight_ = true;
  lastTry_ = now;
}

void StartPageRetry::failed() {
  inFlight_ = false;
  // Doubling zero would stay zero, hence the first step; successive failures give 10, 20, 40, 80,
  // 160, then 300.
  wait_ = wait_ == 0 ? kFirstRetryWait : std::min(wait_ * 2, kLongestRetryWait);
}

void StartPageRetry::reset() { *this = StartPageRetry{}; }

}  // namespace vorka::web
