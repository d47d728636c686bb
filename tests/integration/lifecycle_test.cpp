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
#include "tests/integration/window_manager.h"

namespace vorka::testing {
namespace {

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

/// The interrupting window is a toplevel of this process, but the window
/// manager treats an unrelated one exactly as another app's window.
struct Interruption {
  const char* name;
  /// A dialog over our window (transient for it and modal) instead.
  bool dialog;
};
void PrintTo(const Interruption& interruption, std::ostream* os) { *os << interruption.name; }

class FocusElsewhere : public Lifecycle, public ::testing::WithParamInterface<Interruption> {};

TEST_P(FocusElsewhere, IsNoPauseAndEveryReturnResumes) {
  ASSERT_NO_FATAL_FAILURE(launchOnto("/chat/", kHookedPage));

  std::vector<std::string> expected;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    GtkWindow* other = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(other, 200, 120);
    if (GetParam().dialog) {
      gtk_window_set_transient_for(other, window());
      gtk_window_set_modal(other, TRUE);
    }
    gtk_window_present(other);
    ASSERT_TRUE(waitUntil([&] {
      return gtk_window_is_active(other) && !gtk_window_is_active(window());
    })) << "the other window never took the focus";
    // Our window is still on the screen behind the other one.
    EXPECT_EQ(evaluate("calls"), jsonList(expected));

    gtk_window_destroy(other);
    gtk_window_present(window());
    expected.push_back("resume");
    ASSERT_TRUE(waitForValue("calls", jsonList(expected)));
  }
  EXPECT_EQ(evaluate("errors"), "[]");
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, FocusElsewhere,
                         ::testing::Values(Interruption{"AnotherAppsWindow", false},
                                           Interruption{"ADialogOverTheWindow", true}),
                         [](const auto& info) { return std::string(info.param.name); });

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
