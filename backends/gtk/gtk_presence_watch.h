#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace vorka::gtk {

/// Follows two facts of the whole process for the core's foreground:
///   - whether one of its windows (its dialogs included) has the focus: the
///     keyboard's, or the compositor's "activated" mark, which a Wayland
///     compositor gives also where the seat has no keyboard (a phone);
///   - whether one of its own requests that may show another program's
///     window is in progress (the file chooser and the print dialog, which
///     run through portals where the app is sandboxed).
/// Reports each change of either on the main thread. One at a time.
class GtkPresenceWatch {
 public:
  using Changed = std::function<void(bool)>;

  GtkPresenceWatch(Changed focusChanged, Changed requestsChanged);
  ~GtkPresenceWatch();
  GtkPresenceWatch(const GtkPresenceWatch&) = delete;
  GtkPresenceWatch& operator=(const GtkPresenceWatch&) = delete;

  /// A request of the app's own is in progress while what this returns is
  /// held; with no watch it does nothing.
  [[nodiscard]] static std::shared_ptr<void> ownRequest();
  /// Ties one own request to `object`: it ends when the object goes.
  static void ownRequestWhileAlive(GObject* object);

 private:
  static gboolean onNotify(GSignalInvocationHint*, guint, const GValue* values, gpointer self);
  void updateFocus();
  void requestEnded();

  Changed focusChanged_;
  Changed requestsChanged_;
  gulong hook_ = 0;
  bool focused_ = true;
  int requests_ = 0;
};

}  // namespace vorka::gtk
