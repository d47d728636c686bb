// Parts of the GTK backend on their own, on the real engine: how load errors
// are sorted, the load time-out, and dialogs presented where nothing can show
// them any more.
#include <adwaita.h>
#include <glib/gstdio.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/gtk/gtk_dialogs.h"
#include "backends/gtk/gtk_rendering.h"
#include "backends/gtk/gtk_services.h"
#include "backends/gtk/gtk_session_lock.h"
#include "backends/gtk/gtk_web_engine_view.h"
#include "backends/gtk/gtk_web_view_factory.h"
#include "backends/gtk/gtk_window_chrome.h"
#include "backends/gtk/gtk_window_scene.h"
#include "support/glib/callback_guard.h"
#include "tests/integration/fixture.h"
#include "tests/integration/shown_dialog.h"

namespace vorka::testing {
namespace {

using platform::LoadErrorKind;

// ---- Load errors -------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  GQuark domain;
  int code;
  LoadErrorKind kind;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Classify : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Classify, SortsTheEnginesErrorIntoWhatItMeansForTheApp) {
  const auto& c = GetParam();
  GError* error = g_error_new_literal(c.domain, c.code, "x");
  EXPECT_EQ(gtk::GtkWebEngineView::classify(error), c.kind);
  g_error_free(error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Classify,
    ::testing::Values(
        ErrorCase{"Cancelled", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED,
                  LoadErrorKind::Cancelled},
        ErrorCase{"UnknownScheme", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL,
                  LoadErrorKind::CannotShow},
        ErrorCase{"NoSuchFile", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                  LoadErrorKind::Other},
        ErrorCase{"NetworkFailed", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED,
                  LoadErrorKind::CannotReach},
        ErrorCase{"NetworkTransport", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT,
                  LoadErrorKind::CannotReach},
        ErrorCase{"InterruptedByPolicy", WEBKIT_POLICY_ERROR,
                  WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
                  LoadErrorKind::Cancelled},
        ErrorCase{"CannotShowType", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE,
                  LoadErrorKind::CannotShow},
        // A redirect to a port the engine keeps closed.
        ErrorCase{"CannotUseRestrictedPort", WEBKIT_POLICY_ERROR,
                  WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, LoadErrorKind::Refused},
        ErrorCase{"Download", WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK,
                  LoadErrorKind::CannotShow},
        ErrorCase{"Media", WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD,
                  LoadErrorKind::CannotShow},
        ErrorCase{"IoCancelled", G_IO_ERROR, G_IO_ERROR_CANCELLED, LoadErrorKind::Cancelled},
        ErrorCase{"ConnectionRefused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED,
                  LoadErrorKind::CannotReach},
        ErrorCase{"HostNotFound", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND,
                  LoadErrorKind::CannotReach},
        ErrorCase{"BadCertificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE,
                  LoadErrorKind::CannotReach}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClassifyNothing, IsOther) {
  EXPECT_EQ(gtk::GtkWebEngineView::classify(nullptr), LoadErrorKind::Other);
}

// ---- The load time-out ------------------------------------------------------------------

/// Keeps what the view reports.
struct RecordingNavigation final : platform::NavigationDelegate {
  std::vector<std::string> started;
  std::vector<platform::NavigationError> failures;
  int finished = 0;
  void didStartProvisionalNavigation(platform::WebEngineView&, const std::string& url) override {
    started.push_back(url);
  }
  void decidePolicyForNavigationAction(platform::WebEngineView&, const platform::NavigationAction&,
                                       platform::NavigationDecisionHandler decide) override {
    decide(platform::NavigationActionPolicy::Allow);
  }
  void didFailProvisionalNavigation(platform::WebEngineView&,
                                    const platform::NavigationError& error) override {
    failures.push_back(error);
  }
  void didFinishNavigation(platform::WebEngineView&) override { ++finished; }
  void webContentProcessDidTerminate(platform::WebEngineView&) override {}
};

class LoadTimeout : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* testRoot = g_getenv("VORKA_TEST_ROOT");
    ASSERT_NE(testRoot, nullptr) << "run integration tests through tests/support/test-env";
    ASSERT_TRUE(startToolkit()) << "no display";
    gtk::WebViewOptions drawing;
    drawing.acceleratedCompositing = acceleratedCompositing();
    factory = std::make_unique<gtk::GtkWebViewFactory>(std::string(testRoot) + "/data",
                                                       std::string(testRoot) + "/cache", drawing);
    view = factory->makeWebView(platform::WebViewConfiguration{});
    navigation = std::make_shared<RecordingNavigation>();
    view->setNavigationDelegate(navigation);
  }

  LoopbackServer server;
  std::unique_ptr<gtk::GtkWebViewFactory> factory;
  std::shared_ptr<platform::WebEngineView> view;
  std::shared_ptr<RecordingNavigation> navigation;
};

TEST_F(LoadTimeout, AnAnswerThatDoesNotComeInTimeIsALoadThatCannotReachTheServer) {
  // A first load starts the engine's processes, so that the time-out runs
  // against the server alone.
  server.serve("/first", "<p>first</p>");
  server.serve("/slow", LoopbackServer::Response{
                            200, "text/html", "<p>late</p>", {}, std::chrono::milliseconds(20000)});
  view->loadRequest({server.url("/first")});
  ASSERT_TRUE(waitUntil([&] { return navigation->finished == 1; }));
  view->loadRequest({server.url("/slow"), 1.0});
  ASSERT_TRUE(waitUntil([&] { return !navigation->failures.empty(); }, 10));
  ASSERT_EQ(navigation->failures.size(), 1u);
  EXPECT_EQ(navigation->failures[0].kind, LoadErrorKind::CannotReach)
      << navigation->failures[0].description;
  EXPECT_EQ(server.requestsFor("/slow").size(), 1u);
  EXPECT_EQ(navigation->finished, 1);
}

TEST_F(LoadTimeout, AStoppedLoadWithoutATimeOutIsCancelled) {
  // The same stop, made by someone else than the timer: not a time-out.
  server.serve("/slow", LoopbackServer::Response{
                            200, "text/html", "<p>late</p>", {}, std::chrono::milliseconds(20000)});
  view->loadRequest({server.url("/slow"), 60});
  ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/slow").empty(); }));
  webkit_web_view_stop_loading(static_cast<gtk::GtkWebEngineView&>(*view).widget());
  ASSERT_TRUE(waitUntil([&] { return !navigation->failures.empty(); }, 10));
  EXPECT_EQ(navigation->failures[0].kind, LoadErrorKind::Cancelled)
      << navigation->failures[0].description;
}

// ---- What a failed load reports --------------------------------------------------------

// A load redirected to where nothing can be obtained: the view says where it
// began and where it failed, and how; the app judges it by both.
TEST_F(LoadTimeout, ARedirectedLoadReportsWhereItBeganAndWhereItFailed) {
  const std::string target = "http://127.0.0.1:" + std::to_string(refusedPort()) + "/";
  server.serve("/hop", LoopbackServer::Response{302, "text/html", "", {{"Location", target}}, {}});
  view->loadRequest({server.url("/hop")});
  ASSERT_TRUE(waitUntil([&] { return !navigation->failures.empty(); }, 10));
  EXPECT_EQ(navigation->started, std::vector<std::string>{server.url("/hop")});
  ASSERT_EQ(navigation->failures.size(), 1u);
  EXPECT_EQ(navigation->failures[0].kind, LoadErrorKind::CannotReach)
      << navigation->failures[0].description;
  EXPECT_EQ(navigation->failures[0].failingUrl, target);
  EXPECT_FALSE(navigation->failures[0].superseded);
}

// ---- The main queue's delayed tasks ------------------------------------------------------

TEST(MainQueue, ADelayedTaskRunsOnceItsTimeHasPassedAndNeverAfterTheQueueHasGone) {
  std::vector<std::string> ran;
  gint64 delayedAt = 0;
  {
    gtk::GtkMainQueue queue;
    const gint64 start = g_get_monotonic_time();
    queue.asyncAfter(0.05, [&] {
      ran.push_back("delayed");
      delayedAt = g_get_monotonic_time();
    });
    queue.async([&] { ran.push_back("now"); });
    ASSERT_TRUE(waitUntil([&] { return ran.size() == 2; }, 5));
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "delayed"}));
    EXPECT_GE(delayedAt - start, 50'000);
    queue.asyncAfter(0.05, [&] { ran.push_back("after the queue went"); });
  }
  // A timer due later than the dropped task: once it fires, that task would
  // have run.
  bool later = false;
  g_timeout_add(
      200,
      [](gpointer flag) noexcept -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &later);
  ASSERT_TRUE(waitUntil([&] { return later; }, 5));
  EXPECT_EQ(ran.size(), 2u);
}

// ---- Dialogs with nothing to be shown over ---------------------------------------------------

struct Answered {
  std::vector<std::string> taps;
};

std::shared_ptr<platform::AlertController> confirmDialog(Answered& answered) {
  auto alert = std::make_shared<platform::AlertController>(std::nullopt, "确定吗？",
                                                           platform::AlertControllerStyle::Alert);
  alert->addAction(
      {"取消", platform::AlertActionStyle::Cancel,
       [&answered](platform::AlertController&) { answered.taps.push_back("cancel"); }});
  alert->addAction({"确定", platform::AlertActionStyle::Default,
                    [&answered](platform::AlertController&) { answered.taps.push_back("ok"); }});
  return alert;
}

bool anyDialogShown() { return dialog::shownDialog() != nullptr; }

enum class Gone { NoWindowAtAll, WindowDestroyed, WindowLeftTheListButHeld };

class NothingToPresentOn : public ::testing::TestWithParam<Gone> {
 protected:
  void SetUp() override { ASSERT_TRUE(startToolkit()) << "no display"; }
};

TEST_P(NothingToPresentOn, ADialogIsAnsweredAtOnceAsClosed) {
  GtkWindow* window = nullptr;
  gtk::GObjectPtr<GObject> held;
  if (GetParam() != Gone::NoWindowAtAll) {
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_present(window);
  }
  auto root = gtk::makeRootViewController(window);
  if (GetParam() == Gone::WindowLeftTheListButHeld) held = gtk::ref(G_OBJECT(window));
  if (window) {
    gtk_window_destroy(window);
    // The window's watch hears of it on the next turn of the loop.
    runPendingSources();
  }

  Answered answered;
  root->presentViewController(confirmDialog(answered), true);
  EXPECT_EQ(answered.taps, std::vector<std::string>{"cancel"});
  EXPECT_EQ(root->presentedViewController(), nullptr);
  runPendingSources();
  EXPECT_FALSE(anyDialogShown());
  EXPECT_EQ(answered.taps.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, NothingToPresentOn,
                         ::testing::Values(Gone::NoWindowAtAll, Gone::WindowDestroyed,
                                           Gone::WindowLeftTheListButHeld),
                         [](const auto& info) {
                           switch (info.param) {
                             case Gone::NoWindowAtAll:
                               return std::string("NoWindowAtAll");
                             case Gone::WindowDestroyed:
                               return std::string("WindowDestroyed");
                             default:
                               return std::string("WindowLeftTheListButHeld");
                           }
                         });

// ---- The boundary to the C libraries ---------------------------------------------------------

std::vector<std::string> warnings;

GLogWriterOutput keepWarnings(GLogLevelFlags level, const GLogField* fields, gsize count,
                              gpointer) noexcept {
  if (level & G_LOG_LEVEL_WARNING)
    for (gsize i = 0; i < count; ++i)
      if (g_str_equal(fields[i].key, "MESSAGE"))
        warnings.emplace_back(static_cast<const char*>(fields[i].value));
  return G_LOG_WRITER_HANDLED;
}

/// GLib takes one writer per process.
void keepWarningsFromNowOn() {
  static const bool set = (g_log_set_writer_func(keepWarnings, nullptr, nullptr), true);
  (void)set;
  warnings.clear();
}

gboolean failingSource(gpointer ran) {
  ++*static_cast<int*>(ran);
  throw std::runtime_error("the keys could not be made");
}

TEST(CallbackGuard, StopsAnExceptionWithOneLineAndGivesTheLibraryItsDefault) {
  keepWarningsFromNowOn();
  int ran = 0;
  // A source that throws would end the process; guarded, it ends itself.
  const guint id = g_idle_add(gtk::guarded<failingSource>, &ran);
  runPendingSources();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, id), nullptr) << "the source stayed";
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("failingSource"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("the keys could not be made"), std::string::npos) << warnings[0];
}

// A client of the session bus apart from the app's (a screen saver the test
// plays), or null with `error` set.
gtk::GObjectPtr<GDBusConnection> connectionOfItsOwn(gtk::GErrorHolder& error) {
  return gtk::adopt(g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
}

// A bus signal: the listener that threw is left as it was, and hears the
// next change.
TEST(CallbackGuard, AFailedLockChangeIsStoppedAndTheNextOneStillArrives) {
  keepWarningsFromNowOn();
  constexpr const char* kName = "org.freedesktop.ScreenSaver";
  gtk::GErrorHolder error;
  auto app = gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(app) << error.message();
  // The screen saver: a client of its own that owns the name.
  auto saver = connectionOfItsOwn(error);
  ASSERT_TRUE(saver) << error.message();
  ASSERT_TRUE(callOnBus(saver.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u)));

  std::vector<bool> heard;
  gtk::GtkSessionLockWatch watch(app.get(), [&](bool locked) {
    heard.push_back(locked);
    if (locked) throw std::runtime_error("the page could not be paused");
  });
  // Answered after the watch's subscriptions, which went out first.
  ASSERT_TRUE(callOnBus(app.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "GetId", nullptr));
  auto say = [&](gboolean active) {
    g_dbus_connection_emit_signal(saver.get(), nullptr, "/org/freedesktop/ScreenSaver", kName,
                                  "ActiveChanged", g_variant_new("(b)", active), nullptr);
    g_dbus_connection_flush_sync(saver.get(), nullptr, nullptr);
  };
  say(TRUE);
  ASSERT_TRUE(waitUntil([&] { return heard.size() == 1; }));
  say(FALSE);
  ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  EXPECT_FALSE(watch.locked());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("onActiveChanged"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("the page could not be paused"), std::string::npos) << warnings[0];
  g_dbus_connection_close_sync(saver.get(), nullptr, nullptr);
}

// Started behind the lock, the app knows at once, without waiting for a
// change; a screen saver that leaves the bus while locked leaves the session
// unlocked, not paused for good.
TEST(SessionLock, TheStateIsAskedAtTheStartAndALockOwnerThatLeavesUnlocks) {
  constexpr const char* kName = "org.freedesktop.ScreenSaver";
  gtk::GErrorHolder error;
  auto app = gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(app) << error.message();
  auto saver = connectionOfItsOwn(error);
  ASSERT_TRUE(saver) << error.message();
  // A locked screen saver that answers GetActive and sends no signal.
  gtk::GDBusNodeInfoPtr info(g_dbus_node_info_new_for_xml(
      R"(<node><interface name="org.freedesktop.ScreenSaver">
           <method name="GetActive"><arg type="b" direction="out"/></method>
         </interface></node>)",
      error.out()));
  ASSERT_TRUE(info) << error.message();
  static const GDBusInterfaceVTable vtable{
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         GDBusMethodInvocation* invocation, gpointer) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
      },
      nullptr,
      nullptr,
      {}};
  gtk::ExportedObject exported(
      saver.get(), g_dbus_connection_register_object(saver.get(), "/org/freedesktop/ScreenSaver",
                                                     info->interfaces[0], &vtable, nullptr, nullptr,
                                                     error.out()));
  ASSERT_TRUE(exported) << error.message();
  ASSERT_TRUE(callOnBus(saver.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u)));

  std::vector<bool> heard;
  gtk::GtkSessionLockWatch watch(app.get(), [&](bool locked) { heard.push_back(locked); });
  ASSERT_TRUE(waitUntil([&] { return heard.size() == 1; })) << "the lock was never asked";
  EXPECT_TRUE(watch.locked());

  exported.reset();
  g_dbus_connection_close_sync(saver.get(), nullptr, nullptr);
  ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  EXPECT_FALSE(watch.locked());
}

// A phone's shell is a fact the desktop tells by name; which screens are a
// phone's is the core's rule on top of it.
TEST(ScreenFacts, APhoneShellIsKnownByItsWholeDesktopName) {
  struct Case {
    const char* desktops;
    bool phone;
  };
  const Case cases[] = {
      {nullptr, false},    {"", false},           {"GNOME", false},
      {"Phosh", true},     {"Phosh:GNOME", true}, {"GNOME:Lomiri", true},
      {"NotPhosh", false}, {"phosh", false},      {"Phosh-like:KDE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktops ? c.desktops : "(unset)");
    EXPECT_EQ(gtk::namesPhoneShell(c.desktops), c.phone);
  }
}

// ---- The toolkit's theme before libadwaita -------------------------------------------

// The natural height of `widget`, laid out on its own.
int naturalHeight(GtkWidget* widget) {
  int minimum = 0, natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
  return natural;
}

// The toolkit's settings are made with the theme libadwaita names, so the
// toolkit's own theme never applies: before libadwaita's style sheet a
// button adds nothing around its label, where the toolkit's theme would
// pad and frame it. libadwaita keeps the theme and brings its own style.
TEST(ToolkitTheme, TheSettingsStartWithTheThemeLibadwaitaSetsAndKeeps) {
  ASSERT_EQ(g_getenv("GTK_THEME"), nullptr) << "the test environment names no theme";
  ASSERT_TRUE(startToolkit());
  gtk::startWithTheThemeLibadwaitaNames();
  auto themeName = [] {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
    const gtk::GCharPtr held(name);
    return std::string(name ? name : "");
  };
  EXPECT_EQ(themeName(), "Adwaita-empty");

  GtkWidget* label = g_object_ref_sink(gtk_label_new("Vorka"));
  GtkWidget* button = g_object_ref_sink(gtk_button_new_with_label("Vorka"));
  EXPECT_EQ(naturalHeight(button), naturalHeight(label));

  g_object_unref(button);

  adw_init();
  EXPECT_EQ(themeName(), "Adwaita-empty");
  button = g_object_ref_sink(gtk_button_new_with_label("Vorka"));
  EXPECT_GT(naturalHeight(button), naturalHeight(label));
  g_object_unref(button);
  g_object_unref(label);
}

// ---- The GL device probe --------------------------------------------------------------

// The vendors' EGL libraries: Mesa's libEGL_mesa, NVIDIA's libEGL_nvidia…
bool vendorEglLibraryMapped() { return !filesMappedHere({"/libEGL_"}).empty(); }

// The probe's child tells what the driver says when asked in this process,
// and takes the driver with it: asked here afterwards, it stays.
TEST(GraphicsProbe, TheChildAnswersAsTheDriverDoesHereAndLeavesNoDriverBehind) {
  ASSERT_FALSE(vendorEglLibraryMapped()) << "a driver was loaded before the probe";
  const platform::GlDevices fromTheChild = gtk::listGlDevices();
  EXPECT_FALSE(vendorEglLibraryMapped());

  const platform::GlDevices here = gtk::listGlDevicesHere();
  EXPECT_EQ(fromTheChild.driverAvailable, here.driverAvailable);
  EXPECT_EQ(fromTheChild.listed, here.listed);
  EXPECT_EQ(fromTheChild.hardware, here.hardware);
  EXPECT_EQ(fromTheChild.software, here.software);
  // The machines the tests run on have a GL driver; without one the
  // comparison above would be between two empty answers.
  ASSERT_TRUE(here.driverAvailable);
  EXPECT_TRUE(here.listed);
  EXPECT_GT(here.hardware + here.software, 0);
  EXPECT_TRUE(vendorEglLibraryMapped());
}

// Where /dev holds nothing a graphics driver draws through, the driver is
// not loaded to say so; anything it might draw through sends the question on.
TEST(GraphicsProbe, AGraphicsDeviceIsAnyDrmNodeOrANodeOfADriverOutsideDrm) {
  struct Case {
    const char* what;
    std::vector<const char*> directories;
    std::vector<const char*> files;
    bool device;
  };
  const Case cases[] = {
      {"a machine without a GPU", {"input", "snd"}, {"null", "tty0", "kvm"}, false},
      {"an empty DRM directory", {"dri"}, {"null"}, false},
      {"a render node", {"dri"}, {"dri/renderD128"}, true},
      {"a display controller without a render node", {"dri"}, {"dri/card0"}, true},
      {"NVIDIA's driver without its DRM module", {}, {"nvidiactl", "nvidia0"}, true},
      {"a Mali blob", {}, {"mali0"}, true},
      {"an Adreno blob", {}, {"kgsl-3d0"}, true},
      {"a node named like a DRM one outside it", {}, {"renderD128", "card0"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gtk::GCharPtr root(g_dir_make_tmp("vorka-dev-XXXXXX", nullptr));
    ASSERT_TRUE(root);
    const std::string dev = root.get();
    for (const char* directory : c.directories)
      ASSERT_EQ(g_mkdir((dev + "/" + directory).c_str(), 0700), 0);
    for (const char* file : c.files)
      ASSERT_TRUE(g_file_set_contents((dev + "/" + file).c_str(), "", 0, nullptr));
    EXPECT_EQ(gtk::graphicsDeviceNodeIn(dev), c.device);
    for (const char* file : c.files) g_remove((dev + "/" + file).c_str());
    for (const char* directory : c.directories) g_rmdir((dev + "/" + directory).c_str());
    g_rmdir(dev.c_str());
  }
}

}  // namespace
}  // namespace vorka::testing
