#include "backends/gtk/gtk_context_menu.h"

#include <glib.h>

#include <string>
#include <vector>

#include "backends/gtk/gtk_web_engine_view.h"
#include "support/glib/callback_guard.h"
#include "web/context_menu.h"

namespace vorka::gtk {

namespace {

using web::MenuItem;

#ifdef NDEBUG
constexpr bool kDeveloperBuild = false;
#else
constexpr bool kDeveloperBuild = true;
#endif

MenuItem menuItemOf(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return MenuItem::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return MenuItem::OpenLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return MenuItem::DownloadLinkedFile;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return MenuItem::CopyLinkAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return MenuItem::OpenImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return MenuItem::DownloadImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      return MenuItem::CopyImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
      return MenuItem::CopyImageAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      return MenuItem::OpenFrameInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      return MenuItem::Back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return MenuItem::Forward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      return MenuItem::Stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return MenuItem::Reload;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return MenuItem::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return MenuItem::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return MenuItem::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return MenuItem::PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return MenuItem::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return MenuItem::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return MenuItem::InsertEmoji;
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      return MenuItem::InputMethods;
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      return MenuItem::InsertUnicode;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      return MenuItem::SpellingGuess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      return MenuItem::NoGuessesFound;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      return MenuItem::IgnoreSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return MenuItem::LearnSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return MenuItem::IgnoreGrammar;
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
      return MenuItem::FontMenu;
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
      return MenuItem::Bold;
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
      return MenuItem::Italic;
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
      return MenuItem::Underline;
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
      return MenuItem::Outline;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return MenuItem::InspectElement;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return MenuItem::OpenMediaInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      return MenuItem::CopyMediaAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return MenuItem::DownloadMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
      return MenuItem::MediaControls;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
      return MenuItem::MediaLoop;
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
      return MenuItem::Fullscreen;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
      return MenuItem::PlayPause;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
      return MenuItem::Mute;
    default:
      return MenuItem::Other;
  }
}

void trim(WebKitContextMenu* menu) {
  // From the end, so removing an item leaves the ones still to look at where
  // they were.
  for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) {
      trim(sub);
      if (webkit_context_menu_get_n_items(sub) > 0) continue;
    } else if (web::keepsMenuItem(menuItemOf(webkit_context_menu_item_get_stock_action(item)),
                                  kDeveloperBuild)) {
      continue;
    }
    webkit_context_menu_remove(menu, item);
  }
  // No separator at either end or next to another.
  bool lastWasSeparator = true;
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
  runGuarded("the context menu", [&] {
    auto* engineView = static_cast<GtkWebEngineView*>(data);
    // What the menu offers to download, the user asks for by choosing it.
    std::vector<std::string> offers;
    if (hit) {
      for (const char* uri :
           {webkit_hit_test_result_get_link_uri(hit), webkit_hit_test_result_get_image_uri(hit),
            webkit_hit_test_result_get_media_uri(hit)})
        if (uri) offers.emplace_back(uri);
    }
    engineView->noteMenuOffers(std::move(offers));
    trim(menu);
    // Where the window has no menu of its own (a phone's), the page's menu
    // holds the window's commands too.
    const auto& commands = engineView->menuCommands();
    if (!commands.empty() && webkit_context_menu_get_n_items(menu) > 0)
      webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    for (const auto& command : commands)
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(
                                           command.action.get(), command.title.c_str(), nullptr));
    // Nothing left: no empty menu.
    hide = webkit_context_menu_get_n_items(menu) == 0;
  });
  return hide;
}

}  // namespace

void watchContextMenu(WebKitWebView* view, GtkWebEngineView& engineView) {
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), &engineView);
}

}  // namespace vorka::gtk
