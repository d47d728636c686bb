#pragma once

#include <adwaita.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/gtk/gtk_presence_watch.h"
#include "backends/gtk/gtk_push_client.h"
#include "backends/gtk/gtk_remote_notifications.h"
#include "backends/gtk/gtk_services.h"
#include "backends/gtk/gtk_session_lock.h"
#include "backends/gtk/gtk_user_notifications.h"
#include "backends/gtk/gtk_web_view_factory.h"
#include "backends/gtk/gtk_window_scene.h"
#include "platform/content_host.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/runner.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// What a run of the backend may be given instead of its defaults; tests use
/// it to point the app at their own folders, clock and services.
struct GtkPlatformOptions {
  /// The reverse-DNS application id (also the app's D-Bus name).
  std::string applicationId;
  /// The app's data folder; empty: the folder beside the program.
  std::string bundleDir;
  /// Where the website data store lives; empty: the user's data and cache
  /// folders for the app.
  std::string websiteDataDir;
  std::string websiteCacheDir;
  WebViewOptions webViewOptions;
  /// Test seams; null means the backend's own.
  platform::Clock* clock = nullptr;
  platform::Log* log = nullptr;
  /// Plays a sound-theme sound; empty: the desktop's sound service.
  std::function<void(const std::string& eventId)> playSound;
  /// Makes the keys of a fresh push subscription; empty: the system's random
  /// source.
  GtkPushClient::KeyMaker pushKeys;
};

/// The application runner on GTK and libadwaita: one `GtkApplication`, whose
/// activation opens the window (or presents it when it is open already).
/// libadwaita is set up by the first window, once its page has been asked
/// for (see GtkWindowScene), not at start-up as `AdwApplication` would. It
/// tells the app how the process started and when a window's first page has
/// loaded; what follows from that is the app's.
class GtkApplicationRunner final : public platform::Application, private GtkWindowScene::Owner {
 public:
  GtkApplicationRunner(GtkPlatformOptions options, const platform::AppFactory& makeApp);
  ~GtkApplicationRunner() override;

  /// Runs the application's main loop until it quits (`g_application_run`).
  int run(int argc, char** argv);
  /// Registers and activates without running a loop; the caller iterates the
  /// default main context. Returns false when registration failed.
  bool start();

  [[nodiscard]] platform::Platform& platform() { return *platform_; }
  [[nodiscard]] GtkApplication* application() const { return app_.get(); }
  [[nodiscard]] const std::vector<std::shared_ptr<GtkWindowScene>>& scenes() const {
    return scenes_;
  }
  [[nodiscard]] platform::App& app() { return *app_object_; }
  /// What the app words of the texts the platform shows (the command line's).
  [[nodiscard]] const platform::ProgramTexts& programTexts() const { return programTexts_; }
  /// The backend's push client.
  [[nodiscard]] GtkPushClient* pushClient() const { return pushClient_.get(); }
  /// What makes the app's web views.
  [[nodiscard]] GtkWebViewFactory& webViews() const { return *webViews_; }

  // platform::Application
  void registerForRemoteNotifications() override;
  void openURL(const std::string& url) override;
  void openSavedFile(const std::string& path) override;
  [[nodiscard]] std::vector<std::shared_ptr<platform::Scene>> connectedScenes() const override;
  void endWhenIdleFor(double seconds) override;

 private:
  // Called by GLib through `guarded` (callback_guard.h).
  static void onStartup(GApplication*, gpointer self);
  static void onActivate(GApplication*, gpointer self);
  void connectScene();
  // GtkWindowScene::Owner
  /// Posts the desktop's fact when the app as a whole has crossed.
  void sceneSightChanged() override;
  void sceneFirstLoadEnded() override;
  void sceneDestroyed(GtkWindowScene& scene) override;
  void receivePushMessage(std::vector<std::uint8_t> message);

  GtkPlatformOptions options_;
  GObjectPtr<GtkApplication> app_;
  GtkEnvironment environment_;
  GtkBundle bundle_;
  GtkClock clock_;
  GtkMainQueue mainQueue_;
  GtkLog log_;
  std::unique_ptr<GtkStateStore> stateStore_;
  platform::LocalNotificationCenter notificationCenter_;
  std::unique_ptr<GtkWebViewFactory> webViews_;
  std::unique_ptr<GtkUserNotificationCenter> ownNotifications_;
  std::unique_ptr<GtkPushClient> pushClient_;
  std::unique_ptr<GtkRemoteNotifications> remote_;
  std::unique_ptr<platform::Platform> platform_;
  std::unique_ptr<platform::App> app_object_;
  platform::ProgramTexts programTexts_;
  std::vector<std::shared_ptr<GtkWindowScene>> scenes_;
  /// Scenes whose window was destroyed, until the loop's next turn.
  std::vector<std::shared_ptr<GtkWindowScene>> closing_;
  SourceId releaseClosing_;
  bool anyInSight_ = false;
  bool anyDrawn_ = true;
  std::unique_ptr<GtkSessionLockWatch> sessionLock_;
  std::unique_ptr<GtkPresenceWatch> presence_;
  std::unique_ptr<GtkNetworkWatch> network_;
  SignalScope appSignals_;
};

}  // namespace vorka::gtk
