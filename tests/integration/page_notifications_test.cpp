// Notifications and the app badge of the app's own pages on the real engine:
// the engine's own Notification, with the app's permission, shown through
// the app's notification path; the badge calls reach the launcher entry as a
// push message's badge does, a bad argument rejects as the interface says;
// another origin gets neither.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "tests/integration/push_support.h"
#include "tests/integration/shown_dialog.h"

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

/// A PNG of `width` by `height` pixels, red on its left half and blue on
/// its right.
std::string twoColourPng(int width, int height) {
  const auto pixbuf = gtk::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guchar* pixel = pixels + y * stride + x * 4;
      const bool left = x < width / 2;
      pixel[0] = left ? 255 : 0;
      pixel[1] = 0;
      pixel[2] = left ? 0 : 255;
      pixel[3] = 255;
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr));
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

/// Runs the page's promises and reads how they ended.
class PageCalls : public AppFixture {
 protected:
  /// Runs `call` (a promise) in the page and waits for its outcome.
  std::string outcome(const std::string& call) {
    evaluate("window.results = []; keep(" + call + "); 0");
    if (!waitUntil([&] { return evaluate("window.results.length") == "1"; })) return "none";
    return nlohmann::json::parse(*evaluate("window.results[0]")).get<std::string>();
  }
};

class PageBadge : public PageCalls {
 protected:
  void SetUp() override {
    PageCalls::SetUp();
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
    PageCalls::TearDown();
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

class PageNotifications : public PageCalls {
 protected:
  void SetUp() override {
    PageCalls::SetUp();
    g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
    options.playSound = [this](const std::string& id) { sounds.push_back(id); };
    server.serve("/chat/", kPage);
    server.serve("/other/", kPage);
    notifications = std::make_unique<FakeNotifications>();
    launch(server.url("/chat/"));
    ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));
    // The launch work, after the first load, lets pages show notifications.
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(process->web.showPageNotification); }));
  }
  nlohmann::json shown() { return nlohmann::json::parse(notifications->log()); }
  void goTo(const std::string& url) {
    const auto loads = finishedLoads.size();
    evaluate("location.href = " + nlohmann::json(url).dump() + "; 0");
    ASSERT_TRUE(
        waitUntil([&] { return finishedLoads.size() > loads && finishedLoads.back() == url; }));
  }
  void open(guint32 id) {
    callOnLoop("org.freedesktop.Notifications", "/org/vorka/test",
               "org.vorka.test.FakeNotifications", "Invoke", g_variant_new("(us)", id, "default"));
  }

  LoopbackServer server;
  std::vector<std::string> sounds;
  std::unique_ptr<FakeNotifications> notifications;
};

TEST_F(PageNotifications,
       TheOwnPageIsGrantedWithoutAQuestionAndItsNotificationShowsReplacesHearsTheClickAndCloses) {
  EXPECT_EQ(evaluate("Notification.permission"), R"("granted")");
  EXPECT_EQ(outcome("Notification.requestPermission()"), "ok granted");
  EXPECT_TRUE(dialog::shownDialogs().empty()) << "no second question";

  gtk_widget_set_visible(GTK_WIDGET(scene().window()), FALSE);
  evaluate(R"(window.clicks = [];
      window.first = new Notification("Ana\tB", {body: "Lunch?\u0007\nok", tag: "room"});
      first.onclick = () => clicks.push("first"); 0)");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(shown()[0]["summary"], "Ana B");
  EXPECT_EQ(shown()[0]["body"], "Lunch?\xEF\xBF\xBD\nok");
  EXPECT_EQ(sounds.size(), 1u);

  // The same tag: the desktop replaces the first.
  evaluate(R"(window.second = new Notification("Ana", {body: "Now?", tag: "room"});
      second.onclick = () => clicks.push("second"); 0)");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 2; }));
  EXPECT_EQ(shown()[1]["id"], shown()[0]["id"]);
  EXPECT_EQ(shown()[1]["body"], "Now?");

  open(shown()[1]["id"].get<guint32>());
  EXPECT_TRUE(waitUntil([&] { return gtk_widget_get_visible(GTK_WIDGET(scene().window())); }));
  EXPECT_TRUE(waitForValue("window.clicks", R"(["second"])"));

  evaluate(R"(window.third = new Notification("Ben", {body: "Later"}); 0)");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 3; }));
  EXPECT_NE(shown()[2]["id"], shown()[0]["id"]);
  EXPECT_FALSE(shown()[2].contains("closed"));
  evaluate("third.close(); 0");
  EXPECT_TRUE(waitUntil([&] { return shown()[2].value("closed", false); }));
  EXPECT_FALSE(shown()[0].contains("closed")) << "only the closed one goes";
}

TEST_F(PageNotifications, SilentGoesWithoutASoundAndTheIconIsDrawnBesideTheText) {
  server.serve("/chat/avatar.png",
               LoopbackServer::Response{200, "image/png", twoColourPng(300, 150), {}, {}});
  const std::string foreign =
      "http://localhost:" + std::to_string(server.port()) + "/chat/avatar.png";
  evaluate(R"(window.quiet = new Notification("Quiet", {silent: true, data: {room: 7}}); 0)");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_TRUE(sounds.empty()) << "silent";
  EXPECT_FALSE(shown()[0].contains("image"));
  // What the page keeps of its notification is the engine's own.
  EXPECT_EQ(evaluate("[quiet.data.room, quiet.silent, quiet instanceof Notification]"),
            "[7,true,true]");

  evaluate(R"(new Notification("Ana", {body: "Hi", icon: "avatar.png"}); 0)");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 2; }));
  EXPECT_EQ(shown()[1]["summary"], "Ana");
  EXPECT_EQ(sounds.size(), 1u);
  ASSERT_TRUE(shown()[1].contains("image")) << shown()[1].dump();
  const auto image = shown()[1]["image"];
  // Drawn at the icon size, the sides in proportion.
  EXPECT_EQ(image["width"], 128);
  EXPECT_EQ(image["height"], 64);
  EXPECT_EQ(image["first"], nlohmann::json::parse("[255, 0, 0, 255]"));
  EXPECT_EQ(image["last"], nlohmann::json::parse("[0, 0, 255, 255]"));

  // A picture the page may not read, or none there: the text alone, and
  // without waiting for the icon's time to run out.
  for (const std::string& icon : {foreign, server.url("/chat/missing.png")}) {
    SCOPED_TRACE(icon);
    const auto before = shown().size();
    evaluate("new Notification(\"Ben\", {icon: " + nlohmann::json(icon).dump() + "}); 0");
    ASSERT_TRUE(waitUntil([&] { return shown().size() == before + 1; }));
    EXPECT_FALSE(shown().back().contains("image"));
  }
}

TEST_F(PageNotifications, AnotherOriginIsDeniedAndShowsNothing) {
  goTo("http://localhost:" + std::to_string(server.port()) + "/other/");
  EXPECT_EQ(outcome("Notification.requestPermission()"), "ok denied");
  EXPECT_EQ(evaluate("Notification.permission"), R"("denied")");
  evaluate(R"(window.errors = 0; const n = new Notification("Spam");
      n.onerror = () => window.errors++; 0)");
  ASSERT_TRUE(waitForValue("window.errors", "1"));
  // Back on the chat, its own notification is the first the desktop sees.
  goTo(server.url("/chat/"));
  evaluate(R"(new Notification("Own"); 0)");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(shown()[0]["summary"], "Own");
}

}  // namespace
}  // namespace vorka::testing
