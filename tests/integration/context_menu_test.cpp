// The engine's context menu on the real engine, opened with the mouse:
// nothing that does nothing in one window or that leaves the chat; link
// and text field items stay. Spelling is checked in text fields.
#include <gio/gio.h>

#include <algorithm>

#include "backends/gtk/gtk_web_view_factory.h"
#include "tests/integration/fixture.h"
#include "web/context_menu.h"

namespace vorka::testing {
namespace {

std::vector<std::string> localeNames() {
  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  return names;
}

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
  // Checked wherever a dictionary is installed in a language it can choose.
  ASSERT_TRUE(waitUntil([&] { return runner->webViews().spellingSetUp(); }));
  EXPECT_EQ(
      webkit_web_context_get_spell_checking_enabled(webkit_web_view_get_context(webView())),
      !web::spellCheckingLanguages(localeNames(), gtk::installedSpellingDictionaries()).empty());
}

// Under the C locale, which names no language, the page's fields are still
// spell checked, in an installed dictionary: the engine has it loaded.
class SpellingUnderC : public AppFixture {
 protected:
  void SetUp() override {
    // Read when the first view is made.
    g_setenv("LC_ALL", "C", TRUE);
    g_unsetenv("LANGUAGE");
    AppFixture::SetUp();
  }
  LoopbackServer server;
};

TEST_F(SpellingUnderC, TheEngineChecksInAnInstalledDictionary) {
  const auto installed = gtk::installedSpellingDictionaries();
  if (installed.empty())
    GTEST_SKIP() << "no spelling dictionary is installed (hunspell-en-us installs one)";
  server.serve("/app/", "<!doctype html><textarea>some text</textarea>");
  launch(server.url("/app/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  ASSERT_TRUE(waitUntil([&] { return runner->webViews().spellingSetUp(); }));
  WebKitWebContext* context = webkit_web_view_get_context(webView());
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  // The languages whose dictionaries the engine loaded.
  std::vector<std::string> loaded;
  for (const gchar* const* l = webkit_web_context_get_spell_checking_languages(context); l && *l;
       ++l)
    loaded.emplace_back(*l);
  ASSERT_EQ(loaded.size(), 1u) << "one dictionary to fall back on";
  const bool american = std::find(installed.begin(), installed.end(), "en_US") != installed.end();
  if (american) {
    EXPECT_EQ(loaded[0], "en_US");
  } else {
    EXPECT_NE(std::find(installed.begin(), installed.end(), loaded[0]), installed.end());
  }
}

// The menu's "Download Linked File" on a link to another origin's file: the
// user chose it, so it is saved; the page's script asking for the same
// address afterwards gets nothing.
TEST_F(ContextMenu, DownloadLinkedFileSavesTheLinkOnceAsTheUsersChoice) {
  LoopbackServer other;
  other.serve("/files/menu.txt",
              LoopbackServer::Response{200,
                                       "text/plain",
                                       "chosen in the menu",
                                       {{"Content-Disposition", "attachment; filename=menu.txt"}},
                                       {}});
  const std::string file = other.url("/files/menu.txt");
  server.serve("/links", R"(<!doctype html><body style="margin:0">
      <a href=")" + file + R"(" style="display:block;height:200px">file</a><script>
      // Asked for from the page's own timer: no gesture of any kind.
      const again = setInterval(() => {
        if (!window.go) return;
        clearInterval(again);
        const f = document.createElement("iframe");
        f.src = ")" + file + R"(";
        document.body.append(f);
      }, 20);
      </script></body>)");
  webkit_web_view_load_uri(webView(), server.url("/links").c_str());
  ASSERT_TRUE(waitForLoadOf(server.url("/links")));
  int ended = 0;
  g_signal_connect(webkit_web_view_get_network_session(webView()), "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer count) {
                     g_signal_connect_swapped(
                         download, "finished",
                         G_CALLBACK(+[](gpointer c) { ++*static_cast<int*>(c); }), count);
                   }),
                   &ended);
  // The menu is shown this time (the recording handler, which hides it, is
  // let go); its download item is chosen once it is up.
  g_signal_handlers_disconnect_by_data(webView(), this);
  gtk::GObjectPtr<GAction> download;
  g_signal_connect(webView(), "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                  gpointer data) -> gboolean {
                     for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
                       auto* item = static_cast<WebKitContextMenuItem*>(l->data);
                       if (webkit_context_menu_item_get_stock_action(item) ==
                           WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK)
                         *static_cast<gtk::GObjectPtr<GAction>*>(data) =
                             gtk::ref(webkit_context_menu_item_get_gaction(item));
                     }
                     return FALSE;
                   }),
                   &download);
  rightClick(50, 100);
  ASSERT_TRUE(waitUntil([&] { return download != nullptr; })) << "no download item";
  ASSERT_TRUE(waitForQueuedTasks());
  g_action_activate(download.get(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return ended == 1; })) << "the chosen download never ended";
  const std::string saved = root + "/Downloads/menu.txt";
  gchar* contents = nullptr;
  ASSERT_TRUE(g_file_get_contents(saved.c_str(), &contents, nullptr, nullptr));
  EXPECT_STREQ(contents, "chosen in the menu");
  g_free(contents);

  evaluate("window.go = true");
  ASSERT_TRUE(waitUntil([&] { return ended == 2; })) << "the page's download never ended";
  EXPECT_FALSE(g_file_test((root + "/Downloads/menu (1).txt").c_str(), G_FILE_TEST_EXISTS));
}

}  // namespace
}  // namespace vorka::testing
