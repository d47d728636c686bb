#pragma once

// What the development distributor keeps across restarts: its port and the
// apps registered with it, in one JSON file readable by the user alone.

#include <optional>
#include <string>
#include <vector>

namespace vorka::devdistributor {

struct Registration {
  /// The endpoint's last path segment: random, never reused.
  std::string id;
  /// The app's bus name (its connector is served there).
  std::string service;
  std::string token;
  std::string description;
  /// The app's VAPID public key, when it gave one.
  std::optional<std::string> vapid;
  /// The distributor interface the app registered through (1 or 2); the
  /// app is called back on the connector interface of the same version.
  int protocol = 2;
};

struct State {
  /// The port endpoints were handed out on; 0 before the first start.
  int port = 0;
  /// "https" or "http", what the endpoints were handed out with.
  std::string scheme;
  std::vector<Registration> registrations;
};

/// Reads and writes the state file.
class StateFile {
 public:
  explicit StateFile(std::string path) : path_(std::move(path)) {}

  /// Reads the file. A missing file is an empty state. Whatever else is in
  /// its place and cannot be our state (a FIFO, a device, a file too large
  /// or damaged) is moved aside under a fresh name (told in `note`) without
  /// being waited on or read whole, never overwritten, and the state starts
  /// empty. Nothing (and why in
  /// `note`) when the file can neither be read nor moved aside: starting
  /// then would overwrite it.
  std::optional<State> load(std::string& note) const;

  /// Replaces the file in one step (written aside, then renamed), mode 0600.
  /// False, and why in `error`, when it could not be written; the old file
  /// then stays as it was.
  bool save(const State& state, std::string& error) const;

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vorka::devdistributor
