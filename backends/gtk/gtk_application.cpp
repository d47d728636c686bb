#include "backends/gtk/gtk_application.h"

#include <algorithm>
#include <utility>

#include "backends/gtk/gtk_command_line.h"
#include "backends/gtk/gtk_downloads.h"
#include "backends/gtk/gtk_rendering.h"
#include "backends/gtk/gtk_user_notifications.h"
#include "backends/gtk/gtk_window_scene.h"
#include "platform/presence.h"
#include "support/glib/callback_guard.h"
#include "vorka_build_config.h"

namespace vorka::gtk {

namespace {

// The application class, for one hook: objects that must be on the bus
// before the app's name is (a push message that starts the app is sent the
// moment the name appears, and a call to an object not yet there is lost).
struct VorkaApplication {
  GtkApplication parent;
};
struct VorkaApplicationClass {
  GtkApplicationClass parent;
};
constexpr const char* kBeforeNameKey = "vorka-before-name";
using BeforeName = std::function<void(GDBusConnection*)>;

G_DEFINE_TYPE(VorkaApplication, vorka_application, GTK_TYPE_APPLICATION)

gboolean vorkaApplicationDbusRegister(GApplication* application, GDBusConnection* connection,
                                      const gchar* path, GError** error) noexcept {
  if (!G_APPLICATION_CLASS(vorka_application_parent_class)
           ->dbus_register(application, connection, path, error))
    return FALSE;
  if (auto* hook =
          static_cast<BeforeName*>(g_object_get_data(G_OBJECT(application), kBeforeNameKey)))
    runGuarded("the application's D-Bus registration", [&] { (*hook)(connection); });
  return TRUE;
}

void vorkaApplicationStartup(GApplication* application) noexcept {
  // GtkApplication's start-up makes the toolkit's settings, for its icon
  // theme.
  startWithTheThemeLibadwaitaNames();
  G_APPLICATION_CLASS(vorka_application_parent_class)->startup(application);
}

void vorka_application_class_init(VorkaApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->dbus_register = vorkaApplicationDbusRegister;
  G_APPLICATION_CLASS(klass)->startup = vorkaApplicationStartup;
}

void vorka_application_init(VorkaApplication*) {}

std::string userFolder(const char* base, const std::string& appId, const char* leaf) {
  GCharPtr path(g_build_filename(base, appId.c_str(), leaf, nullptr));
  return path.get();
}

}  // namespace

GtkApplicationRunner::GtkApplicationRunner(GtkPlatformOptions options,
                                           const platform::AppFactory& makeApp)
    : options_(std::move(options)),
      bundle_(options_.bundleDir.empty() ? GtkBundle::besideExecutable(build::kBundleName)
                                         : options_.bundleDir) {
  if (options_.applicationId.empty()) options_.applicationId = build::kApplicationId;
  if (options_.websiteDataDir.empty())
    options_.websiteDataDir = userFolder(g_get_user_data_dir(), options_.applicationId, "website");
  if (options_.websiteCacheDir.empty())
    options_.websiteCacheDir =
        userFolder(g_get_user_cache_dir(), options_.applicationId, "website");

  app_ = adopt(GTK_APPLICATION(g_object_new(vorka_application_get_type(), "application-id",
                                            options_.applicationId.c_str(), "flags",
                                            G_APPLICATION_DEFAULT_FLAGS, nullptr)));
  webViews_ = std::make_unique<GtkWebViewFactory>(options_.websiteDataDir, options_.websiteCacheDir,
                                                  options_.webViewOptions);

  platform::Log& log = options_.log ? *options_.log : log_;
  NotificationDesktop desktop;
  // The app words the sound's name; it is made below, before any sound.
  auto soundName = std::make_shared<std::string>();
  desktop.playSound = options_.playSound ? options_.playSound : makeThemeSoundPlayer(soundName);
  ownNotifications_ = std::make_unique<GtkUserNotificationCenter>(
      options_.applicationId, G_APPLICATION(app_.get()), std::move(desktop));
  GCharPtr state(g_build_filename(g_get_user_state_dir(), options_.applicationId.c_str(),
                                  "push-client.json", nullptr));
  pushClient_ = std::make_unique<GtkPushClient>(mainQueue_, log,
                                                bundle_.pathForResource("push-client", "json"),
                                                state.get(), options_.pushKeys);
  g_object_set_data_full(G_OBJECT(app_.get()), kBeforeNameKey,
                         new BeforeName([this](GDBusConnection* connection) {
                           remote_->serve(connection);
                           pushClient_->page().serve(connection);
                         }),
                         [](gpointer p) { delete static_cast<BeforeName*>(p); });
  stateStore_ = std::make_unique<GtkStateStore>(GtkStateStore::folderFor(options_.applicationId));
  platform_ = std::make_unique<platform::Platform>(platform::Platform{
      environment_, bundle_, options_.clock ? *options_.clock : clock_, mainQueue_, log,
      notificationCenter_, *webViews_, *this, *ownNotifications_, *pushClient_, *stateStore_});
  app_object_ = makeApp(*platform_);
  programTexts_ = app_object_->programTexts();
  *soundName = programTexts_.messageSound;
  // The distributor lists the app by the name the app gives itself.
  remote_ = std::make_unique<GtkRemoteNotifications>(options_.applicationId,
                                                     app_object_->displayName(), *pushClient_, log,
                                                     environment_.get("UNIFIEDPUSH_DISTRIBUTOR"));
  remote_->setMessageSink(
      [this](std::vector<std::uint8_t> message) { receivePushMessage(std::move(message)); });
  pushClient_->page().setService(options_.applicationId, app_object_->displayName(),
                                 environment_.get("UNIFIEDPUSH_DISTRIBUTOR"));
  pushClient_->page().setMessageSink([this](std::vector<std::uint8_t> message) {
    app_object_->launchObserver().pushMessageWillBeReceived(*this);
    pushClient_->page().receive(message);
  });
  GtkDownloads::reportTo(&app_object_->downloadObserver());
  // The name the desktop shows for the app (notifications among others).
  const std::string name = app_object_->displayName();
  if (g_strcmp0(g_get_application_name(), name.c_str()) != 0) g_set_application_name(name.c_str());
  network_ = std::make_unique<GtkNetworkWatch>(notificationCenter_);

  appSignals_.watch(app_.get(), this);
  g_signal_connect(app_.get(), "startup", G_CALLBACK(guarded<onStartup>), this);
  g_signal_connect(app_.get(), "activate", G_CALLBACK(guarded<onActivate>), this);
}

GtkApplicationRunner::~GtkApplicationRunner() {
  GtkDownloads::reportTo(nullptr);
  appSignals_.clear();
  releaseClosing_.reset();
  closing_.clear();
  scenes_.clear();
}

int GtkApplicationRunner::run(int argc, char** argv) {
  return g_application_run(G_APPLICATION(app_.get()), argc, argv);
}

bool GtkApplicationRunner::start() {
  GErrorHolder error;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, error.out())) return false;
  g_application_activate(G_APPLICATION(app_.get()));
  return true;
}

void GtkApplicationRunner::onStartup(GApplication* application, gpointer data) {
  auto* self = static_cast<GtkApplicationRunner*>(data);
  // A service is started by the session bus for a push message, without a
  // window. The message waiting for it finds the connector and the saved
  // token already (see `serve`).
  const bool service = (g_application_get_flags(application) & G_APPLICATION_IS_SERVICE) != 0;
  self->app_object_->launchObserver().applicationDidStart(
      *self, service ? platform::LaunchKind::Background : platform::LaunchKind::Window);

  auto post = [self](const char* yes, const char* no) {
    return
        [self, yes, no](bool value) { self->platform().notificationCenter.post(value ? yes : no); };
  };
  self->presence_ = std::make_unique<GtkPresenceWatch>(
      post(platform::kWindowsDidGainFocusNotification, platform::kWindowsDidLoseFocusNotification),
      post(platform::kOwnRequestDidBeginNotification, platform::kOwnRequestsDidEndNotification));
  // Subscribing sends one message and waits for nothing.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
    self->sessionLock_ = std::make_unique<GtkSessionLockWatch>(bus, [self](bool locked) {
      self->platform().notificationCenter.post(locked ? platform::kSessionDidLockNotification
                                                      : platform::kSessionDidUnlockNotification);
    });
  }
}

void GtkApplicationRunner::endWhenIdleFor(double seconds) {
  GApplication* application = G_APPLICATION(app_.get());
  g_application_set_inactivity_timeout(application,
                                       static_cast<guint>(seconds > 0 ? seconds * 1000.0 : 0));
  // Held and let go: GApplication counts the time without a window (nor
  // anything else holding it) from here.
  g_application_hold(application);
  g_application_release(application);
}

void GtkApplicationRunner::receivePushMessage(std::vector<std::uint8_t> message) {
  if (!pushClient_) return;
  app_object_->launchObserver().pushMessageWillBeReceived(*this);
  pushClient_->receive(message);
}

void GtkApplicationRunner::onActivate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkApplicationRunner*>(data);
  // A second launch reaches the running process as another activation: it
  // brings the window forward instead of opening a second one.
  if (!self->scenes_.empty() && self->scenes_.front()->window()) {
    gtk_window_present(self->scenes_.front()->window());
    return;
  }
  self->connectScene();
}

void GtkApplicationRunner::connectScene() {
  GtkWindowScene::Owner& owner = *this;
  auto scene = std::make_shared<GtkWindowScene>(GTK_APPLICATION(app_.get()), owner,
                                                app_object_->body(), app_object_->displayName());
  scenes_.push_back(scene);
  gtk_window_present(scene->window());
}

void GtkApplicationRunner::sceneFirstLoadEnded() {
  app_object_->launchObserver().windowDidFinishFirstLoad(*this);
  webViews_->firstLoadEnded();
}

void GtkApplicationRunner::sceneDestroyed(GtkWindowScene& scene) {
  // The framework lets the content go with its window: the view and its
  // coordinator are released, and weak references to them empty.
  auto it = std::find_if(scenes_.begin(), scenes_.end(),
                         [&scene](const auto& s) { return s.get() == &scene; });
  if (it == scenes_.end()) return;
  // Released on the loop's next turn, not inside the window's own destroy
  // handler.
  closing_.push_back(*it);
  scenes_.erase(it);
  sceneSightChanged();
  if (releaseClosing_) return;
  releaseClosing_.reset(g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        auto* self = static_cast<GtkApplicationRunner*>(data);
        self->releaseClosing_.forget();
        runGuarded("releasing a closed window", [self] { self->closing_.clear(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr));
}

void GtkApplicationRunner::sceneSightChanged() {
  const bool any = std::any_of(scenes_.begin(), scenes_.end(),
                               [](const auto& scene) { return scene->inSight(); });
  // Drawn unless every window in sight is not.
  const bool drawn = !any || std::any_of(scenes_.begin(), scenes_.end(), [](const auto& scene) {
    return scene->inSight() && scene->drawn();
  });
  if (drawn != anyDrawn_) {
    anyDrawn_ = drawn;
    platform_->notificationCenter.post(drawn ? platform::kWindowsDidResumeBeingDrawnNotification
                                             : platform::kWindowsDidStopBeingDrawnNotification);
  }
  if (any == anyInSight_) return;
  anyInSight_ = any;
  platform_->notificationCenter.post(any ? platform::kWindowsDidComeIntoSightNotification
                                         : platform::kWindowsDidLeaveSightNotification);
}

void GtkApplicationRunner::registerForRemoteNotifications() {
  auto& delegate = app_object_->applicationDelegateAdaptor().delegate();
  remote_->registerApp(g_application_get_dbus_connection(G_APPLICATION(app_.get())), delegate,
                       *this);
}

void GtkApplicationRunner::openSavedFile(const std::string& path) { gtk::openSavedFile(path); }

void GtkApplicationRunner::openURL(const std::string& url) {
  // The desktop's default handler for the address, started without a shell;
  // its outcome is not awaited.
  g_app_info_launch_default_for_uri_async(url.c_str(), launchContextForOtherPrograms().get(),
                                          nullptr, nullptr, nullptr);
}

std::vector<std::shared_ptr<platform::Scene>> GtkApplicationRunner::connectedScenes() const {
  return {scenes_.begin(), scenes_.end()};
}

// ---- Entry -----------------------------------------------------------------------

}  // namespace vorka::gtk

namespace vorka::platform {

int runApplication(int argc, char** argv, const AppFactory& makeApp,
                   const RenderingRule& chooseRendering) {
  // Chosen before the toolkit starts: it takes its renderer from what is set
  // by then.
  const auto rendering = gtk::prepareRendering(chooseRendering);
  gtk::GtkPlatformOptions options;
  options.webViewOptions.acceleratedCompositing = rendering.path == RenderingPath::Gpu;
  gtk::GtkApplicationRunner runner(std::move(options), makeApp);
  return gtk::runFromCommandLine(G_APPLICATION(runner.application()), runner.programTexts(), argc,
                                 argv);
}

}  // namespace vorka::platform
