/*
 * Decides what a right click or long press on a page shows, by editing the engine's own menu in
 * place before it appears. The "context-menu" handler first hands the view the addresses under the
 * pointer, then walks the menu and its submenus, sorting each stock item into a role and asking
 * the view whether to keep that role. The view's own commands go on last, so they never pass
 * through that filter. The handler's result tells WebKit whether to show what remains.
 */
#include "backends/gtk/gtk_context_menu.h"

#include <glib.h>

#include <string>
#include <vector>

#include "backends/gtk/gtk_web_engine_view.h"
#include "platform/context_menu.h"
#include "support/glib/callback_guard.h"

namespace vorka::gtk {

namespace {

using platform::ContextMenuRole;

#ifdef NDEBUG
constexpr bool kDeveloperBuild = false;
#else
// Follows the absence of NDEBUG and is handed to the view with each role, so the same item can be
// judged differently in debug and release builds.
constexpr bool kDeveloperBuild = true;
#endif

/// What the engine's stock item `action` does.
ContextMenuRole roleOf(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return ContextMenuRole::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return ContextMenuRole::OpenInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return ContextMenuRole::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return ContextMenuRole::Download;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
      return ContextMenuRole::MediaControl;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return ContextMenuRole::History;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      return ContextMenuRole::Editing;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return ContextMenuRole::Spelling;
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
      return ContextMenuRole::Formatting;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return ContextMenuRole::Inspect;
    // Also takes in custom items, and stock actions that a newer WebKit may add: they still reach
    // the view's decision, as Other.
    default:
      return ContextMenuRole::Other;
  }
}

// Edits `menu` in place, in two passes: items first, then separators, since removing items can
// bring separators together.
void trim(WebKitContextMenu* menu, const GtkWebEngineView& view) {
  // From the end, so removing an item leaves the ones still to look at where
  // they were.
  for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
    // The index is tested before it is decremented, so the unsigned counter is never used after
    // wrapping: three items are visited as 2, 1, 0, and an empty menu not at all.
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) {
      trim(sub, view);
      // A submenu is judged by what its own trimming left, not by a role of its parent item.
      // Separators alone do not keep it, as the recursive call has already removed them.
      if (webkit_context_menu_get_n_items(sub) > 0) continue;
    } else if (view.keepsMenuItem(roleOf(webkit_context_menu_item_get_stock_action(item)),
                                  kDeveloperBuild)) {
      continue;
    }
    webkit_context_menu_remove(menu, item);
  }
  // No separator at either end or next to another.
  bool lastWasSeparator = true;
  // The count is read again on each turn because removals shrink the menu, and the index stays put
  // after one, as the next item has moved into its place. Separator, Copy, separator, separator,
  // Reload becomes Copy, separator, Reload: the first goes because the flag starts true, the
  // fourth because it follows another.
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    const bool separator = webkit_context_menu_item_is_separator(item);
    const bool atEnd = i + 1 == webkit_context_menu_get_n_items(menu);
    if (separator && (lastWasSeparator || atEnd)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    lastWasSeparator = separator;
    ++i;
  }
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                       gpointer data) noexcept {
  // A menu that could not be trimmed is not shown at all.
  gboolean hide = TRUE;
  // The result is set only as the last step, so a body that ends early leaves it TRUE and the menu
  // hidden.
  runGuarded("the context menu", [&] {
    auto* engineView = static_cast<GtkWebEngineView*>(data);
    // What the menu offers to download, the user asks for by choosing it.
    std::vector<std::string> offers;
    // A linked image yields two offers, its link and its source. The addresses are copied, since
    // the strings belong to the hit test result.
    if (hit) {
      for (const char* uri :
           {webkit_hit_test_result_get_link_uri(hit), webkit_hit_test_result_get_image_uri(hit),
            webkit_hit_test_result_get_media_uri(hit)})
        if (uri) offers.emplace_back(uri);
    }
    // Told on every menu, even with an empty list, and before trimming, so the offers do not
    // depend on which download items survive.
    engineView->noteMenuOffers(std::move(offers));
    trim(menu, *engineView);
    // Where the window has no menu of its own (a phone's), the page's menu
    // holds the window's commands too.
    const auto& commands = engineView->menuCommands();
    // The separator needs something on both sides: with every engine item trimmed away, the
    // commands start the menu.
    if (!commands.empty() && webkit_context_menu_get_n_items(menu) > 0)
      webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    // The menu takes over each new item's floating reference, so nothing is released here.
    for (const auto& command : commands)
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(
                                           command.action.get(), command.title.c_str(), nullptr));
    // Nothing left: no empty menu.
    hide = webkit_context_menu_get_n_items(menu) == 0;
  });
  // TRUE keeps WebKit from showing the menu, FALSE lets it appear as edited.
  return hide;
}

}  // namespace

// The handler gets the bare address of `engineView`, so that object must stay valid for as long as
// `view` can emit the signal.
void watchContextMenu(WebKitWebView* view, GtkWebEngineView& engineView) {
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), &engineView);
}

}  // namespace vorka::gtk
