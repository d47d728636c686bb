// Navigation on the real engine: tapped web links go to the desktop's
// browser, a chat service that cannot be reached brings up the in-app copy,
// and other failures leave the page as it was.
#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "tests/integration/fixture.h"

namespace vorka::testing {
namespace {

class Navigation : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    recordFile = root + "/opened";
    g_setenv("VORKA_RECORD_FILE", recordFile.c_str(), TRUE);
  }

  /// Makes the test's recorder the desktop's default browser.
  void installRecordingBrowser() {
    const std::string apps = root + "/data/applications";
    g_mkdir_with_parents(apps.c_str(), 0700);
    std::ofstream(apps + "/vorka-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" VORKA_TEST_RECORD_URI
           " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(root + "/config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=vorka-test-browser.desktop\n"
           "x-scheme-handler/http=vorka-test-browser.desktop\n";
  }

  std::vector<std::string> opened() const {
    std::ifstream in(recordFile);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  /// Loads the chat page the test serves as the built-in start page.
  void launchChat(const std::string& body) {
    server.serve("/app/", "<!doctype html><body>" + body + "<script>window.marker = 1</script>");
    launch(server.url("/app/"));
    ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  }

  void click(const std::string& id) { evaluate("document.getElementById('" + id + "').click()"); }

  LoopbackServer server;
  std::string recordFile;
};

TEST_F(Navigation, ATappedWebLinkOpensInTheBrowserAndThePageStays) {
  installRecordingBrowser();
  launchChat(R"(<a id="out" href="https://news.example.org/story?id=1&x=y">out</a>
                <a id="blank" target="_blank" href="http://news.example.org/b">blank</a>)");
  click("out");
  ASSERT_TRUE(waitUntil([&] { return opened().size() == 1; }));
  EXPECT_EQ(opened()[0], "https://news.example.org/story?id=1&x=y");

  click("blank");
  ASSERT_TRUE(waitUntil([&] { return opened().size() == 2; }))
      << "a link that asks for a new window leaves for the browser too";
  EXPECT_EQ(opened()[1], "http://news.example.org/b");

  EXPECT_EQ(currentUri(), server.url("/app/"));
  EXPECT_EQ(evaluate("window.marker"), "1") << "the page was not reloaded";
  EXPECT_EQ(server.requestsFor("/app/").size(), 1u);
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
  click("evil");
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
