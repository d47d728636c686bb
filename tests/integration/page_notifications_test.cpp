// The app badge of the app's own pages on the real engine: the page's calls
// reach the launcher entry as a push message's badge does, a bad argument
// rejects as the interface says, and another origin sets nothing.
#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "tests/integration/fixture.h"

namespace vorka::testing {
namespace {

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><script>
    window.results = [];
    window.poster = window.__vorkaPageMessage;
    function keep(promise) {
      promise.then((v) => window.results.push("ok " + v),
                   (e) => window.results.push(e.name + (e instanceof TypeError ? " TypeError" : "")));
    }
  </script><p>page</p>)";

class PageBadge : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    server.serve("/chat/", kPage);
    server.serve("/other/", kPage);
    bus_ = gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    launcherWatch_ = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer data) {
          GVariant* properties = nullptr;
          g_variant_get(parameters, "(&s@a{sv})", nullptr, &properties);
          gint64 count = -1;
          g_variant_lookup(properties, "count", "x", &count);
          g_variant_unref(properties);
          static_cast<PageBadge*>(data)->badges.push_back(count);
        },
        this, nullptr);
  }
  void TearDown() override {
    g_dbus_connection_signal_unsubscribe(bus_.get(), launcherWatch_);
    AppFixture::TearDown();
  }
  /// Runs `call` (a promise) in the page and waits for its outcome.
  std::string outcome(const std::string& call) {
    evaluate("window.results = []; keep(" + call + "); 0");
    if (!waitUntil([&] { return evaluate("window.results.length") == "1"; })) return "none";
    return nlohmann::json::parse(*evaluate("window.results[0]")).get<std::string>();
  }

  LoopbackServer server;
  std::vector<gint64> badges;

 private:
  gtk::GObjectPtr<GDBusConnection> bus_;
  guint launcherWatch_ = 0;
};

TEST_F(PageBadge, TheOwnPageSetsAndClearsTheLauncherCountAndABadArgumentRejectsWithATypeError) {
  launch(server.url("/chat/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));
  EXPECT_EQ(outcome("navigator.setAppBadge(5)"), "ok undefined");
  ASSERT_TRUE(waitUntil([&] { return badges.size() == 1; }));
  EXPECT_EQ(outcome("navigator.setAppBadge()"), "ok undefined");
  EXPECT_EQ(outcome("navigator.setAppBadge(2.9)"), "ok undefined");
  EXPECT_EQ(outcome("navigator.clearAppBadge()"), "ok undefined");
  EXPECT_EQ(outcome("navigator.setAppBadge(0)"), "ok undefined");
  for (const char* bad : {"-1", "NaN", "Infinity", "2 ** 53", "10n", "'x'"})
    EXPECT_EQ(outcome(std::string("navigator.setAppBadge(") + bad + ")"), "TypeError TypeError")
        << bad;
  // Whatever the refused calls did would have reached the launcher before
  // this one.
  EXPECT_EQ(outcome("navigator.setAppBadge('7')"), "ok undefined");
  ASSERT_TRUE(waitUntil([&] { return badges.size() == 6; }));
  EXPECT_EQ(badges, (std::vector<gint64>{5, 1, 2, 0, 0, 7}));
}

TEST_F(PageBadge, AnotherOriginHasNoBadgeCallsAndIsRefusedOnTheChannel) {
  launch(server.url("/chat/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));
  const std::string other = "http://localhost:" + std::to_string(server.port()) + "/other/";
  evaluate("location.href = " + nlohmann::json(other).dump() + "; 0");
  ASSERT_TRUE(waitForLoadOf(other));
  EXPECT_EQ(evaluate("typeof navigator.setAppBadge"), R"("undefined")");
  EXPECT_EQ(outcome("new Promise((resolve, reject) => poster('badge.set', '{\"value\":3}', "
                    "resolve, (name) => reject({name})))"),
            "SecurityError");
  // Back on the chat, a count of its own goes through, and it is the first.
  const auto loads = finishedLoads.size();
  evaluate("location.href = " + nlohmann::json(server.url("/chat/")).dump() + "; 0");
  ASSERT_TRUE(waitUntil([&] {
    return finishedLoads.size() > loads && finishedLoads.back() == server.url("/chat/");
  }));
  EXPECT_EQ(outcome("navigator.setAppBadge(4)"), "ok undefined");
  ASSERT_TRUE(waitUntil([&] { return !badges.empty(); }));
  EXPECT_EQ(badges, std::vector<gint64>{4});
}

}  // namespace
}  // namespace vorka::testing
