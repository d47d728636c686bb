#include "app/shown_notifications.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/push_notification.h"

namespace vorka::app {

namespace {

/// Only a tagged notification's identifier comes again in a later run; the
/// others are fresh each time and need no remembering.
bool tagged(const std::string& identifier) {
  return identifier.starts_with(notificationIdentifier(""));
}

}  // namespace

std::optional<platform::DeliveredName> ShownNotifications::replacedBy(
    const std::string& identifier) {
  load();
  const auto it = std::find_if(remembered_.begin(), remembered_.end(),
                               [&](const Remembered& r) { return r.identifier == identifier; });
  if (it == remembered_.end()) return std::nullopt;
  return it->name;
}

void ShownNotifications::shown(const std::string& identifier, const platform::DeliveredName& name,
                               bool answeredByThisProcess) {
  const double now = clock_.now();
  if (answeredByThisProcess) {
    if (std::find(answeredHere_.begin(), answeredHere_.end(), name) == answeredHere_.end())
      answeredHere_.push_back(name);
    lastAnsweredHereShown_ = now;
  }
  if (tagged(identifier)) {
    load();
    // One entry per identifier and per name: the newest says where it is.
    std::erase_if(remembered_, [&](const Remembered& r) {
      return r.identifier == identifier || r.name == name;
    });
    remembered_.push_back({identifier, name, now});
    forgetOldest();
    save();
  }
  if (answeredByThisProcess && onStayChanged) onStayChanged();
}

void ShownNotifications::closed(const platform::DeliveredName& name) {
  load();
  if (std::erase_if(remembered_, [&](const Remembered& r) { return r.name == name; }) > 0) save();
  if (std::erase(answeredHere_, name) > 0 && onStayChanged) onStayChanged();
}

double ShownNotifications::secondsToStay() const {
  if (answeredHere_.empty()) return 0;
  // A clock set back counts as no time passed.
  const double elapsed = std::max(0.0, clock_.now() - lastAnsweredHereShown_);
  return std::max(0.0, kNotificationStaySeconds - elapsed);
}

void ShownNotifications::load() {
  if (loaded_) return;
  loaded_ = true;
  const auto text = store_.read(kShownNotificationsFile);
  if (!text) return;
  // A damaged file holds nothing worth keeping: what it named is forgotten
  // and written over with the next notification.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object() || !json.contains("shown") || !json["shown"].is_array()) return;
  for (const auto& entry : json["shown"]) {
    if (!entry.is_object()) continue;
    const auto field = [&](const char* key) -> const nlohmann::json* {
      const auto it = entry.find(key);
      return it == entry.end() ? nullptr : &*it;
    };
    const auto* identifier = field("identifier");
    const auto* service = field("service");
    const auto* name = field("name");
    const auto* at = field("at");
    if (!identifier || !identifier->is_string() || !service || !service->is_string() || !name ||
        !name->is_string() || !at || !at->is_number())
      continue;
    const std::string id = identifier->get<std::string>();
    if (!tagged(id)) continue;
    platform::DeliveredName delivered{service->get<std::string>(), name->get<std::string>()};
    std::erase_if(remembered_,
                  [&](const Remembered& r) { return r.identifier == id || r.name == delivered; });
    remembered_.push_back({id, std::move(delivered), at->get<double>()});
  }
  std::stable_sort(remembered_.begin(), remembered_.end(),
                   [](const Remembered& a, const Remembered& b) { return a.shownAt < b.shownAt; });
  forgetOldest();
}

void ShownNotifications::forgetOldest() {
  if (remembered_.size() > kRememberedNotifications)
    remembered_.erase(remembered_.begin(),
                      remembered_.end() - static_cast<std::ptrdiff_t>(kRememberedNotifications));
}

void ShownNotifications::save() {
  nlohmann::json shown = nlohmann::json::array();
  for (const auto& r : remembered_)
    shown.push_back({{"identifier", r.identifier},
                     {"service", r.name.service},
                     {"name", r.name.name},
                     {"at", r.shownAt}});
  // The store replaces the file whole (a new file renamed over the old), so
  // a crash leaves the old text or the new, never a mix.
  store_.write(kShownNotificationsFile,
               nlohmann::json{{"shown", shown}}.dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace));
}

}  // namespace vorka::app
