#pragma once

#include <adwaita.h>

#include <memory>
#include <string>
#include <vector>

#include "app/window_rules.h"
#include "backends/gtk/gtk_web_engine_view.h"
#include "platform/application.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// What the desktop tells of the screen a window of `display` opens on: its
/// first monitor (the one new windows go to without a window manager's
/// say) and the session's desktop names.
[[nodiscard]] app::ScreenFacts screenFacts(GdkDisplay* display);

/// The window's dress on the desktop: a title bar with the desktop's window
/// buttons on a desktop-sized screen, nothing on a phone's (the core's rule);
/// the size and maximised state it had when it was last closed, kept in
/// `stateFile`; Ctrl+Q and Ctrl+W; the commands of its content, by their keys
/// and, on a desktop, from the title bar's menu; the app's id as its X11
/// class and its icon. Main thread only; lives as long as the window.
class GtkWindowChrome {
 public:
  /// `window` not owned; `applicationId` names the icon and the window class.
  GtkWindowChrome(GtkWindow* window, std::string applicationId, std::string stateFile);
  ~GtkWindowChrome();
  GtkWindowChrome(const GtkWindowChrome&) = delete;
  GtkWindowChrome& operator=(const GtkWindowChrome&) = delete;

  /// What the window shows: `content` alone, or under a title bar.
  [[nodiscard]] GtkWidget* wrap(GtkWidget* content);
  /// Gives the window `sections` of commands: each by its keys and by
  /// Control and the wheel where it says so, and those in the menu from the
  /// title bar's menu (a desktop's). Called once, after `wrap`.
  void offer(std::vector<platform::ContentCommandSection> sections);
  /// The commands of the window's menu where it has no title bar (a
  /// phone's): the page's context menu shows them.
  [[nodiscard]] std::vector<GtkWebEngineView::MenuCommand> menuWithoutTitleBar() const;
  /// The title bar's menu button; null on a phone or before `offer`.
  [[nodiscard]] GtkMenuButton* menuButton() const { return menuButton_; }
  [[nodiscard]] app::FormFactor formFactor() const { return formFactor_; }

  /// The window state file for `applicationId` in the user's state folder.
  [[nodiscard]] static std::string stateFileFor(const std::string& applicationId);

 private:
  static void onUnrealize(GtkWidget*, gpointer self);
  static void onRealize(GtkWidget*, gpointer self);
  static void onCommand(GSimpleAction*, GVariant*, gpointer command);
  static gboolean onScroll(GtkEventControllerScroll*, double dx, double dy, gpointer self);
  void restoreState();
  void saveState();

  GtkWindow* window_;
  std::string applicationId_;
  std::string stateFile_;
  app::FormFactor formFactor_ = app::FormFactor::Desktop;
  /// The title bar, on a desktop; held by the window.
  GtkWidget* bar_ = nullptr;
  GtkMenuButton* menuButton_ = nullptr;
  /// What the actions run; each stays where it is for the window's life.
  std::vector<std::unique_ptr<platform::ContentCommand>> commands_;
  GObjectPtr<GSimpleActionGroup> actions_;
  SignalScope scrollSignals_;
  SignalScope signals_;
};

}  // namespace vorka::gtk
