// A push message for an app that is not running: the session bus starts it
// in the background, it shows the notification without opening a window,
// and leaves again when idle.
#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "tests/integration/push_support.h"

namespace vorka::testing {
namespace {

/// Whether the display shows any window of the app.
bool appWindowShown() {
  gchar* out = nullptr;
  gint status = 0;
  const char* argv[] = {"xdotool", "search", "--onlyvisible", "--classname", "vorka", nullptr};
  g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
               &out, nullptr, &status, nullptr);
  const bool shown = out && *out;
  g_free(out);
  return shown;
}

struct Subscription {
  /// What the page handed the chat backend.
  std::string json;
  /// The connector token the app registered with.
  std::string token;
};

/// A first, ordinary run of the program subscribes; the page hands the
/// subscription to the test's server, as it would to the chat backend. The
/// program has left again when this returns.
Subscription subscribeOnce(FakeDistributor& distributor) {
  LoopbackServer server;
  serveTokenReportingChat(server);
  EXPECT_TRUE(
      runProgramUntil(server.url("/app/"), [&] { return !server.requestsFor("/token").empty(); }));
  EXPECT_TRUE(waitUntil([] { return !nameHasOwner(VORKA_APP_ID); }, 10));
  Subscription subscription;
  if (!server.requestsFor("/token").empty())
    subscription.json = server.requestsFor("/token").front().body;
  // The distributor's record says which token the app registered with.
  for (const auto& event : nlohmann::json::parse(distributor.log()))
    if (event.value("kind", "") == "register") subscription.token = event.value("token", "");
  return subscription;
}

TEST(PushActivation, AMessageStartsTheAppInTheBackgroundWhichShowsItAndLeaves) {
  ASSERT_NE(g_getenv("VORKA_TEST_DBUS_SERVICES"), nullptr);
  FakeNotifications notifications;
  FakeDistributor distributor("fake", {"--endpoint-base", "https://push.example.test/up"});
  const auto [subscription, token] = subscribeOnce(distributor);
  ASSERT_FALSE(token.empty());

  const auto bodies = webPushBodies(subscription, R"({"title": "Night", "body": "Are you up?"})");
  ASSERT_EQ(bodies.size(), 1u);
  distributor.control("SendMessage",
                      g_variant_new("(s@ays)", token.c_str(),
                                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bodies[0].data(),
                                                              bodies[0].size(), 1),
                                    "msg-night"));

  ASSERT_TRUE(
      waitUntil([&] { return nlohmann::json::parse(notifications.log()).size() == 1; }, 30));
  const auto shown = nlohmann::json::parse(notifications.log());
  EXPECT_EQ(shown[0]["summary"], "Night");
  EXPECT_EQ(shown[0]["body"], "Are you up?");
  EXPECT_TRUE(nameHasOwner(VORKA_APP_ID)) << "the app was started for the message";
  EXPECT_FALSE(appWindowShown());
  EXPECT_TRUE(waitUntil([] { return !nameHasOwner(VORKA_APP_ID); }, 40))
      << "the background process did not leave when idle";
}

class PushAtStart : public ::testing::TestWithParam<const char*> {};

// An ordinary launch, with the window: the distributor hands over a message
// it held for the app the moment the app's name appears, before the app has
// had a turn of its main loop.
TEST_P(PushAtStart, AMessageSentTheMomentTheNameAppearsIsShown) {
  FakeNotifications notifications;
  FakeDistributor distributor(
      "fake", {"--version", GetParam(), "--endpoint-base", "https://push.example.test/up"});
  const auto [subscription, token] = subscribeOnce(distributor);
  ASSERT_FALSE(token.empty());
  const auto bodies = webPushBodies(subscription, R"({"title": "Early", "body": "First!"})");
  ASSERT_EQ(bodies.size(), 1u);
  distributor.control("SendMessageWhenAppears",
                      g_variant_new("(ss@ays)", VORKA_APP_ID, token.c_str(),
                                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bodies[0].data(),
                                                              bodies[0].size(), 1),
                                    "msg-early"));

  LoopbackServer server;
  serveTokenReportingChat(server);
  ASSERT_TRUE(runProgramUntil(
      server.url("/app/"), [&] { return nlohmann::json::parse(notifications.log()).size() == 1; }))
      << "the message was lost: " << distributor.log();
  const auto shown = nlohmann::json::parse(notifications.log());
  EXPECT_EQ(shown[0]["summary"], "Early");
  EXPECT_EQ(shown[0]["body"], "First!");
}

INSTANTIATE_TEST_SUITE_P(Versions, PushAtStart, ::testing::Values("2", "1"));

}  // namespace
}  // namespace vorka::testing
