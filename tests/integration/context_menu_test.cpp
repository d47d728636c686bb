// The engine's context menu on the real engine, opened with the mouse:
// nothing that does nothing in one window or that leaves the chat; link
// and text field items stay. Spelling is checked in text fields.
#include <gio/gio.h>

#include <algorithm>

#include "tests/integration/fixture.h"

namespace vorka::testing {
namespace {

class ContextMenu : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    server.serve("/app/", R"(<!doctype html><body style="margin:0">
        <a href="https://example.org/" style="display:block;height:200px;background:#ccc">link</a>
        <textarea style="display:block;width:300px;height:200px">some text</textarea></body>)");
    launch(server.url("/app/"));
    ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
    // After the app's own handler, so what the user would see is recorded
    // here; the menu itself is never shown.
    g_signal_connect(webView(), "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                    gpointer data) -> gboolean {
                       auto& seen = static_cast<ContextMenu*>(data)->menus;
                       seen.emplace_back();
                       for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
                         auto* item = static_cast<WebKitContextMenuItem*>(l->data);
                         if (!webkit_context_menu_item_is_separator(item))
                           seen.back().push_back(webkit_context_menu_item_get_stock_action(item));
                       }
                       return TRUE;
                     }),
                     this);
  }

  /// Right-clicks the window at (x, y) of the page with the real pointer.
  void rightClick(int x, int y) {
    // The page's offset in the window: whatever the window shows above it.
    graphene_point_t at{};
    const graphene_point_t origin{0, 0};
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(webView()), GTK_WIDGET(scene().window()),
                                         &origin, &at));
    const std::string id = options.applicationId;
    const std::string px = std::to_string(x + static_cast<int>(at.x));
    const std::string py = std::to_string(y + static_cast<int>(at.y));
    const char* argv[] = {"xdotool",  "search",   "--sync",    "--onlyvisible",
                          "--class",  id.c_str(), "mousemove", "--sync",
                          "--window", "%1",       px.c_str(),  py.c_str(),
                          "click",    "3",        nullptr};
    gtk::GErrorHolder error;
    auto process = gtk::adopt(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, error.out()));
    ASSERT_TRUE(process) << error.message();
    bool done = false;
    g_subprocess_wait_async(
        process.get(), nullptr,
        [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
    ASSERT_TRUE(waitUntil([&] { return done; })) << "xdotool never finished";
  }

  static bool has(const std::vector<WebKitContextMenuAction>& menu, WebKitContextMenuAction a) {
    return std::find(menu.begin(), menu.end(), a) != menu.end();
  }

  LoopbackServer server;
  std::vector<std::vector<WebKitContextMenuAction>> menus;
};

TEST_F(ContextMenu, ALinkKeepsOpenAndCopyButNoNewWindowAndNoNavigation) {
  rightClick(50, 100);
  ASSERT_TRUE(waitUntil([&] { return menus.size() == 1; })) << "no context menu came";
  const auto& menu = menus[0];
  EXPECT_TRUE(has(menu, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK));
  EXPECT_TRUE(has(menu, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
  for (auto dropped :
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT})
    EXPECT_FALSE(has(menu, dropped)) << dropped;
}

TEST_F(ContextMenu, ATextFieldKeepsItsEditingItemsAndIsSpellChecked) {
  rightClick(100, 300);
  ASSERT_TRUE(waitUntil([&] { return menus.size() == 1; })) << "no context menu came";
  const auto& menu = menus[0];
  EXPECT_TRUE(has(menu, WEBKIT_CONTEXT_MENU_ACTION_PASTE));
  EXPECT_TRUE(has(menu, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL));
  EXPECT_FALSE(has(menu, WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
  EXPECT_TRUE(
      webkit_web_context_get_spell_checking_enabled(webkit_web_view_get_context(webView())));
}

}  // namespace
}  // namespace vorka::testing
