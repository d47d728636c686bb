// A push message for an app that is not running: the session bus starts it
// in the background, it shows the notification without opening a window,
// and leaves again when idle, or stays while its banner can only be opened
// through it.
#include <gio/gio.h>
#include <signal.h>

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/launch_order.h"
#include "app/shown_notifications.h"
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

/// Hands `message` to the app through the distributor, for `token`.
void sendMessage(FakeDistributor& distributor, const std::string& token,
                 const std::vector<std::uint8_t>& message) {
  distributor.control("SendMessage",
                      g_variant_new("(s@ays)", token.c_str(),
                                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.data(),
                                                              message.size(), 1),
                                    "msg"));
}

/// Calls a method of the test's notification service's control interface.
void notificationService(const char* method, GVariant* parameters) {
  callOnLoop("org.freedesktop.Notifications", "/org/vorka/test", "org.vorka.test.FakeNotifications",
             method, parameters);
}

/// A first run has subscribed and left; messages for it start the app from
/// the session bus.
class PushActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_getenv("VORKA_TEST_DBUS_SERVICES"), nullptr);
    subscription = subscribeOnce(distributor);
    ASSERT_FALSE(subscription.token.empty());
  }
  /// Encrypts `payload` for the subscription and has the distributor send it.
  void send(const std::string& payload) {
    const auto bodies = webPushBodies(subscription.json, payload);
    ASSERT_EQ(bodies.size(), 1u);
    sendMessage(distributor, subscription.token, bodies[0]);
  }
  nlohmann::json shown() { return nlohmann::json::parse(notifications.log()); }
  /// Waits for the service to have been shown `count` notifications.
  bool waitForShown(std::size_t count) {
    return waitUntil([&] { return shown().size() == count; }, 30);
  }

  FakeNotifications notifications;
  FakeDistributor distributor{"fake", {"--endpoint-base", "https://push.example.test/up"}};
  Subscription subscription;
};

TEST_F(PushActivation, AMessageStartsTheAppInTheBackgroundWhichShowsItAndLeavesOnceItIsClosed) {
  send(R"({"title": "Night", "body": "Are you up?"})");
  ASSERT_TRUE(waitForShown(1));
  const auto shown = this->shown();
  EXPECT_EQ(shown[0]["summary"], "Night");
  EXPECT_EQ(shown[0]["body"], "Are you up?");
  EXPECT_TRUE(nameHasOwner(VORKA_APP_ID)) << "the app was started for the message";
  EXPECT_FALSE(appWindowShown());
  // The user dismisses the banner: nothing is left that only this process
  // could answer.
  notificationService("Close", g_variant_new("(u)", shown[0]["id"].get<guint32>()));
  EXPECT_TRUE(waitUntil([] { return !nameHasOwner(VORKA_APP_ID); }, 40))
      << "the background process did not leave when idle";
}

/// What the bus starts for the app's name from now on sees `name` set.
void setActivationVariable(const std::string& name, const std::string& value) {
  GVariantBuilder variables;
  g_variant_builder_init(&variables, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&variables, "{ss}", name.c_str(), value.c_str());
  ASSERT_TRUE(callOnLoop("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "UpdateActivationEnvironment", g_variant_new("(a{ss})", &variables)));
}

// The notification service tells a click to the connection that sent the
// banner, and to no other: the process that showed it must still be there.
TEST_F(PushActivation, ABannerOfABackgroundStartStillOpensTheConversationAfterTheIdleTime) {
  LoopbackServer chat;
  serveTokenReportingChat(chat);
  chat.serve("/app/room", "<p>room 7</p>");
  setActivationVariable("VORKA_URL", chat.url("/app/"));

  send(R"({"web_push": 8030, "notification": {"title": "Night", "navigate": ")" +
       chat.url("/app/room") + R"("}})");
  ASSERT_TRUE(waitForShown(1));
  ASSERT_FALSE(appWindowShown());
  // Well past the point where a start with nothing on screen leaves (the
  // first case here sees it go): this one stays for its banner.
  EXPECT_FALSE(
      waitUntil([] { return !nameHasOwner(VORKA_APP_ID); }, app::kBackgroundIdleSeconds + 10))
      << "the process left while its banner was on screen";

  notificationService("Invoke", g_variant_new("(us)", shown()[0]["id"].get<guint32>(), "default"));
  EXPECT_TRUE(waitUntil(appWindowShown, 30)) << "the click opened no window";
  EXPECT_TRUE(waitUntil([&] { return !chat.requestsFor("/app/room").empty(); }, 30))
      << "the page was not taken to the message's address";
}

// Each background run is a process of its own; the service replaces only by
// the number it gave, which the app keeps in its state folder. The first
// run is killed, so what it wrote must have been whole at every moment.
TEST_F(PushActivation, ATagReplacesTheBannerOfAnEarlierRunThatWasKilled) {
  send(R"({"web_push": 8030, "notification": {"title": "first", "tag": "room-7"}})");
  ASSERT_TRUE(waitForShown(1));
  // Killed once it has noted the service's number for the tag, which it
  // does when the service answers, a moment after the banner is up.
  gtk::GCharPtr kept(g_build_filename(g_get_user_state_dir(), VORKA_APP_ID,
                                      app::kShownNotificationsFile, nullptr));
  ASSERT_TRUE(waitUntil([&] {
    gchar* text = nullptr;
    if (!g_file_get_contents(kept.get(), &text, nullptr, nullptr)) return false;
    const gtk::GCharPtr held(text);
    return std::string_view(text).find("room-7") != std::string_view::npos;
  }));
  auto pid = callOnLoop("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", g_variant_new("(s)", VORKA_APP_ID));
  ASSERT_TRUE(pid);
  guint32 process = 0;
  g_variant_get(pid.get(), "(u)", &process);
  ASSERT_EQ(kill(static_cast<pid_t>(process), SIGKILL), 0);
  ASSERT_TRUE(waitUntil([] { return !nameHasOwner(VORKA_APP_ID); }, 10));

  send(R"({"web_push": 8030, "notification": {"title": "second", "tag": "room-7"}})");
  ASSERT_TRUE(waitForShown(2));
  const auto all = shown();
  EXPECT_NE(all[1]["sender"], all[0]["sender"]) << "a second run sent it";
  EXPECT_EQ(all[1]["summary"], "second");
  EXPECT_EQ(all[1]["id"], all[0]["id"]) << "shown beside the first, not in its place";
}

// A page's own subscription (window.pushManager) is kept across runs as the
// app's own is: a declarative push to it starts the closed app from the
// session bus, which reads it with that subscription's keys and shows it.
TEST(PagePushActivation, APushToAPagesSubscriptionStartsTheClosedAppAndItsBannerOpensTheAddress) {
  ASSERT_NE(g_getenv("VORKA_TEST_DBUS_SERVICES"), nullptr);
  FakeNotifications notifications;
  FakeDistributor distributor("fake", {"--endpoint-base", "https://push.example.test/up"});
  // The chat backend's VAPID public key (a real P-256 point).
  const std::string serverKey =
      "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
  LoopbackServer chat;
  chat.serve("/app/", R"(<!doctype html><script>
      if (location.search === "?subscribe")
        pushManager.subscribe({userVisibleOnly: true, applicationServerKey: ")" +
                          serverKey + R"("}).then(
            (s) => fetch("/subscribed", {method: "POST", body: JSON.stringify(s)}),
            (e) => fetch("/subscribed", {method: "POST", body: e.name + ": " + e.message}));
    </script>)");
  chat.serve("/subscribed", "ok");
  chat.serve("/app/room", "<p>room 7</p>");

  // Run 1, an ordinary one: the page subscribes with its own key and hands
  // the subscription to its backend; then the app is closed.
  ASSERT_TRUE(runProgramUntil(chat.url("/app/?subscribe"),
                              [&] { return !chat.requestsFor("/subscribed").empty(); }));
  ASSERT_TRUE(waitUntil([] { return !nameHasOwner(VORKA_APP_ID); }, 10));
  const std::string made = chat.requestsFor("/subscribed").front().body;
  ASSERT_TRUE(nlohmann::json::parse(made, nullptr, false).is_object()) << made;
  std::string token;
  for (const auto& event : nlohmann::json::parse(distributor.log()))
    if (event.value("kind", "") == "register" && event.value("vapid", "") == serverKey)
      token = event.value("token", "");
  ASSERT_FALSE(token.empty()) << distributor.log();
  setActivationVariable("VORKA_URL", chat.url("/app/"));

  const auto send = [&](const std::string& body) {
    const auto bodies = webPushBodies(made, R"({"web_push": 8030, "notification": {"title": "Anna",
        "body": ")" + body + R"(", "tag": "room-7", "navigate": ")" +
                                                chat.url("/app/room") + R"("}})");
    ASSERT_EQ(bodies.size(), 1u);
    sendMessage(distributor, token, bodies[0]);
  };
  const auto shown = [&] { return nlohmann::json::parse(notifications.log()); };
  send("Lunch?");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }, 30)) << distributor.log();
  EXPECT_EQ(shown()[0]["summary"], "Anna");
  EXPECT_EQ(shown()[0]["body"], "Lunch?");
  EXPECT_TRUE(nameHasOwner(VORKA_APP_ID)) << "the app was started for the message";
  EXPECT_FALSE(appWindowShown());
  // The same tag replaces the banner the background run showed.
  send("Or dinner?");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 2; }, 30));
  const auto all = shown();
  EXPECT_EQ(all[1]["body"], "Or dinner?");
  EXPECT_EQ(all[1]["id"], all[0]["id"]) << "shown beside the first, not in its place";
  EXPECT_FALSE(appWindowShown());

  notificationService("Invoke", g_variant_new("(us)", all[1]["id"].get<guint32>(), "default"));
  EXPECT_TRUE(waitUntil(appWindowShown, 30)) << "the click opened no window";
  EXPECT_TRUE(waitUntil([&] { return !chat.requestsFor("/app/room").empty(); }, 30))
      << "the page was not taken to the message's address";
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
