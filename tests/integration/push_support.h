#pragma once

// What push tests share: the test's fake push distributor on the private
// session bus, and a log that records the app's lines.

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/gtk/glib_ptr.h"
#include "platform/system.h"
#include "tests/integration/fixture.h"
#include "tests/support/glib_support.h"
#include "tests/support/recording.h"

namespace vorka::testing {

/// Calls a method on the session bus and runs the main loop until it answers.
inline gtk::GVariantPtr callOnLoop(const std::string& name, const char* path, const char* interface,
                                   const char* method, GVariant* parameters) {
  return callOnSessionBus(name, path, interface, method, parameters);
}

/// Whether some client owns `name` on the session bus.
inline bool nameHasOwner(const char* name) {
  auto reply = callOnLoop("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", name));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

/// A helper program of the test's own (a fake desktop service); it prints
/// READY once it serves, and leaves with the test.
class FakeService {
 public:
  explicit FakeService(std::vector<std::string> args) : process_(args) {}

 private:
  HelperProcess process_;
};

/// The test's desktop notification service, recording what it is shown.
class FakeNotifications {
 public:
  /// `bodyMarkup`: the service says it reads bodies as markup.
  /// `holdCapabilities`: it answers what it reads only on releaseCapabilities().
  explicit FakeNotifications(bool bodyMarkup = false, bool holdCapabilities = false)
      : service_(arguments(bodyMarkup, holdCapabilities)) {}
  void releaseCapabilities() {
    callOnLoop("org.freedesktop.Notifications", "/org/vorka/test",
               "org.vorka.test.FakeNotifications", "ReleaseCapabilities", nullptr);
  }
  /// The notifications shown so far, as JSON text.
  std::string log() {
    auto reply = callOnLoop("org.freedesktop.Notifications", "/org/vorka/test",
                            "org.vorka.test.FakeNotifications", "GetLog", nullptr);
    if (!reply) return "[]";
    const char* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return text;
  }

 private:
  static std::vector<std::string> arguments(bool bodyMarkup, bool holdCapabilities) {
    std::vector<std::string> argv{VORKA_TEST_PYTHON, VORKA_FAKE_NOTIFICATIONS};
    if (bodyMarkup) argv.push_back("--body-markup");
    if (holdCapabilities) argv.push_back("--hold-capabilities");
    return argv;
  }

  FakeService service_;
};

/// A fake UnifiedPush distributor the test starts; it leaves with the test.
class FakeDistributor {
 public:
  /// `name` follows "org.unifiedpush.Distributor."; `args` are further options
  /// of the fake ("--version", "1", …).
  explicit FakeDistributor(const std::string& name, const std::vector<std::string>& args = {})
      : service_(arguments(name, args)), busName_("org.unifiedpush.Distributor." + name) {}

  /// Calls a method of the fake's control interface. The call is waited for
  /// on the main loop, so the app in this process can answer what the fake
  /// does meanwhile.
  gtk::GVariantPtr control(const char* method, GVariant* parameters) {
    return callOnLoop(busName_, "/org/vorka/test", "org.vorka.test.FakeDistributor", method,
                      parameters);
  }

  /// The fake's record of what reached it, as JSON text.
  std::string log() {
    auto reply = control("GetLog", nullptr);
    if (!reply) return {};
    const char* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return text;
  }

 private:
  static std::vector<std::string> arguments(const std::string& name,
                                            const std::vector<std::string>& args) {
    std::vector<std::string> all{VORKA_TEST_PYTHON, VORKA_FAKE_DISTRIBUTOR, name,
                                 "--exit-on-stdin-eof"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  FakeService service_;
  std::string busName_;
};

/// Why the chat backend's Web Push library cannot run here, or empty. It is
/// installed from the network (npm ci), which a package build has not got:
/// tests that need it are skipped there with this reason.
inline std::string webPushSenderMissing() {
  if (gtk::GCharPtr node(g_find_program_in_path("node")); !node) return "node is not installed";
  const std::string module = std::string(VORKA_WEBPUSH_NODE_MODULES) + "/web-push/package.json";
  if (!g_file_test(module.c_str(), G_FILE_TEST_IS_REGULAR))
    return "the npm package web-push is not in " VORKA_WEBPUSH_NODE_MODULES
           " (npm ci installs it from the network)";
  return {};
}

/// What a chat backend's Web Push library (run by the test) makes of
/// `payload` for `subscription`: `count` encrypted bodies, "{i}" in the
/// payload numbered.
inline std::vector<std::vector<std::uint8_t>> webPushBodies(const std::string& subscription,
                                                            const std::string& payload,
                                                            int count = 1) {
  auto launcher = gtk::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
  g_subprocess_launcher_setenv(launcher.get(), "NODE_PATH", VORKA_WEBPUSH_NODE_MODULES, TRUE);
  gtk::GErrorHolder error;
  const auto countText = std::to_string(count);
  auto process = gtk::adopt(g_subprocess_launcher_spawn(
      launcher.get(), error.out(), "node", VORKA_WEBPUSH_SENDER, subscription.c_str(),
      payload.c_str(), countText.c_str(), nullptr));
  EXPECT_TRUE(process) << error.message();
  if (!process) return {};
  char* out = nullptr;
  g_subprocess_communicate_utf8(process.get(), nullptr, nullptr, &out, nullptr, error.out());
  gtk::GCharPtr owned(out);
  EXPECT_TRUE(out && *out) << "the Web Push library made nothing; is it installed (npm ci)? "
                           << error.message();
  if (!out || !*out) return {};
  std::vector<std::vector<std::uint8_t>> bodies;
  for (const auto& sent : nlohmann::json::parse(out)) {
    EXPECT_EQ(sent["headers"]["Content-Encoding"], "aes128gcm");
    EXPECT_EQ(sent["headers"]["Authorization"].get<std::string>().rfind("vapid t=", 0), 0u);
    gsize length = 0;
    guchar* body = g_base64_decode(sent["body"].get<std::string>().c_str(), &length);
    bodies.emplace_back(body, body + length);
    g_free(body);
  }
  return bodies;
}

/// Serves a chat page at "/app/" whose token hook posts every token it gets
/// to "/token", as a chat page hands it to its backend.
inline void serveTokenReportingChat(LoopbackServer& server) {
  server.serve("/app/", R"(<!doctype html><script>
      window.vorkaSetPushToken = (t) => fetch("/token", {method: "POST", body: t});
    </script>)");
  server.serve("/token", "ok");
}

// `RecordingLog` comes from tests/support.

}  // namespace vorka::testing
