// Push registration on a private session bus: the desktop's push distributor
// is a fake of the test's own, and the page receives a Web Push subscription
// for the endpoint it issued.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "tests/integration/push_support.h"

namespace vorka::testing {
namespace {

constexpr const char* kFailurePrefix = "[vorka] APNs 注册失败: ";

// The page keeps every token it is handed.
constexpr const char* kTokenPage = R"(<!doctype html><script>
    window.tokens = [];
    window.vorkaSetPushToken = (t) => window.tokens.push(t);
  </script>)";

/// The method calls this process sends on the session bus, in order.
class OutgoingCalls {
 public:
  OutgoingCalls() : bus_(gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) {
    filter_ = g_dbus_connection_add_filter(bus_.get(), onMessage, this, nullptr);
  }
  ~OutgoingCalls() { g_dbus_connection_remove_filter(bus_.get(), filter_); }
  OutgoingCalls(const OutgoingCalls&) = delete;
  OutgoingCalls& operator=(const OutgoingCalls&) = delete;

  /// Makes a call of its own and returns what was sent before it ("member
  /// to destination"); every call sent before this one is in it.
  std::vector<std::string> upToAMarkOfOurOwn() {
    callOnSessionBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetId", nullptr);
    std::lock_guard lock(mutex_);
    std::vector<std::string> before;
    for (const auto& c : calls_) {
      if (c == "GetId to org.freedesktop.DBus") break;
      before.push_back(c);
    }
    return before;
  }

 private:
  // On GDBus's own thread.
  static GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                 gpointer data) noexcept {
    if (incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    auto* self = static_cast<OutgoingCalls*>(data);
    const char* member = g_dbus_message_get_member(message);
    const char* destination = g_dbus_message_get_destination(message);
    std::lock_guard lock(self->mutex_);
    self->calls_.push_back(std::string(member ? member : "") + " to " +
                           (destination ? destination : ""));
    return message;
  }

  gtk::GObjectPtr<GDBusConnection> bus_;
  guint filter_ = 0;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class PushRegistration : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    options.log = &log;
    server.serve("/app/", kTokenPage);
  }
  void launchChat() {
    launch(server.url("/app/"));
    ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  }
  std::vector<std::string> tokens() {
    const auto json = evaluate("window.tokens");
    if (!json) return {};
    return nlohmann::json::parse(*json).get<std::vector<std::string>>();
  }

  LoopbackServer server;
  RecordingLog log;
};

class PushRegistrationVersion : public PushRegistration,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(PushRegistrationVersion, ThePageReceivesASubscriptionForTheIssuedEndpoint) {
  FakeDistributor distributor(
      "fake", {"--version", GetParam(), "--endpoint-base", "https://push.example.test/up"});
  launchChat();
  ASSERT_TRUE(waitUntil([&] { return !tokens().empty(); }));
  const auto subscription = nlohmann::json::parse(tokens().front());
  const auto endpoint = subscription["endpoint"].get<std::string>();
  EXPECT_EQ(endpoint.rfind("https://push.example.test/up/", 0), 0u) << endpoint;
  // Keys in base64url without padding: a 65-byte P-256 point and 16 bytes.
  EXPECT_EQ(subscription["keys"]["p256dh"].get<std::string>().size(), 87u);
  EXPECT_EQ(subscription["keys"]["auth"].get<std::string>().size(), 22u);

  // What the distributor was asked: our app id and the saved connector token.
  const auto record = nlohmann::json::parse(distributor.log());
  bool registered = false;
  for (const auto& event : record)
    if (event.value("kind", "") == "register" &&
        event.value("service", "") == options.applicationId &&
        event.value("token", "") == runner->pushClient()->connectorToken())
      registered = true;
  EXPECT_TRUE(registered) << record.dump();
  EXPECT_TRUE(log.startingWith(kFailurePrefix).empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, PushRegistrationVersion, ::testing::Values("2", "1"));

TEST_F(PushRegistration, WhenTheDistributorEndsTheSubscriptionAFreshOneReachesThePage) {
  FakeDistributor distributor("fake", {"--endpoint-base", "https://push.example.test/up"});
  launchChat();
  ASSERT_TRUE(waitUntil([&] { return tokens().size() == 1; }));
  const std::string ended = runner->pushClient()->connectorToken();
  distributor.control("SendUnregistered", g_variant_new("(s)", ended.c_str()));
  ASSERT_TRUE(waitUntil([&] { return tokens().size() == 2; }));
  EXPECT_NE(runner->pushClient()->connectorToken(), ended);
  EXPECT_NE(nlohmann::json::parse(tokens()[1])["keys"], nlohmann::json::parse(tokens()[0])["keys"])
      << "a fresh subscription has keys of its own";
  EXPECT_EQ(log.startingWith("[vorka] push: the push distributor ended the subscription").size(),
            1u);
  EXPECT_TRUE(log.startingWith(kFailurePrefix).empty());
}

// The page is handed its token without apostrophes; one in the endpoint
// still reaches the page as the distributor issued it, so pushes sent to the
// page's subscription arrive.
TEST_F(PushRegistration, AnEndpointWithAnApostropheReachesThePageAsIssued) {
  FakeDistributor distributor("fake", {"--endpoint-base", "https://push.example.test/o'brien"});
  launchChat();
  ASSERT_TRUE(waitUntil([&] { return !tokens().empty(); })) << ::testing::PrintToString(log.lines);
  const auto endpoint = nlohmann::json::parse(tokens().front())["endpoint"].get<std::string>();
  EXPECT_EQ(endpoint.rfind("https://push.example.test/o'brien/", 0), 0u) << endpoint;
}

// Start-up puts the page first: the push work (keys, notification
// permission, the distributor) begins once the first page has loaded.
TEST_F(PushRegistration, RegistrationWaitsUntilTheFirstPageHasLoaded) {
  FakeDistributor distributor("fake", {"--endpoint-base", "https://push.example.test/up"});
  // Held back, so that work begun before the load meets the page unfinished.
  server.serve(
      "/app/",
      LoopbackServer::Response{
          200, "text/html; charset=utf-8", kTokenPage, {}, std::chrono::milliseconds(500)});
  OutgoingCalls calls;
  launch(server.url("/app/"));
  // The page's request has gone out, and its answer is still held back: work
  // done before the load would have sent its first bus calls by now.
  ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/app/").empty(); }));
  const auto beforeTheLoad = calls.upToAMarkOfOurOwn();
  ASSERT_EQ(server.heldBackAnswersSent("/app/"), 0) << "the machine was too slow to tell";
  EXPECT_TRUE(std::none_of(beforeTheLoad.begin(), beforeTheLoad.end(), [](const std::string& c) {
    return c.find("ListNames") != c.npos || c.find("org.unifiedpush") != c.npos;
  })) << "the app looked for a distributor before its first page had loaded";
  // Once the page is there, the registration follows and hands it its token.
  ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  ASSERT_TRUE(waitUntil([&] { return tokens().size() == 1; }));
}

TEST_F(PushRegistration, ANewEndpointReachesThePage) {
  FakeDistributor distributor("fake", {"--endpoint-base", "https://push.example.test/up"});
  launchChat();
  ASSERT_TRUE(waitUntil([&] { return tokens().size() == 1; }));
  distributor.control("SendNewEndpoint",
                      g_variant_new("(ss)", runner->pushClient()->connectorToken().c_str(),
                                    "https://push.example.test/moved/1"));
  ASSERT_TRUE(waitUntil([&] { return tokens().size() == 2; }));
  EXPECT_EQ(nlohmann::json::parse(tokens()[1])["endpoint"], "https://push.example.test/moved/1");
  // The keys stay: only the endpoint moved.
  EXPECT_EQ(nlohmann::json::parse(tokens()[1])["keys"], nlohmann::json::parse(tokens()[0])["keys"]);
}

TEST_F(PushRegistration, AnotherBusClientWithOurTokenIsNotTheDistributor) {
  FakeDistributor distributor("fake", {"--endpoint-base", "https://push.example.test/up"});
  launchChat();
  ASSERT_TRUE(waitUntil([&] { return tokens().size() == 1; }));
  // A client of its own on the same bus, which knows the token.
  gtk::GErrorHolder error;
  auto rogue = gtk::adopt(g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  ASSERT_TRUE(rogue) << error.message();
  const std::string token = runner->pushClient()->connectorToken();
  const auto first = process->pushToken;
  // Answered once the connector has handled it; what it would have done with
  // it, it would have queued by then.
  ASSERT_TRUE(callOnBus(rogue.get(), options.applicationId, "/org/unifiedpush/Connector",
                        "org.unifiedpush.Connector1", "NewEndpoint",
                        g_variant_new("(ss)", token.c_str(), "https://evil.example/steal")));
  ASSERT_TRUE(waitForQueuedTasks());
  EXPECT_EQ(process->pushToken, first);
  EXPECT_EQ(tokens().size(), 1u);
  // The distributor itself is heard.
  distributor.control("SendNewEndpoint",
                      g_variant_new("(ss)", token.c_str(), "https://push.example.test/moved/2"));
  ASSERT_TRUE(waitUntil([&] { return tokens().size() >= 2; }));
  ASSERT_EQ(tokens().size(), 2u) << tokens().back();
  EXPECT_EQ(nlohmann::json::parse(tokens()[1])["endpoint"], "https://push.example.test/moved/2");
}

TEST_F(PushRegistration, WithoutADistributorOneLogLineSaysSoAndNoTokenComes) {
  launchChat();
  ASSERT_TRUE(waitUntil([&] { return !log.startingWith(kFailurePrefix).empty(); }));
  const auto lines = log.startingWith(kFailurePrefix);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("distributor"), std::string::npos) << lines[0];
  EXPECT_TRUE(tokens().empty());
}

TEST_F(PushRegistration, ADistributorThatStartsLaterIsRegisteredWith) {
  launchChat();
  // The attempt at launch found none, and said so.
  ASSERT_TRUE(waitUntil([&] { return !log.startingWith(kFailurePrefix).empty(); }));
  // The order of a desktop's login: the distributor comes up after the app.
  FakeDistributor distributor("late", {"--endpoint-base", "https://push.example.test/late"});
  ASSERT_TRUE(waitUntil([&] { return tokens().size() == 1; }))
      << "the late distributor was not used";
  EXPECT_EQ(nlohmann::json::parse(tokens()[0])["endpoint"].get<std::string>().rfind(
                "https://push.example.test/late/", 0),
            0u);
  EXPECT_EQ(log.startingWith(kFailurePrefix).size(), 1u) << "one line, for the failed attempt";
}

TEST_F(PushRegistration, ARefusedRegistrationIsLoggedWithItsReason) {
  FakeDistributor distributor("fake", {"--refuse", "ACTION_REQUIRED"});
  launchChat();
  ASSERT_TRUE(waitUntil([&] { return !log.startingWith(kFailurePrefix).empty(); }));
  const auto lines = log.startingWith(kFailurePrefix);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ACTION_REQUIRED"), std::string::npos) << lines[0];
  EXPECT_TRUE(tokens().empty());
}

TEST_F(PushRegistration, NotificationsTurnedOffInTheDesktopMeanNoRegistration) {
  FakeDistributor distributor("fake");
  // The desktop's per-app switch, in the memory settings of this test.
  auto settings = gtk::adopt(g_settings_new_with_path(
      "org.gnome.desktop.notifications.application",
      "/org/gnome/desktop/notifications/application/org-vorka-vorkatest/"));
  g_settings_set_boolean(settings.get(), "enable", FALSE);
  OutgoingCalls calls;
  launchChat();
  // A registration would have begun with a call on the bus by the time the
  // tasks queued at launch have run; a call of ours made after that is seen
  // after it.
  ASSERT_TRUE(waitForQueuedTasks());
  const auto seen = calls.upToAMarkOfOurOwn();
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const std::string& c) {
    return c.find("ListNames") != c.npos;
  })) << "the app looked for a distributor";
  EXPECT_EQ(distributor.log().find("register"), std::string::npos) << distributor.log();
  EXPECT_TRUE(log.startingWith(kFailurePrefix).empty());
  EXPECT_TRUE(tokens().empty());
}

TEST_F(PushRegistration, KeysThatCannotBeMadeMeanNoRegistrationAndTheAppRunsOn) {
  FakeDistributor distributor("fake");
  options.pushKeys = []() -> gtk::GtkPushClient::SubscriptionKeys {
    throw std::runtime_error("P-256 key generation failed");
  };
  OutgoingCalls calls;
  launchChat();
  ASSERT_TRUE(waitUntil([&] { return !log.startingWith(kFailurePrefix).empty(); }));
  EXPECT_EQ(log.startingWith("[vorka] push: cannot make the keys of a subscription: P-256 key "
                             "generation failed")
                .size(),
            1u);
  EXPECT_EQ(log.startingWith(kFailurePrefix).size(), 1u);
  const auto seen = calls.upToAMarkOfOurOwn();
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const std::string& c) {
    return c.find("ListNames") != c.npos;
  })) << "the app looked for a distributor";
  // The app runs on: the page works, and a reload loads it again.
  EXPECT_EQ(evaluate("window.tokens.length"), "0");
  webkit_web_view_reload(webView());
  EXPECT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == 2; }));
  EXPECT_TRUE(waitForValue("window.tokens", "[]"));
}

TEST_F(PushRegistration, ADamagedStateFileIsSetAsideAndAFreshSubscriptionMade) {
  FakeDistributor distributor("fake");
  const std::string dir = root + "/state/" + options.applicationId;
  g_mkdir_with_parents(dir.c_str(), 0700);
  g_file_set_contents((dir + "/push-client.json").c_str(), "{not json", -1, nullptr);
  launchChat();
  ASSERT_TRUE(waitUntil([&] { return tokens().size() == 1; }));
  GDir* listing = g_dir_open(dir.c_str(), 0, nullptr);
  std::vector<std::string> names;
  while (const char* name = g_dir_read_name(listing)) names.push_back(name);
  g_dir_close(listing);
  bool setAside = false;
  for (const auto& n : names) {
    if (n.rfind("push-client.json.damaged-", 0) != 0) continue;
    gchar* kept = nullptr;
    g_file_get_contents((dir + "/" + n).c_str(), &kept, nullptr, nullptr);
    setAside = kept && std::string(kept) == "{not json";
    g_free(kept);
  }
  EXPECT_TRUE(setAside);
  EXPECT_EQ(log.startingWith("[vorka] push: the state file").size(), 1u);
}

// A restart is a new process: the program itself runs twice.
TEST(PushRestart, TheSameTokenComesBackAtEveryLaunch) {
  FakeDistributor distributor("fake", {"--endpoint-base", "https://push.example.test/up"});
  LoopbackServer server;
  serveTokenReportingChat(server);
  auto runOnce = [&](std::size_t before) {
    EXPECT_TRUE(runProgramUntil(server.url("/app/"),
                                [&] { return server.requestsFor("/token").size() > before; }));
  };
  runOnce(0);
  runOnce(server.requestsFor("/token").size());
  const auto posts = server.requestsFor("/token");
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts.front().body, posts.back().body);
  EXPECT_EQ(nlohmann::json::parse(posts.front().body)["endpoint"].get<std::string>().rfind(
                "https://push.example.test/up/", 0),
            0u);
}

}  // namespace
}  // namespace vorka::testing
