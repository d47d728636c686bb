#include "backends/gtk/gtk_session_lock.h"

#include "support/glib/callback_guard.h"

namespace vorka::gtk {

namespace {
constexpr std::array<const char*, 2> kScreenSavers = {"org.freedesktop.ScreenSaver",
                                                      "org.gnome.ScreenSaver"};
// Where each serves its state.
constexpr std::array<const char*, 2> kScreenSaverPaths = {"/org/freedesktop/ScreenSaver",
                                                          "/org/gnome/ScreenSaver"};
}  // namespace

GtkSessionLockWatch::GtkSessionLockWatch(GDBusConnection* connection, Changed changed)
    : connection_(ref(connection)),
      cancellable_(adopt(g_cancellable_new())),
      changed_(std::move(changed)) {
  if (!connection_) return;
  for (std::size_t i = 0; i < kScreenSavers.size(); ++i) {
    // The name doubles as the interface, and the signal comes on whatever
    // path the desktop serves it (KDE uses two).
    sources_[i].watch = this;
    sources_[i].name = kScreenSavers[i];
    sources_[i].path = kScreenSaverPaths[i];
    sources_[i].subscription =
        BusSignal(connection_.get(),
                  g_dbus_connection_signal_subscribe(
                      connection_.get(), kScreenSavers[i], kScreenSavers[i], "ActiveChanged",
                      nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                      guarded<&GtkSessionLockWatch::onActiveChanged>, &sources_[i], nullptr));
    // After the subscription: a change after the answer comes as a signal.
    sources_[i].owner = NameWatch(g_bus_watch_name_on_connection(
        connection_.get(), kScreenSavers[i], G_BUS_NAME_WATCHER_FLAGS_NONE,
        guarded<&GtkSessionLockWatch::onAppeared>, guarded<&GtkSessionLockWatch::onVanished>,
        &sources_[i], nullptr));
  }
}

GtkSessionLockWatch::~GtkSessionLockWatch() { g_cancellable_cancel(cancellable_.get()); }

void GtkSessionLockWatch::onAppeared(GDBusConnection* connection, const gchar*, const gchar* owner,
                                     gpointer data) {
  auto* source = static_cast<Source*>(data);
  // Asked of the process that owns the name now, as the signal is taken.
  g_dbus_connection_call(connection, owner, source->path, source->name, "GetActive", nullptr,
                         G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                         source->watch->cancellable_.get(),
                         guarded<&GtkSessionLockWatch::onActiveAnswered>, source);
}

void GtkSessionLockWatch::onActiveAnswered(GObject* connection, GAsyncResult* result,
                                           gpointer data) {
  GErrorHolder error;
  GVariantPtr answer(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, error.out()));
  // Cancelled: the watch has gone, and `data` with it.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) || !answer) return;
  auto* source = static_cast<Source*>(data);
  gboolean active = FALSE;
  g_variant_get(answer.get(), "(b)", &active);
  source->active = active;
  source->watch->update();
}

void GtkSessionLockWatch::onVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* source = static_cast<Source*>(data);
  // No one holds the session locked under this name any more.
  source->active = false;
  source->watch->update();
}

void GtkSessionLockWatch::onActiveChanged(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar*, GVariant* parameters,
                                          gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  auto* source = static_cast<Source*>(data);
  gboolean active = FALSE;
  g_variant_get(parameters, "(b)", &active);
  // Recorded first: should passing it on fail, the app hears the next change.
  source->active = active;
  source->watch->update();
}

void GtkSessionLockWatch::update() {
  bool locked = false;
  for (const auto& source : sources_) locked = locked || source.active;
  if (locked == locked_) return;
  locked_ = locked;
  if (changed_) changed_(locked);
}

}  // namespace vorka::gtk
