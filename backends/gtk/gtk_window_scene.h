#pragma once

#include <adwaita.h>

#include <memory>
#include <string>
#include <vector>

#include "backends/gtk/gtk_web_engine_view.h"
#include "backends/gtk/gtk_window_chrome.h"
#include "platform/content_host.h"
#include "platform/platform.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// Has the toolkit's settings start with the theme libadwaita sets when it
/// is set up, so that the toolkit never parses a theme of its own only for
/// libadwaita to drop it; nothing where GTK_THEME names a theme, as
/// libadwaita leaves that alone. Call before the toolkit makes its settings
/// (before GtkApplication's start-up); once is enough.
void startWithTheThemeLibadwaitaNames();

/// A window scene: one application window showing the declared content of a
/// window group, dressed as the group says for the screen it opens on.
class GtkWindowScene final : public platform::WindowScene {
 public:
  /// What a scene tells the one that opened it, on the main thread. It
  /// outlives the scene.
  class Owner {
   public:
    /// The window came into sight or left it, or the compositor stopped or
    /// resumed drawing it.
    virtual void sceneSightChanged() = 0;
    /// The first load of the window's view has ended, and the main loop has
    /// been idle since; once per scene.
    virtual void sceneFirstLoadEnded() = 0;
    /// The window was destroyed; the scene may go.
    virtual void sceneDestroyed(GtkWindowScene& scene) = 0;

   protected:
    ~Owner() = default;
  };

  /// Opens a window of `application` (not owned) for `group`, titled
  /// `title`.
  GtkWindowScene(GtkApplication* application, Owner& owner, const platform::WindowGroup& group,
                 const std::string& title);
  ~GtkWindowScene() override;

  [[nodiscard]] std::vector<std::shared_ptr<platform::Window>> windows() const override;
  [[nodiscard]] GtkWindow* window() const { return window_; }
  [[nodiscard]] platform::ContentHost& host() { return *host_; }
  [[nodiscard]] GtkWebEngineView* webView() const;
  /// In sight and focused.
  [[nodiscard]] bool isActive() const {
    return window_ && inSight_ && gtk_window_is_active(window_);
  }
  /// Shown and not minimised.
  [[nodiscard]] bool inSight() const { return window_ && inSight_; }
  /// The compositor draws it: it neither says the window is suspended nor
  /// stopped answering its frames. Only where the compositor paces the
  /// frames (Wayland); elsewhere always.
  [[nodiscard]] bool drawn() const { return !window_ || drawn_; }
  [[nodiscard]] const GtkWindowChrome& chrome() const { return *chrome_; }

 private:
  class WindowHandle;
  // Called by GTK through `guarded` (callback_guard.h), which stops what
  // they throw.
  static void onVisibleChanged(GObject*, GParamSpec*, gpointer self);
  static void onToplevelState(GObject*, GParamSpec*, gpointer self);
  static void onActiveChanged(GObject*, GParamSpec*, gpointer self);
  static void onFrameUpdate(GdkFrameClock*, gpointer self);
  static void onRealize(GtkWidget*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  /// Tells the owner of the first load's end once the main loop is idle.
  void reportFirstLoadWhenIdle();
  /// Looks again whether the window is in sight, and tells the owner when
  /// that changed.
  void updateLifecycle();
  /// Starts or stops looking, every second while the window is shown on
  /// Wayland, whether the compositor still draws it.
  void updateDrawingWatch();
  void lookWhetherDrawn();

  GtkApplication* application_;
  Owner& owner_;
  GtkWindow* window_ = nullptr;  // owned by GTK's window list; cleared on destroy
  std::shared_ptr<platform::ViewController> root_;
  std::unique_ptr<platform::ContentHost> host_;
  std::shared_ptr<WindowHandle> handle_;
  GObjectPtr<GtkCssProvider> css_;
  GdkDisplay* display_ = nullptr;  // lives as long as the process
  std::unique_ptr<GtkWindowChrome> chrome_;
  SignalScope windowSignals_;
  SignalScope surfaceSignals_;
  SignalScope clockSignals_;
  SourceId drawingWatch_;
  SignalScope firstLoadSignals_;
  SourceId firstLoadIdle_;
  /// What the last look found.
  bool inSight_ = false;
  bool framesStopped_ = false;
  bool drawn_ = true;
  /// The last look asked for a frame, which has not begun yet.
  bool lookAsked_ = false;
  /// The looks since the window last had the focus.
  unsigned looksWithoutFocus_ = 0;
};

}  // namespace vorka::gtk
