#pragma once

// What the view's loads amount to when one fails: a cancellation with
// nothing in its place is the engine giving up, unless a navigation turns up
// within a moment; and a load is judged by where it began as well as by
// where it failed, so a start page redirected elsewhere is still the start
// page.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/web_engine.h"

namespace vorka::web {

/// How long a cancellation with nothing in its place waits for the
/// navigation that may have taken its place, in seconds: the engine now and
/// then reports a load cancelled by a page's navigation, or by a load the
/// app asked for, before that navigation shows up.
inline constexpr double kCancellationGrace = 0.5;

/// A failed load as the app judges it.
struct LoadFailure {
  platform::NavigationError error;
  /// Where the load began, before any redirect; nothing when the view did
  /// not say.
  std::optional<std::string> began;
  /// True when the failing address or the one the load began at starts with
  /// `prefix`.
  [[nodiscard]] bool concerns(const std::string& prefix) const;
};

/// The load history of one view. Plain state, no timers: the caller says
/// what happened, and schedules the grace when told to.
class LoadFailures {
 public:
  /// A load of the main frame began at `url`. Returns a cancellation held
  /// back, which this load superseded.
  [[nodiscard]] std::optional<LoadFailure> started(const std::string& url);
  /// The app asked for a load of its own: a cancellation held back is
  /// forgotten, as the app, which replaced it, needs to hear nothing more of
  /// it.
  void ownLoad();
  /// A navigation of the page went ahead (the app allowed it).
  void navigationAllowed();
  /// The load under way ended (finished or failed for good).
  void ended() { began_.reset(); }

  struct Outcome {
    /// A cancellation held back earlier, superseded by this failure.
    std::optional<LoadFailure> superseded;
    /// This failure, to be judged now; nothing when it is held back.
    std::optional<LoadFailure> now;
    /// Held back: `graceOver(ticket)` once `kCancellationGrace` has passed.
    std::optional<std::uint64_t> ticket;
  };
  [[nodiscard]] Outcome failed(const platform::NavigationError& error);
  /// The grace of the cancellation held back as `ticket` is over: returns it
  /// (superseded when a navigation went ahead meanwhile), or nothing when it
  /// was settled already.
  [[nodiscard]] std::optional<LoadFailure> graceOver(std::uint64_t ticket);

 private:
  std::optional<std::string> began_;
  std::optional<LoadFailure> held_;
  std::uint64_t ticket_ = 0;
  bool allowedSinceHeld_ = false;
};

}  // namespace vorka::web
