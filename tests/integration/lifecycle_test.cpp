// The page's pause and resume on the real engine, driven by what happens to
// the window under a real window manager: minimise and restore, hide and
// show, the focus going to another window and coming back; and the reload
// from the server that takes the resume's place after more than a minute.
#include <gio/gio.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/integration/fixture.h"
#include "tests/integration/shown_dialog.h"

#include "tests/integration/window_manager.h"
#include "web/web_view.h"

// Last: X11 names a few common words as macros.
#include <gdk/x11/gdkx.h>

namespace vorka::testing {
namespace {

// GTK's file chooser keeps buffers to the end of the process, some of them
// allocated on GIO's worker threads, which the leak checker of a sanitizer
// build reports; their stacks end at g_malloc, so no suppression by library
// can name them. The one test that opens the real chooser runs in a process
// of its own (one per case), and that process skips the check at exit.
bool realFileChooserOpened = false;

/// The chat page as far as the lifecycle goes: its hooks record their calls,
/// and script errors are caught.
constexpr const char* kHookedPage = R"(<!doctype html><script>
  window.calls = [];
  window.errors = [];
  addEventListener('error', e => errors.push(String(e.message)));
  window.vorkaPause = () => calls.push('pause');
  window.vorkaResume = () => {
    calls.push('resume');
    // Also counted where a reload cannot wipe it, so that a resume that ran
    // in the old document just before a reload is still seen after it.
    sessionStorage.resumes = Number(sessionStorage.resumes || 0) + 1;
  };
</script><p>chat</p>)";

/// A page without the hooks. Only the look-ups of them are recorded, so that
/// the test knows the calls arrived.
constexpr const char* kPageWithoutHooks = R"(<!doctype html><script>
  window.errors = [];
  addEventListener('error', e => errors.push(String(e.message)));
  window.lookups = [];
  for (const name of ['vorkaPause', 'vorkaResume'])
    Object.defineProperty(window, name, {get() { lookups.push(name); return undefined; }});
</script><p>no hooks</p>)";

/// `["a","b"]`.
std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) out += (out.size() > 1 ? ",\"" : "\"") + item + "\"";
  return out + "]";
}

/// The request's header `name` (lower case), or "<none>".
std::string header(const LoopbackServer::Request& request, const std::string& name) {
  const auto it = request.headers.find(name);
  return it == request.headers.end() ? "<none>" : it->second;
}

class Lifecycle : public AppFixture {
 protected:
  void SetUp() override {
    const char* testRoot = g_getenv("VORKA_TEST_ROOT");
    ASSERT_NE(testRoot, nullptr) << "run integration tests through tests/support/test-env";
    ASSERT_TRUE(windowManager.start(testRoot)) << "the window manager never took the display";
    AppFixture::SetUp();
  }

  void TearDown() override {
    if (HasFailure()) {
      // What the view went through, for a failure the checks above do not
      // explain (a reload nobody asked for, a web process that died).
      std::string loads;
      for (const auto& uri : finishedLoads) loads += "\n  " + uri;
      ADD_FAILURE() << "context of the failure above: finished loads:" << loads
                    << (webProcessEnded ? "\nthe web process ended" : "");
    }
    AppFixture::TearDown();
    windowManager.stop();
  }

  /// Launches onto `html` served at `path` and waits until it has loaded and
  /// the window is the active one. Then the page's records start afresh: the
  /// first activation's resume went to whichever document was there then.
  void launchOnto(const std::string& path, const std::string& html) {
    server.serve(path, html);
    g_setenv("VORKA_URL", server.url(path).c_str(), TRUE);
    ASSERT_NO_FATAL_FAILURE(launch("https://chat.vorka.example/app/"));
    g_signal_connect(webView(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer ended) { *static_cast<bool*>(ended) = true; }),
                     &webProcessEnded);
    ASSERT_TRUE(waitForLoadOf(server.url(path)));
    ASSERT_TRUE(waitUntil([&] { return gtk_window_is_active(window()); }))
        << "the window never became the active one";
    evaluate(
        "for (const k of ['calls', 'lookups']) if (window[k]) window[k].length = 0;"
        "sessionStorage.clear()");
  }

  GtkWindow* window() { return scene().window(); }

  WindowManager windowManager;
  LoopbackServer server;
  bool webProcessEnded = false;
};

// ---- Out of sight and back ------------------------------------------------------

struct Absence {
  const char* name;
  void (*leave)(GtkWindow*);
};
void PrintTo(const Absence& absence, std::ostream* os) { *os << absence.name; }

class OutOfSight : public Lifecycle, public ::testing::WithParamInterface<Absence> {};

TEST_P(OutOfSight, PausesAndEveryReturnResumes) {
  ASSERT_NO_FATAL_FAILURE(launchOnto("/chat/", kHookedPage));

  std::vector<std::string> expected;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    GetParam().leave(window());
    expected.push_back("pause");
    ASSERT_TRUE(waitForValue("calls", jsonList(expected)));
    // Back as the user brings it back: shown, raised and focused.
    gtk_window_present(window());
    expected.push_back("resume");
    ASSERT_TRUE(waitForValue("calls", jsonList(expected)));
  }
  // The clock stood still: no return was late enough to reload.
  EXPECT_EQ(server.requestsFor("/chat/").size(), 1u);
  EXPECT_EQ(evaluate("errors"), "[]");
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, OutOfSight,
                         ::testing::Values(Absence{"Minimised", gtk_window_minimize},
                                           Absence{"Hidden",
                                                   [](GtkWindow* w) {
                                                     gtk_widget_set_visible(GTK_WIDGET(w), FALSE);
                                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The focus elsewhere and back -------------------------------------------------

/// A page that asks for what the interruptions answer: a file input over the
/// whole page, dialogs a turn after the test asks for them (a script dialog
/// holds the page until it is answered), and the camera.
constexpr const char* kBusyPage = R"html(<!doctype html><meta charset="utf-8"><script>
  window.calls = [];
  window.errors = [];
  window.results = [];
  addEventListener('error', e => errors.push(String(e.message)));
  window.vorkaPause = () => calls.push('pause');
  window.vorkaResume = () => calls.push('resume');
  function later(f) { setTimeout(() => results.push(f()), 0); }
  function capture() {
    navigator.mediaDevices.getUserMedia({video: true}).then(
        s => results.push('stream'), e => results.push(e.name));
  }
</script><style>input { position: fixed; inset: 0; width: 100%; height: 100%; }</style>
<input type="file" id="pick" onchange="results.push('picked:' + this.files[0].name)">)html";

/// The toplevels of this process that are shown, other than `except`.
std::vector<GtkWindow*> otherShownWindows(GtkWindow* except) {
  std::vector<GtkWindow*> out;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto window = gtk::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
    if (window.get() != except && gtk_widget_get_visible(GTK_WIDGET(window.get())))
      out.push_back(window.get());
  }
  return out;
}

/// Runs xdotool with `args`; true when it succeeded.
bool xdotool(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"xdotool"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gint status = 0;
  return g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

std::string xidOf(GtkWindow* window) {
  return std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))));
}

class FocusElsewhere : public Lifecycle {
 protected:
  void SetUp() override {
    options.webViewOptions.mockCaptureDevices = true;
    Lifecycle::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(launchOnto("/chat/", kBusyPage));
    made = clock.time;
    // Past the minute: a became-active now would reload the page.
    clock.time = made + 65;
  }

  /// Waits until one of this process's other windows has the focus, and
  /// returns it.
  GtkWindow* waitForOtherActiveWindow() {
    GtkWindow* found = nullptr;
    waitUntil([&] {
      for (GtkWindow* w : otherShownWindows(window()))
        if (gtk_window_is_active(w)) found = w;
      return found && !gtk_window_is_active(window());
    });
    if (!found) ADD_FAILURE() << "no other window of the app took the focus";
    return found;
  }

  /// After the focus has come back: no resume and no reload, then or since.
  void expectNothingPosted() {
    ASSERT_TRUE(waitUntil([&] { return gtk_window_is_active(window()); }))
        << "the focus never came back";
    // A became-active would have run in the focus's return, before this
    // line: a resume would be queued in the page ahead of the look below,
    // and a reload would have restarted the minute.
    auto coordinator =
        std::static_pointer_cast<web::WebView::Coordinator>(scene().host().coordinator());
    EXPECT_EQ(coordinator->lastLoad, made) << "the page was reloaded";
    EXPECT_EQ(evaluate("calls"), "[]");
    EXPECT_EQ(server.requestsFor("/chat/").size(), 1u);
    EXPECT_EQ(evaluate("errors"), "[]");
  }

  platform::TimePoint made = 0;
};

TEST_F(FocusElsewhere, AnotherWindowAndBack) {
  GtkWindow* other = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(other, 200, 120);
  gtk_window_present(other);
  ASSERT_EQ(waitForOtherActiveWindow(), other);
  gtk_window_destroy(other);
  gtk_window_present(window());
  expectNothingPosted();
}

TEST_F(FocusElsewhere, AnotherProgramAndBack) {
  // Another X client: the window manager hands it the focus when it maps.
  gtk::GErrorHolder error;
  auto program = gtk::adopt(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, error.out(), "xmessage",
                                             "-name", "vorka-test-other", "elsewhere", nullptr));
  ASSERT_TRUE(program) << error.message();
  ASSERT_TRUE(waitUntil([&] { return !gtk_window_is_active(window()); }))
      << "the other program never took the focus";
  EXPECT_TRUE(xdotool({"search", "--sync", "--classname", "vorka-test-other"}));
  g_subprocess_force_exit(program.get());
  g_subprocess_wait(program.get(), nullptr, nullptr);
  xdotool({"windowactivate", "--sync", xidOf(window())});
  expectNothingPosted();
}

TEST_F(FocusElsewhere, AnAlertAnswered) {
  evaluate("later(() => alert('hello'))");
  GtkWidget* shown = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (shown = dialog::shownDialog()) && dialog::isDrawn(shown); }));
  // A dialog in a window of its own takes the focus from the app's window;
  // one inside the app's window moves it within the window.
  if (!dialog::kAdaptive) {
    ASSERT_EQ(waitForOtherActiveWindow(), dialog::windowOf(shown));
  }
  dialog::respond(shown, "0");
  ASSERT_TRUE(waitForValue("results.length", "1"));
  expectNothingPosted();
}

TEST_F(FocusElsewhere, TheMediaQuestionAnswered) {
  // Only another origin is asked.
  LoopbackServer other;
  other.serve("/page.html", kBusyPage);
  webkit_web_view_load_uri(webView(), other.url("/page.html").c_str());
  ASSERT_TRUE(waitForLoadOf(other.url("/page.html")));
  evaluate("capture()");
  GtkWidget* question = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (question = dialog::shownDialog()) && dialog::isDrawn(question); }));
  if (!dialog::kAdaptive) {
    ASSERT_EQ(waitForOtherActiveWindow(), dialog::windowOf(question));
  }
  dialog::respond(question, "1");
  ASSERT_TRUE(waitForValue("results", R"(["stream"])"));
  ASSERT_TRUE(waitUntil([&] { return gtk_window_is_active(window()); }));
  auto coordinator =
      std::static_pointer_cast<web::WebView::Coordinator>(scene().host().coordinator());
  EXPECT_EQ(coordinator->lastLoad, made) << "the page was reloaded";
  EXPECT_EQ(evaluate("calls"), "[]");
  EXPECT_EQ(other.requestsFor("/page.html").size(), 1u);
}

TEST_F(FocusElsewhere, APopoverClosed) {
  // A popover on the view, as the engine's menus and pickers are made. (The
  // engine's own context menu does not map under the test's display.)
  GtkWidget* popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(popover), gtk_label_new("menu"));
  gtk_widget_set_parent(popover, GTK_WIDGET(webView()));
  gtk_popover_popup(GTK_POPOVER(popover));
  ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(popover); })) << "never shown";
  gtk_popover_popdown(GTK_POPOVER(popover));
  ASSERT_TRUE(waitUntil([&] { return !gtk_widget_get_mapped(popover); })) << "never closed";
  gtk_widget_unparent(popover);
  expectNothingPosted();
}

TEST_F(FocusElsewhere, AFilePickedInTheFileChooser) {
  realFileChooserOpened = true;
  const std::string picked = root + "/notes.txt";
  ASSERT_TRUE(g_file_set_contents(picked.c_str(), "draft", -1, nullptr));
  // A real click: the engine opens its chooser only for a user's gesture.
  ASSERT_TRUE(xdotool({"mousemove", "--window", xidOf(window()), "60", "60", "click", "1"}));
  GtkWindow* chooser = waitForOtherActiveWindow();
  ASSERT_TRUE(chooser && GTK_IS_FILE_CHOOSER(chooser)) << "no file chooser came up";
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto file = gtk::adopt(g_file_new_for_path(picked.c_str()));
  ASSERT_TRUE(gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), file.get(), nullptr));
  // The chooser selects it once it has read the folder.
  ASSERT_TRUE(waitUntil([&] {
    auto selected = gtk::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser)));
    return selected && g_file_equal(selected.get(), file.get());
  })) << "the chooser never selected the file";
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  G_GNUC_END_IGNORE_DEPRECATIONS
  ASSERT_TRUE(waitForValue("results", R"(["picked:notes.txt"])")) << "the pick was lost";
  expectNothingPosted();
  EXPECT_EQ(evaluate("document.getElementById('pick').files[0].name"), R"("notes.txt")");
}

// ---- A locked screen ------------------------------------------------------------------

/// The session's screen saver on the test's bus: a client of its own that
/// owns the screen saver's name and says when the screen locks.
class FakeScreenSaver {
 public:
  explicit FakeScreenSaver(const char* name) : name_(name) {
    gtk::GErrorHolder error;
    bus_ = gtk::adopt(g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    EXPECT_TRUE(bus_) << error.message();
    if (!bus_) return;
    gtk::GVariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    guint32 result = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &result);
    EXPECT_EQ(result, 1u) << "could not own " << name << ": " << error.message();
  }
  ~FakeScreenSaver() {
    if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  }

  void setActive(bool active) {
    std::string path = "/" + name_;
    std::replace(path.begin(), path.end(), '.', '/');
    g_dbus_connection_emit_signal(bus_.get(), nullptr, path.c_str(), name_.c_str(), "ActiveChanged",
                                  g_variant_new("(b)", active), nullptr);
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }

 private:
  std::string name_;
  gtk::GObjectPtr<GDBusConnection> bus_;
};

class LockedScreen : public Lifecycle, public ::testing::WithParamInterface<const char*> {};

TEST_P(LockedScreen, PausesAndTheUnlockResumesOrReloadsByTheMinute) {
  ASSERT_NO_FATAL_FAILURE(launchOnto("/chat/", kHookedPage));
  const platform::TimePoint made = clock.time;
  FakeScreenSaver screenSaver(GetParam());

  screenSaver.setActive(true);
  ASSERT_TRUE(waitForValue("calls", R"(["pause"])"));
  clock.time = made + 30;
  screenSaver.setActive(false);
  ASSERT_TRUE(waitForValue("calls", R"(["pause","resume"])"));

  screenSaver.setActive(true);
  ASSERT_TRUE(waitForValue("calls", R"(["pause","resume","pause"])"));
  clock.time = made + 65;
  screenSaver.setActive(false);
  ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/chat/").size() == 2; }))
      << "the page was never requested again";
  EXPECT_EQ(header(server.requestsFor("/chat/")[1], "cache-control"), "no-cache");
  EXPECT_EQ(evaluate("Number(sessionStorage.resumes)"), "1") << "a resume ran besides the reload";
}

TEST_F(Lifecycle, AnotherClientSayingTheScreenLockedIsNotHeard) {
  ASSERT_NO_FATAL_FAILURE(launchOnto("/chat/", kHookedPage));
  // Sent from a client that does not own the screen saver's name, then the
  // real one's word: only the second reaches the page.
  auto bus = gtk::adopt(g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  ASSERT_TRUE(bus);
  g_dbus_connection_emit_signal(bus.get(), nullptr, "/org/freedesktop/ScreenSaver",
                                "org.freedesktop.ScreenSaver", "ActiveChanged",
                                g_variant_new("(b)", TRUE), nullptr);
  g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  FakeScreenSaver screenSaver("org.gnome.ScreenSaver");
  screenSaver.setActive(true);
  ASSERT_TRUE(waitForValue("calls", R"(["pause"])"));
  screenSaver.setActive(false);
  ASSERT_TRUE(waitForValue("calls", R"(["pause","resume"])"));
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, LockedScreen,
                         ::testing::Values("org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"),
                         [](const auto& info) {
                           return std::string(info.param).find("gnome") != std::string::npos
                                      ? std::string("Gnome")
                                      : std::string("Freedesktop");
                         });

// ---- A late return -----------------------------------------------------------------

TEST_F(Lifecycle, AReturnAfterMoreThanAMinuteReloadsFromTheServerInsteadOfResuming) {
  ASSERT_NO_FATAL_FAILURE(launchOnto("/chat/", kHookedPage));
  // The coordinator was made, and started counting, at the launch.
  const platform::TimePoint made = clock.time;
  const std::string chat = server.url("/chat/");
  evaluate("window.marker = 'first document'");

  // Away and back within the minute: a resume, nothing asked of the server.
  gtk_window_minimize(window());
  ASSERT_TRUE(waitForValue("calls", R"(["pause"])"));
  clock.time = made + 30;
  gtk_window_present(window());
  ASSERT_TRUE(waitForValue("calls", R"(["pause","resume"])"));
  EXPECT_EQ(server.requestsFor("/chat/").size(), 1u);

  // Away again, back a little over a minute after the launch: the page comes
  // anew from the server, and nothing resumes.
  gtk_window_minimize(window());
  ASSERT_TRUE(waitForValue("calls", R"(["pause","resume","pause"])"));
  clock.time = made + 61;
  gtk_window_present(window());
  ASSERT_TRUE(waitUntil([&] {
    return server.requestsFor("/chat/").size() == 2 &&
           std::count(finishedLoads.begin(), finishedLoads.end(), chat) == 2;
  })) << "the page was never requested again";

  const auto requests = server.requestsFor("/chat/");
  // The engine's reload that skips its cache asks every cache on the way to
  // skip theirs too; an ordinary reload sends neither header.
  EXPECT_EQ(header(requests[0], "cache-control"), "<none>");
  EXPECT_EQ(header(requests[0], "pragma"), "<none>");
  EXPECT_EQ(header(requests[1], "cache-control"), "no-cache");
  EXPECT_EQ(header(requests[1], "pragma"), "no-cache");
  EXPECT_EQ(evaluate("typeof window.marker"), R"("undefined")") << "the document is not new";
  EXPECT_EQ(evaluate("calls"), "[]");
  EXPECT_EQ(evaluate("Number(sessionStorage.resumes)"), "1") << "a resume ran besides the reload";

  // The minute counts again from the reload: half a minute later is a resume.
  gtk_window_minimize(window());
  ASSERT_TRUE(waitForValue("calls", R"(["pause"])"));
  clock.time = made + 91;
  gtk_window_present(window());
  ASSERT_TRUE(waitForValue("calls", R"(["pause","resume"])"));
  EXPECT_EQ(server.requestsFor("/chat/").size(), 2u);
  EXPECT_EQ(evaluate("errors"), "[]");
}

// ---- A page without the hooks -------------------------------------------------------

TEST_F(Lifecycle, APageWithoutTheHooksSeesNoScriptError) {
  ASSERT_NO_FATAL_FAILURE(launchOnto("/plain/", kPageWithoutHooks));

  gtk_window_minimize(window());
  ASSERT_TRUE(waitForValue("lookups", R"(["vorkaPause"])"));
  gtk_window_present(window());
  ASSERT_TRUE(waitForValue("lookups", R"(["vorkaPause","vorkaResume"])"));
  EXPECT_EQ(evaluate("errors"), "[]");
}

}  // namespace
}  // namespace vorka::testing

#if defined(__SANITIZE_ADDRESS__)
// Asked by the leak checker before its check at exit.
extern "C" int __lsan_is_turned_off() { return vorka::testing::realFileChooserOpened ? 1 : 0; }
#endif
