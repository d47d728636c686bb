#include "web/taps.h"

#include <algorithm>

namespace vorka::web {

bool TapMemory::claim(bool userGesture, std::uint64_t input, const std::optional<std::string>& url,
                      platform::TimePoint now) {
  if (!userGesture || input == 0 || input <= lastClaimed_) return false;
  lastClaimed_ = input;
  if (url) {
    started_.push_back(Started{*url, now});
    if (started_.size() > kTapsRemembered) started_.pop_front();
  }
  return true;
}

bool TapMemory::takeDownload(const std::string& url, platform::TimePoint now) {
  std::erase_if(started_, [now](const Started& s) { return now - s.at > kTapLifetime; });
  const auto found = std::find_if(started_.begin(), started_.end(),
                                  [&](const Started& s) { return s.url == url && now >= s.at; });
  if (found == started_.end()) return false;
  started_.erase(found);
  return true;
}

}  // namespace vorka::web
