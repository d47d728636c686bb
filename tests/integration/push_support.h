#pragma once

// What push tests share: the test's fake push distributor on the private
// session bus, and a log that records the app's lines.

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/system.h"
#include "support/glib/glib_ptr.h"
#include "tests/integration/fixture.h"
#include "tests/support/glib_support.h"
#include "tests/support/recording.h"
#include "webpush/base64url.h"
#include "webpush/message.h"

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

  /// Hands `message` to the connector registered with `token`, as for a push
  /// the distributor received.
  void send(const std::string& token, const std::vector<std::uint8_t>& message,
            const char* id = "msg-1") {
    control(
        "SendMessage",
        g_variant_new(
            "(s@ays)", token.c_str(),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.data(), message.size(), 1), id));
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

/// What a chat backend makes of `payload` for `subscription` (the token the
/// page was handed): `count` encrypted bodies, "{i}" in the payload numbered.
/// Encrypted with the project's own Web Push encryptor, each with a fresh
/// sender key and salt as a backend's would be; the npm web-push library, a
/// backend's own, is the sender in the distributor and demo tests.
inline std::vector<std::vector<std::uint8_t>> webPushBodies(const std::string& subscription,
                                                            const std::string& payload,
                                                            int count = 1) {
  const auto token = nlohmann::json::parse(subscription, nullptr, false);
  const auto keys =
      token.is_object() ? token.value("keys", nlohmann::json::object()) : nlohmann::json::object();
  const auto publicKey = webpush::base64UrlDecode(keys.value("p256dh", ""));
  const auto authSecret = webpush::base64UrlDecode(keys.value("auth", ""));
  EXPECT_TRUE(publicKey && authSecret) << "the token has no keys to encrypt for: " << subscription;
  if (!publicKey || !authSecret) return {};
  std::vector<std::vector<std::uint8_t>> bodies;
  for (int i = 0; i < count; ++i) {
    std::string text;
    const std::string mark = "{i}";
    for (std::size_t at = 0;;) {
      const auto next = payload.find(mark, at);
      text += payload.substr(at, next - at);
      if (next == std::string::npos) break;
      text += std::to_string(i);
      at = next + mark.size();
    }
    auto body =
        webpush::encrypt(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         *publicKey, *authSecret);
    EXPECT_TRUE(body) << "the message could not be encrypted for " << subscription;
    if (!body) return {};
    bodies.push_back(std::move(*body));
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
