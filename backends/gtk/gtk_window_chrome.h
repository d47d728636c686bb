#pragma once

#include <adwaita.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/gtk/gtk_web_engine_view.h"
#include "platform/application.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// What the desktop tells of the screen a window of `display` opens on: its
/// first monitor (the one new windows go to without a window manager's
/// say), and whether the session's desktop names (`XDG_CURRENT_DESKTOP`)
/// name a phone's shell.
[[nodiscard]] platform::ScreenFacts screenFacts(GdkDisplay* display);
/// Whether `desktops`, a list of desktop names joined by ":", names a
/// phone's shell. Null names none.
[[nodiscard]] bool namesPhoneShell(const char* desktops);

/// The window's dress on the desktop, as `style` says: a title bar with the
/// desktop's window buttons for a desktop's window, nothing for a phone's; the
/// size and maximised state it opens with; Ctrl+Q and Ctrl+W; the commands of
/// its content, by their keys and, on a desktop, from the title bar's menu;
/// the app's id as its X11 class and its icon. Main thread only; lives as
/// long as the window.
class GtkWindowChrome {
 public:
  /// Called as the window closes (on every way out), with its size when not
  /// maximised and whether it is maximised.
  using CloseReport = std::function<void(const platform::WindowState& state)>;
  /// `window` not owned; `applicationId` names the icon and the window class;
  /// `menuName` is what the title bar's menu button is called.
  GtkWindowChrome(GtkWindow* window, std::string applicationId, const std::string& title,
                  const platform::WindowStyle& style, std::string menuName, CloseReport willClose);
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
  [[nodiscard]] platform::FormFactor formFactor() const { return formFactor_; }

 private:
  static void onUnrealize(GtkWidget*, gpointer self);
  static void onRealize(GtkWidget*, gpointer self);
  static void onCommand(GSimpleAction*, GVariant*, gpointer command);
  static gboolean onScroll(GtkEventControllerScroll*, double dx, double dy, gpointer self);
  void reportClose();

  GtkWindow* window_;
  std::string applicationId_;
  platform::FormFactor formFactor_;
  std::string menuName_;
  CloseReport willClose_;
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
