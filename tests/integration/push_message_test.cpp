// Push messages end to end on a private session bus: a message encrypted and
// signed by a standard Web Push library reaches the test's fake distributor,
// the app decrypts it and the test's fake notification service shows it.
#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "tests/integration/push_support.h"

namespace vorka::testing {
namespace {

/// Passes everything on to the app's own delegate, counting the questions.
class CountingDelegate final : public platform::UserNotificationCenterDelegate {
 public:
  // Holds a reference only: the wrapped delegate has to outlive this object.
  explicit CountingDelegate(platform::UserNotificationCenterDelegate& inner) : inner_(inner) {}
  int asked = 0;
  void willPresentNotification(platform::UserNotificationCenter& center,
                               const platform::Notification& notification,
                               platform::PresentationCompletion completion) override {
    // Counted before passing on, and the completion moves along with the question, so the app's
    // own delegate gives the answer and this class changes nothing about it.
    ++asked;
    inner_.willPresentNotification(center, notification, std::move(completion));
  }
  void didReceiveNotificationResponse(platform::UserNotificationCenter& center,
                                      const platform::Notification& notification) override {
    inner_.didReceiveNotificationResponse(center, notification);
  }

 private:
  platform::UserNotificationCenterDelegate& inner_;
};

// Runs the app inside the test process against the two fake services. When SetUp is through, the
// page has its push token, and the sounds and launcher badges of later messages are recorded in
// the fixture.
class PushMessages : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // GLib reads this variable when it picks its notification backend, so it is set before the app
    // launches. It selects the one that talks to org.freedesktop.Notifications, the name the fake
    // service answers to.
    g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
    options.log = &log;
    // Sounds are noted by name instead of being played.
    options.playSound = [this](const std::string& id) { sounds.push_back(id); };
    server.serve("/app/", R"(<!doctype html><script>
        window.tokens = [];
        window.vorkaSetPushToken = (t) => window.tokens.push(t);
      </script>)");
    // Both fakes are started before the app, so that it finds them when it registers and asks what
    // the service can do.
    notifications = std::make_unique<FakeNotifications>(bodyMarkup, holdCapabilities);
    distributor = std::make_unique<FakeDistributor>(
        "fake", std::vector<std::string>{"--endpoint-base", "https://push.example.test/up"});
    launch(server.url("/app/"));
    ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
    // Registration runs on after the page has loaded, so the token is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return evaluate("window.tokens.length") == "1"; }));
    // evaluate() answers in JSON, so the token comes as a quoted string. Parsing takes off that
    // one layer, and what remains is the subscription's own JSON text.
    subscription = nlohmann::json::parse(*evaluate("window.tokens[0]")).get<std::string>();

    auto bus = gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // No sender and no path are given, so an update from any connection or object is recorded. The
    // callback gets `this`, and so the watch has to end before the fixture does.
    launcherWatch = g_dbus_connection_signal_subscribe(
        bus.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer data) {
          const char* uri = nullptr;
          GVariant* properties = nullptr;
          // "&s" only borrows the address from `parameters`, while "@a{sv}" gives a new reference
          // that must be released. The address is copied into `badges` before the signal's values
          // go away.
          g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
          // Stays at -1 when an update carries no count, which no expected badge equals.
          gint64 count = -1;
          g_variant_lookup(properties, "count", "x", &count);
          g_variant_unref(properties);
          static_cast<PushMessages*>(data)->badges.push_back({uri, count});
        },
        this, nullptr);
    // Set last: an assertion that fails earlier leaves SetUp with bus_ empty, and TearDown then
    // knows there is no watch to remove.
    bus_ = std::move(bus);
  }
  void TearDown() override {
    if (bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), launcherWatch);
    AppFixture::TearDown();
  }

  // Each "{i}" in the payload is replaced by the message's index, counted from 0.
  std::vector<std::vector<std::uint8_t>> encryptMany(const std::string& payload, int count) {
    return webPushBodies(subscription, payload, count);
  }
  std::vector<std::uint8_t> encrypt(const std::string& payload) {
    auto bodies = encryptMany(payload, 1);
    // When encryption gave nothing, the result is an empty message, not a read past the end of an
    // empty list.
    return bodies.empty() ? std::vector<std::uint8_t>{} : bodies.front();
  }

  /// The distributor hands `message` to the app, as for a push it received.
  void push(const std::vector<std::uint8_t>& message, std::string token = {}) {
    // Unless a test names another token, the app's current one is used, read at the time of the
    // push.
    if (token.empty()) token = runner->pushClient()->connectorToken();
    distributor->control(
        "SendMessage", g_variant_new("(s@ays)", token.c_str(),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.data(),
                                                               message.size(), 1),
                                     "msg-1"));
  }

  // The log holds one entry for each notification sent, in order. One that replaces another is an
  // entry of its own with the same id, so the size counts what was sent and not what is still on
  // screen.
  nlohmann::json shown() { return nlohmann::json::parse(notifications->log()); }
  // The window is hidden, not closed, so its scene lives on and can be brought back.
  void hideWindow() { gtk_widget_set_visible(GTK_WIDGET(scene().window()), FALSE); }

  /// Whether the notification service reads bodies as markup.
  bool bodyMarkup = false;
  /// Whether the service answers that only when the test releases it.
  bool holdCapabilities = false;
  LoopbackServer server;
  RecordingLog log;
  std::vector<std::string> sounds;
  std::vector<std::pair<std::string, gint64>> badges;
  std::unique_ptr<FakeNotifications> notifications;
  std::unique_ptr<FakeDistributor> distributor;
  std::string subscription;
  // Means something only while bus_ is set.
  guint launcherWatch = 0;
  gtk::GObjectPtr<GDBusConnection> bus_;
};

TEST_F(PushMessages, InTheForegroundTheDelegateIsAskedAndBannerSoundAndBadgeShow) {
  // Without an active window the message would be handled as one in the background, and this test
  // would not cover the foreground at all.
  ASSERT_TRUE(waitUntil([&] { return gtk_window_is_active(scene().window()); }))
      << "the window never became active";
  auto& center = runner->platform().userNotificationCenter;
  // Wraps the delegate the app is already using, so its real answer still decides what is shown.
  CountingDelegate counting(
      static_cast<app::AppDelegate&>(runner->app().applicationDelegateAdaptor().delegate()));
  center.setDelegate(&counting);

  // In this form the badge stands beside the notification object, not inside it.
  push(encrypt(R"({"web_push": 8030, "notification": {"title": "Anna", "body": "Lunch?"},
                  "app_badge": 3})"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(counting.asked, 1);
  EXPECT_EQ(shown()[0]["summary"], "Anna");
  EXPECT_EQ(shown()[0]["body"], "Lunch?");
  EXPECT_EQ(sounds, std::vector<std::string>{"message-new-instant"});
  // The badge travels as a bus signal of its own and may come later than the notification, so it
  // needs its own wait.
  ASSERT_TRUE(waitUntil([&] { return !badges.empty(); }));
  EXPECT_EQ(badges[0].first, "application://" + options.applicationId + ".desktop");
  EXPECT_EQ(badges[0].second, 3);
}

// The desktop has no foreground of its own: the app's answer, from its own
// reckoning, shows it in full.
TEST_F(PushMessages, InTheBackgroundTheDelegateIsAskedAndItShowsInFull) {
  hideWindow();
  CountingDelegate counting(
      static_cast<app::AppDelegate&>(runner->app().applicationDelegateAdaptor().delegate()));
  runner->platform().userNotificationCenter.setDelegate(&counting);

  // The plain form of a payload: no "web_push" member, and title, body and badge all at the top
  // level.
  push(encrypt(R"({"title": "Ben", "body": "On my way", "badge": 1})"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(counting.asked, 1);
  EXPECT_EQ(shown()[0]["summary"], "Ben");
  EXPECT_EQ(shown()[0]["body"], "On my way");
  EXPECT_EQ(sounds.size(), 1u);
  EXPECT_TRUE(waitUntil([&] { return badges.size() == 1 && badges[0].second == 1; }));
}

TEST_F(PushMessages, ASilentPayloadPlaysNoSoundAndPlainTextShowsUnderTheAppName) {
  hideWindow();
  push(encrypt(R"({"web_push": 8030, "notification": {"title": "Quiet", "silent": true}})"));
  push(encrypt("just some text"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 2; }));
  EXPECT_EQ(shown()[0]["summary"], "Quiet");
  // The text is not JSON, so it has no title to offer: all of it becomes the body, and the app's
  // name stands in as the summary.
  EXPECT_EQ(shown()[1]["summary"], "Vorka");
  EXPECT_EQ(shown()[1]["body"], "just some text");
  EXPECT_EQ(sounds.size(), 1u) << "only the second one sounds";
}

TEST_F(PushMessages, BadMessagesAreDroppedWithOneLineEachAndTheAppKeepsReceiving) {
  hideWindow();
  auto good = encrypt(R"({"title": "secret title", "body": "secret body"})");
  auto tampered = good;
  // One flipped bit in the authentication tag at the end; the rest of the message is intact.
  tampered.back() ^= 0x01;
  push(tampered);
  push(std::vector<std::uint8_t>(5000, 0x42));
  push({0x01, 0x02});
  push(good);
  // The good message goes last. As messages are handled in order, the three bad ones have been
  // dealt with once it shows.
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(shown()[0]["summary"], "secret title");
  const auto dropped = log.startingWith("[vorka] push: dropped a message");
  EXPECT_EQ(dropped.size(), 3u);
  // Looks at all lines, not just the three about dropped messages: the text of the message that
  // was shown must stay out of the log as well.
  for (const auto& line : log.lines) {
    EXPECT_EQ(line.find("secret title"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret body"), std::string::npos) << line;
  }
}

TEST_F(PushMessages, AThousandMessagesInARowAreAllShownInOrder) {
  hideWindow();
  // The titles run from "0" to "999", so the position of each one in the log can be checked
  // against its number.
  const auto bodies = encryptMany(R"({"title": "{i}", "body": "message {i}"})", 1000);
  ASSERT_EQ(bodies.size(), 1000u);
  for (const auto& body : bodies) push(body);
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1000; }, 60));
  const auto all = shown();
  // Stops at the first title out of place; one lost message would otherwise shift all the later
  // ones and report each of them.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(all[i]["summary"], std::to_string(i)) << i;
}

TEST_F(PushMessages, OpeningTheNotificationBringsTheWindowBack) {
  hideWindow();
  push(encrypt(R"({"title": "Open me"})"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  // "default" is the action a notification service invokes when the banner itself is clicked;
  // without it the click would do nothing.
  EXPECT_NE(shown()[0]["actions"].dump().find("default"), std::string::npos) << shown().dump();
  callOnLoop("org.freedesktop.Notifications", "/org/vorka/test", "org.vorka.test.FakeNotifications",
             "Invoke", g_variant_new("(us)", shown()[0]["id"].get<guint32>(), "default"));
  EXPECT_TRUE(waitUntil([&] { return gtk_widget_get_visible(GTK_WIDGET(scene().window())); }));
  EXPECT_EQ(runner->scenes().size(), 1u) << "the same window, not a second one";
}

// A chat message is text, whatever characters it holds.
TEST_F(PushMessages, AServiceThatTakesPlainTextGetsTheTextAsWritten) {
  hideWindow();
  push(encrypt(R"({"title": "Tom & Jerry", "body": "<b>x</b> & a < b"})"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(shown()[0]["summary"], "Tom & Jerry");
  EXPECT_EQ(shown()[0]["body"], "<b>x</b> & a < b");
}

class PushMessagesToAMarkupService : public PushMessages {
 protected:
  void SetUp() override {
    // The flag has to be set before the base SetUp, which hands it to the fake service it creates.
    bodyMarkup = true;
    PushMessages::SetUp();
  }
};

TEST_F(PushMessagesToAMarkupService, TheTextIsEscapedSoItStillShowsAsWritten) {
  hideWindow();
  push(encrypt(R"({"title": "Tom & Jerry", "body": "<b>x</b> & a < b"})"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(shown()[0]["summary"], "Tom & Jerry") << "the summary is never markup";
  // "<", ">" and "&" in the body become entities: "a < b" is sent as "a &lt; b", which a markup
  // service displays as "a < b" again.
  EXPECT_EQ(shown()[0]["body"], "&lt;b&gt;x&lt;/b&gt; &amp; a &lt; b");
}

class PushMessagesToASlowMarkupService : public PushMessages {
 protected:
  void SetUp() override {
    bodyMarkup = true;
    holdCapabilities = true;
    PushMessages::SetUp();
  }
};

// Whether the service reads markup is asked without waiting for its answer:
// a message that comes first waits for it, and the main loop keeps turning.
TEST_F(PushMessagesToASlowMarkupService, TheBannerWaitsForTheAnswerAndIsThenEscaped) {
  hideWindow();
  // The app has handled the message by the time the distributor's call
  // returns.
  push(encrypt(R"({"title": "Tom", "body": "a < b"})"));
  // Since the push has already been handled, an empty log means the banner is being held back, not
  // that the message is still on its way.
  EXPECT_TRUE(shown().empty()) << "shown before the service said what it reads";
  notifications->releaseCapabilities();
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(shown()[0]["body"], "a &lt; b");
}

TEST_F(PushMessages, AMessageForAnotherTokenIsIgnored) {
  hideWindow();
  // Encrypted with the right keys, so only the token can be the reason for refusing it. The second
  // message shows that the app goes on receiving, and that the first has been handled by then.
  push(encrypt(R"({"title": "x"})"), "someone-else");
  push(encrypt(R"({"title": "ours"})"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(shown()[0]["summary"], "ours");
  EXPECT_EQ(log.startingWith("[vorka] push: Refused a message").size(), 1u);
}

TEST_F(PushMessages, WithNotificationsTurnedOffAMessageIsLoggedNotShown) {
  hideWindow();
  // The schema has no fixed path: each application has its own settings under a path made from its
  // id, and the app under test must be looking at this same one.
  auto settings = gtk::adopt(g_settings_new_with_path(
      "org.gnome.desktop.notifications.application",
      "/org/gnome/desktop/notifications/application/org-vorka-vorkatest/"));
  g_settings_set_boolean(settings.get(), "enable", FALSE);
  push(encrypt(R"({"title": "while off"})"));
  // push() returns when the app has handled the message, so the switch was still off for it.
  // Turning it on again also keeps the setting from affecting later tests.
  g_settings_set_boolean(settings.get(), "enable", TRUE);
  // Messages are handled in order: once this one shows, the first is through.
  push(encrypt(R"({"title": "back on"})"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(shown()[0]["summary"], "back on");
  EXPECT_EQ(log.startingWith("[vorka] push: a message arrived while the desktop").size(), 1u);
}

TEST_F(PushMessages, ATagReplacesTheEarlierNotificationAndTheAppIsNamedVorka) {
  hideWindow();
  push(encrypt(R"({"web_push": 8030, "notification": {"title": "1", "tag": "room-7"}})"));
  // What the second replaces is the one the desktop has shown: GLib's
  // freedesktop backend learns its number from the answer to the first.
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  push(encrypt(R"({"web_push": 8030, "notification": {"title": "2", "tag": "room-7"}})"));
  push(encrypt(R"({"web_push": 8030, "notification": {"title": "3"}})"));
  // Three entries for two banners: the second took the place of the first but was sent as a
  // notification of its own.
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 3; }));
  const auto all = shown();
  EXPECT_EQ(all[1]["summary"], "2");
  EXPECT_EQ(all[1]["id"], all[0]["id"]) << "shown in place of the first";
  EXPECT_NE(all[2]["id"], all[0]["id"]) << "no tag, so a notification of its own";
  for (const auto& n : all) EXPECT_EQ(n["app_name"], "Vorka");
}

TEST_F(PushMessages, TagsThatDifferOnlyAfterANulStayApart) {
  hideWindow();
  push(encrypt(R"({"web_push": 8030, "notification": {"title": "1", "tag": "room\u0000-7"}})"));
  push(encrypt(R"({"web_push": 8030, "notification": {"title": "2", "tag": "room\u0000-8"}})"));
  push(encrypt(R"({"web_push": 8030, "notification": {"title": "3", "tag": "room\u0000-7"}})"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 3; }));
  const auto all = shown();
  EXPECT_NE(all[1]["id"], all[0]["id"]) << "a notification of its own";
  // The third matches the first and not the second, so the part after the NUL counts both for
  // telling tags apart and for finding them equal.
  EXPECT_EQ(all[2]["id"], all[0]["id"]) << "the same tag replaces";
}

TEST_F(PushMessages, ControlCharactersNeitherCutNorReachTheNotification) {
  hideWindow();
  push(encrypt(R"({"title": "be\u0000fore", "body": "line\u0000one\ttab"})"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  // The NUL becomes U+FFFD, three bytes in UTF-8. The literal is split because a hex escape takes
  // in all hex digits that follow, and the "f" of "fore" is one.
  EXPECT_EQ(shown()[0]["summary"],
            "be\xEF\xBF\xBD"
            "fore");
  // A tab becomes an ordinary space, while the NUL is replaced visibly as in the title.
  EXPECT_EQ(shown()[0]["body"],
            "line\xEF\xBF\xBD"
            "one tab");
}

TEST_F(PushMessages, OpeningTakesThePageToItsOwnAddressAndIgnoresAnotherOrigin) {
  // A second server listens on a port of its own, and that alone makes it another origin, although
  // the path is the same.
  LoopbackServer other;
  other.serve("/app/", "<p>elsewhere</p>");
  server.serve("/app/room", "<p>room</p>");
  hideWindow();
  push(encrypt(R"({"web_push": 8030, "notification": {"title": "away", "navigate": ")" +
               other.url("/app/") + R"("}})"));
  // The address has a fragment, but the load awaited below is that of the page without it.
  push(encrypt(R"({"web_push": 8030, "notification": {"title": "room", "navigate": ")" +
               server.url("/app/room#7") + R"("}})"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 2; }));
  // Clicks the banner of the i-th entry in the log: 0 is the foreign address, 1 the app's own.
  auto invoke = [&](int i) {
    callOnLoop("org.freedesktop.Notifications", "/org/vorka/test",
               "org.vorka.test.FakeNotifications", "Invoke",
               g_variant_new("(us)", shown()[i]["id"].get<guint32>(), "default"));
  };

  invoke(0);
  ASSERT_TRUE(waitUntil([&] { return !log.startingWith(app::kForeignNavigateLogPrefix).empty(); }));
  // Only the address is ignored; the click still brings the window back.
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(scene().window())));
  invoke(1);
  ASSERT_TRUE(waitForLoadOf(server.url("/app/room")));
  // The foreign address was handled before the own one: had it been loaded,
  // its request would be in by now.
  EXPECT_TRUE(other.requests().empty());
  // One line in all, with the full foreign address: the click on the app's own address logs
  // nothing of the kind.
  EXPECT_EQ(log.startingWith(app::kForeignNavigateLogPrefix),
            std::vector<std::string>{app::kForeignNavigateLogPrefix + other.url("/app/")});
}

}  // namespace
}  // namespace vorka::testing
