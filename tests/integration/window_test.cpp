// The window on a desktop-sized and on a phone-sized screen (the test
// environment's screen is set per test program): the desktop's title bar or
// none, the page's size, the window's class and icon, its remembered size,
// its keys (quit, close, zoom, find, reload, print) and its menu.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "app/window_rules.h"
#include "tests/integration/fixture.h"
#include "tests/integration/window_manager.h"
#include "vorka_build_config.h"
#include "web/page_commands.h"
#include "web/texts.h"

// Last: the X11 headers' macros would meet the test framework's names.
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

namespace vorka::testing {
namespace {

// The page: a colour the title bar never has, to tell one from the other.
constexpr const char* kRedPage = R"(<!doctype html><html style="background:#f00">
    <body style="margin:0"><textarea id="t"></textarea>
    <p id="p1">apple</p><p id="p2" style="margin-top:3000px">Apple pie</p>
    <p id="p3" style="margin-top:3000px">an apple a day</p><script>
      window.keys = [];
      addEventListener("keydown", (e) => {
        if (e.key !== "Control" && e.key !== "Shift")
          keys.push((e.ctrlKey ? "ctrl+" : "") + e.key);
      });
      // The only one of the paragraphs on screen.
      window.shown = () => ["p1", "p2", "p3"].filter((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return r.bottom > 0 && r.top < innerHeight;
      }).join();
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
    EXPECT_TRUE(startToolkit()) << "no display";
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

  /// The page's zoom level as the engine has it.
  double zoom() { return webkit_web_view_get_zoom_level(webView()); }
  bool waitForZoom(double level) {
    const bool reached = waitUntil([&] { return std::abs(zoom() - level) < 0.001; });
    EXPECT_TRUE(reached) << "zoom " << zoom() << ", wanted " << level;
    return reached;
  }
  web::WebView::Coordinator& coordinator() {
    return *std::static_pointer_cast<web::WebView::Coordinator>(scene().host().coordinator());
  }
  /// Turns the mouse wheel over the page with Control held: up is button 4.
  bool controlWheel(const std::string& button) {
    const std::string window = std::to_string(
        gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(scene().window()))));
    return runCommand({"xdotool", "mousemove", "--window", window, "200", "300", "keydown", "ctrl",
                       "click", button, "keyup", "ctrl"});
  }
  std::string zoomFile() { return root + "/state/" + options.applicationId + "/zoom.json"; }

  LoopbackServer server;
};

// The zoom keys and Control with the wheel step the page's zoom through its
// levels, within its bounds; the page sees none of them; and the zoom is
// kept for the next window.
TEST_F(Window, ZoomKeysAndTheWheelStepTheZoomAndItIsKept) {
  start();
  ASSERT_TRUE(evaluate("document.getElementById('t').focus()"));
  ASSERT_EQ(zoom(), 1.0);
  ASSERT_TRUE(press(options.applicationId, {"ctrl+plus"}));
  ASSERT_TRUE(waitForZoom(1.1));
  ASSERT_TRUE(press(options.applicationId, {"ctrl+equal", "ctrl+plus"}));
  ASSERT_TRUE(waitForZoom(1.5));
  ASSERT_TRUE(press(options.applicationId, {"ctrl+minus"}));
  ASSERT_TRUE(waitForZoom(1.25));
  ASSERT_TRUE(press(options.applicationId, {"ctrl+0"}));
  ASSERT_TRUE(waitForZoom(1.0));
  ASSERT_TRUE(controlWheel("5"));
  ASSERT_TRUE(waitForZoom(0.9));
  ASSERT_TRUE(controlWheel("4"));
  ASSERT_TRUE(controlWheel("4"));
  ASSERT_TRUE(waitForZoom(1.1));
  // Down to the smallest level, and no further.
  ASSERT_TRUE(press(options.applicationId, std::vector<std::string>(8, "ctrl+minus")));
  ASSERT_TRUE(waitForZoom(0.5));
  ASSERT_TRUE(press(options.applicationId, {"ctrl+plus", "a"}));
  ASSERT_TRUE(waitForValue("document.getElementById('t').value", R"("a")"));
  EXPECT_EQ(zoom(), 0.67);
  EXPECT_EQ(evaluate("keys"), R"(["a"])") << "the page saw the zoom keys";
  EXPECT_EQ(web::parseZoomState(contentsOf(zoomFile())), 0.67);

  // The next window shows the page at the same zoom.
  gtk_window_close(scene().window());
  ASSERT_TRUE(waitUntil([&] { return runner->scenes().empty(); }));
  g_application_activate(G_APPLICATION(runner->application()));
  ASSERT_FALSE(runner->scenes().empty());
  EXPECT_TRUE(waitForZoom(0.67));
}

// F5 and Ctrl+R reload the page (a request reaches the server each time);
// the minute after which a return reloads is not restarted by them.
TEST_F(Window, F5AndCtrlRReloadThePage) {
  start();
  const auto lastLoad = coordinator().lastLoad;
  clock.time += 30;
  ASSERT_TRUE(press(options.applicationId, {"F5"}));
  ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return finishedLoads.size() == 2; }));
  ASSERT_TRUE(press(options.applicationId, {"ctrl+r"}));
  ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == 3; }));
  ASSERT_TRUE(waitUntil([&] { return finishedLoads.size() == 3; }));
  EXPECT_EQ(coordinator().lastLoad, lastLoad);
  EXPECT_EQ(evaluate("keys"), "[]") << "the page saw the reload keys";
}

// Ctrl+F opens the find bar with the focus in it; what is typed is found in
// the page, Return goes to the next match and Shift+Ctrl+G to the one
// before, and Escape closes the bar and gives the page the keys again.
TEST_F(Window, CtrlFFindsInThePage) {
  start();
  GtkSearchBar* bar = scene().webView()->findBar();
  ASSERT_FALSE(gtk_search_bar_get_search_mode(bar));
  ASSERT_TRUE(press(options.applicationId, {"ctrl+f"}));
  ASSERT_TRUE(waitUntil([&] { return gtk_search_bar_get_search_mode(bar); }));
  ASSERT_TRUE(runCommand({"xdotool", "type", "--delay", "20", "apple"}));
  GtkLabel* matches = scene().webView()->findMatches();
  EXPECT_TRUE(waitUntil([&] { return std::string(gtk_label_get_text(matches)) == "共 3 处匹配"; }))
      << gtk_label_get_text(matches);
  // The page scrolls to the match found.
  const std::string selected = "shown()";
  EXPECT_TRUE(waitForValue(selected, R"("p1")"));
  ASSERT_TRUE(press(options.applicationId, {"Return"}));
  EXPECT_TRUE(waitForValue(selected, R"("p2")"));
  ASSERT_TRUE(press(options.applicationId, {"Return"}));
  EXPECT_TRUE(waitForValue(selected, R"("p3")"));
  ASSERT_TRUE(press(options.applicationId, {"shift+ctrl+g"}));
  EXPECT_TRUE(waitForValue(selected, R"("p2")"));
  ASSERT_TRUE(runCommand({"xdotool", "type", "--delay", "20", "x"}));
  EXPECT_TRUE(waitUntil([&] { return std::string(gtk_label_get_text(matches)) == "无匹配"; }))
      << gtk_label_get_text(matches);
  ASSERT_TRUE(press(options.applicationId, {"Escape"}));
  EXPECT_TRUE(waitUntil([&] { return !gtk_search_bar_get_search_mode(bar); }));
  ASSERT_TRUE(press(options.applicationId, {"b"}));
  EXPECT_TRUE(waitForValue("keys", R"(["b"])")) << "the page has the keys again";
}

/// The tooltips of the buttons under `widget`, and the placeholders of its
/// search fields, in the order they are shown.
void collectWords(GtkWidget* widget, std::vector<std::string>& words) {
  if (GTK_IS_BUTTON(widget)) {
    if (const char* tooltip = gtk_widget_get_tooltip_text(widget)) words.emplace_back(tooltip);
  }
  if (GTK_IS_SEARCH_ENTRY(widget)) {
    gchar* placeholder = nullptr;
    g_object_get(widget, "placeholder-text", &placeholder, nullptr);
    const gtk::GCharPtr held(placeholder);
    if (held) words.emplace_back(held.get());
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    collectWords(child, words);
}

// The find bar says what its field and buttons are for in the app's words.
TEST_F(Window, TheFindBarIsWordedByTheApp) {
  start();
  ASSERT_TRUE(press(options.applicationId, {"ctrl+f"}));
  GtkSearchBar* bar = scene().webView()->findBar();
  ASSERT_TRUE(waitUntil([&] { return gtk_search_bar_get_search_mode(bar); }));
  std::vector<std::string> words;
  collectWords(GTK_WIDGET(bar), words);
  const std::vector<std::string> expected{std::string(web::text(web::Text::FindField)),
                                          std::string(web::text(web::Text::FindPrevious)),
                                          std::string(web::text(web::Text::FindNext))};
  EXPECT_EQ(words, expected);
}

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

// A phone has no title bar: find and reload are in the page's context menu,
// after the engine's own items, and run from there.
TEST_F(Window, OnAPhoneThePagesMenuHoldsFindAndReload) {
  start();
  EXPECT_EQ(scene().chrome().menuButton(), nullptr);
  // After the app's own handler: what the user would see; the menu itself
  // is not shown.
  std::vector<std::vector<gtk::GObjectPtr<GAction>>> menus;
  g_signal_connect(webView(), "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                  gpointer data) -> gboolean {
                     auto& seen =
                         *static_cast<std::vector<std::vector<gtk::GObjectPtr<GAction>>>*>(data);
                     seen.emplace_back();
                     for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
                       auto* item = static_cast<WebKitContextMenuItem*>(l->data);
                       if (GAction* action = webkit_context_menu_item_get_gaction(item))
                         seen.back().push_back(gtk::ref(action));
                     }
                     return TRUE;
                   }),
                   &menus);
  const std::string window =
      std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(scene().window()))));
  ASSERT_TRUE(runCommand({"xdotool", "mousemove", "--window", window, "100", "400", "click", "3"}));
  ASSERT_TRUE(waitUntil([&] { return menus.size() == 1; })) << "no context menu came";
  std::vector<std::string> names;
  for (const auto& action : menus[0]) names.emplace_back(g_action_get_name(action.get()));
  EXPECT_EQ(names, (std::vector<std::string>{"find", "reload"}));
  ASSERT_EQ(menus[0].size(), 2u);
  g_action_activate(menus[0][1].get(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == 2; }));
  g_action_activate(menus[0][0].get(), nullptr);
  EXPECT_TRUE(gtk_search_bar_get_search_mode(scene().webView()->findBar()));
  g_signal_handlers_disconnect_by_data(webView(), &menus);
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
  GtkWidget* bar = gtk_widget_get_first_child(
      adw_application_window_get_content(ADW_APPLICATION_WINDOW(scene().window())));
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

// The window's icon is asked for at fixed sizes: a drawing of each is found
// before the SVG, and shows what the SVG shows.
TEST_F(Window, EachSizeOfItsIconIsADrawingOfTheSvg) {
  start();
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
  for (const int size : {16, 32, 48, 64, 128}) {
    SCOPED_TRACE(size);
    const auto icon =
        gtk::adopt(gtk_icon_theme_lookup_icon(theme, build::kApplicationId, nullptr, size, 1,
                                              GTK_TEXT_DIR_LTR, GTK_ICON_LOOKUP_FORCE_REGULAR));
    const auto file = gtk::adopt(gtk_icon_paintable_get_file(icon.get()));
    const gtk::GCharPtr found(g_file_get_path(file.get()));
    ASSERT_TRUE(found && g_str_has_suffix(found.get(), ".png"))
        << (found ? found.get() : "no file");
    // The theme's folder: <theme>/<n>x<n>/apps/<id>.png.
    const auto top = gtk::adopt(g_file_get_parent(
        gtk::adopt(g_file_get_parent(gtk::adopt(g_file_get_parent(file.get())).get())).get()));
    const auto at = [&](const std::string& name) {
      const auto child = gtk::adopt(g_file_resolve_relative_path(top.get(), name.c_str()));
      return gtk::GCharPtr(g_file_get_path(child.get()));
    };
    const auto side = std::to_string(size);
    const auto path = at(side + "x" + side + "/apps/" + build::kApplicationId + ".png");
    const auto svg = at(std::string("scalable/apps/") + build::kApplicationId + ".svg");
    const auto drawn = gtk::adopt(gdk_pixbuf_new_from_file(path.get(), nullptr));
    const auto fromSvg =
        gtk::adopt(gdk_pixbuf_new_from_file_at_size(svg.get(), size, size, nullptr));
    ASSERT_TRUE(drawn && fromSvg);
    ASSERT_EQ(gdk_pixbuf_get_width(drawn.get()), size);
    ASSERT_EQ(gdk_pixbuf_get_height(drawn.get()), size);
    ASSERT_EQ(gdk_pixbuf_get_width(fromSvg.get()), size);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(drawn.get()), 4);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(fromSvg.get()), 4);
    // Another release's renderer antialiases a little differently.
    double difference = 0;
    for (int y = 0; y < size; ++y) {
      const guchar* a =
          gdk_pixbuf_read_pixels(drawn.get()) + y * gdk_pixbuf_get_rowstride(drawn.get());
      const guchar* b =
          gdk_pixbuf_read_pixels(fromSvg.get()) + y * gdk_pixbuf_get_rowstride(fromSvg.get());
      for (int i = 0; i < size * 4; ++i) difference += std::abs(a[i] - b[i]);
    }
    EXPECT_LT(difference / (size * size * 4), 2.0) << "redraw it: resources/icons/draw";
  }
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
  ASSERT_TRUE(press(options.applicationId, {"a", "ctrl+l", "ctrl+b"}));
  EXPECT_TRUE(waitForValue("keys", R"(["a","ctrl+l","ctrl+b"])"));
  EXPECT_EQ(evaluate("document.getElementById('t').value"), R"("a")");
  EXPECT_EQ(finishedLoads.size(), 1u);
  // xdotool's own status is not looked at: the window it typed into is gone
  // by the time it finishes.
  press(options.applicationId, {"ctrl+w"});
  EXPECT_TRUE(waitUntil([&] { return runner->scenes().empty(); })) << "Ctrl+W closes the window";
}

// The title bar's menu holds every command with its key; each item runs
// its command.
TEST_F(Window, TheTitleBarsMenuHoldsTheCommandsWithTheirKeys) {
  start();
  GtkMenuButton* button = scene().chrome().menuButton();
  ASSERT_NE(button, nullptr);
  const char* tooltip = gtk_widget_get_tooltip_text(GTK_WIDGET(button));
  EXPECT_EQ(std::string(tooltip ? tooltip : ""), web::text(web::Text::MainMenu));
  GMenuModel* menu = gtk_menu_button_get_menu_model(button);
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> items;
  for (int s = 0; s < g_menu_model_get_n_items(menu); ++s) {
    GMenuModel* section = g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION);
    ASSERT_NE(section, nullptr);
    for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
      auto attribute = [&](const char* name) {
        gchar* raw = nullptr;
        g_menu_model_get_item_attribute(section, i, name, "s", &raw);
        const gtk::GCharPtr value(raw);
        return std::string(value ? value.get() : "");
      };
      items.push_back(attribute(G_MENU_ATTRIBUTE_LABEL) + " " + attribute(G_MENU_ATTRIBUTE_ACTION) +
                      " " + attribute("accel"));
    }
    items.emplace_back("--");
    g_object_unref(section);
  }
  EXPECT_EQ(items, (std::vector<std::string>{
                       "缩小 page.zoom-out <Control>minus",
                       "原始大小 page.zoom-reset <Control>0",
                       "放大 page.zoom-in <Control>plus",
                       "--",
                       "查找… page.find <Control>f",
                       "重新加载 page.reload F5",
                       "打印… page.print <Control>p",
                       "--",
                   }));
  // The menu's items run the commands as the keys do.
  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(button), "page.zoom-in", nullptr));
  EXPECT_TRUE(waitForZoom(1.1));
  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(button), "page.reload", nullptr));
  EXPECT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == 2; }));
  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(button), "page.find", nullptr));
  EXPECT_TRUE(gtk_search_bar_get_search_mode(scene().webView()->findBar()));
  EXPECT_TRUE(scene().webView()->menuCommands().empty()) << "the page's menu stays the page's";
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

// Ctrl+P in the program opens the print dialog; nothing is printed, and
// the program is ended with the dialog still up. (Run as its own process:
// the dialog's many types take a process past the size of GLib's first
// table of names, which GLib then drops on purpose, and the leak checker
// of this test's process would count it.)
TEST(Program, CtrlPOpensThePrintDialog) {
  ASSERT_TRUE(startToolkit());
  LoopbackServer server;
  server.serve("/app/", kRedPage);
  bool shown = false;
  EXPECT_TRUE(runProgramUntil(server.url("/app/"), [&] {
    if (server.requestsFor("/app/").empty()) return false;
    if (!shown) {
      EXPECT_TRUE(
          runCommand({"xdotool", "search", "--sync", "--onlyvisible", "--class",
                      build::kApplicationId, "windowfocus", "--sync", "%1", "key", "ctrl+p"}));
      // The dialog's title, in the test's C locale.
      shown = runCommand({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Print$"}, 20);
    }
    return shown;
  })) << "no print dialog came up";
}

#endif

}  // namespace
}  // namespace vorka::testing
