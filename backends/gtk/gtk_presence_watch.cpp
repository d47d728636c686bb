/*
 * Turns GTK's window signals and a count of the app's own requests into two change reports, made
 * through the callbacks given at construction. The watch listens to the process's list of
 * toplevels; when the list changes or a window is realized, it connects to every window afresh,
 * then works out the focus again and reports it only if it differs from the last value. Requests
 * are counted through shared handles whose deleter lowers the count. The static functions find the
 * watch through one file-wide pointer, so a request made before a watch exists is not counted.
 */
#include "backends/gtk/gtk_presence_watch.h"

#include <utility>

#include "support/glib/callback_guard.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

namespace {

// Set by the constructor; the destructor clears it only while it still points to the watch being
// destroyed.
GtkPresenceWatch* current = nullptr;

// Null for a window that has no surface because it is not realized, and for a surface that is not
// a toplevel.
GdkSurface* toplevelOf(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_TOPLEVEL(surface) ? surface : nullptr;
}

/// Calls `each` with every toplevel window of the process.
template <typename Each>
void forEachWindow(Each&& each) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    // g_list_model_get_item hands over a reference, which the adopted pointer drops at the end of
    // each turn.
    auto window = adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
    each(window.get());
  }
}

}  // namespace

bool windowHasFocus(GtkWindow* window) {
  // Once the keyboard's focus has been seen, it is the one that counts.
  static bool keyboardSeen = false;
  // Kept for the whole process, not per window: once one window has been active, the others answer
  // by the keyboard too.
  if (gtk_window_is_active(window)) keyboardSeen = true;
  if (keyboardSeen) return gtk_window_is_active(window);
  GdkSurface* surface = toplevelOf(window);
  return surface &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_FOCUSED) != 0;
}

GtkPresenceWatch::GtkPresenceWatch(Changed focusChanged, Changed requestsChanged)
    : focusChanged_(std::move(focusChanged)), requestsChanged_(std::move(requestsChanged)) {
  current = this;
  // Every window of the process, the dialogs that the toolkit and the
  // engine make among them.
  toplevels_.watch(gtk_window_get_toplevels(), this);
  g_signal_connect(gtk_window_get_toplevels(), "items-changed",
                   G_CALLBACK(guarded<onToplevelsChanged>), this);
  // Also takes the first reading. focused_ starts as true, so a process without the focus reports
  // false from inside this constructor.
  watchWindows();
}

GtkPresenceWatch::~GtkPresenceWatch() {
  toplevels_.clear();
  unwatchWindows();
  if (current == this) current = nullptr;
}

void GtkPresenceWatch::unwatchWindows() {
  forEachWindow([this](GtkWindow* window) {
    g_signal_handlers_disconnect_by_data(window, this);
    if (GdkSurface* surface = toplevelOf(window))
      g_signal_handlers_disconnect_by_data(surface, this);
  });
}

void GtkPresenceWatch::watchWindows() {
  // This runs again on every list change and realize; without dropping the old handlers first, a
  // window would gain another set each time.
  unwatchWindows();
  forEachWindow([this](GtkWindow* window) {
    g_signal_connect(window, "notify::is-active", G_CALLBACK(guarded<onFocusChanged>), this);
    // A window realized again has a surface of its own.
    g_signal_connect(window, "realize", G_CALLBACK(guarded<onRealize>), this);
    if (GdkSurface* surface = toplevelOf(window))
      g_signal_connect(surface, "notify::state", G_CALLBACK(guarded<onFocusChanged>), this);
  });
  updateFocus();
}

void GtkPresenceWatch::onToplevelsChanged(GListModel*, guint, guint, guint, gpointer data) {
  static_cast<GtkPresenceWatch*>(data)->watchWindows();
}

void GtkPresenceWatch::onRealize(GtkWidget*, gpointer data) {
  static_cast<GtkPresenceWatch*>(data)->watchWindows();
}

void GtkPresenceWatch::onFocusChanged(GObject*, GParamSpec*, gpointer data) {
  static_cast<GtkPresenceWatch*>(data)->updateFocus();
}

void GtkPresenceWatch::updateFocus() {
  bool focused = false;
  forEachWindow([&](GtkWindow* window) { focused = focused || windowHasFocus(window); });
  // One move of the focus can raise several signals, so only a changed answer is passed on.
  if (focused == focused_) return;
  focused_ = focused;
  focusChanged_(focused);
}

std::shared_ptr<void> GtkPresenceWatch::ownRequest() {
  if (!current) return nullptr;
  // Only the step from 0 to 1 reports. With two requests held at once the count goes 1, 2, 1, 0,
  // and the callback hears true at the first and false at the last.
  if (current->requests_++ == 0) current->requestsChanged_(true);
  // Ends with the watch that counted it, never with a later one.
  return std::shared_ptr<void>(current, [](GtkPresenceWatch* watch) {
    if (watch == current) current->requestEnded();
  });
}

void GtkPresenceWatch::ownRequestWhileAlive(GObject* object) {
  auto request = ownRequest();
  if (!request) return;
  // A second request tied to the same object replaces the first under this key. The new one is
  // counted before the old one is freed, so no end is reported in between.
  g_object_set_data_full(object, "vorka-own-request", new std::shared_ptr<void>(std::move(request)),
                         [](gpointer held) { delete static_cast<std::shared_ptr<void>*>(held); });
}

void GtkPresenceWatch::requestEnded() {
  if (--requests_ == 0) requestsChanged_(false);
}

}  // namespace vorka::gtk
