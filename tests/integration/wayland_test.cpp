// The page's pause and resume under a real Wayland compositor, where the
// window is never minimised nor hidden as far as the toolkit can tell: the
// user leaves it for another workspace or hides it in the scratchpad, and
// only the focus and the compositor's drawing say so. The app's own dialog
// takes the focus without the user leaving.
#include <string>

#include <gdk/wayland/gdkwayland.h>

#include "app/foreground.h"
#include "tests/integration/fixture.h"
#include "tests/integration/shown_dialog.h"
#include "tests/integration/wayland_compositor.h"

namespace vorka::testing {
namespace {

constexpr const char* kHookedPage = R"(<!doctype html><meta charset="utf-8"><script>
  window.calls = [];
  window.errors = [];
  window.results = [];
  addEventListener('error', e => errors.push(String(e.message)));
  window.vorkaPause = () => calls.push('pause');
  window.vorkaResume = () => calls.push('resume');
  function later(f) { setTimeout(() => results.push(f()), 0); }
</script><p>chat</p>)";

/// The compositor's focus mark on the window, which it gives without a
/// keyboard too.
bool focusedByCompositor(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_TOPLEVEL(surface) &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_FOCUSED) != 0;
}

class OnWayland : public AppFixture {
 protected:
  /// Starts the compositor with a `width`×`height` screen and the app on
  /// the chat, and waits until its window has the compositor's focus.
  void launchOnScreen(int width, int height, const std::string& config = {},
                      const char* page = kHookedPage) {
    const std::string why = compositor.start(width, height, config);
    if (why.find("missing") != std::string::npos || why.find("refuses") != std::string::npos)
      GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    server.serve("/chat/", page);
    g_setenv("VORKA_URL", server.url("/chat/").c_str(), TRUE);
    ASSERT_NO_FATAL_FAILURE(launch("https://chat.vorka.example/app/"));
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window()))));
    ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));
    ASSERT_TRUE(waitUntil([&] { return focusedByCompositor(window()); }))
        << "the window never had the compositor's focus";
    // The first activation's resume may have gone to the document before.
    evaluate("calls.length = 0");
  }

  GtkWindow* window() { return scene().window(); }

  /// Waits until the time in which a focus gone from the app would have
  /// counted has passed, from now.
  bool waitPastTheFocusWait() {
    bool passed = false;
    process->platform.mainQueue.asyncAfter(app::kFocusGoneAfter, [&] { passed = true; });
    return waitUntil([&] { return passed; });
  }

  WaylandCompositor& compositor = WaylandCompositor::forThisProcess();
  LoopbackServer server;
};

// A phone-sized screen: the window is dressed as a phone's, where the focus
// leaving the app is the user leaving it.
TEST_F(OnWayland, PhoneAnotherWorkspacePausesAndBackResumes) {
  ASSERT_NO_FATAL_FAILURE(launchOnScreen(360, 720));
  ASSERT_EQ(scene().chrome().formFactor(), platform::FormFactor::Phone);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string before = round == 1 ? "" : R"("pause","resume",)";
    ASSERT_TRUE(compositor.command("workspace 2"));
    ASSERT_TRUE(waitForValue("calls", "[" + before + R"("pause"])"));
    ASSERT_TRUE(compositor.command("workspace 1"));
    ASSERT_TRUE(waitForValue("calls", "[" + before + R"("pause","resume"])"));
  }
  EXPECT_EQ(evaluate("errors"), "[]");
}

// The app's own dialog takes the focus and gives it back: the user never
// left.
TEST_F(OnWayland, PhoneOwnDialogIsNoLeaving) {
  ASSERT_NO_FATAL_FAILURE(launchOnScreen(360, 720));
  evaluate("later(() => alert('hello'))");
  GtkWidget* shown = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (shown = dialog::shownDialog()) && dialog::isDrawn(shown); }));
  if (!dialog::kAdaptive) {
    GtkWindow* own = dialog::windowOf(shown);
    ASSERT_TRUE(waitUntil([&] { return focusedByCompositor(own); }))
        << "the dialog never had the compositor's focus";
    // Each window hears of the focus in a configure event of its own.
    ASSERT_TRUE(waitUntil([&] { return !focusedByCompositor(window()); }));
    ASSERT_TRUE(waitPastTheFocusWait());
  }
  dialog::respond(shown, "0");
  ASSERT_TRUE(waitForValue("results.length", "1"));
  ASSERT_TRUE(waitUntil([&] { return focusedByCompositor(window()); }));
  ASSERT_TRUE(waitPastTheFocusWait());
  EXPECT_EQ(evaluate("calls"), "[]");
}

// Shown, focused and with nothing to draw, the window's frames are still
// answered: the looks at the drawing find it drawn.
TEST_F(OnWayland, ShownAndIdleStaysInTheForeground) {
  ASSERT_NO_FATAL_FAILURE(launchOnScreen(1280, 800));
  ASSERT_TRUE(waitForQueuedTasks());
  GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window())));
  const gint64 frames = gdk_frame_clock_get_frame_counter(clock);
  // A look a second: three begun frames are two looks answered.
  ASSERT_TRUE(waitUntil([&] { return gdk_frame_clock_get_frame_counter(clock) >= frames + 3; }))
      << "the frames stopped";
  EXPECT_TRUE(scene().drawn());
  EXPECT_TRUE(focusedByCompositor(window()));
  EXPECT_EQ(evaluate("calls"), "[]");
}

// A desktop: the scratchpad hides the window, and the compositor stops
// drawing it, which with the focus gone is the user leaving.
TEST_F(OnWayland, DesktopScratchpadPausesAndShownResumes) {
  ASSERT_NO_FATAL_FAILURE(launchOnScreen(1280, 800));
  ASSERT_EQ(scene().chrome().formFactor(), platform::FormFactor::Desktop);
  ASSERT_TRUE(compositor.command("move scratchpad"));
  ASSERT_TRUE(waitForValue("calls", R"(["pause"])"));
  ASSERT_TRUE(compositor.command("scratchpad show"));
  ASSERT_TRUE(waitForValue("calls", R"(["pause","resume"])"));
  EXPECT_EQ(evaluate("errors"), "[]");
}

// A desktop: another workspace, and the compositor stops drawing the
// window there.
TEST_F(OnWayland, DesktopAnotherWorkspacePausesAndBackResumes) {
  ASSERT_NO_FATAL_FAILURE(launchOnScreen(1280, 800));
  ASSERT_TRUE(compositor.command("workspace 2"));
  ASSERT_TRUE(waitForValue("calls", R"(["pause"])"));
  ASSERT_TRUE(compositor.command("workspace 1"));
  ASSERT_TRUE(waitForValue("calls", R"(["pause","resume"])"));
}

// Another program opens beside the chat and takes the focus; both stay in
// sight and drawn.
class AnotherProgramBeside : public OnWayland {
 protected:
  void open() {
    gtk::GErrorHolder error;
    // A terminal whose command waits for its input.
    other_ = gtk::adopt(
        g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                       G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                         error.out(), "foot", "--app-id=vorka-test-other", "cat", nullptr));
    if (!other_) GTEST_SKIP() << "no foot (apt-get install foot): " << error.message();
    ASSERT_TRUE(waitUntil([&] { return !focusedByCompositor(window()); }))
        << "the other program never took the focus";
  }
  void close() {
    g_subprocess_force_exit(other_.get());
    g_subprocess_wait(other_.get(), nullptr, nullptr);
    other_.reset();
    ASSERT_TRUE(waitUntil([&] { return focusedByCompositor(window()); }))
        << "the focus never came back";
  }
  void TearDown() override {
    if (other_) g_subprocess_force_exit(other_.get());
    OnWayland::TearDown();
  }

  gtk::GObjectPtr<GSubprocess> other_;
};

// On a phone that is the user leaving the app.
TEST_F(AnotherProgramBeside, OnAPhonePausesAndBackResumes) {
  ASSERT_NO_FATAL_FAILURE(launchOnScreen(360, 720));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(waitForValue("calls", R"(["pause"])"));
  ASSERT_NO_FATAL_FAILURE(close());
  ASSERT_TRUE(waitForValue("calls", R"(["pause","resume"])"));
}

// On a desktop the user reads the chat while typing in the other program.
TEST_F(AnotherProgramBeside, OnADesktopIsNoLeaving) {
  ASSERT_NO_FATAL_FAILURE(launchOnScreen(1280, 800));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(waitPastTheFocusWait());
  // The app looks at the drawing every second: two frames begun after the
  // next look say it found the window drawn.
  GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window())));
  const gint64 frames = gdk_frame_clock_get_frame_counter(clock);
  ASSERT_TRUE(waitUntil([&] { return gdk_frame_clock_get_frame_counter(clock) >= frames + 2; }))
      << "the window is no longer drawn";
  EXPECT_TRUE(scene().drawn());
  EXPECT_EQ(evaluate("calls"), "[]");
  ASSERT_NO_FATAL_FAILURE(close());
  EXPECT_EQ(evaluate("calls"), "[]");
}

// ---- The phone's window in the shell's area -------------------------------------

/// A page taller than the screen whose last thing is the message field.
constexpr const char* kLongPage = R"(<!doctype html><meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<style>body { margin: 0 } #log { height: 900px }</style>
<div id="log">chat</div><input id="message" placeholder="message">)";

// The compositor's area for the window (here the workspace less a gap at
// the bottom, as a shell's panel or its on-screen keyboard leave it) is the
// page's, and it follows when the area shrinks; the field being typed in
// stays in sight.
TEST_F(OnWayland, PhoneWindowTakesTheAreaItIsGivenAndFollowsIt) {
  ASSERT_NO_FATAL_FAILURE(
      launchOnScreen(360, 720, "default_border none\ngaps bottom 80\n", kLongPage));
  ASSERT_TRUE(waitForValue("innerHeight", "640")) << "the window is not the area it was given";
  // Typed in, at the end of the page.
  evaluate("const m = document.getElementById('message'); m.focus(); m.scrollIntoView(false)");
  const char* fieldInSight =
      "document.getElementById('message').getBoundingClientRect().bottom <= innerHeight";
  ASSERT_TRUE(waitForValue(fieldInSight, "true"));
  // The on-screen keyboard comes up.
  ASSERT_TRUE(compositor.command("gaps bottom all set 330"));
  ASSERT_TRUE(waitForValue("innerHeight", "390")) << "the window did not follow the area";
  EXPECT_TRUE(waitForValue(fieldInSight, "true")) << "the field went under the keyboard";
  EXPECT_EQ(evaluate("document.activeElement.id"), R"("message")");
}

}  // namespace
}  // namespace vorka::testing
