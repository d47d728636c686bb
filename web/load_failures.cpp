/*
 * Settles a failure as it arrives, except a bare cancellation, which waits in the single slot
 * `held_` until a new load, another failure, the app's own load or the end of its grace empties
 * it.
 */
#include "web/load_failures.h"

#include <utility>

namespace vorka::web {

bool LoadFailure::concerns(const std::string& prefix) const {
  return (error.failingUrl && error.failingUrl->starts_with(prefix)) ||
         (began && began->starts_with(prefix));
}

std::optional<LoadFailure> LoadFailures::started(const std::string& url) {
  began_ = url;
  auto held = std::exchange(held_, std::nullopt);
  if (held) held->error.superseded = true;
  return held;
}

void LoadFailures::ownLoad() {
  held_.reset();
  began_.reset();
}

void LoadFailures::navigationAllowed() {
  if (held_) allowedSinceHeld_ = true;
}

LoadFailures::Outcome LoadFailures::failed(const platform::NavigationError& error) {
  Outcome outcome;
  outcome.superseded = std::exchange(held_, std::nullopt);
  if (outcome.superseded) outcome.superseded->error.superseded = true;
  // Taking `began_` empties it, so a second failure with no new start between carries no
  // beginning.
  LoadFailure failure{error, std::exchange(began_, std::nullopt)};
  if (error.kind == platform::LoadErrorKind::Cancelled && !error.superseded) {
    held_ = std::move(failure);
    // Navigations allowed before this cancellation do not count as its replacement.
    allowedSinceHeld_ = false;
    outcome.ticket = ++ticket_;
    return outcome;
  }
  outcome.now = std::move(failure);
  return outcome;
}

std::optional<LoadFailure> LoadFailures::graceOver(std::uint64_t ticket) {
  // After tickets 1 and 2, a late call for 1 finds `ticket_` at 2 and leaves the newer
  // cancellation held.
  if (!held_ || ticket != ticket_) return std::nullopt;
  auto held = std::exchange(held_, std::nullopt);
  held->error.superseded = allowedSinceHeld_;
  return held;
}

}  // namespace vorka::web
