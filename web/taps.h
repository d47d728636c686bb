#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"

namespace vorka::web {

/// How long what a tap started may still be downloaded, in seconds: as long
/// as a request of the page waits for its answer.
inline constexpr double kTapLifetime = 60.0;

/// How many taps' navigations are remembered for their downloads.
inline constexpr std::size_t kTapsRemembered = 8;

/// What the user's taps and context-menu choices started. The engine marks every navigation that
/// starts while a tap is handled as the user's, however many the page's
/// handler starts; a tap counts once, for the first of them, and what it
/// started may be downloaded once, within `kTapLifetime`.
class TapMemory {
 public:
  /// Whether a navigation to `url` counts as the user's: the engine says a
  /// gesture started it, and the user's input numbered `input` (the view's
  /// last press before the engine asked; 0 before any) has not started
  /// another navigation yet. Remembers what a counted one started.
  bool claim(bool userGesture, std::uint64_t input, const std::optional<std::string>& url,
             platform::TimePoint now);
  /// True once for a download of `url` when one of the last taps started it
  /// within `kTapLifetime`; forgets it then.
  bool takeDownload(const std::string& url, platform::TimePoint now);
  /// True once for a download of `url` that the context menu numbered
  /// `menu` offered (`offers`): the user chose it there. A menu counts once
  /// for each of its offers, and never again once a later menu was opened.
  bool takeMenuOffer(std::uint64_t menu, const std::vector<std::string>& offers,
                     const std::string& url);

 private:
  struct Started {
    std::string url;
    platform::TimePoint at;
  };
  std::uint64_t lastClaimed_ = 0;
  std::deque<Started> started_;
  /// The menu whose offers were taken from, and those taken.
  std::uint64_t menu_ = 0;
  std::vector<std::string> menuTaken_;
};

}  // namespace vorka::web
