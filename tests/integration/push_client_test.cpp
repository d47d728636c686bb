// The desktop push client on its own, a test of the GTK backend without a
// display or a bus: its configuration, its state file and the endpoints it
// accepts.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>

#include <nlohmann/json.hpp>

#include "backends/gtk/gtk_push_client.h"
#include "tests/support/recording.h"
#include "webpush/base64url.h"
#include "webpush/message.h"

namespace vorka::gtk {
namespace {

// Keeps each report in the order it came, an absent token included, so a test can count the
// reports as well as read them. Messages are ignored, since the tests here call the client's
// decrypt themselves.
class Tokens final : public platform::PushClientDelegate {
 public:
  std::vector<std::optional<std::string>> received;
  void receiveRegistrationToken(platform::PushClient&,
                                const std::optional<std::string>& token) override {
    received.push_back(token);
  }
  void didReceiveMessage(platform::PushClient&, std::string_view) override {}
};

class PushClient : public ::testing::Test {
 protected:
  // The state path lies in a subfolder that is not made here: the client has to create it, and a
  // test that plants a state file beforehand must make the folder first.
  void SetUp() override {
    char* dir = g_dir_make_tmp("vorka-push-client-XXXXXX", nullptr);
    root = dir;
    g_free(dir);
    state = root + "/state/push-client.json";
    config = root + "/push-client.json";
  }
  void TearDown() override {
    // rm unlinks a FIFO or a symlink without opening or following it, so what the unusable-state
    // cases leave behind goes too.
    const std::string command = "rm -rf '" + root + "'";
    (void)!system(command.c_str());
  }
  void writeConfig(const std::string& text) {
    g_file_set_contents(config.c_str(), text.c_str(), -1, nullptr);
  }
  // Starts a client on the fixture's one state path, so a second start in a test reads what the
  // first one saved. Without a path it runs unconfigured and logs that. Lines from configure() are
  // in the log on return; token reports are certain only after queue.runAll().
  std::unique_ptr<GtkPushClient> start(std::optional<std::string> configFile) {
    auto client = std::make_unique<GtkPushClient>(queue, log, configFile, state);
    client->configure();
    client->setDelegate(&tokens);
    return client;
  }
  // Endpoints reach the client as bytes, the form of a device token; the decryption test uses the
  // same conversion for its plain text.
  static std::vector<std::uint8_t> bytes(const std::string& s) { return gtk::deviceTokenOf(s); }

  std::string root, state, config;
  testing::ManualMainQueue queue;
  testing::RecordingLog log;
  Tokens tokens;
};

TEST_F(PushClient, KeepsItsStateForTheUserAloneAndReportsTheSameTokenAtTheNextStart) {
  // An empty key counts as no key but is not worth a log line, which the empty log at the end of
  // this test relies on. Starting with no file at all would log one.
  writeConfig(R"({"vapidPublicKey": ""})");
  auto first = start(config);
  first->setDeviceToken(bytes("https://push.example.test/up/1"));
  queue.runAll();
  ASSERT_EQ(tokens.received.size(), 1u);
  const auto token = tokens.received[0];
  // The token is itself a JSON text: the whole subscription, with the endpoint and the keys a
  // sender needs.
  const auto subscription = nlohmann::json::parse(*token);
  EXPECT_EQ(subscription["endpoint"], "https://push.example.test/up/1");

  GStatBuf info;
  ASSERT_EQ(g_stat(state.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions; 0600 is reading and writing for
  // the owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string connector = first->connectorToken();
  // The first client has to be gone and its reports cleared, so that what the second one reports
  // can only come from the state file.
  first.reset();

  tokens.received.clear();
  auto second = start(config);
  queue.runAll();
  ASSERT_EQ(tokens.received.size(), 1u) << "reported at launch, before any endpoint";
  EXPECT_EQ(tokens.received[0], token);
  EXPECT_EQ(second->connectorToken(), connector);
  // The same endpoint again changes nothing; a new one is a new token.
  second->setDeviceToken(bytes("https://push.example.test/up/1"));
  second->setDeviceToken(bytes("https://push.example.test/up/2"));
  queue.runAll();
  // One report from the launch and one for /up/2. Had the repeated /up/1 been reported as well,
  // there would be three.
  ASSERT_EQ(tokens.received.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(*tokens.received[1])["endpoint"],
            "https://push.example.test/up/2");
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(PushClient, RefusesEndpointsThatAreEmptyOrTooLong) {
  auto client = start(std::nullopt);
  // Starting without a configuration has logged a line of its own; it is cleared so that the two
  // lines counted below are the two refusals.
  log.lines.clear();
  client->setDeviceToken({});
  client->setDeviceToken(bytes("https://p.example/" + std::string(1000, 'x')));
  queue.runAll();
  EXPECT_TRUE(tokens.received.empty());
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_NE(log.lines[0].find("0 bytes"), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[1].find("1018 bytes"), std::string::npos) << log.lines[1];
}

// One configuration and what the client should make of it: whether a key is available afterwards,
// and which single complaint is logged.
struct ConfigCase {
  const char* name;
  std::optional<std::string> text;  // nothing: no file at all
  bool hasKey;
  const char* logged;  // part of the one log line, or "" for none
};

class PushClientConfig : public PushClient, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(PushClientConfig, ReadsTheServerKeyOrSaysWhyNot) {
  const auto& c = GetParam();
  if (c.text) writeConfig(*c.text);
  // With no text the client gets no path at all, rather than the path of a file that does not
  // exist.
  auto client = start(c.text ? std::optional<std::string>(config) : std::nullopt);
  EXPECT_EQ(client->vapidPublicKey().has_value(), c.hasKey);
  // Tests the first character, so an empty expectation means that nothing may be logged.
  if (*c.logged) {
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find(c.logged), std::string::npos) << log.lines[0];
  } else {
    // The streamed text is evaluated only when the expectation fails, and then there is a first
    // line to read.
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];
  }
}

// A real public key, made afresh for each run. An uncompressed P-256 point takes 65 bytes; the
// four characters of the KeyNotAPoint case hold only three, so that one cannot pass for a key.
const std::string kKey = webpush::base64UrlEncode(webpush::KeyPair::generate().publicKey());

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, PushClientConfig,
    ::testing::Values(ConfigCase{"Good", R"({"vapidPublicKey": ")" + kKey + R"("})", true, ""},
                      ConfigCase{"EmptyKey", R"({"vapidPublicKey": ""})", false, ""},
                      ConfigCase{"Missing", std::nullopt, false, "no configuration"},
                      ConfigCase{"NotJson", "vapid=abc", false, "not a JSON object"},
                      ConfigCase{"KeyNotText", R"({"vapidPublicKey": 5})", false, "not a text"},
                      ConfigCase{"KeyNotAPoint", R"({"vapidPublicKey": "AAAA"})", false,
                                 "not a base64url"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PushClient, ADamagedStateIsSetAsideNotOverwritten) {
  g_mkdir_with_parents((root + "/state").c_str(), 0700);
  // This parses as JSON and has a connector token, but its private key is unusable: damage has to
  // be noticed in the values, not just in the syntax.
  const std::string damaged = R"({"connectorToken": "t", "privateKey": "not-a-key"})";
  g_file_set_contents(state.c_str(), damaged.c_str(), -1, nullptr);
  auto client = start(std::nullopt);
  EXPECT_FALSE(client->connectorToken().empty());
  GDir* dir = g_dir_open((root + "/state").c_str(), 0, nullptr);
  int asideWithTheOldText = 0;
  while (const char* name = g_dir_read_name(dir)) {
    // Only the start of the name is known beforehand; what follows it depends on the time.
    if (!g_str_has_prefix(name, "push-client.json.damaged-")) continue;
    gchar* text = nullptr;
    g_file_get_contents((root + "/state/" + name).c_str(), &text, nullptr, nullptr);
    // Comparing the text shows that the old file was moved as it was. A file that could not be
    // read leaves `text` null and is not counted.
    if (text && damaged == text) ++asideWithTheOldText;
    g_free(text);
  }
  g_dir_close(dir);
  EXPECT_EQ(asideWithTheOldText, 1);
  EXPECT_TRUE(g_file_test(state.c_str(), G_FILE_TEST_EXISTS)) << "a fresh state was made";
}

/// The names set aside beside the state file, with what each holds ("<fifo>"
/// and the like for what is not a regular file, "<link>" for a symlink).
std::map<std::string, std::string> setAside(const std::string& folder) {
  std::map<std::string, std::string> out;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  // A folder that does not exist gives an empty map, the same as one with nothing set aside.
  if (!dir) return out;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "push-client.json.damaged-")) continue;
    const std::string path = folder + "/" + name;
    struct stat info = {};
    // lstat describes the entry itself. stat would follow the link to /dev/zero and report a
    // device, which would fall through to the read below and never come to an end. The FIFO is
    // sorted out before that read too, since opening one waits for a writer.
    lstat(path.c_str(), &info);
    if (S_ISLNK(info.st_mode)) {
      out[name] = "<link>";
    } else if (S_ISFIFO(info.st_mode)) {
      out[name] = "<fifo>";
    } else if (S_ISDIR(info.st_mode)) {
      out[name] = "<folder>";
    } else {
      gchar* text = nullptr;
      g_file_get_contents(path.c_str(), &text, nullptr, nullptr);
      // A file that cannot be read is listed with an empty text, so it still counts as set aside.
      out[name] = text ? text : "";
      g_free(text);
    }
  }
  g_dir_close(dir);
  return out;
}

// One kind of entry that can stand in the state file's place, and part of the log line that should
// explain why it was refused.
struct UnusableCase {
  const char* name;
  /// Puts something that is no usable state file at the state path; returns
  /// what `setAside` should find for it.
  std::function<std::string(const std::string& path)> make;
  const char* logged;
};
// gtest finds this through the namespace of the type, so it has to stay in the same one. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class PushClientUnusableState : public PushClient,
                                public ::testing::WithParamInterface<UnusableCase> {};

// Each would once have blocked the start for ever (a FIFO), read until memory
// ran out (a link to /dev/zero) or read a file of any size whole. Each is now
// set aside unread, and a fresh subscription starts.
TEST_P(PushClientUnusableState, IsSetAsideUnreadAndAFreshStateIsMade) {
  const auto& c = GetParam();
  const std::string folder = root + "/state";
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string kept = c.make(state);

  // The saved token is looked up before the app's name is on the bus, ahead
  // of everything else: there too nothing in the file's place holds it up.
  EXPECT_EQ(GtkPushClient(queue, log, std::nullopt, state).savedConnectorToken(), std::nullopt);

  auto client = start(std::nullopt);
  EXPECT_FALSE(client->connectorToken().empty());
  struct stat info = {};
  // lstat again: with stat, a link left in place that pointed to a regular file would pass as a
  // fresh state.
  ASSERT_EQ(lstat(state.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "a fresh state file was written";
  const auto aside = setAside(folder);
  // Exactly one, counting the early lookup and the start together: the same entry is not set aside
  // twice.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside.begin()->second, kept);
  // Searches all lines instead of counting them, because the missing configuration is logged in
  // the same run.
  auto logged = [&](const std::string& text) {
    return std::any_of(log.lines.begin(), log.lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(logged(c.logged));
  EXPECT_TRUE(logged("set the old state aside"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PushClientUnusableState,
                         ::testing::Values(UnusableCase{"Fifo",
                                                        [](const std::string& path) {
                                                          // Opening a FIFO for reading normally blocks until
                                                          // someone opens it for writing, and here nobody
                                                          // does.
                                                          mkfifo(path.c_str(), 0600);
                                                          return std::string("<fifo>");
                                                        },
                                                        "is not a regular file"},
                                           UnusableCase{"LinkToDevZero",
                                                        [](const std::string& path) {
                                                          (void)!symlink("/dev/zero", path.c_str());
                                                          return std::string("<link>");
                                                        },
                                                        "is not a regular file"},
                                           UnusableCase{"Folder",
                                                        [](const std::string& path) {
                                                          g_mkdir(path.c_str(), 0700);
                                                          return std::string("<folder>");
                                                        },
                                                        "is not a regular file"},
                                           UnusableCase{"HugeFile",
                                                        [](const std::string& path) {
                                                          // 1 << 20 is 1048576 spaces, one MiB. The whole text
                                                          // is returned, so the comparison also shows that the
                                                          // file was set aside uncut.
                                                          const std::string text(1 << 20, ' ');
                                                          g_file_set_contents(
                                                              path.c_str(), text.c_str(),
                                                              static_cast<gssize>(text.size()),
                                                              nullptr);
                                                          return text;
                                                        },
                                                        "is larger than"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Names already taken, for this second and the next, stay as they are: the
// state is set aside under a name of its own.
TEST_F(PushClient, SettingAsideNeverOverwritesAnEarlierCopy) {
  const std::string folder = root + "/state";
  g_mkdir_with_parents(folder.c_str(), 0700);
  std::map<std::string, std::string> earlier;
  // The client may start in the same second as this loop or in the next one, so both names are
  // taken: for 12:00:05 those ending in T120005Z and T120006Z.
  for (const int ahead : {0, 1}) {
    GDateTime* now = g_date_time_new_now_utc();
    GDateTime* then = g_date_time_add_seconds(now, ahead);
    // The stamp has to look like the client's own; otherwise no name would collide and the test
    // would show nothing.
    gchar* stamp = g_date_time_format(then, "%Y%m%dT%H%M%SZ");
    const std::string name = std::string("push-client.json.damaged-") + stamp;
    earlier[name] = "earlier copy " + std::to_string(ahead);
    g_file_set_contents((folder + "/" + name).c_str(), earlier[name].c_str(), -1, nullptr);
    g_free(stamp);
    g_date_time_unref(then);
    g_date_time_unref(now);
  }
  g_file_set_contents(state.c_str(), "damaged", -1, nullptr);

  auto client = start(std::nullopt);
  auto aside = setAside(folder);
  // The two earlier copies and the one the start has just added.
  EXPECT_EQ(aside.size(), 3u);
  for (const auto& [name, text] : earlier) EXPECT_EQ(aside[name], text) << name;
  int damaged = 0;
  // The comparison adds 1 for each copy that holds the planted text, which has to be there once,
  // under a third name.
  for (const auto& [name, text] : aside) damaged += text == "damaged";
  EXPECT_EQ(damaged, 1);
}

TEST_F(PushClient, DecryptsForItsSubscriptionAndDropsWhatItCannotRead) {
  auto client = start(std::nullopt);
  client->setDeviceToken(bytes("https://push.example.test/up/1"));
  queue.runAll();
  const auto subscription = nlohmann::json::parse(*tokens.received.at(0));
  // The keys are taken from the reported token, as a sender would, and not from the client's
  // internals.
  const auto key = *webpush::base64UrlDecode(subscription["keys"]["p256dh"].get<std::string>());
  const auto auth = *webpush::base64UrlDecode(subscription["keys"]["auth"].get<std::string>());
  const auto message = *webpush::encrypt(bytes("hello"), key, auth);
  EXPECT_EQ(client->decrypt(message), bytes("hello"));

  // Drops the line about the missing configuration, so that the single line expected below is the
  // one for the broken message.
  log.lines.clear();
  auto broken = message;
  // An encrypted Web Push body ends in its authentication tag, so one flipped bit there is enough
  // to make decryption fail.
  broken.back() ^= 1;
  EXPECT_FALSE(client->decrypt(broken));
  ASSERT_EQ(log.lines.size(), 1u);
  // The log may say that a message was dropped, but not what was in it.
  EXPECT_EQ(log.lines[0].find("hello"), std::string::npos);

  // A fresh subscription has other keys: the old message no longer opens.
  client->endSubscription();
  EXPECT_FALSE(client->decrypt(message));
}

}  // namespace
}  // namespace vorka::gtk
