// The window on a desktop-sized and on a phone-sized screen (the test
// environment's screen is set per test program): the desktop's title bar or
// none, the page's size, the window's class and icon, its remembered size,
// and the app's only two shortcuts.
#include <gio/gio.h>

#include <fstream>
#include <sstream>

#include "tests/integration/fixture.h"
#include "tests/integration/window_manager.h"
#include "vorka_build_config.h"

// Last: the X11 headers' macros would meet the test framework's names.
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

namespace vorka::testing {
namespace {

// The page: a colour the title bar never has, to tell one from the other.
constexpr const char* kRedPage = R"(<!doctype html><html style="background:#f00">
    <body style="margin:0"><textarea id="t"></textarea><script>
      window.keys = [];
      addEventListener("keydown", (e) => {
        if (e.key !== "Control") keys.push((e.ctrlKey ? "ctrl+" : "") + e.key);
      });
    </script></body></html>)";

[[maybe_unused]] std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Window : public AppFixture {
 protected:
  void start() {
    server.serve("/app/", kRedPage);
    launch(server.url("/app/"));
    ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  }

  [[nodiscard]] GdkRectangle screen() {
    GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
    auto monitor = gtk::adopt(GDK_MONITOR(g_list_model_get_item(monitors, 0)));
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor.get(), &geometry);
    return geometry;
  }

  /// Where the page starts in the window, and its size.
  [[nodiscard]] graphene_rect_t pageBounds() {
    graphene_rect_t bounds{};
    EXPECT_TRUE(
        gtk_widget_compute_bounds(GTK_WIDGET(webView()), GTK_WIDGET(scene().window()), &bounds));
    return bounds;
  }

  /// The rows of the window's picture that are the page's red across the
  /// middle, once the page has been drawn.
  int redRows(int& width, int& height, int& firstRed) {
    std::vector<std::uint8_t> pixels;
    auto isRed = [&](int x, int y) {
      const auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      return p[2] > 240 && p[1] < 15 && p[0] < 15;  // stored as B G R A
    };
    int rows = 0;
    EXPECT_TRUE(waitUntil([&] {
      if (!snapshotWindow(pixels, width, height) || width < 100) return false;
      rows = 0;
      firstRed = -1;
      for (int y = 0; y < height; ++y)
        if (isRed(width * 3 / 4, y)) {
          ++rows;
          if (firstRed < 0) firstRed = y;
        }
      return rows > height / 2;
    })) << "the page was never drawn";
    return rows;
  }

  /// Sends keys with the real keyboard to the window of class `windowClass`.
  bool press(const std::string& windowClass, const std::vector<std::string>& keys) {
    std::vector<std::string> args{"xdotool", "search",    "--sync",          "--onlyvisible",
                                  "--class", windowClass, "windowfocus",     "--sync",
                                  "%1",      "key",       "--clearmodifiers"};
    args.insert(args.end(), keys.begin(), keys.end());
    return runCommand(args);
  }

  LoopbackServer server;
};

#if VORKA_TEST_PHONE_SCREEN

TEST_F(Window, OnAPhoneScreenThePageFillsItWithNoTitleBar) {
  ASSERT_EQ(screen().width, 360);
  ASSERT_EQ(screen().height, 720);
  start();
  EXPECT_EQ(scene().chrome().formFactor(), app::FormFactor::Phone);
  int width = 0, height = 0, firstRed = 0;
  const int rows = redRows(width, height, firstRed);
  EXPECT_EQ(width, 360);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(firstRed, 0) << "nothing above the page";
  EXPECT_EQ(rows, 720);
  const auto page = pageBounds();
  EXPECT_EQ(page.origin.y, 0);
  EXPECT_EQ(page.size.width, 360);
  EXPECT_EQ(page.size.height, 720);
}

#else

TEST_F(Window, OnADesktopScreenTheTitleBarSitsAboveThePage) {
  ASSERT_EQ(screen().width, 1920);
  ASSERT_EQ(screen().height, 1080);
  start();
  EXPECT_EQ(scene().chrome().formFactor(), app::FormFactor::Desktop);
  EXPECT_STREQ(gtk_window_get_title(scene().window()), "Vorka");
  int width = 0, height = 0, firstRed = 0;
  const int rows = redRows(width, height, firstRed);
  const auto page = pageBounds();
  // Within the window's own border of a few pixels, which the picture is
  // shifted by.
  EXPECT_GT(firstRed, 30) << "a title bar above the page";
  EXPECT_NEAR(firstRed, page.origin.y, 12);
  EXPECT_NEAR(rows, page.size.height, 12) << "the page has the rest of the window";
  EXPECT_NEAR(page.size.width, width, 12);
  EXPECT_NEAR(page.origin.y + page.size.height, height, 12);
  // The bar holds the window's buttons the desktop asks for, close at least.
  GtkWidget* bar = gtk_widget_get_first_child(gtk_widget_get_parent(GTK_WIDGET(webView())));
  ASSERT_TRUE(ADW_IS_HEADER_BAR(bar));
  EXPECT_TRUE(adw_header_bar_get_show_end_title_buttons(ADW_HEADER_BAR(bar)));
}

TEST_F(Window, TheWindowsClassAndIconAreTheAppsId) {
  start();
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(scene().window()));
  ASSERT_TRUE(GDK_IS_X11_SURFACE(surface));
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
                          gdk_x11_surface_get_xid(surface), &hint),
            0);
  EXPECT_STREQ(hint.res_name, options.applicationId.c_str());
  EXPECT_STREQ(hint.res_class, options.applicationId.c_str());
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(gtk_window_get_icon_name(scene().window()), options.applicationId);
  EXPECT_TRUE(gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                      build::kApplicationId))
      << "the app's icon is found from the build tree";
}

TEST_F(Window, ItsSizeIsRememberedAndADamagedFileIsIgnored) {
  const std::string file = root + "/state/" + options.applicationId + "/window.json";
  ASSERT_EQ(g_mkdir_with_parents((root + "/state/" + options.applicationId).c_str(), 0700), 0);
  ASSERT_TRUE(g_file_set_contents(file.c_str(), R"({"width":700,"height":650,"maximized":false})",
                                  -1, nullptr));
  start();
  // The size includes the window's border of a few pixels.
  auto width = [&] { return gtk_widget_get_width(GTK_WIDGET(scene().window())); };
  auto height = [&] { return gtk_widget_get_height(GTK_WIDGET(scene().window())); };
  ASSERT_TRUE(waitUntil([&] { return width() > 0; }));
  EXPECT_NEAR(width(), 700, 12);
  EXPECT_NEAR(height(), 650, 12);

  // Closed at another size: that one is written for the next start.
  gtk_window_set_default_size(scene().window(), 800, 640);
  ASSERT_TRUE(waitUntil([&] { return std::abs(width() - 800) <= 12; }));
  gtk_window_close(scene().window());
  ASSERT_TRUE(waitUntil([&] { return runner->scenes().empty(); }));
  EXPECT_EQ(app::parseWindowState(contentsOf(file)), (app::WindowState{800, 640, false}));

  ASSERT_TRUE(g_file_set_contents(file.c_str(), "{\"width\":70", -1, nullptr));
  g_application_activate(G_APPLICATION(runner->application()));
  ASSERT_FALSE(runner->scenes().empty());
  ASSERT_TRUE(waitUntil([&] { return width() > 0; }));
  EXPECT_NEAR(width(), 480, 12) << "the default size";
  EXPECT_NEAR(height(), 800, 12);
}

// Maximising takes a window manager.
class WindowManaged : public Window {
 protected:
  void SetUp() override {
    const char* testRoot = g_getenv("VORKA_TEST_ROOT");
    ASSERT_NE(testRoot, nullptr) << "run integration tests through tests/support/test-env";
    ASSERT_TRUE(windowManager.start(testRoot)) << "the window manager never took the display";
    Window::SetUp();
  }
  WindowManager windowManager;
};

TEST_F(WindowManaged, AMaximisedWindowComesBackMaximisedAndUnmaximisesToItsSize) {
  start();
  GtkWindow* window = scene().window();
  ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  gtk_window_maximize(window);
  ASSERT_TRUE(waitUntil([&] { return gtk_window_is_maximized(window); }))
      << "the window manager never maximised the window";
  gtk_window_close(window);
  ASSERT_TRUE(waitUntil([&] { return runner->scenes().empty(); }));
  const std::string file = root + "/state/" + options.applicationId + "/window.json";
  EXPECT_EQ(app::parseWindowState(contentsOf(file)), (app::WindowState{480, 800, true}));

  g_application_activate(G_APPLICATION(runner->application()));
  ASSERT_FALSE(runner->scenes().empty());
  window = scene().window();
  EXPECT_TRUE(waitUntil([&] { return gtk_window_is_maximized(window); }))
      << "the window did not come back maximised";
  gtk_window_unmaximize(window);
  EXPECT_TRUE(waitUntil([&] {
    return !gtk_window_is_maximized(window) &&
           std::abs(gtk_widget_get_width(GTK_WIDGET(window)) - 480) <= 12;
  })) << "unmaximised, it has its earlier size";
}

TEST_F(Window, KeysReachThePageButCtrlWClosesTheWindow) {
  start();
  ASSERT_TRUE(evaluate("document.getElementById('t').focus()"));
  ASSERT_TRUE(press(options.applicationId, {"a", "ctrl+r", "ctrl+l", "F5"}));
  EXPECT_TRUE(waitForValue("keys", R"(["a","ctrl+r","ctrl+l","F5"])"));
  EXPECT_EQ(evaluate("document.getElementById('t').value"), R"("a")");
  EXPECT_EQ(finishedLoads.size(), 1u) << "neither Ctrl+R nor F5 reloads";
  // xdotool's own status is not looked at: the window it typed into is gone
  // by the time it finishes.
  press(options.applicationId, {"ctrl+w"});
  EXPECT_TRUE(waitUntil([&] { return runner->scenes().empty(); })) << "Ctrl+W closes the window";
}

// The program itself: its window's class is the application id a desktop
// file names, and Ctrl+Q ends it normally.
TEST(Program, CtrlQQuitsAndTheWindowClassIsTheApplicationId) {
  ASSERT_TRUE(startToolkit());
  LoopbackServer server;
  server.serve("/app/", kRedPage);
  auto launcher = gtk::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
  g_subprocess_launcher_setenv(launcher.get(), "VORKA_URL", server.url("/app/").c_str(), TRUE);
  gtk::GErrorHolder error;
  auto process = gtk::adopt(
      g_subprocess_launcher_spawn(launcher.get(), error.out(), VORKA_TEST_BINARY, nullptr));
  ASSERT_TRUE(process) << error.message();
  bool exited = false;
  g_subprocess_wait_async(
      process.get(), nullptr,
      [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &exited);
  ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/app/").empty(); }, 30));
  // Found by both parts of its class, as a dock looks for it.
  EXPECT_TRUE(runCommand(
      {"xdotool", "search", "--sync", "--onlyvisible", "--classname", build::kApplicationId}));
  // xdotool's own status is not looked at: the window it typed into is gone
  // by the time it finishes.
  runCommand({"xdotool", "search", "--sync", "--onlyvisible", "--class", build::kApplicationId,
              "windowfocus", "--sync", "%1", "key", "ctrl+q"});
  EXPECT_TRUE(waitUntil([&] { return exited; }, 20)) << "Ctrl+Q did not end the program";
  if (!exited) {
    g_subprocess_force_exit(process.get());
    while (!exited) g_main_context_iteration(nullptr, TRUE);
    return;
  }
  EXPECT_TRUE(g_subprocess_get_if_exited(process.get()));
  EXPECT_EQ(g_subprocess_get_exit_status(process.get()), 0);
  // Quitting keeps the window's state as closing it does.
  const std::string file =
      std::string(g_getenv("VORKA_TEST_ROOT")) + "/state/" + build::kApplicationId + "/window.json";
  EXPECT_EQ(app::parseWindowState(contentsOf(file)), (app::WindowState{480, 800, false}));
}

#endif

}  // namespace
}  // namespace vorka::testing
