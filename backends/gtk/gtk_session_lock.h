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
/// the page. The state is asked (`GetActive`) whenever a screen saver takes
/// its name, at the start among others, so an app started behind the lock
/// knows; a screen saver that leaves the bus no longer holds the session
/// locked. Reports changes of the combined state (locked while either says
/// so) on the connection's main context.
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
    const char* name = nullptr;
    const char* path = nullptr;
    bool active = false;
    BusSignal subscription;
    NameWatch owner;
  };
  static void onActiveChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* parameters, gpointer source);
  static void onAppeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer source);
  static void onVanished(GDBusConnection*, const gchar* name, gpointer source);
  static void onActiveAnswered(GObject* connection, GAsyncResult* result, gpointer source);
  void update();

  GObjectPtr<GDBusConnection> connection_;
  /// Cancels the questions still under way when the watch goes.
  GObjectPtr<GCancellable> cancellable_;
  Changed changed_;
  std::array<Source, 2> sources_;
  bool locked_ = false;
};

}  // namespace vorka::gtk
