// Downloads on the real engine: the app picks every destination in the
// user's download folder, never replaces a file there, writes nothing for
// another origin's download that the user did not ask for, and tells the
// user through a notification.
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "tests/integration/push_support.h"
#include "web/downloads.h"

namespace vorka::testing {
namespace {

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

LoopbackServer::Response attachment(const std::string& name, const std::string& body) {
  return {
      200, "text/plain", body, {{"Content-Disposition", "attachment; filename=\"" + name + "\""}}};
}

class Downloads : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
    notifications = std::make_unique<FakeNotifications>();
    folder = root + "/Downloads";
  }

  /// Starts the app on the page `html`, served from the app's own origin,
  /// and counts the downloads that come to an end, however they end.
  void start(const std::string& html) {
    own.serve("/app/", html);
    launch(own.url("/app/"));
    WebKitNetworkSession* session = webkit_web_view_get_network_session(webView());
    g_signal_connect(
        session, "download-started",
        G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
          g_signal_connect_swapped(
              download, "finished",
              G_CALLBACK(+[](gpointer d) { ++static_cast<Downloads*>(d)->ended; }), data);
        }),
        this);
  }

  std::vector<std::string> folderEntries() {
    std::vector<std::string> names;
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) return names;
    while (const char* name = g_dir_read_name(dir)) names.push_back(name);
    g_dir_close(dir);
    std::sort(names.begin(), names.end());
    return names;
  }

  nlohmann::json shown() { return nlohmann::json::parse(notifications->log()); }

  LoopbackServer own;
  LoopbackServer other;
  std::unique_ptr<FakeNotifications> notifications;
  std::string folder;
  int ended = 0;
};

TEST_F(Downloads, AnExistingFileSurvivesAndTheNewOneGetsAFreshNameAndANotification) {
  ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
  const std::string mine = std::string("the user's own notes\0\xff\n", 24);
  ASSERT_TRUE(g_file_set_contents((folder + "/notes.txt").c_str(), mine.data(),
                                  static_cast<gssize>(mine.size()), nullptr));
  own.serve("/files/notes.txt", attachment("notes.txt", "from the page"));
  start(R"(<iframe src="/files/notes.txt"></iframe>)");

  ASSERT_TRUE(waitUntil([&] { return ended == 1; })) << "the download never ended";
  EXPECT_EQ(contentsOf(folder + "/notes.txt"), mine) << "the user's file is untouched";
  EXPECT_EQ(contentsOf(folder + "/notes (1).txt"), "from the page");
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{"notes (1).txt", "notes.txt"}));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(shown()[0]["summary"], std::string(web::kDownloadFinishedTitle));
  EXPECT_EQ(shown()[0]["body"], "notes (1).txt");
  EXPECT_NE(shown()[0]["actions"].dump().find("default"), std::string::npos)
      << "clicking it opens the file";
}

TEST_F(Downloads, AnotherOriginsDownloadWithoutAGestureWritesNothing) {
  other.serve("/frame.html", R"(<script>location.href = "/files/planted.txt";</script>)");
  other.serve("/files/planted.txt", attachment("planted.txt", "unasked for"));
  own.serve("/files/own.txt", attachment("own.txt", "asked for"));
  // The page's own download comes after the other one has been decided: the
  // frame's document has to load before it starts its download, and the
  // own download is started only once the other origin's file was served.
  start("<iframe src=\"" + other.url("/frame.html") + R"("></iframe>)");
  ASSERT_TRUE(waitUntil([&] { return !other.requestsFor("/files/planted.txt").empty(); }));
  ASSERT_TRUE(waitUntil([&] { return ended == 1; })) << "the refused download never ended";
  evaluate(R"(document.body.insertAdjacentHTML("beforeend", '<iframe src="/files/own.txt">'))");
  ASSERT_TRUE(waitUntil([&] { return ended == 2; }));

  EXPECT_EQ(folderEntries(), std::vector<std::string>{"own.txt"});
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(shown()[0]["body"], "own.txt") << "no word of the refused one";
}

// A frame of another origin writes a data address of its own and clicks it
// from a timer: no tap, nothing written. The page's own data link, tapped by
// the user, still saves its file.
TEST_F(Downloads, AFramesDataDownloadNeedsATapAndTheOwnPagesTappedOneSaves) {
  other.serve("/frame.html", R"(<a id="d" download="update.sh"
      href="data:application/x-sh,echo%20planted"></a>
      <script>setTimeout(() => document.getElementById("d").click(), 0);</script>)");
  start("<iframe src=\"" + other.url("/frame.html") + R"("></iframe>
      <a id="save" download="notes.txt" href="data:text/plain,mine"
         style="display:block;padding:40px">save</a>)");
  ASSERT_TRUE(waitUntil([&] { return ended == 1; })) << "the frame's download never ended";
  EXPECT_TRUE(folderEntries().empty());

  tap("save");
  ASSERT_TRUE(waitUntil([&] { return ended == 2; })) << "the tapped download never ended";
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(contentsOf(folder + "/notes.txt"), "mine");
}

// Another origin's page shows while the app loads its own page again (a
// notification's address, a retry of the start page). While that load is
// under way, the other page downloads a file of the app's origin: the page on
// screen is still the other one, whatever address the view already names.
TEST_F(Downloads, ADownloadIsJudgedByThePageOnScreenNotTheOneLoading) {
  own.serve("/slow", LoopbackServer::Response{
                         200, "text/html", "<p>own</p>", {}, std::chrono::milliseconds(3000)});
  own.serve("/files/own.txt", attachment("own.txt", "chosen by another page"));
  other.serve("/page", R"(<script>
      window.later = () => setTimeout(() => {
        const f = document.createElement("iframe");
        f.src = ")" + own.url("/files/own.txt") +
                           R"(";
        document.body.append(f);
      }, 300);
    </script>)");
  start("<p>chat</p>");
  ASSERT_TRUE(waitForLoadOf(own.url("/app/")));
  webkit_web_view_load_uri(webView(), other.url("/page").c_str());
  ASSERT_TRUE(waitForLoadOf(other.url("/page")));
  evaluate("later(); 0");
  process->web.openOwnPage(own.url("/slow"));
  ASSERT_TRUE(waitUntil([&] { return ended == 1; })) << "the download never ended";
  EXPECT_EQ(own.heldBackAnswersSent("/slow"), 0) << "the own page came too early for the test";
  EXPECT_TRUE(folderEntries().empty());
}

// One tap whose handler makes 30 frames, each downloading a file of another
// origin: the tap counts for the first only. Later the page's script asks for
// that address again, ten times: the tap was used.
TEST_F(Downloads, OneTapWritesAtMostWhatItStartedAndOnlyOnce) {
  for (int i = 0; i < 30; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    other.serve("/files/" + name, attachment(name, "file " + std::to_string(i)));
  }
  start(R"(<button id="go" style="display:block;padding:40px">go</button><script>
      const frame = (n) => {
        const f = document.createElement("iframe");
        f.src = ")" +
        other.url("/files/f") + R"(" + n + ".txt";
        document.body.append(f);
      };
      document.getElementById("go").addEventListener("click", () => {
        for (let i = 0; i < 30; i++) frame(i);
      });
      window.again = () => { for (let i = 0; i < 10; i++) frame(0); };
    </script>)");
  ASSERT_TRUE(waitForLoadOf(own.url("/app/")));
  tap("go");
  ASSERT_TRUE(waitUntil([&] { return ended == 30; })) << ended << " of 30 downloads ended";
  const auto written = folderEntries();
  EXPECT_EQ(written.size(), 1u) << written.size() << " files written";

  // From the page's own timer, not from the test: no gesture of any kind.
  evaluate("setTimeout(window.again, 0); 0");
  ASSERT_TRUE(waitUntil([&] { return ended == 40; })) << ended << " of 40 downloads ended";
  EXPECT_EQ(folderEntries(), written) << "a used tap downloaded again";
}

// The notification's action is on the session bus for any program to call.
// Handed a path, even the downloaded file's own, it opens nothing; the
// notification itself still opens the file.
TEST_F(Downloads, TheOpenActionOnTheBusTakesOnlyWhatTheNotificationCarries) {
  // The recorder stands in for the desktop's program for text files.
  const std::string recordFile = root + "/opened";
  const std::string apps = root + "/data/applications";
  g_mkdir_with_parents(apps.c_str(), 0700);
  std::ofstream(apps + "/vorka-test-text.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << VORKA_TEST_RECORD_URI << " \""
      << recordFile << "\" %u\nMimeType=text/plain;\n";
  std::ofstream(root + "/config/mimeapps.list")
      << "[Default Applications]\ntext/plain=vorka-test-text.desktop\n";
  const std::string secret = root + "/secret.txt";
  ASSERT_TRUE(g_file_set_contents(secret.c_str(), "not a download", -1, nullptr));

  own.serve("/files/notes.txt", attachment("notes.txt", "from the page"));
  start(R"(<iframe src="/files/notes.txt"></iframe>)");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  const std::string downloaded = folder + "/notes.txt";

  std::string objectPath = "/" + options.applicationId;
  std::replace(objectPath.begin(), objectPath.end(), '.', '/');
  for (const std::string& value :
       {secret, downloaded, "file://" + secret, std::string("download-0"), std::string()}) {
    SCOPED_TRACE(value);
    GVariantBuilder target;
    g_variant_builder_init(&target, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&target, "v", g_variant_new_string(value.c_str()));
    // Answered once the action has run.
    EXPECT_TRUE(callOnLoop(options.applicationId, objectPath.c_str(), "org.gtk.Actions", "Activate",
                           g_variant_new("(sava{sv})", "open-download", &target, nullptr)));
  }

  // Clicking the notification opens the file; anything the calls above had
  // opened would have been started before it.
  callOnLoop("org.freedesktop.Notifications", "/org/vorka/test", "org.vorka.test.FakeNotifications",
             "Invoke", g_variant_new("(us)", shown()[0]["id"].get<guint32>(), "default"));
  ASSERT_TRUE(waitUntil([&] { return !recordedAddresses(recordFile).empty(); }));
  EXPECT_EQ(recordedAddresses(recordFile), std::vector<std::string>{downloaded});
}

TEST_F(Downloads, ADownloadThatCannotBeSavedSaysSo) {
  // A file where the folder should be: nothing can be made in it.
  ASSERT_TRUE(g_file_set_contents(folder.c_str(), "x", 1, nullptr));
  own.serve("/files/notes.txt", attachment("notes.txt", "from the page"));
  start(R"(<iframe src="/files/notes.txt"></iframe>)");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
  EXPECT_EQ(shown()[0]["summary"], std::string(web::kDownloadFailedTitle));
  EXPECT_EQ(contentsOf(folder), "x");
}

}  // namespace
}  // namespace vorka::testing
