/*
 * Lets a user's input be spent once: claim records the address a tap started, takeDownload later
 * uses that record up, and takeMenuOffer separately grants an offered address once per menu.
 */
#include "web/taps.h"

#include <algorithm>

namespace vorka::web {

bool TapMemory::claim(bool userGesture, std::uint64_t input, const std::optional<std::string>& url,
                      platform::TimePoint now) {
  // Input numbers must rise: once 7 is claimed, both 7 and 5 are refused.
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
  // A record stamped later than now, after a clock set back, survives the expiry above but does
  // not match.
  const auto found = std::find_if(started_.begin(), started_.end(),
                                  [&](const Started& s) { return s.url == url && now >= s.at; });
  if (found == started_.end()) return false;
  started_.erase(found);
  return true;
}

bool TapMemory::takeMenuOffer(std::uint64_t menu, const std::vector<std::string>& offers,
                              const std::string& url) {
  if (menu == 0 || menu < menu_) return false;
  if (menu > menu_) {
    menu_ = menu;
    menuTaken_.clear();
  }
  if (std::find(offers.begin(), offers.end(), url) == offers.end()) return false;
  if (std::find(menuTaken_.begin(), menuTaken_.end(), url) != menuTaken_.end()) return false;
  menuTaken_.push_back(url);
  return true;
}

}  // namespace vorka::web
