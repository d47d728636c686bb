/*
 * Converts the distributor's state to JSON and back, and keeps a file it cannot use from being
 * overwritten. Loading reads a bounded amount, accepts the content completely or not at all, and
 * renames whatever is unusable before it reports an empty state. Saving builds the whole document
 * in memory and then replaces the file. Load must come before the first save, since saving
 * replaces whatever is at the path without looking at it.
 */
#include "tools/dev-distributor/state.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "support/glib/glib_ptr.h"
#include "support/glib/small_file.h"
#include "tools/dev-distributor/vapid.h"

namespace vorka::devdistributor {
namespace {

// Written by save and demanded by parse: a file with another number counts as damaged and is moved
// aside.
constexpr int kFormat = 1;
// A thousand registrations of the largest kind fit; anything larger is not
// a file we wrote.
constexpr std::size_t kMaxStateBytes = 4 * 1024 * 1024;
// In bytes, applied separately to the id, the token and the description.
constexpr std::size_t kMaxField = 1000;

// All or nothing: a single registration that fails a check rejects the whole file, so that load
// sets it aside intact instead of a later save dropping the entry.
std::optional<State> parse(const std::string& text) {
  // With the last argument false, a syntax error gives a discarded value instead of an exception.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || json.value("format", 0) != kFormat)
    return std::nullopt;
  // A missing key makes at() throw and a value of the wrong type makes get() throw; the handler
  // below turns both into a rejected file.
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
      // What Register would refuse is not taken from the file either.
      if (r.id.empty() || r.id.size() > kMaxField || r.token.empty() ||
          r.token.size() > kMaxField || r.description.size() > kMaxField ||
          !g_utf8_validate(r.token.c_str(), -1, nullptr) ||
          !g_utf8_validate(r.description.c_str(), -1, nullptr) ||
          !g_dbus_is_name(r.service.c_str()) || (r.vapid && !isVapidPublicKey(*r.vapid)) ||
          (r.protocol != 1 && r.protocol != 2))
        return std::nullopt;
      state.registrations.push_back(std::move(r));
    }
    return state;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

/// Moves `path` (whatever it is: a file, a FIFO, a link) to
/// "<path>.damaged-<n>", the first such name that is free. The rename
/// refuses an existing name, so an earlier one is never replaced.
std::string setAside(const std::string& path) {
  // With damaged-1 and damaged-2 taken, the third attempt succeeds as damaged-3. An error other
  // than a taken name ends the search at once, as another number would not help. On failure the
  // result is empty and errno holds the reason, which load puts into its note.
  for (int n = 1; n < 10000; ++n) {
    std::string aside = path + ".damaged-" + std::to_string(n);
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return aside;
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

}  // namespace

std::optional<State> StateFile::load(std::string& note) const {
  note.clear();
  // A link at the path is followed for reading, but setAside renames the link itself and leaves
  // its target where it is.
  const auto read = glib::readSmallFile(path_, kMaxStateBytes, glib::Links::Follow);
  if (read.outcome == glib::SmallFile::Outcome::Missing) return State{};
  std::string why = read.why;
  if (read.outcome == glib::SmallFile::Outcome::Read) {
    if (auto state = parse(read.text)) return *state;
    // The file was readable but its content was refused, so the reader has no reason of its own to
    // give.
    why = "is damaged";
  }
  const auto aside = setAside(path_);
  if (aside.empty()) {
    note = "the state file " + path_ + " " + why +
           " and could not be moved aside: " + std::strerror(errno);
    return std::nullopt;
  }
  note = "the state file " + path_ + " " + why + "; moved it to " + aside +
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
    // Left out when the app gave no key; parse tests for the entry's presence, so "no key"
    // survives a round trip.
    if (r.vapid) entry["vapid"] = *r.vapid;
    registrations.push_back(std::move(entry));
  }
  const nlohmann::json json = {{"format", kFormat},
                               {"port", state.port},
                               {"scheme", state.scheme},
                               {"registrations", registrations}};
  // dump throws on strings that are not valid UTF-8, so text must be checked before it enters a
  // State.
  const std::string text = json.dump(1) + "\n";
  glib::GErrorHolder gerror;
  // The consistent flag asks GLib to leave either the old or the new content after a crash, not a
  // half-written file.
  if (!g_file_set_contents_full(path_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, gerror.out())) {
    error = gerror.message();
    return false;
  }
  return true;
}

}  // namespace vorka::devdistributor
