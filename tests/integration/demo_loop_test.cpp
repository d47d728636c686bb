// The whole loop on one machine: the demo chat service, the development
// push distributor and the app on a private session bus. The page registers
// and hands its token to the service, a message posted to the chat comes
// back as a notification, and the page's buttons reach the native services.
#include <adwaita.h>
#include <glib/gstdio.h>

#include <fstream>

#include "tests/integration/dev_support.h"
#include "tests/integration/push_support.h"
#include "tests/integration/shown_dialog.h"

namespace vorka::testing {
namespace {

class DemoLoop : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
    g_setenv("UNIFIEDPUSH_DISTRIBUTOR", "vorkadev", TRUE);
    options.log = &log;
    options.playSound = [](const std::string&) {};
    options.webViewOptions.mockCaptureDevices = withCameras;

    distributor = std::make_unique<DevDistributor>(root + "/distributor",
                                                   std::vector<std::string>{"--port", "0"});
    ASSERT_TRUE(distributor->ready());
    const int endpoints = distributor->waitForLine("push endpoints at ");
    ASSERT_GE(endpoints, 0);
    pushOrigin = afterMarker(distributor->lines()[endpoints], "push endpoints at ");
    pushOrigin = pushOrigin.substr(0, pushOrigin.find("/up/"));
    demo = std::make_unique<LoggingProcess>(
        std::vector<std::string>{"node", VORKA_DEMO_DIR "/server.js", "--port", "0", "--state-dir",
                                 root + "/demo", "--trust-cert", distributor->certificate(),
                                 "--push-origin", pushOrigin},
        std::vector<std::pair<std::string, std::string>>{
            {"NODE_PATH", VORKA_WEBPUSH_NODE_MODULES}});
    const int keyLine = demo->waitForLine("VAPID public key: ");
    const int pageLine = demo->waitForLine("chat page at ");
    ASSERT_GE(keyLine, 0);
    ASSERT_GE(pageLine, 0);
    chatUrl = afterMarker(demo->lines()[pageLine], "chat page at ");
    const auto key = afterMarker(demo->lines()[keyLine], "VAPID public key: ");
    vapidKey = key.substr(0, key.find(' '));

    // The app built with the service's VAPID key, as the run command does.
    const std::string bundle = root + "/bundle";
    g_mkdir_with_parents(bundle.c_str(), 0700);
    ASSERT_EQ(symlink(VORKA_TEST_BUNDLE_DIR "/webapp", (bundle + "/webapp").c_str()), 0);
    std::ofstream(bundle + "/push-client.json") << R"({"vapidPublicKey": ")" << vapidKey << "\"}";
    options.bundleDir = bundle;

    notifications = std::make_unique<FakeNotifications>();
    launch(chatUrl + query);
    ASSERT_TRUE(waitForLoadOf(chatUrl));
  }
  void TearDown() override {
    AppFixture::TearDown();
    demo.reset();
    distributor.reset();
  }

  static std::string afterMarker(const std::string& line, const std::string& marker) {
    return line.substr(line.find(marker) + marker.size());
  }
  nlohmann::json shown() { return nlohmann::json::parse(notifications->log()); }
  /// Clicks the page's element a turn later: a script dialog holds the page
  /// until it is answered, so the test's own call must have returned first.
  void click(const std::string& id) {
    evaluate("setTimeout(() => document.getElementById('" + id + "').click(), 0); 0");
  }
  /// Answers the dialog that comes up with its default button.
  void answerDialog() {
    GtkWidget* shown = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (shown = dialog::shownDialog()) != nullptr; }));
    dialog::respond(shown, dialog::defaultResponse(shown));
  }
  /// The endpoints the service keeps subscriptions for, as JSON.
  nlohmann::json subscriptions() {
    evaluate(
        "window.subs = undefined; fetch('/api/subscriptions').then(r => r.text())"
        ".then(t => window.subs = t); 0");
    std::optional<std::string> text;
    waitUntil([&] {
      text = evaluate("window.subs ?? null");
      return text && *text != "null";
    });
    return text
               ? nlohmann::json::parse(nlohmann::json::parse(*text).get<std::string>())["endpoints"]
               : nlohmann::json::array();
  }
  std::string lastResult() {
    return evaluate("document.querySelector('#results li:last-child')?.textContent ?? ''")
        .value_or("");
  }

  /// The chat page's own address: "http://127.0.0.1:<port>".
  [[nodiscard]] std::string chatOrigin() const { return chatUrl.substr(0, chatUrl.find("/app/")); }

  bool withCameras = true;
  /// After the chat page's address at launch.
  std::string query;
  /// The distributor's origin, the one push service the demo trusts.
  std::string pushOrigin;
  RecordingLog log;
  std::unique_ptr<DevDistributor> distributor;
  std::unique_ptr<LoggingProcess> demo;
  std::unique_ptr<FakeNotifications> notifications;
  std::string chatUrl;
  std::string vapidKey;
};

/// The loop through either way to a subscription: the page's own from
/// window.pushManager (the default), or the app's through the token hook.
class DemoLoopBothWays : public DemoLoop, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "token") query = "?push=token";
    DemoLoop::SetUp();
  }
};

TEST_P(DemoLoopBothWays, AMessageFromAnotherArrivesAsANotificationButNotOnesOwn) {
  ASSERT_TRUE(waitForValue("window.vorkaPushReady === true", "true"))
      << distributor->allLines() << demo->allLines();
  EXPECT_EQ(evaluate("window.vorkaPushWay"), "\"" + std::string(GetParam()) + "\"");
  EXPECT_GE(demo->waitForLine("subscribed https://127.0.0.1:"), 0);
  EXPECT_GE(distributor->waitForLine("VAPID required"), 0) << "the service's key went with it";
  // The one subscription the service sends to.
  EXPECT_EQ(subscriptions().size(), 1u) << subscriptions().dump();

  // What the user sends shows on the page, and comes back as no notification …
  evaluate(
      "document.getElementById('author').value = '小明';"
      "document.getElementById('text').value = '我自己写的';"
      "document.getElementById('send').click(); 0");
  EXPECT_TRUE(
      waitForValue("document.querySelector('#messages li .author')?.textContent", "\"小明\""));
  // … while what another sends does (it would come second if the own one had).
  const auto other =
      httpCall("POST", chatOrigin() + "/api/messages", {{"Content-Type", "application/json"}},
               R"({"author": "安娜", "text": "午饭吃什么？"})");
  EXPECT_EQ(other.status, 201) << other.body;
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }))
      << distributor->allLines() << demo->allLines();
  EXPECT_EQ(shown()[0]["summary"], "安娜");
  EXPECT_EQ(shown()[0]["body"], "午饭吃什么？");
  EXPECT_GE(distributor->waitForLine("delivered message"), 0);
  // The address in the push is the service's own.
  EXPECT_GE(demo->waitForLine("(navigate " + chatOrigin() + "/app/#message-2)"), 0);

  // The chat's notification is one per conversation: the next message
  // takes the place of the last.
  const auto next =
      httpCall("POST", chatOrigin() + "/api/messages", {{"Content-Type", "application/json"}},
               R"({"author": "安娜", "text": "还是吃面吧"})");
  EXPECT_EQ(next.status, 201) << next.body;
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 2; }));
  EXPECT_EQ(shown()[1]["body"], "还是吃面吧");
  EXPECT_EQ(shown()[1]["id"], shown()[0]["id"]) << shown().dump();
}

INSTANTIATE_TEST_SUITE_P(Ways, DemoLoopBothWays, ::testing::Values("pushManager", "token"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(DemoLoop, TheServiceTakesPostsFromItsOwnPagesOnlyAndPushesOnlyWhereItTrusts) {
  const auto messages = chatOrigin() + "/api/messages";
  const std::string port = chatOrigin().substr(chatOrigin().rfind(':') + 1);
  const std::string json = R"({"author": "x", "text": "hello"})";
  const auto subscription = [](const std::string& endpoint) {
    return nlohmann::json{{"endpoint", endpoint}, {"keys", {{"p256dh", "BAAA"}, {"auth", "AAAA"}}}}
        .dump();
  };
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
  } cases[] = {
      {"another site's plain text",
       "/api/messages",
       {{"Content-Type", "text/plain"}, {"Origin", "http://evil.example"}},
       json,
       403},
      {"another site's JSON",
       "/api/messages",
       {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}},
       json,
       403},
      {"plain text without an origin",
       "/api/messages",
       {{"Content-Type", "text/plain"}},
       json,
       415},
      {"another host's name (a rebound address)",
       "/api/messages",
       {{"Content-Type", "application/json"}, {"Host", "evil.example:" + port}},
       json,
       421},
      {"a push service on another port",
       "/api/subscriptions",
       {{"Content-Type", "application/json"}},
       subscription("https://127.0.0.1:" + std::to_string(refusedPort()) + "/up/x"),
       403},
      {"a push service on another host",
       "/api/subscriptions",
       {{"Content-Type", "application/json"}},
       subscription("https://push.example/up/x"),
       403},
      {"an endpoint of 5000 characters",
       "/api/subscriptions",
       {{"Content-Type", "application/json"}},
       subscription("https://127.0.0.1/" + std::string(5000, 'a')),
       413},
      {"the page's own JSON",
       "/api/messages",
       {{"Content-Type", "application/json; charset=utf-8"}, {"Origin", chatOrigin()}},
       json,
       201},
  };
  for (const auto& c : cases) {
    const auto answer = httpCall("POST", chatOrigin() + c.path, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
  }
  const auto kept = subscriptions().dump();
  // The refused endpoint whole: a real one's token may begin with an x.
  EXPECT_EQ(kept.find("/up/x\""), std::string::npos) << kept;

  // However many subscribe, the service keeps a bounded number, the latest.
  for (int i = 0; i < 120; ++i) {
    const auto answer = httpCall("POST", chatOrigin() + "/api/subscriptions",
                                 {{"Content-Type", "application/json"}},
                                 subscription(pushOrigin + "/up/many-" + std::to_string(i)));
    ASSERT_EQ(answer.status, 201) << answer.body;
  }
  const auto many = subscriptions();
  EXPECT_EQ(many.size(), 100u);
  EXPECT_NE(many.dump().find("/up/many-119"), std::string::npos);
  EXPECT_EQ(many.dump().find("/up/many-0\""), std::string::npos);
}

TEST_F(DemoLoop, ThePageFitsAPhoneAndKeepsItsDraftAcrossAReload) {
  // The page in a frame as wide as the narrowest phone.
  evaluate(
      "const f = document.createElement('iframe'); f.id = 'phone';"
      "f.style.cssText = 'width: 360px; height: 640px; border: 0';"
      "f.src = '/app/'; document.body.append(f); 0");
  ASSERT_TRUE(waitForValue(
      "document.getElementById('phone').contentDocument?.getElementById('send') != null", "true"));
  // No sideways scrolling, and the send button in sight.
  const auto measured = nlohmann::json::parse(
      evaluate("(() => { const d = document.getElementById('phone').contentDocument;"
               " return [d.documentElement.scrollWidth,"
               " d.getElementById('send').getBoundingClientRect().right]; })()")
          .value_or("[0, 0]"));
  EXPECT_LE(measured[0].get<double>(), 360) << "the page is wider than the phone";
  EXPECT_LE(measured[1].get<double>(), 360) << "the send button is cut off";

  // A draft typed but not sent comes back after the reload that a return
  // after a minute brings.
  evaluate(
      "const t = document.getElementById('text'); t.value = '还没写完的话';"
      "t.dispatchEvent(new Event('input')); 0");
  // Loaded anew from the service, as the app does on a return (a reload of
  // the engine's own would put the field back by itself).
  evaluate("window.beforeTheReload = true; location.assign('/app/'); 0");
  ASSERT_TRUE(
      waitForValue("window.beforeTheReload === undefined && document.readyState", "\"complete\""));
  EXPECT_TRUE(waitForValue("document.getElementById('text').value", "\"还没写完的话\""));
}

class DemoLoopWithoutCamera : public DemoLoop {
 protected:
  DemoLoopWithoutCamera() { withCameras = false; }
};

TEST_F(DemoLoopWithoutCamera, AMissingCameraIsExplainedInChinese) {
  click("media");
  EXPECT_TRUE(waitUntil([&] {
    return lastResult().find("没有找到摄像头或麦克风") != std::string::npos;
  })) << lastResult();
  EXPECT_EQ(lastResult().find("Error"), std::string::npos) << lastResult();
}

TEST_F(DemoLoop, ThePagesButtonsReachTheNativeServices) {
  click("alert");
  answerDialog();
  EXPECT_TRUE(waitUntil([&] { return lastResult().find("alert 已关闭") != std::string::npos; }));
  click("confirm");
  answerDialog();
  EXPECT_TRUE(waitUntil([&] {
    return lastResult().find("confirm 的回答：确定") != std::string::npos;
  })) << lastResult();
  click("prompt");
  answerDialog();
  EXPECT_TRUE(waitUntil([&] {
    return lastResult().find("prompt 的回答：小明") != std::string::npos;
  })) << lastResult();
  click("media");
  EXPECT_TRUE(waitUntil([&] {
    return lastResult().find("摄像头和麦克风：已允许") != std::string::npos;
  })) << lastResult();

  // The outside link leaves for the desktop's browser (the test's recorder).
  const std::string recordFile = root + "/opened";
  installRecordingBrowser(root, VORKA_TEST_RECORD_URI, recordFile);
  tap("outside");
  EXPECT_TRUE(waitUntil([&] {
    const auto opened = recordedAddresses(recordFile);
    return !opened.empty() && opened.front() == "https://www.example.org/";
  }));
  click("mail");
  // Both leave the chat page where it was.
  EXPECT_TRUE(waitForValue("document.querySelectorAll('#results li').length", "4"));
  EXPECT_EQ(currentUri(), chatUrl);
}

TEST_F(DemoLoop, APauseAndAResumeShowOnThePage) {
  gtk_widget_set_visible(GTK_WIDGET(scene().window()), FALSE);
  EXPECT_TRUE(waitForValue(
      "document.getElementById('lifecycle').textContent.includes('vorkaPause')", "true"));
  gtk_window_present(scene().window());
  EXPECT_TRUE(waitForValue(
      "document.getElementById('lifecycle').textContent.includes('vorkaResume')", "true"));
}

/// The page on the token hook's way: its subscription is the app's own.
class DemoLoopByToken : public DemoLoop {
 protected:
  void SetUp() override {
    query = "?push=token";
    DemoLoop::SetUp();
  }
};

TEST_F(DemoLoopByToken, ADeadSubscriptionIsDroppedByTheService) {
  ASSERT_TRUE(waitForValue("window.vorkaPushReady === true", "true"));
  const auto before = subscriptions();
  ASSERT_EQ(before.size(), 1u) << before.dump();
  const auto dead = before[0].get<std::string>();
  // The distributor forgets the app's registration, as after an uninstall.
  callOnLoop("org.unifiedpush.Distributor.vorkadev", "/org/unifiedpush/Distributor",
             "org.unifiedpush.Distributor1", "Unregister",
             g_variant_new("(s)", runner->pushClient()->connectorToken().c_str()));
  ASSERT_GE(distributor->waitForLine("unregistered: "), 0);
  evaluate(
      "fetch('/api/messages', {method: 'POST', headers: {'Content-Type': 'application/json'},"
      " body: JSON.stringify({text: 'x'})}); 0");
  EXPECT_GE(demo->waitForLine("dropped the dead subscription " + dead), 0);
  const auto after = subscriptions().dump();
  EXPECT_EQ(after.find(dead), std::string::npos) << after;
}

}  // namespace
}  // namespace vorka::testing
