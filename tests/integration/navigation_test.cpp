// Navigation on the real engine: tapped web links go to the desktop's
// browser, a chat service that cannot be reached brings up the in-app copy,
// and other failures leave the page as it was.
#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "tests/integration/fixture.h"
#include "tests/integration/window_manager.h"

namespace vorka::testing {
namespace {

class Navigation : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    options.log = &log;
    recordFile = root + "/opened";
  }

  /// Makes the test's recorder the desktop's default browser.
  void installRecordingBrowser() {
    vorka::testing::installRecordingBrowser(root, VORKA_TEST_RECORD_URI, recordFile);
  }

  std::vector<std::string> opened() const { return recordedAddresses(recordFile); }

  /// Loads the chat page the test serves as the built-in start page.
  void launchChat(const std::string& body) {
    server.serve("/app/", "<!doctype html><body>" + body + "<script>window.marker = 1</script>");
    launch(server.url("/app/"));
    ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  }

  /// A script's click: no tap of the user's.
  void click(const std::string& id) { evaluate("document.getElementById('" + id + "').click()"); }

  /// A link over the whole page, so a tap anywhere follows it; the page
  /// counts the taps it saw.
  static std::string wholePageLink(const std::string& href, const std::string& target = "") {
    return "<a id='whole' href='" + href + "' target='" + target +
           "' style='position:fixed;inset:0;display:block'>link</a>"
           "<script>window.taps = 0; document.getElementById('whole')"
           ".addEventListener('click', () => window.taps++);</script>";
  }

  /// The log lines that say a link was refused.
  std::vector<std::string> refusals() const {
    std::vector<std::string> out;
    for (const auto& line : log.lines)
      if (line.find("[vorka] links: refused") == 0) out.push_back(line);
    return out;
  }

  struct RecordingLog final : platform::Log {
    std::vector<std::string> lines;
    void write(const std::string& line) override { lines.push_back(line); }
  };
  RecordingLog log;

  LoopbackServer server;
  std::string recordFile;
};

TEST_F(Navigation, ATappedWebLinkOpensInTheBrowserAndThePageStays) {
  installRecordingBrowser();
  launchChat(R"(<a id="out" href="https://news.example.org/story?id=1&x=y">out</a>
                <a id="blank" target="_blank" href="http://news.example.org/b">blank</a>)");
  tap("out");
  ASSERT_TRUE(waitUntil([&] { return opened().size() == 1; }));
  EXPECT_EQ(opened()[0], "https://news.example.org/story?id=1&x=y");

  tap("blank");
  ASSERT_TRUE(waitUntil([&] { return opened().size() == 2; }))
      << "a link that asks for a new window leaves for the browser too";
  EXPECT_EQ(opened()[1], "http://news.example.org/b");

  EXPECT_EQ(currentUri(), server.url("/app/"));
  EXPECT_EQ(evaluate("window.marker"), "1") << "the page was not reloaded";
  EXPECT_EQ(server.requestsFor("/app/").size(), 1u);
}

// A page's own script clicks a web link 25 times while it loads: no browser
// starts and the page stays. One real tap on a link that asks for a new
// window then opens it once.
TEST_F(Navigation, ScriptClicksWithoutATapOpenNothingAndOneTapOpensOnce) {
  installRecordingBrowser();
  launchChat(wholePageLink("https://news.example.org/tapped", "_blank") +
             R"(<a id="spam" href="https://spam.example.org/">spam</a>
                <script>for (let i = 0; i < 25; i++) document.getElementById('spam').click();
                </script>)");
  ASSERT_TRUE(waitUntil([&] { return !refusals().empty(); }));
  EXPECT_EQ(refusals().size(), 1u) << "refused and logged once";

  tap();
  // The tap's decision comes after the script's clicks': once it has been
  // handed over, none of theirs will be.
  ASSERT_TRUE(waitUntil([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), std::vector<std::string>{"https://news.example.org/tapped"});
  EXPECT_EQ(currentUri(), server.url("/app/"));
  EXPECT_EQ(evaluate("window.marker"), "1") << "the page was not reloaded";
  EXPECT_EQ(refusals().size(), 1u);
}

// 25 taps in well under a second: at most three of them start the browser.
TEST_F(Navigation, TwentyFiveTapsInASecondOpenAtMostTheLimit) {
  installRecordingBrowser();
  launchChat(wholePageLink("https://news.example.org/burst"));
  tap("", 25);
  // The page saw every tap, so the engine has asked about each of them.
  // Past the limit they are refused, and so is every one the engine asks
  // about only after a later press was made: a press counts for the first
  // navigation the engine asks about after it. Each reason is logged once.
  ASSERT_TRUE(waitForValue("window.taps", "25"));
  const auto said = refusals();
  ASSERT_FALSE(said.empty());
  EXPECT_LE(said.size(), 2u);

  // Later, one more tap goes through; once it has arrived, the burst's own
  // hand-offs have long been made.
  clock.time += 2;
  evaluate("document.getElementById('whole').href = 'https://news.example.org/after'");
  tap();
  ASSERT_TRUE(waitUntil([&] {
    const auto lines = opened();
    return std::find(lines.begin(), lines.end(), "https://news.example.org/after") != lines.end();
  }));
  const auto lines = opened();
  const auto burst = std::count(lines.begin(), lines.end(), "https://news.example.org/burst");
  EXPECT_GE(burst, 1);
  EXPECT_LE(burst, 3);
  EXPECT_EQ(currentUri(), server.url("/app/"));
}

// Any page may come to show in the view (a page's script can take the view
// anywhere). The app's calls into it are no tap of the user's: a hook that
// opens windows, follows links and downloads from them gets nowhere.
TEST_F(Navigation, ThePauseAndResumeHooksCannotOpenTheBrowserOrDownload) {
  // Minimising takes a window manager.
  WindowManager windowManager;
  ASSERT_TRUE(windowManager.start(root));
  installRecordingBrowser();
  const std::string downloads = root + "/Downloads";
  LoopbackServer other;
  other.serve("/hooked", wholePageLink("https://news.example.org/tapped") + R"(
      <a id="out" href="https://hooked.example.org/link"></a>
      <a id="file" download="hooked.txt" href="data:text/plain,hooked"></a>
      <script>
        window.calls = [];
        window.vorkaPause = () => {
          calls.push("pause");
          window.open("https://hooked.example.org/window");
          document.getElementById("out").click();
        };
        window.vorkaResume = () => {
          calls.push("resume");
          document.getElementById("file").click();
        };
      </script>)");
  launchChat("<p>chat</p>");
  int downloadsEnded = 0;
  g_signal_connect(webkit_web_view_get_network_session(webView()), "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer count) {
                     g_signal_connect_swapped(
                         download, "finished",
                         G_CALLBACK(+[](gpointer c) { ++*static_cast<int*>(c); }), count);
                   }),
                   &downloadsEnded);
  webkit_web_view_load_uri(webView(), other.url("/hooked").c_str());
  ASSERT_TRUE(waitForLoadOf(other.url("/hooked")));

  GtkWindow* window = scene().window();
  ASSERT_TRUE(waitUntil([&] { return gtk_window_is_active(window); }));
  gtk_window_minimize(window);
  ASSERT_TRUE(waitForValue("calls", R"(["pause"])"));
  gtk_window_present(window);
  ASSERT_TRUE(waitForValue("calls", R"(["pause","resume"])"));
  // The hooks' download has come to an end, however it ended; the tap's
  // address is handed over after any the hooks could have handed over.
  ASSERT_TRUE(waitUntil([&] { return downloadsEnded == 1; })) << "the download never ended";
  tap();
  ASSERT_TRUE(waitUntil([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), std::vector<std::string>{"https://news.example.org/tapped"});
  EXPECT_FALSE(g_file_test((downloads + "/hooked.txt").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(Navigation, AnAddressWithShellCharactersArrivesAsTheEngineEncodedItAndRunsNothing) {
  installRecordingBrowser();
  const std::string pwned = root + "/pwned";
  launchChat("<a id='evil'>evil</a>");
  // Set from script so every character reaches the engine as written.
  evaluate("document.getElementById('evil').href = \"https://x.example/a b'\\\"$(touch " + pwned +
           ")`touch " + pwned + "`;&|<>\"");
  const auto encoded = evaluate("document.getElementById('evil').href");
  ASSERT_TRUE(encoded);
  tap("evil");
  ASSERT_TRUE(waitUntil([&] { return opened().size() == 1; }));
  EXPECT_EQ("\"" + opened()[0] + "\"", *encoded);
  EXPECT_FALSE(g_file_test(pwned.c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(Navigation, WithNoBrowserForTheAddressNothingHappensAndThePageStays) {
  // No handler anywhere: the system's data folders are seen without their
  // applications.
  const std::string share = root + "/share";
  g_mkdir_with_parents(share.c_str(), 0700);
  for (const char* system : {"/usr/share", "/usr/local/share"}) {
    GDir* dir = g_dir_open(system, 0, nullptr);
    if (!dir) continue;
    while (const char* name = g_dir_read_name(dir)) {
      if (g_str_equal(name, "applications")) continue;
      const std::string from = std::string(system) + "/" + name, to = share + "/" + name;
      if (!g_file_test(to.c_str(), G_FILE_TEST_EXISTS)) {
        EXPECT_EQ(symlink(from.c_str(), to.c_str()), 0) << to << ": " << g_strerror(errno);
      }
    }
    g_dir_close(dir);
  }
  g_setenv("XDG_DATA_DIRS", share.c_str(), TRUE);
  launchChat(R"(<a id="out" href="https://news.example.org/">out</a>)");
  const auto before = loadEvents.size();
  click("out");
  // The engine asks for the click's decision before the click returns, and
  // starts a load it was allowed before it answers the page's next script.
  EXPECT_EQ(evaluate("window.marker"), "1");
  EXPECT_EQ(loadEvents.size(), before) << "a load started: " << loadEvents.back().uri;
  EXPECT_EQ(currentUri(), server.url("/app/"));
  EXPECT_TRUE(opened().empty());
}

TEST_F(Navigation, OtherNavigationsStayInTheView) {
  installRecordingBrowser();
  server.serve("/next", "<!doctype html><p>next</p>");
  launchChat(R"(<form id="f" action="/next"><input name="q" value="1"></form>)");
  evaluate("document.getElementById('f').submit()");
  ASSERT_TRUE(waitForLoadOf(server.url("/next")));
  evaluate("location.href = '" + server.url("/app/") + "'");
  ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == 2; }));
  EXPECT_TRUE(opened().empty());
}

TEST_F(Navigation, AChatServiceThatRefusesConnectionsBringsUpTheInAppCopy) {
  launch("http://127.0.0.1:" + std::to_string(refusedPort()) + "/app/");
  ASSERT_TRUE(waitForLoadOf("vorka-app://"));
  EXPECT_NE(currentUri().find("/webapp/index.html"), std::string::npos);
  EXPECT_EQ(evaluate("document.documentElement.lang"), "\"zh-CN\"");
}

TEST_F(Navigation, ASlowLoadSupersededByAnotherEndsOnTheSecondPage) {
  server.serve("/app/", LoopbackServer::Response{
                            200, "text/html", "<p>slow</p>", {}, std::chrono::milliseconds(3000)});
  server.serve("/second", "<!doctype html><p>second</p>");
  launch(server.url("/app/"));
  ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/app/").empty(); }));
  webkit_web_view_load_uri(webView(), server.url("/second").c_str());
  ASSERT_TRUE(waitForLoadOf(server.url("/second")));
  // The slow answer has been sent, and whatever the app made of the first
  // load's end has been done.
  ASSERT_TRUE(waitUntil([&] { return server.heldBackAnswersSent("/app/") == 1; }, 10));
  ASSERT_TRUE(waitForQueuedTasks());
  EXPECT_TRUE(evaluate("1"));
  EXPECT_EQ(currentUri(), server.url("/second"));
  for (const auto& load : finishedLoads) EXPECT_EQ(load.rfind("file://", 0), std::string::npos);
}

TEST_F(Navigation, ATappedMailtoLinkLeavesTheChatPageAsItWas) {
  launchChat(R"(<a id="mail" href="mailto:someone@example.org">mail</a>)");
  click("mail");
  // The page must still be the chat page after the engine has given up on
  // the address and the app has done what it does about that.
  ASSERT_TRUE(waitForFailedLoadOf("mailto:"));
  ASSERT_TRUE(waitForQueuedTasks());
  EXPECT_TRUE(evaluate("1"));
  EXPECT_EQ(currentUri(), server.url("/app/"));
  auto failed = std::find_if(loadEvents.begin(), loadEvents.end(),
                             [](const LoadEvent& e) { return e.kind == LoadEvent::Kind::Failed; });
  EXPECT_TRUE(std::none_of(failed, loadEvents.end(), [](const LoadEvent& e) {
    return e.kind == LoadEvent::Kind::Started;
  })) << "a load started after the failure";
  EXPECT_EQ(server.requestsFor("/app/").size(), 1u);
  EXPECT_EQ(evaluate("window.marker"), "1");
}

TEST_F(Navigation, EveryFinishedLoadHandsTheStoredTokenToThePage) {
  server.serve("/app/", R"(<!doctype html><script>
      window.got = [];
      window.vorkaSetPushToken = (t) => window.got.push(t);
    </script>)");
  launch(server.url("/app/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  process->pushToken = "tok-1";
  webkit_web_view_reload(webView());
  ASSERT_TRUE(waitForValue("window.got", R"(["tok-1"])"));
  webkit_web_view_reload(webView());
  ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == 3; }));
  EXPECT_TRUE(waitForValue("window.got", R"(["tok-1"])")) << "the new document got it anew";
}

TEST_F(Navigation, APageOfAnotherSiteIsNotHandedTheToken) {
  const std::string hook = R"(<!doctype html><script>
      window.got = [];
      window.vorkaSetPushToken = (t) => window.got.push(t);
    </script>)";
  server.serve("/app/", hook);
  LoopbackServer other;
  other.serve("/page", hook);
  launch(server.url("/app/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  process->pushToken = "tok-1";
  webkit_web_view_load_uri(webView(), other.url("/page").c_str());
  ASSERT_TRUE(waitForLoadOf(other.url("/page")));
  // The token goes to the page from a task the finished load queued; once
  // that has run, a script it sent would have reached the page before ours.
  ASSERT_TRUE(waitForQueuedTasks());
  EXPECT_EQ(evaluate("window.got"), "[]");
  // The chat page itself gets it again afterwards, so the call did run.
  webkit_web_view_load_uri(webView(), server.url("/app/").c_str());
  ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == 2; }));
  EXPECT_TRUE(waitForValue("window.got", R"(["tok-1"])"));
}

TEST_F(Navigation, APageWhoseWebProcessDiesIsLoadedAgain) {
  launchChat("<p>chat</p>");
  webkit_web_view_terminate_web_process(webView());
  ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == 2; }));
  EXPECT_TRUE(waitForValue("window.marker", "1"));
}

TEST_F(Navigation, AWebProcessThatKeepsDyingGivesWayToTheInAppCopy) {
  launchChat("<p>chat</p>");
  for (int i = 1; i <= 2; ++i) {
    webkit_web_view_terminate_web_process(webView());
    ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == 1u + i; }));
    ASSERT_TRUE(waitForValue("window.marker", "1"));
  }
  webkit_web_view_terminate_web_process(webView());
  EXPECT_TRUE(waitForLoadOf("vorka-app://"));
}

}  // namespace
}  // namespace vorka::testing
