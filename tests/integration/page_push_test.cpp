// window.pushManager on the real engine: a page subscribes with its own
// server key at the test's fake distributor, a declarative push to that
// subscription is shown by the test's fake notification service, the
// subscription outlives a restart and ends with unsubscribe; without a
// distributor, and for another origin, there is none.
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <nlohmann/json.hpp>

#include "backends/gtk/gtk_services.h"
#include "tests/integration/push_support.h"

namespace vorka::testing {
namespace {

// The chat backend's VAPID public key (a real P-256 point), as a page has it.
constexpr const char* kServerKey =
    "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";

/// A chat page that keeps what its push calls give in `window.results`, by
/// name: a value as JSON, or "error <name>: <message>".
const std::string kPage = std::string(R"(<!doctype html><meta charset="utf-8"><script>
    window.results = {};
    window.key = ")") + kServerKey +
                          R"(";
    window.keep = (name, promise) => promise.then(
        (v) => { window.results[name] = JSON.stringify(v); },
        (e) => { window.results[name] = "error " + e.name + ": " + e.message; });
  </script><p>chat</p>)";

/// The registrations the distributor saw with `vapid` as their key.
std::vector<nlohmann::json> registrationsWith(FakeDistributor& distributor,
                                              const std::string& vapid) {
  std::vector<nlohmann::json> found;
  for (const auto& event : nlohmann::json::parse(distributor.log()))
    if (event.value("kind", "") == "register" && event.value("vapid", "") == vapid)
      found.push_back(event);
  return found;
}

class PagePush : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
    options.log = &log;
    options.playSound = [this](const std::string& id) { sounds.push_back(id); };
    server.serve("/app/", kPage);
    notifications = std::make_unique<FakeNotifications>();
  }
  void startWithDistributor() {
    distributor = std::make_unique<FakeDistributor>(
        "fake", std::vector<std::string>{"--endpoint-base", "https://push.example.test/up"});
    launch(server.url("/app/"));
    ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  }
  /// Runs `call` (a promise) in the page and waits for what it gives.
  std::string result(const std::string& name, const std::string& call) {
    evaluate("keep(" + nlohmann::json(name).dump() + ", " + call + "); 0");
    const std::string probe = "window.results[" + nlohmann::json(name).dump() + "]";
    if (!waitUntil([&] { return evaluate("typeof " + probe) == R"("string")"; })) return "timeout";
    return nlohmann::json::parse(*evaluate(probe)).get<std::string>();
  }
  std::string subscribe(const std::string& name, const std::string& key = "window.key") {
    return result(
        name, "pushManager.subscribe({userVisibleOnly: true, applicationServerKey: " + key + "})");
  }
  void push(const std::string& token, const std::vector<std::uint8_t>& message) {
    distributor->send(token, message, "page-1");
  }
  nlohmann::json shown() { return nlohmann::json::parse(notifications->log()); }

  LoopbackServer server;
  RecordingLog log;
  std::vector<std::string> sounds;
  std::unique_ptr<FakeNotifications> notifications;
  std::unique_ptr<FakeDistributor> distributor;
};

TEST_F(PagePush, APageSubscribesWithItsOwnKeyAndADeclarativePushToItIsShown) {
  startWithDistributor();
  ASSERT_TRUE(waitUntil([&] { return !runner->pushClient()->connectorToken().empty(); }));
  // The same answer as the page's notification permission.
  EXPECT_EQ(result("permission",
                   "pushManager.permissionState({userVisibleOnly: true})"
                   ".then((p) => p + ' ' + Notification.permission)"),
            R"("granted granted")");
  EXPECT_EQ(result("none", "pushManager.getSubscription()"), "null");
  const auto made = nlohmann::json::parse(subscribe("subscribe"));

  // Registered at the distributor with the page's key, under a token of its
  // own, beside the app's own registration.
  const auto registrations = registrationsWith(*distributor, kServerKey);
  ASSERT_EQ(registrations.size(), 1u) << distributor->log();
  const std::string token = registrations[0]["token"];
  EXPECT_NE(token, runner->pushClient()->connectorToken());
  EXPECT_EQ(made["endpoint"].get<std::string>().rfind("https://push.example.test/up/", 0), 0u);
  EXPECT_EQ(made["expirationTime"], nullptr);
  ASSERT_TRUE(made["keys"].is_object());
  // The object's own views of the same keys.
  EXPECT_EQ(result("keys", R"(pushManager.getSubscription().then((s) => [
                  btoa(String.fromCharCode(...new Uint8Array(s.getKey("p256dh")))).length,
                  new Uint8Array(s.getKey("auth")).length,
                  new Uint8Array(s.options.applicationServerKey)[0],
                  s.options.userVisibleOnly, s.getKey("other"),
                  JSON.stringify(s) === JSON.stringify(s.toJSON())]))"),
            "[88,16,4,true,null,true]");
  EXPECT_EQ(nlohmann::json::parse(result("again", "pushManager.getSubscription()")), made);
  // The same key again is the same subscription, and no new registration.
  EXPECT_EQ(
      nlohmann::json::parse(subscribe("same",
                                      "new Uint8Array([...atob(window.key.replace(/-/g, "
                                      "'+').replace(/_/g, '/'))].map((c) => c.charCodeAt(0)))")),
      made);
  EXPECT_EQ(registrationsWith(*distributor, kServerKey).size(), 1u);

  push(token, webPushBodies(made.dump(), R"({"web_push": 8030,
      "notification": {"title": "Anna", "body": "Lunch?", "tag": "room-7", "silent": true},
      "app_badge": 2})")
                  .at(0));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; })) << notifications->log();
  EXPECT_EQ(shown()[0]["summary"], "Anna");
  EXPECT_EQ(shown()[0]["body"], "Lunch?");
  EXPECT_TRUE(sounds.empty()) << "silent";
  // The same tag replaces the notification shown.
  push(token, webPushBodies(made.dump(), R"({"web_push": 8030,
      "notification": {"title": "Anna", "body": "Or dinner?", "tag": "room-7"}})")
                  .at(0));
  ASSERT_TRUE(waitUntil([&] { return sounds.size() == 1; }));
  const auto all = shown();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["body"], "Or dinner?");
  EXPECT_EQ(all[1]["id"], all[0]["id"]) << "the same tag replaces";
  // A message for the app's own subscription is not the page's to read.
  ASSERT_TRUE(waitUntil([&] { return runner->pushClient()->registrationToken().has_value(); }));
  const auto before = log.lines.size();
  push(token, webPushBodies(runner->pushClient()->registrationToken().value(), "x").at(0));
  ASSERT_TRUE(waitUntil([&] { return log.lines.size() > before; }));
  EXPECT_NE(log.lines.back().find("dropped a message for the page subscription"), std::string::npos)
      << log.lines.back();
}

TEST_F(PagePush, BadArgumentsAreRefusedAsThePushApiSays) {
  startWithDistributor();
  struct Case {
    const char* name;
    std::string call;
    const char* error;
  };
  const Case cases[] = {
      {"a key one byte short",
       "pushManager.subscribe({userVisibleOnly: true, applicationServerKey: new Uint8Array(64)})",
       "error InvalidAccessError"},
      // The form of a point, 0x04 and 64 bytes, but the last bit of the
      // real key's y changed: no point on the curve.
      {"a key off the curve",
       "pushManager.subscribe({userVisibleOnly: true, applicationServerKey: "
       "window.key.slice(0, -1) + '8'})",
       "error InvalidAccessError: The applicationServerKey is not a P-256 public key: its 65 "
       "bytes are not a point on the curve."},
      {"a key that is not base64url",
       "pushManager.subscribe({userVisibleOnly: true, applicationServerKey: '***'})",
       "error InvalidCharacterError"},
      {"a key of another kind",
       "pushManager.subscribe({userVisibleOnly: true, applicationServerKey: 7})",
       "error TypeError"},
      {"no key", "pushManager.subscribe({userVisibleOnly: true})", "error NotSupportedError"},
      {"not user visible", "pushManager.subscribe({applicationServerKey: window.key})",
       "error NotAllowedError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = result(c.name, c.call);
    EXPECT_EQ(answer.rfind(c.error, 0), 0u) << answer;
  }
  EXPECT_TRUE(registrationsWith(*distributor, kServerKey).empty());
  const std::string offCurve = std::string(kServerKey).substr(0, 86) + "8";
  EXPECT_TRUE(registrationsWith(*distributor, offCurve).empty());
  EXPECT_EQ(log.startingWith("[vorka] push: a page's request refused: The applicationServerKey is "
                             "not a P-256 public key: its 65 bytes")
                .size(),
            1u);
}

TEST_F(PagePush, WithoutADistributorSubscribeRejectsAtOnceAndTheLogSaysWhy) {
  launch(server.url("/app/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  const auto answer = subscribe("subscribe");
  EXPECT_EQ(answer.rfind("error AbortError: No UnifiedPush distributor is installed", 0), 0u)
      << answer;
  EXPECT_EQ(log.startingWith("[vorka] push: a page subscription failed: No UnifiedPush").size(),
            1u);
  EXPECT_EQ(result("after", "pushManager.getSubscription()"), "null");
}

// The engine's Push API on a service worker registration has no push
// service behind it on the desktop: neither the page nor its worker finds a
// pushManager there, rather than one that cannot subscribe.
TEST_F(PagePush, AServiceWorkerRegistrationHasNoPushManager) {
  server.serve("/app/worker.js", LoopbackServer::Response{200,
                                                          "text/javascript",
                                                          R"(
      self.addEventListener("message",
          (e) => e.source.postMessage(typeof self.registration.pushManager));)",
                                                          {},
                                                          {}});
  launch(server.url("/app/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  EXPECT_EQ(result("registration", R"(navigator.serviceWorker.register("/app/worker.js")
      .then(() => navigator.serviceWorker.ready)
      .then((r) => new Promise((answered) => {
        navigator.serviceWorker.onmessage = (e) => answered([typeof r.pushManager, e.data,
            typeof window.pushManager]);
        r.active.postMessage("pushManager?");
      })))"),
            R"(["undefined","undefined","object"])");
}

TEST_F(PagePush, AnotherOriginHasNoPushManagerAndItsPostIsRefused) {
  startWithDistributor();
  const std::string other = "http://localhost:" + std::to_string(server.port()) + "/app/";
  evaluate("location.href = " + nlohmann::json(other).dump() + "; 0");
  ASSERT_TRUE(waitForLoadOf(other));
  EXPECT_EQ(evaluate("typeof window.pushManager"), R"("undefined")");
  const std::string request = nlohmann::json{
      {"op", "subscribe"},
      {"userVisibleOnly", true},
      {"applicationServerKey",
       kServerKey}}.dump();
  EXPECT_EQ(result("posted", "new Promise((ok, fail) => window.__vorkaPageMessage('push', " +
                                 nlohmann::json(request).dump() +
                                 ", ok, (name) => fail(new DOMException('', name))))"),
            "error SecurityError: ");
  EXPECT_TRUE(registrationsWith(*distributor, kServerKey).empty());
}

// A restart is a new process: the program itself runs three times, each
// run's page posting what its push calls gave.
TEST(PagePushRestart, TheSubscriptionComesBackAfterARestartUntilItIsUnsubscribed) {
  FakeDistributor distributor("fake", {"--endpoint-base", "https://push.example.test/up"});
  LoopbackServer server;
  server.serve("/app/", std::string(R"(<!doctype html><script>
      const report = (what, v) => fetch("/report?" + what, {method: "POST", body: JSON.stringify(v)});
      const run = new URLSearchParams(location.search).get("run");
      const key = ")") + kServerKey +
                            R"(";
      if (run === "1")
        pushManager.subscribe({userVisibleOnly: true, applicationServerKey: key})
            .then((s) => report("subscribed", s), (e) => report("subscribed", e.name));
      if (run === "2")
        pushManager.getSubscription().then(async (s) => {
          await report("kept", s);
          await report("unsubscribed", s && await s.unsubscribe());
        });
      if (run === "3")
        pushManager.getSubscription().then((s) => report("after", s));
    </script>)");
  server.serve("/report", "ok");
  const auto reported = [&](const std::string& what) -> std::optional<nlohmann::json> {
    for (const auto& r : server.requestsFor("/report"))
      if (r.query == what) return nlohmann::json::parse(r.body);
    return std::nullopt;
  };
  ASSERT_TRUE(runProgramUntil(server.url("/app/?run=1"),
                              [&] { return reported("subscribed").has_value(); }));
  const auto made = *reported("subscribed");
  ASSERT_TRUE(made.is_object()) << made;
  ASSERT_TRUE(runProgramUntil(server.url("/app/?run=2"),
                              [&] { return reported("unsubscribed").has_value(); }));
  EXPECT_EQ(*reported("kept"), made);
  EXPECT_EQ(*reported("unsubscribed"), true);
  const auto registrations = registrationsWith(distributor, kServerKey);
  ASSERT_FALSE(registrations.empty());
  bool unregistered = false;
  for (const auto& event : nlohmann::json::parse(distributor.log()))
    unregistered =
        unregistered || (event.value("kind", "") == "unregister" &&
                         event.value("token", "") == registrations[0].value("token", ""));
  EXPECT_TRUE(unregistered) << distributor.log();
  ASSERT_TRUE(
      runProgramUntil(server.url("/app/?run=3"), [&] { return reported("after").has_value(); }));
  EXPECT_EQ(*reported("after"), nullptr);
}

// The backend's bound on its own: a distributor that never answers the
// registration leaves the page with a rejection, not a wait, and its late
// endpoint makes no subscription.
TEST(PagePushBound, ADistributorThatNeverAnswersEndsInARejectionAndNoSubscription) {
  FakeDistributor distributor("silent", {"--silent"});
  auto bus = gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(bus);
  constexpr const char* kService = "org.vorka.test.PagePushBound";
  const guint owner = g_bus_own_name_on_connection(bus.get(), kService, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                   nullptr, nullptr, nullptr, nullptr);
  gtk::GtkMainQueue queue;
  RecordingLog log;
  gtk::GCharPtr dir(g_dir_make_tmp("vorka-page-push-XXXXXX", nullptr));
  ASSERT_TRUE(dir);
  const std::string state = std::string(dir.get()) + "/page-push.json";
  {
    gtk::GtkPagePush page(
        queue, log, state,
        [] {
          return gtk::GtkPushClient::SubscriptionKeys{webpush::KeyPair::generate(),
                                                      webpush::randomAuthSecret()};
        },
        std::chrono::milliseconds(1500));
    page.setService(kService, "Vorka test", std::nullopt);
    page.serve(bus.get());
    std::optional<platform::PageSubscribeResult> result;
    page.subscribe(*webpush::base64UrlDecode(kServerKey),
                   [&](platform::PageSubscribeResult r) { result = std::move(r); });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 10.0));
    EXPECT_FALSE(result->subscription);
    EXPECT_EQ(result->error.rfind("The UnifiedPush distributor gave no endpoint within", 0), 0u)
        << result->error;
    EXPECT_EQ(log.startingWith("[vorka] push: a page subscription failed: The UnifiedPush "
                               "distributor gave no endpoint")
                  .size(),
              1u);
    // The registration is withdrawn; its endpoint, coming late, is ignored.
    ASSERT_TRUE(waitUntil([&] {
      return distributor.log().find("\"unregister\"") != std::string::npos;
    })) << distributor.log();
    // Its answer and endpoint go out before this call's answer comes back,
    // and the log call after it is answered after both.
    distributor.control("ReleaseRegistrations", nullptr);
    distributor.log();
    EXPECT_FALSE(page.subscription());
    EXPECT_FALSE(g_file_test(state.c_str(), G_FILE_TEST_EXISTS));
  }
  g_remove(state.c_str());
  g_rmdir(dir.get());
  g_bus_unown_name(owner);
}

}  // namespace
}  // namespace vorka::testing
