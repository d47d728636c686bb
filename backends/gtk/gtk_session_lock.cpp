#include "backends/gtk/gtk_session_lock.h"

#include "support/glib/callback_guard.h"

namespace vorka::gtk {

namespace {
constexpr std::array<const char*, 2> kScreenSavers = {"org.freedesktop.ScreenSaver",
                                                      "org.gnome.ScreenSaver"};
}

GtkSessionLockWatch::GtkSessionLockWatch(GDBusConnection* connection, Changed changed)
    : connection_(ref(connection)), changed_(std::move(changed)) {
  if (!connection_) return;
  for (std::size_t i = 0; i < kScreenSavers.size(); ++i) {
    // The name doubles as the interface, and the signal comes on whatever
    // path the desktop serves it (KDE uses two).
    sources_[i].watch = this;
    sources_[i].subscription =
        BusSignal(connection_.get(),
                  g_dbus_connection_signal_subscribe(
                      connection_.get(), kScreenSavers[i], kScreenSavers[i], "ActiveChanged",
                      nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                      guarded<&GtkSessionLockWatch::onActiveChanged>, &sources_[i], nullptr));
  }
}

GtkSessionLockWatch::~GtkSessionLockWatch() = default;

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
