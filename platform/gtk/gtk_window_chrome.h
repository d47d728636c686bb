#pragma once

#include <adwaita.h>

#include <string>

#include "app/window_rules.h"
#include "platform/gtk/glib_ptr.h"

namespace vorka::gtk {

/// What the desktop tells of the screen a window of `display` opens on: its
/// first monitor (the one new windows go to without a window manager's
/// say) and the session's desktop names.
[[nodiscard]] app::ScreenFacts screenFacts(GdkDisplay* display);

/// The window's dress on the desktop: a title bar with the desktop's window
/// buttons on a desktop-sized screen, nothing on a phone's (the core's rule);
/// the size and maximised state it had when it was last closed, kept in
/// `stateFile`; Ctrl+Q and Ctrl+W; the app's id as its X11 class and its
/// icon. Main thread only; lives as long as the window.
class GtkWindowChrome {
 public:
  /// `window` not owned; `applicationId` names the icon and the window class.
  GtkWindowChrome(GtkWindow* window, std::string applicationId, std::string stateFile);
  ~GtkWindowChrome();
  GtkWindowChrome(const GtkWindowChrome&) = delete;
  GtkWindowChrome& operator=(const GtkWindowChrome&) = delete;

  /// What the window shows: `content` alone, or under a title bar.
  [[nodiscard]] GtkWidget* wrap(GtkWidget* content);
  [[nodiscard]] app::FormFactor formFactor() const { return formFactor_; }

  /// The window state file for `applicationId` in the user's state folder.
  [[nodiscard]] static std::string stateFileFor(const std::string& applicationId);

 private:
  static void onUnrealize(GtkWidget*, gpointer self);
  static void onRealize(GtkWidget*, gpointer self);
  void restoreState();
  void saveState();

  GtkWindow* window_;
  std::string applicationId_;
  std::string stateFile_;
  app::FormFactor formFactor_ = app::FormFactor::Desktop;
  SignalScope signals_;
};

}  // namespace vorka::gtk
