#include "backends/gtk/gtk_presence_watch.h"

#include <utility>

#include "support/glib/callback_guard.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

namespace {

GtkPresenceWatch* current = nullptr;

bool hasFocus(GtkWindow* window) {
  if (gtk_window_is_active(window)) return true;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_TOPLEVEL(surface) &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_FOCUSED) != 0;
}

}  // namespace

GtkPresenceWatch::GtkPresenceWatch(Changed focusChanged, Changed requestsChanged)
    : focusChanged_(std::move(focusChanged)), requestsChanged_(std::move(requestsChanged)) {
  current = this;
  // Every window's focus and every surface's state, the dialogs' that the
  // toolkit and the engine make among them, without following each: the
  // hook sees the property's notification of any object.
  hook_ = g_signal_add_emission_hook(g_signal_lookup("notify", G_TYPE_OBJECT), 0, onNotify, this,
                                     nullptr);
}

GtkPresenceWatch::~GtkPresenceWatch() {
  if (hook_) g_signal_remove_emission_hook(g_signal_lookup("notify", G_TYPE_OBJECT), hook_);
  if (current == this) current = nullptr;
}

gboolean GtkPresenceWatch::onNotify(GSignalInvocationHint*, guint, const GValue* values,
                                    gpointer data) {
  GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  const auto* spec = static_cast<GParamSpec*>(g_value_get_param(&values[1]));
  const bool window = GTK_IS_WINDOW(object) && g_strcmp0(spec->name, "is-active") == 0;
  const bool surface = GDK_IS_TOPLEVEL(object) && g_strcmp0(spec->name, "state") == 0;
  if (window || surface) {
    runGuarded("the focus's report",
               [data] { static_cast<GtkPresenceWatch*>(data)->updateFocus(); });
  }
  return TRUE;
}

void GtkPresenceWatch::updateFocus() {
  bool focused = false;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !focused; ++i) {
    auto window = adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
    focused = hasFocus(window.get());
  }
  if (focused == focused_) return;
  focused_ = focused;
  focusChanged_(focused);
}

std::shared_ptr<void> GtkPresenceWatch::ownRequest() {
  if (!current) return nullptr;
  if (current->requests_++ == 0) current->requestsChanged_(true);
  // Ends with the watch that counted it, never with a later one.
  return std::shared_ptr<void>(current, [](void* watch) {
    if (watch == current) current->requestEnded();
  });
}

void GtkPresenceWatch::ownRequestWhileAlive(GObject* object) {
  auto request = ownRequest();
  if (!request) return;
  g_object_set_data_full(object, "vorka-own-request", new std::shared_ptr<void>(std::move(request)),
                         [](gpointer held) { delete static_cast<std::shared_ptr<void>*>(held); });
}

void GtkPresenceWatch::requestEnded() {
  if (--requests_ == 0) requestsChanged_(false);
}

}  // namespace vorka::gtk
