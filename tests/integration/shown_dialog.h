#pragma once
// The app's dialogs as the user sees them, found, read and answered the same
// way whichever kind libadwaita gives: alert dialogs, widgets shown inside
// the window they are presented over (or in a window of their own over a
// window that cannot hold them), where libadwaita has them; message dialogs,
// windows of their own, where it does not.
#include <adwaita.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "support/glib/glib_ptr.h"

namespace vorka::testing::dialog {

#if ADW_CHECK_VERSION(1, 5, 0)
/// Whether dialogs are alert dialogs, which adapt to the window's size.
inline constexpr bool kAdaptive = true;
#else
inline constexpr bool kAdaptive = false;
#endif

inline std::string str(const char* text) { return text ? text : ""; }

#if ADW_CHECK_VERSION(1, 5, 0)
/// The dialogs shown inside `window`, the one presented first first.
inline std::vector<GtkWidget*> dialogsIn(GtkWindow* window) {
  std::vector<GtkWidget*> out;
  GListModel* dialogs = nullptr;
  if (ADW_IS_APPLICATION_WINDOW(window))
    dialogs = adw_application_window_get_dialogs(ADW_APPLICATION_WINDOW(window));
  else if (ADW_IS_WINDOW(window))
    dialogs = adw_window_get_dialogs(ADW_WINDOW(window));
  if (!dialogs) return out;
  auto held = gtk::adopt(dialogs);
  for (guint i = 0; i < g_list_model_get_n_items(dialogs); ++i) {
    auto item = gtk::adopt(GTK_WIDGET(g_list_model_get_item(dialogs, i)));
    if (ADW_IS_ALERT_DIALOG(item.get())) out.push_back(item.get());
  }
  return out;
}
#endif

/// The app's dialogs on screen, in GTK's order of toplevels and, within a
/// window, in the order they were presented. GTK owns them.
inline std::vector<GtkWidget*> shownDialogs() {
  std::vector<GtkWidget*> out;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto window = gtk::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
    if (!gtk_widget_get_visible(GTK_WIDGET(window.get()))) continue;
#if ADW_CHECK_VERSION(1, 5, 0)
    for (GtkWidget* d : dialogsIn(window.get())) out.push_back(d);
    // A dialog in a window of its own.
    GtkWidget* child = gtk_window_get_child(window.get());
    if (child && ADW_IS_ALERT_DIALOG(child)) out.push_back(child);
#else
    if (ADW_IS_MESSAGE_DIALOG(window.get())) out.push_back(GTK_WIDGET(window.get()));
#endif
  }
  return out;
}

/// The first dialog on screen, or null.
inline GtkWidget* shownDialog() {
  const auto shown = shownDialogs();
  return shown.empty() ? nullptr : shown.front();
}

inline bool isShown(GtkWidget* dialog) {
  for (GtkWidget* d : shownDialogs())
    if (d == dialog) return true;
  return false;
}

inline GtkWidget* extraChild(GtkWidget* d);

/// Whether the dialog is drawn on the screen: an alert dialog is mapped a
/// frame or two before its sheet opens.
inline bool isDrawn(GtkWidget* d) {
  GtkWidget* extra = extraChild(d);
  return gtk_widget_is_drawable(extra ? extra : d);
}

/// The window the dialog is shown in (its own, for a message dialog), or
/// null once it is in none.
inline GtkWindow* windowOf(GtkWidget* dialog) {
  GtkRoot* root = gtk_widget_get_root(dialog);
  return GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

#if ADW_CHECK_VERSION(1, 5, 0)
#define VORKA_SHOWN_DIALOG(d) ADW_ALERT_DIALOG(d)
#define VORKA_SHOWN_DIALOG_CALL(name) adw_alert_dialog_##name
#else
#define VORKA_SHOWN_DIALOG(d) ADW_MESSAGE_DIALOG(d)
#define VORKA_SHOWN_DIALOG_CALL(name) adw_message_dialog_##name
#endif

inline std::string heading(GtkWidget* d) {
  return str(VORKA_SHOWN_DIALOG_CALL(get_heading)(VORKA_SHOWN_DIALOG(d)));
}
inline GtkWidget* extraChild(GtkWidget* d) {
  return VORKA_SHOWN_DIALOG_CALL(get_extra_child)(VORKA_SHOWN_DIALOG(d));
}
inline bool hasResponse(GtkWidget* d, const std::string& id) {
  return VORKA_SHOWN_DIALOG_CALL(has_response)(VORKA_SHOWN_DIALOG(d), id.c_str());
}
inline std::string responseLabel(GtkWidget* d, const std::string& id) {
  return str(VORKA_SHOWN_DIALOG_CALL(get_response_label)(VORKA_SHOWN_DIALOG(d), id.c_str()));
}
inline AdwResponseAppearance appearance(GtkWidget* d, const std::string& id) {
  return VORKA_SHOWN_DIALOG_CALL(get_response_appearance)(VORKA_SHOWN_DIALOG(d), id.c_str());
}
inline std::string defaultResponse(GtkWidget* d) {
  return str(VORKA_SHOWN_DIALOG_CALL(get_default_response)(VORKA_SHOWN_DIALOG(d)));
}
inline std::string closeResponse(GtkWidget* d) {
  return str(VORKA_SHOWN_DIALOG_CALL(get_close_response)(VORKA_SHOWN_DIALOG(d)));
}

/// The response labels by id, "0" upwards, as the dialog holds them.
inline std::vector<std::string> responseLabels(GtkWidget* d) {
  std::vector<std::string> labels;
  for (int i = 0; hasResponse(d, std::to_string(i)); ++i)
    labels.push_back(responseLabel(d, std::to_string(i)));
  return labels;
}

/// Answers the dialog with the response `id`, as its button would.
inline void respond(GtkWidget* d, const std::string& id) {
#if ADW_CHECK_VERSION(1, 5, 0)
  // (An alert dialog has no call of its own for it: its buttons emit the
  // signal.)
  g_signal_emit_by_name(d, "response", id.c_str());
#else
  adw_message_dialog_response(ADW_MESSAGE_DIALOG(d), id.c_str());
#endif
}

/// Closes the dialog as the user can without a button: the window manager's
/// close button on a message dialog, a swipe down on an alert dialog.
inline void close(GtkWidget* d) {
#if ADW_CHECK_VERSION(1, 5, 0)
  if (gtk_widget_get_parent(d)) adw_dialog_close(ADW_DIALOG(d));
#else
  gtk_window_close(GTK_WINDOW(d));
#endif
}

/// Whether the dialog is still attached to anything: shown over a window,
/// or inside one.
inline bool isAttached(GtkWidget* d) {
#if ADW_CHECK_VERSION(1, 5, 0)
  return gtk_widget_get_parent(d) != nullptr;
#else
  return gtk_window_get_transient_for(GTK_WINDOW(d)) != nullptr;
#endif
}

/// What the dialog is shown over: the dialog under it, or the window.
inline GtkWidget* shownOver(GtkWidget* d) {
#if ADW_CHECK_VERSION(1, 5, 0)
  GtkWindow* window = windowOf(d);
  if (!window) return nullptr;
  if (gtk_window_get_child(window) == d) {
    // In a window of its own, over a window that may hold a dialog.
    GtkWindow* under = gtk_window_get_transient_for(window);
    if (!under) return nullptr;
    GtkWidget* child = gtk_window_get_child(under);
    return child && ADW_IS_ALERT_DIALOG(child) ? child : GTK_WIDGET(under);
  }
  GtkWidget* over = GTK_WIDGET(window);
  for (GtkWidget* shown : dialogsIn(window)) {
    if (shown == d) return over;
    over = shown;
  }
  return nullptr;
#else
  return GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(d)));
#endif
}

/// Whether nothing else in the app takes input while the dialog is up.
inline bool isModal(GtkWidget* d) {
#if ADW_CHECK_VERSION(1, 5, 0)
  GtkWindow* window = windowOf(d);
  if (!window) return false;
  // In a window of its own: the window is modal.
  if (gtk_window_get_child(window) == d) return gtk_window_get_modal(window);
  // Inside a window: the window's content takes no pointer input meanwhile.
  GtkWidget* content = nullptr;
  if (ADW_IS_APPLICATION_WINDOW(window))
    content = adw_application_window_get_content(ADW_APPLICATION_WINDOW(window));
  else if (ADW_IS_WINDOW(window))
    content = adw_window_get_content(ADW_WINDOW(window));
  for (GtkWidget* w = content; w && w != GTK_WIDGET(window); w = gtk_widget_get_parent(w))
    if (!gtk_widget_get_can_target(w)) return true;
  return false;
#else
  return gtk_window_get_modal(GTK_WINDOW(d));
#endif
}

/// Whether `widget` (a dialog, or a window with nothing shown over it) has
/// the keyboard: its window is the active one and the focus is in it, not in
/// a dialog over it.
inline bool hasFocus(GtkWidget* widget) {
  GtkWindow* window = GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : windowOf(widget);
  if (!window || !gtk_window_is_active(window)) return false;
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  if (widget != GTK_WIDGET(window)) return focus && gtk_widget_is_ancestor(focus, widget);
  for (GtkWidget* d : shownDialogs())
    if (windowOf(d) == window && d != widget) return false;
  return true;
}

/// Where the dialog is drawn in its window: the whole of a message dialog's
/// window; the sheet an alert dialog shows, inside the window it is in.
inline graphene_rect_t sheetBounds(GtkWidget* d) {
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, 0, 0);
  GtkWidget* sheet = d;
#if ADW_CHECK_VERSION(1, 5, 0)
  // The sheet is the dialog's child that draws it: the one named "sheet" in
  // the style sheet.
  std::function<GtkWidget*(GtkWidget*)> find = [&](GtkWidget* w) -> GtkWidget* {
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
      if (str(gtk_widget_get_css_name(c)) == "sheet") return c;
      if (GtkWidget* found = find(c)) return found;
    }
    return nullptr;
  };
  if (GtkWidget* found = find(d)) sheet = found;
#endif
  GtkWindow* window = windowOf(d);
  if (!window || !gtk_widget_compute_bounds(sheet, GTK_WIDGET(window), &bounds))
    return GRAPHENE_RECT_INIT(0, 0, 0, 0);
  return bounds;
}

#undef VORKA_SHOWN_DIALOG
#undef VORKA_SHOWN_DIALOG_CALL

}  // namespace vorka::testing::dialog
