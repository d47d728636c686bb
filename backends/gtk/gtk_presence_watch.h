#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// Whether `window` has the focus: the keyboard's once the process has seen
/// the keyboard's focus on any window; until then the compositor's
/// "activated" mark, which a compositor gives also without a keyboard (one
/// without input devices never gives the keyboard's focus). Not the mark
/// once there is a keyboard: phoc leaves it on a window that another app
/// covers.
bool windowHasFocus(GtkWindow* window);

/// Follows two facts of the whole process for the core's foreground:
///   - whether one of its windows (its dialogs included) has the focus
///     (`windowHasFocus`);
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
  // Called by GTK through `guarded` (callback_guard.h).
  static void onToplevelsChanged(GListModel*, guint, guint, guint, gpointer self);
  static void onRealize(GtkWidget*, gpointer self);
  static void onFocusChanged(GObject*, GParamSpec*, gpointer self);
  /// Follows the focus of every window of the process as it is now.
  void watchWindows();
  void unwatchWindows();
  void updateFocus();
  void requestEnded();

  Changed focusChanged_;
  Changed requestsChanged_;
  SignalScope toplevels_;
  bool focused_ = true;
  int requests_ = 0;
};

}  // namespace vorka::gtk
