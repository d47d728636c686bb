// The desktop push client on its own, a test of the GTK backend without a
// display or a bus: its configuration, its state file and the endpoints it
// accepts.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_push_client.h"
#include "platform/webpush/base64url.h"
#include "platform/webpush/message.h"
#include "tests/support/recording.h"

namespace vorka::gtk {
namespace {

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
  void SetUp() override {
    char* dir = g_dir_make_tmp("vorka-push-client-XXXXXX", nullptr);
    root = dir;
    g_free(dir);
    state = root + "/state/push-client.json";
    config = root + "/push-client.json";
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + root + "'";
    (void)!system(command.c_str());
  }
  void writeConfig(const std::string& text) {
    g_file_set_contents(config.c_str(), text.c_str(), -1, nullptr);
  }
  std::unique_ptr<GtkPushClient> start(std::optional<std::string> configFile) {
    auto client = std::make_unique<GtkPushClient>(queue, log, configFile, state);
    client->configure();
    client->setDelegate(&tokens);
    return client;
  }
  static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

  std::string root, state, config;
  testing::ManualMainQueue queue;
  testing::RecordingLog log;
  Tokens tokens;
};

TEST_F(PushClient, KeepsItsStateForTheUserAloneAndReportsTheSameTokenAtTheNextStart) {
  writeConfig(R"({"vapidPublicKey": ""})");
  auto first = start(config);
  first->setDeviceToken(bytes("https://push.example.test/up/1"));
  queue.runAll();
  ASSERT_EQ(tokens.received.size(), 1u);
  const auto token = tokens.received[0];
  const auto subscription = nlohmann::json::parse(*token);
  EXPECT_EQ(subscription["endpoint"], "https://push.example.test/up/1");

  GStatBuf info;
  ASSERT_EQ(g_stat(state.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string connector = first->connectorToken();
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
  ASSERT_EQ(tokens.received.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(*tokens.received[1])["endpoint"],
            "https://push.example.test/up/2");
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(PushClient, RefusesEndpointsThatAreEmptyOrTooLong) {
  auto client = start(std::nullopt);
  log.lines.clear();
  client->setDeviceToken({});
  client->setDeviceToken(bytes("https://p.example/" + std::string(1000, 'x')));
  queue.runAll();
  EXPECT_TRUE(tokens.received.empty());
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_NE(log.lines[0].find("0 bytes"), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[1].find("1018 bytes"), std::string::npos) << log.lines[1];
}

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
  auto client = start(c.text ? std::optional<std::string>(config) : std::nullopt);
  EXPECT_EQ(client->vapidPublicKey().has_value(), c.hasKey);
  if (*c.logged) {
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find(c.logged), std::string::npos) << log.lines[0];
  } else {
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];
  }
}

const std::string kKey = webpush::base64UrlEncode(webpush::KeyPair::generate().publicKey());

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
  const std::string damaged = R"({"connectorToken": "t", "privateKey": "not-a-key"})";
  g_file_set_contents(state.c_str(), damaged.c_str(), -1, nullptr);
  auto client = start(std::nullopt);
  EXPECT_FALSE(client->connectorToken().empty());
  GDir* dir = g_dir_open((root + "/state").c_str(), 0, nullptr);
  int asideWithTheOldText = 0;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "push-client.json.damaged-")) continue;
    gchar* text = nullptr;
    g_file_get_contents((root + "/state/" + name).c_str(), &text, nullptr, nullptr);
    if (text && damaged == text) ++asideWithTheOldText;
    g_free(text);
  }
  g_dir_close(dir);
  EXPECT_EQ(asideWithTheOldText, 1);
  EXPECT_TRUE(g_file_test(state.c_str(), G_FILE_TEST_EXISTS)) << "a fresh state was made";
}

TEST_F(PushClient, DecryptsForItsSubscriptionAndDropsWhatItCannotRead) {
  auto client = start(std::nullopt);
  client->setDeviceToken(bytes("https://push.example.test/up/1"));
  queue.runAll();
  const auto subscription = nlohmann::json::parse(*tokens.received.at(0));
  const auto key = *webpush::base64UrlDecode(subscription["keys"]["p256dh"].get<std::string>());
  const auto auth = *webpush::base64UrlDecode(subscription["keys"]["auth"].get<std::string>());
  const auto message = *webpush::encrypt(bytes("hello"), key, auth);
  EXPECT_EQ(client->decrypt(message), bytes("hello"));

  log.lines.clear();
  auto broken = message;
  broken.back() ^= 1;
  EXPECT_FALSE(client->decrypt(broken));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].find("hello"), std::string::npos);

  // A fresh subscription has other keys: the old message no longer opens.
  client->endSubscription();
  EXPECT_FALSE(client->decrypt(message));
}

}  // namespace
}  // namespace vorka::gtk
