// A push posted to the development distributor for an app that is not
// running: the distributor's delivery starts the app through D-Bus
// activation of its bus name, and the app shows the message.
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <fstream>

#include "backends/gtk/gtk_web_view_factory.h"
#include "tests/integration/dev_support.h"
#include "tests/integration/push_support.h"
#include "vorka_build_config.h"

namespace vorka::testing {
namespace {

// The chat backend's VAPID key pair; the program's copy is built with the
// public key (its bundle says so).
const nlohmann::json kVapid = {
    {"publicKey",
     "BGHOZSIPKykNuWGlCo-DT9u1U6x60D28NHvSVDx_9bAoLZEYbkjiQp2vA8eNBRoqCInQYV016bWopblkGKIek0E"},
    {"privateKey", "v3s-72wXfaR_jVx6iKUJUb-Qs2r5YT538xaKbs9XgH4"}};

/// Copies the program into `root`/app/bin with a bundle of the test's own
/// and the web process extension beside it, where the program looks for
/// them.
void makeProgramCopy(const std::string& root) {
  const std::string app = root + "/app";
  ASSERT_EQ(g_mkdir_with_parents((app + "/bin").c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents((app + "/share/vorka").c_str(), 0700), 0);
  auto from = gtk::adopt(g_file_new_for_path(VORKA_TEST_BINARY));
  auto to = gtk::adopt(g_file_new_for_path((app + "/bin/vorka").c_str()));
  gtk::GErrorHolder error;
  ASSERT_TRUE(
      g_file_copy(from.get(), to.get(), G_FILE_COPY_NONE, nullptr, nullptr, nullptr, error.out()))
      << error.message();
  ASSERT_EQ(g_chmod((app + "/bin/vorka").c_str(), 0700), 0);
  ASSERT_EQ(symlink(VORKA_TEST_BUNDLE_DIR "/webapp", (app + "/share/vorka/webapp").c_str()), 0);
  gtk::GCharPtr scripts(g_build_filename(app.c_str(), "bin", build::kPageScriptsFolder, nullptr));
  gtk::GCharPtr scriptsParent(g_path_get_dirname(scripts.get()));
  ASSERT_EQ(g_mkdir_with_parents(scriptsParent.get(), 0700), 0);
  ASSERT_EQ(symlink(gtk::GtkWebViewFactory::pageScriptsBesideExecutable().c_str(), scripts.get()),
            0);
  std::ofstream(app + "/share/vorka/push-client.json")
      << R"({"vapidPublicKey": ")" << kVapid["publicKey"].get<std::string>() << "\"}";
}

TEST(DevDistributorActivation, APushForAnAppThatIsNotRunningStartsItAndIsShown) {
  ASSERT_NE(g_getenv("VORKA_TEST_DBUS_SERVICES"), nullptr);
  const std::string root = g_getenv("VORKA_TEST_ROOT");
  makeProgramCopy(root);
  FakeNotifications notifications;
  DevDistributor distributor(root + "/distributor", {"--port", "0"});
  ASSERT_TRUE(distributor.ready());

  // A first, ordinary run registers; its page hands the subscription to the
  // test's server, as it would to the chat backend.
  LoopbackServer server;
  serveTokenReportingChat(server);
  {
    LoggingProcess app({root + "/app/bin/vorka"}, {{"VORKA_URL", server.url("/app/")},
                                                   {"UNIFIEDPUSH_DISTRIBUTOR", "vorkadev"}});
    ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/token").empty() || app.exited(); }))
        << distributor.allLines();
    ASSERT_FALSE(app.exited());
  }
  ASSERT_TRUE(waitUntil([] { return !nameHasOwner(VORKA_APP_ID); }, 10));
  const std::string subscription = server.requestsFor("/token").front().body;
  EXPECT_GE(distributor.waitForLine("VAPID required"), 0);

  const auto answer =
      postPush({{"payload", R"({"title": "Night", "body": "Are you up?"})"}, {"vapid", kVapid}},
               subscription, distributor.certificate());
  EXPECT_EQ(answer.status, 201) << answer.body;
  ASSERT_TRUE(waitUntil([&] { return nlohmann::json::parse(notifications.log()).size() == 1; }, 30))
      << distributor.allLines();
  const auto shown = nlohmann::json::parse(notifications.log());
  EXPECT_EQ(shown[0]["summary"], "Night");
  EXPECT_EQ(shown[0]["body"], "Are you up?");
  EXPECT_TRUE(nameHasOwner(VORKA_APP_ID)) << "the app was started for the message";
  EXPECT_GE(distributor.waitForLine("delivered message"), 0);
}

// The demo as the run command starts it, headless, on a session bus of its
// own that reads the user's data folder: after the first push it closes
// Vorka, and the next push must start it again through the service file the
// run put there, which is gone once the run ends.
TEST(DemoRun, APushForTheClosedAppStartsItThroughTheServiceFileOfTheRun) {
  const std::string root = g_getenv("VORKA_TEST_ROOT");
  gtk::GCharPtr bin(g_path_get_dirname(VORKA_TEST_BINARY));
  gtk::GCharPtr build(g_path_get_dirname(bin.get()));
  const std::string serviceFile =
      std::string(g_get_user_data_dir()) + "/dbus-1/services/" VORKA_APP_ID ".service";
  auto launcher = gtk::adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE)));
  g_subprocess_launcher_setenv(launcher.get(), "NODE_PATH", VORKA_WEBPUSH_NODE_MODULES, TRUE);
  const std::string script = VORKA_DEMO_DIR "/../scripts/demo-session";
  const std::string shot = root + "/shot.png";
  gtk::GErrorHolder error;
  auto process = gtk::adopt(g_subprocess_launcher_spawn(
      launcher.get(), error.out(), "dbus-run-session", "--", "sh", script.c_str(), build.get(),
      "--headless", shot.c_str(), nullptr));
  ASSERT_TRUE(process) << error.message();
  const auto run = waitForProgram(process.get(), 100);
  EXPECT_NE(run.out.find("With Vorka closed, a push started it again"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Vorka 关着的时候也能收到。"), std::string::npos) << run.out;
  EXPECT_FALSE(g_file_test(serviceFile.c_str(), G_FILE_TEST_EXISTS)) << "left behind";
}

}  // namespace
}  // namespace vorka::testing
