#pragma once

#include <gio/gio.h>

#include <array>
#include <functional>

#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// Follows the session's screen lock on the session bus, from the session's
/// own signal: `ActiveChanged(b)` of the screen saver interfaces
/// (`org.freedesktop.ScreenSaver`, which most desktops serve, and
/// `org.gnome.ScreenSaver`). A signal counts only when it comes from the
/// process that owns that name, so another client on the bus cannot pause
/// the page. Reports changes of the combined state (locked while either
/// says so) on the connection's main context.
class GtkSessionLockWatch {
 public:
  using Changed = std::function<void(bool locked)>;

  GtkSessionLockWatch(GDBusConnection* connection, Changed changed);
  ~GtkSessionLockWatch();
  GtkSessionLockWatch(const GtkSessionLockWatch&) = delete;
  GtkSessionLockWatch& operator=(const GtkSessionLockWatch&) = delete;

  [[nodiscard]] bool locked() const { return locked_; }

 private:
  struct Source {
    GtkSessionLockWatch* watch = nullptr;
    bool active = false;
    BusSignal subscription;
  };
  static void onActiveChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* parameters, gpointer source);
  void update();

  GObjectPtr<GDBusConnection> connection_;
  Changed changed_;
  std::array<Source, 2> sources_;
  bool locked_ = false;
};

}  // namespace vorka::gtk
