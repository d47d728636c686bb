#include "tools/dev-distributor/state.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/gtk/glib_ptr.h"

namespace vorka::devdistributor {
namespace {

constexpr int kFormat = 1;

std::optional<State> parse(const std::string& text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || json.value("format", 0) != kFormat)
    return std::nullopt;
  try {
    State state;
    state.port = json.at("port").get<int>();
    state.scheme = json.value("scheme", "");
    if (state.port < 0 || state.port > 65535) return std::nullopt;
    for (const auto& entry : json.at("registrations")) {
      Registration r;
      r.id = entry.at("id").get<std::string>();
      r.service = entry.at("service").get<std::string>();
      r.token = entry.at("token").get<std::string>();
      r.description = entry.value("description", "");
      if (entry.contains("vapid")) r.vapid = entry.at("vapid").get<std::string>();
      r.protocol = entry.value("protocol", 2);
      if (r.id.empty() || r.token.empty() || !g_dbus_is_name(r.service.c_str()) ||
          (r.protocol != 1 && r.protocol != 2))
        return std::nullopt;
      state.registrations.push_back(std::move(r));
    }
    return state;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

/// Moves `path` to "<path>.damaged-<n>", the first such name that is free.
/// link() refuses an existing name, so nothing is ever overwritten.
std::string setAside(const std::string& path) {
  for (int n = 1; n < 10000; ++n) {
    std::string aside = path + ".damaged-" + std::to_string(n);
    if (link(path.c_str(), aside.c_str()) == 0) {
      g_unlink(path.c_str());
      return aside;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

std::optional<State> StateFile::load(std::string& note) const {
  note.clear();
  gchar* contents = nullptr;
  gsize length = 0;
  gtk::GErrorHolder error;
  if (!g_file_get_contents(path_.c_str(), &contents, &length, error.out())) {
    if (!error.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      note = std::string("could not read ") + path_ + ": " + error.message();
      return std::nullopt;
    }
    return State{};
  }
  const gtk::GCharPtr owned(contents);
  std::string text(contents, length);
  if (auto state = parse(text)) return *state;
  const auto aside = setAside(path_);
  if (aside.empty()) {
    note = "the state file " + path_ +
           " is damaged and could not be moved aside: " + std::strerror(errno);
    return std::nullopt;
  }
  note = "the state file " + path_ + " is damaged; moved it to " + aside +
         " and started with no registrations";
  return State{};
}

bool StateFile::save(const State& state, std::string& error) const {
  nlohmann::json registrations = nlohmann::json::array();
  for (const auto& r : state.registrations) {
    nlohmann::json entry = {{"id", r.id},
                            {"service", r.service},
                            {"token", r.token},
                            {"description", r.description},
                            {"protocol", r.protocol}};
    if (r.vapid) entry["vapid"] = *r.vapid;
    registrations.push_back(std::move(entry));
  }
  const nlohmann::json json = {{"format", kFormat},
                               {"port", state.port},
                               {"scheme", state.scheme},
                               {"registrations", registrations}};
  const std::string text = json.dump(1) + "\n";
  gtk::GErrorHolder gerror;
  if (!g_file_set_contents_full(path_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, gerror.out())) {
    error = gerror.message();
    return false;
  }
  return true;
}

}  // namespace vorka::devdistributor
