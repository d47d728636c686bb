// Downloads on the real engine: the app picks every destination in the
// user's download folder, never replaces or follows a file or link there,
// never leaves a half-written file under a download's name, writes nothing
// for another origin's download that the user did not ask for, and tells the
// user through a notification.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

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

/// Serves one file over loopback that never arrives whole: the headers
/// promise more than it sends, and then it waits, its connection open,
/// until `drop`. Its page ("/") has a frame that downloads the file.
class StallingServer {
 public:
  StallingServer(std::string name, std::size_t promised, std::string sent)
      : state_(std::make_shared<State>(State{std::move(name), promised, std::move(sent), {}})) {
    service_ = gtk::adopt(g_socket_service_new());
    port_ =
        g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_.get()), nullptr, nullptr);
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(onIncoming), this);
    g_socket_service_start(service_.get());
  }
  ~StallingServer() {
    drop();
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  }

  [[nodiscard]] std::string url() const { return pageUrl() + state_->name; }
  [[nodiscard]] std::string pageUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
  }
  /// The part of the file it sends has gone out.
  [[nodiscard]] bool sentPart() const { return static_cast<bool>(state_->stalled); }
  void drop() {
    if (state_->stalled) g_io_stream_close(G_IO_STREAM(state_->stalled.get()), nullptr, nullptr);
    state_->stalled.reset();
  }

 private:
  struct State {
    std::string name;
    std::size_t promised;
    std::string sent;
    gtk::GObjectPtr<GSocketConnection> stalled;
  };
  /// One connection's request, read as it comes.
  struct Reading {
    std::weak_ptr<State> state;
    gtk::GObjectPtr<GSocketConnection> connection;
    std::string request;
    char buffer[4096];
  };

  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                             gpointer self) noexcept {
    auto* reading =
        new Reading{static_cast<StallingServer*>(self)->state_, gtk::ref(connection), {}, {}};
    readMore(reading);
    return TRUE;
  }
  static void readMore(Reading* reading) {
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(reading->connection.get())),
                              reading->buffer, sizeof reading->buffer, G_PRIORITY_DEFAULT, nullptr,
                              onRead, reading);
  }
  static void onRead(GObject* stream, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
    const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
    auto state = reading->state.lock();
    if (got <= 0 || !state) return;
    reading->request.append(reading->buffer, static_cast<std::size_t>(got));
    if (reading->request.find("\r\n\r\n") == std::string::npos) {
      readMore(reading.release());
      return;
    }
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(reading->connection.get()));
    std::string answer;
    if (reading->request.starts_with("GET / ")) {
      const std::string page = "<iframe src=\"/" + state->name + "\"></iframe>";
      answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
          "Content-Length: " +
          std::to_string(page.size()) + "\r\n\r\n" + page;
    } else if (!reading->request.starts_with("GET /" + state->name + " ")) {
      answer = "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    } else {
      answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Content-Disposition: attachment; filename=\"" +
          state->name + "\"\r\nContent-Length: " + std::to_string(state->promised) + "\r\n\r\n" +
          state->sent;
      g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
      state->stalled = std::move(reading->connection);
      return;
    }
    g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(reading->connection.get()), nullptr, nullptr);
  }

  std::shared_ptr<State> state_;
  gtk::GObjectPtr<GSocketService> service_;
  int port_ = 0;
};

bool isLink(const std::string& path) {
  GStatBuf info;
  return g_lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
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
    startAt(own.url("/app/"));
  }
  /// The same, on the page at `url`.
  void startAt(const std::string& url) {
    launch(url);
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

  /// The folders downloads under way are written in.
  std::vector<std::string> partFolders() {
    std::vector<std::string> parts;
    for (const auto& name : folderEntries())
      if (name.starts_with(".vorka-download-")) parts.push_back(name);
    return parts;
  }
  /// How many bytes the files in the folders of downloads under way hold.
  std::size_t bytesInParts() {
    std::size_t bytes = 0;
    for (const auto& part : partFolders()) {
      GDir* dir = g_dir_open((folder + "/" + part).c_str(), 0, nullptr);
      if (!dir) continue;
      while (const char* name = g_dir_read_name(dir)) {
        GStatBuf info;
        if (g_lstat((folder + "/" + part + "/" + name).c_str(), &info) == 0)
          bytes += static_cast<std::size_t>(info.st_size);
      }
      g_dir_close(dir);
    }
    return bytes;
  }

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

// While a download is written, the folder holds no file under its name:
// only a hidden folder of the app's own. Cut short by the server, the
// download leaves nothing behind, and the user is told which one failed.
TEST_F(Downloads, AHalfWrittenFileNeverCarriesItsNameAndACutOneLeavesNothing) {
  StallingServer server("big.bin", 1 << 20, std::string(64 * 1024, 'x'));
  startAt(server.pageUrl());
  ASSERT_TRUE(waitUntil([&] { return server.sentPart() && bytesInParts() > 0; }))
      << "the first part never reached the disk: " << server.sentPart() << " "
      << ::testing::PrintToString(folderEntries());
  const auto entries = folderEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].starts_with(".vorka-download-")) << entries[0];

  server.drop();
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; })) << "the user was never told";
  EXPECT_EQ(shown()[0]["summary"], std::string(web::kDownloadFailedTitle));
  EXPECT_EQ(shown()[0]["body"], "big.bin");
  EXPECT_EQ(folderEntries(), std::vector<std::string>{});
}

// The engine's network process ends mid-download (a crash, the system
// ending it): the same, nothing left and the user told.
TEST_F(Downloads, ADownloadCutShortByTheNetworkProcessEndingLeavesNothing) {
  StallingServer server("big.bin", 1 << 20, std::string(64 * 1024, 'x'));
  startAt(server.pageUrl());
  ASSERT_TRUE(waitUntil([&] { return server.sentPart() && bytesInParts() > 0; }));
  // The engine's network process: this process's child of that name.
  int killed = 0;
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  ASSERT_NE(proc, nullptr);
  while (const char* entry = g_dir_read_name(proc)) {
    const long pid = std::strtol(entry, nullptr, 10);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(WebKitNetworkP") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
  }
  g_dir_close(proc);
  ASSERT_EQ(killed, 1);
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; })) << "the user was never told";
  EXPECT_EQ(shown()[0]["summary"], std::string(web::kDownloadFailedTitle));
  EXPECT_EQ(shown()[0]["body"], "big.bin");
  EXPECT_EQ(folderEntries(), std::vector<std::string>{});
}

// Links and files planted where a download and the engine's temporary file
// for it would go: none is followed or replaced, and a download whose name
// is taken gets a free one of its own.
TEST_F(Downloads, NoLinkInTheFolderIsFollowedAndNoFileOfTheUsersReplaced) {
  ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
  const std::string target = root + "/target.txt";
  const std::string partTarget = root + "/part-target.txt";
  ASSERT_TRUE(g_file_set_contents(target.c_str(), "precious", -1, nullptr));
  ASSERT_TRUE(g_file_set_contents(partTarget.c_str(), "precious too", -1, nullptr));
  ASSERT_EQ(symlink(target.c_str(), (folder + "/notes.txt").c_str()), 0);
  ASSERT_EQ(symlink((root + "/nowhere").c_str(), (folder + "/notes (1).txt").c_str()), 0);
  ASSERT_EQ(symlink(partTarget.c_str(), (folder + "/plan.txt.wkdownload").c_str()), 0);
  ASSERT_TRUE(
      g_file_set_contents((folder + "/plan.txt.wkdownload~").c_str(), "the user's", -1, nullptr));
  own.serve("/files/notes.txt", attachment("notes.txt", "notes from the page"));
  own.serve("/files/plan.txt", attachment("plan.txt", "plan from the page"));
  start(R"(<iframe src="/files/notes.txt"></iframe><iframe src="/files/plan.txt"></iframe>)");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 2; }));

  EXPECT_EQ(contentsOf(folder + "/notes (2).txt"), "notes from the page");
  EXPECT_EQ(contentsOf(folder + "/plan.txt"), "plan from the page");
  EXPECT_EQ(contentsOf(target), "precious");
  EXPECT_EQ(contentsOf(partTarget), "precious too");
  EXPECT_FALSE(g_file_test((root + "/nowhere").c_str(), G_FILE_TEST_EXISTS))
      << "a dangling link was followed";
  EXPECT_EQ(contentsOf(folder + "/plan.txt.wkdownload~"), "the user's");
  for (const char* link : {"/notes.txt", "/notes (1).txt", "/plan.txt.wkdownload"})
    EXPECT_TRUE(isLink(folder + link)) << link;
  EXPECT_EQ(folderEntries(),
            (std::vector<std::string>{"notes (1).txt", "notes (2).txt", "notes.txt", "plan.txt",
                                      "plan.txt.wkdownload", "plan.txt.wkdownload~"}));
}

// Many downloads of one name at once: each finds a name of its own when it
// is complete, and every file holds what its own download wrote.
TEST_F(Downloads, DownloadsOfOneNameAtOnceEachKeepTheirOwnFile) {
  constexpr int kCount = 20;
  std::string frames;
  std::set<std::string> expected;
  for (int i = 0; i < kCount; ++i) {
    const std::string body = "file " + std::to_string(i);
    own.serve("/files/" + std::to_string(i), attachment("same.txt", body));
    frames += "<iframe src=\"/files/" + std::to_string(i) + "\"></iframe>";
    expected.insert(body);
  }
  start(frames);
  ASSERT_TRUE(waitUntil([&] { return shown().size() == kCount; }))
      << shown().size() << " of " << kCount;
  std::set<std::string> written;
  for (const auto& name : folderEntries()) written.insert(contentsOf(folder + "/" + name));
  EXPECT_EQ(folderEntries().size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(written, expected);
}

// Names up to the longest the folder takes, and past it: each saved, cut
// to fit with its extension kept, and named so in the notification.
TEST_F(Downloads, LongNamesAreShortenedKeepingTheirExtension) {
  const std::string near = std::string(250, 'n') + ".txt";
  const std::string far = std::string(300, 'f') + ".txt";
  own.serve("/files/near", attachment(near, "near"));
  own.serve("/files/far", attachment(far, "far"));
  start(R"(<iframe src="/files/near"></iframe><iframe src="/files/far"></iframe>)");
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 2; }));
  std::vector<std::string> bodies;
  for (const auto& note : shown()) {
    EXPECT_EQ(note["summary"], std::string(web::kDownloadFinishedTitle));
    bodies.push_back(note["body"]);
  }
  std::sort(bodies.begin(), bodies.end());
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies, folderEntries());
  for (const auto& name : bodies) {
    EXPECT_TRUE(name.ends_with(".txt")) << name;
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_GT(name.size(), 200u) << name;
  }
  EXPECT_EQ(contentsOf(folder + "/" + bodies[0]), "far");
  EXPECT_EQ(contentsOf(folder + "/" + bodies[1]), "near");
}

// What a run that ended mid-download left (the app killed) is cleared at the
// next start, and the user told; a download another run still writes, and
// whatever a link in there points at, stay.
TEST_F(Downloads, WhatAnEndedRunLeftIsClearedAtTheNextStartAndTold) {
  const std::string left = folder + "/.vorka-download-Ab12Cd";
  const std::string busy = folder + "/.vorka-download-Zy98Xw";
  const std::string outside = root + "/outside.txt";
  ASSERT_EQ(g_mkdir_with_parents(left.c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents(busy.c_str(), 0700), 0);
  ASSERT_TRUE(g_file_set_contents(outside.c_str(), "keep", -1, nullptr));
  ASSERT_TRUE(g_file_set_contents((left + "/notes.txt.wkdownload").c_str(), "half", -1, nullptr));
  ASSERT_TRUE(g_file_set_contents((left + "/.name").c_str(), "notes.txt", -1, nullptr));
  ASSERT_TRUE(g_file_set_contents((busy + "/other.bin.wkdownload").c_str(), "half", -1, nullptr));
  ASSERT_EQ(symlink(outside.c_str(), (left + "/link").c_str()), 0);
  // Held as a run still writing it holds it.
  gtk::FileDescriptor held(::open(busy.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(held);
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);

  own.serve("/app/", "<p>chat</p>");
  launch(own.url("/app/"));
  ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; })) << "the user was never told";
  EXPECT_EQ(shown()[0]["summary"], std::string(web::kDownloadFailedTitle));
  EXPECT_EQ(shown()[0]["body"], "notes.txt");
  EXPECT_EQ(partFolders(), std::vector<std::string>{".vorka-download-Zy98Xw"});
  EXPECT_EQ(contentsOf(busy + "/other.bin.wkdownload"), "half");
  EXPECT_EQ(contentsOf(outside), "keep");
}

// The program itself, ended mid-download as the desktop ends it: nothing of
// the download stays once the next start has tidied up, and the user hears
// of it.
TEST_F(Downloads, AProgramEndedMidDownloadLeavesNothingBehind) {
  StallingServer server("big.bin", 1 << 20, std::string(64 * 1024, 'x'));
  EXPECT_TRUE(runProgramUntil(server.pageUrl(), [&] { return bytesInParts() > 0; }));
  EXPECT_FALSE(g_file_test((folder + "/big.bin").c_str(), G_FILE_TEST_EXISTS));
  server.drop();
  own.serve("/app/", "<p>chat</p>");
  launch(own.url("/app/"));
  ASSERT_TRUE(waitUntil([&] { return !shown().empty(); })) << "the user was never told";
  EXPECT_EQ(shown().back()["summary"], std::string(web::kDownloadFailedTitle));
  EXPECT_EQ(shown().back()["body"], "big.bin") << shown().dump();
  EXPECT_EQ(folderEntries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorka::testing
