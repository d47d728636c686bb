#include "backends/gtk/gtk_window_scene.h"

#include <cstdio>
#include <optional>
#include <utility>

#include <gdk/wayland/gdkwayland.h>

#include "backends/gtk/gtk_dialogs.h"
#include "backends/gtk/gtk_presence_watch.h"
#include "support/glib/callback_guard.h"

namespace vorka::gtk {

namespace {

std::string cssColor(const platform::Color& c) {
  char text[96];
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3f)", static_cast<int>(c.red * 255 + 0.5),
                static_cast<int>(c.green * 255 + 0.5), static_cast<int>(c.blue * 255 + 0.5),
                c.alpha);
  return text;
}

// The theme libadwaita sets the toolkit to: empty, its own style sheet
// doing all the styling.
constexpr const char* kLibadwaitasToolkitTheme = "Adwaita-empty";

/// What a phone's system does for its web views: when the view gets
/// shorter (the on-screen keyboard came up, the shell's area shrank), the
/// field being typed in is scrolled back into sight; the engine leaves it
/// where it was, under the keyboard.
constexpr const char* kFocusedFieldInSight = R"((() => {
  let last = innerHeight;
  addEventListener('resize', () => {
    const shorter = innerHeight < last;
    last = innerHeight;
    const field = document.activeElement;
    if (!shorter || !field || field === document.body) return;
    if (field.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(field.tagName))
      field.scrollIntoView({block: 'nearest'});
  });
})();)";

// libadwaita's style sheet, its settings and the appearance asked for; the
// first call does the work, later ones only set the appearance.
void setUpAdwaita(const std::optional<platform::ColorScheme>& scheme) {
  adw_init();
  if (!scheme) return;
  adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                     *scheme == platform::ColorScheme::Light
                                         ? ADW_COLOR_SCHEME_FORCE_LIGHT
                                         : ADW_COLOR_SCHEME_FORCE_DARK);
}

bool settingsNameLibadwaitasTheme = false;
void (*toolkitSettingsConstructed)(GObject*) = nullptr;

void settingsConstructed(GObject* settings) noexcept {
  if (toolkitSettingsConstructed) toolkitSettingsConstructed(settings);
  g_object_set(settings, "gtk-theme-name", kLibadwaitasToolkitTheme, nullptr);
}

void keepTheFocusedFieldInSight(WebKitWebView* view) {
  WebKitUserScript* script =
      webkit_user_script_new(kFocusedFieldInSight, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

}  // namespace

// When libadwaita is set up it replaces the toolkit's own theme with an
// empty one, unless GTK_THEME names a theme, and brings its style sheet
// instead. The toolkit parses the theme its settings name as it makes them:
// some 20 ms on the main thread, before the first page is asked for, for a
// style sheet libadwaita then drops. The settings start with the theme
// libadwaita will name, so only that one is parsed.
void startWithTheThemeLibadwaitaNames() {
  if (g_getenv("GTK_THEME") || settingsNameLibadwaitasTheme) return;
  settingsNameLibadwaitasTheme = true;
  // Kept for the process's life, as the toolkit keeps its classes.
  auto* settingsClass = G_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_SETTINGS));
  toolkitSettingsConstructed = settingsClass->constructed;
  settingsClass->constructed = settingsConstructed;
}

class GtkWindowScene::WindowHandle final : public platform::Window {
 public:
  explicit WindowHandle(GtkWindowScene& scene) : scene_(&scene) {}
  void detach() { scene_ = nullptr; }

  // The app's key window is the one it had the focus in last. It stays key
  // while a dialog over it has the focus, and while another program has it,
  // so a page's dialog is shown over it instead of being answered unseen.
  [[nodiscard]] bool isKeyWindow() const override {
    return scene_ && scene_->window_ &&
           gtk_application_get_active_window(scene_->application_) == scene_->window_;
  }
  [[nodiscard]] std::shared_ptr<platform::ViewController> rootViewController() const override {
    return scene_ ? scene_->root_ : nullptr;
  }

 private:
  GtkWindowScene* scene_;
};

GtkWindowScene::GtkWindowScene(GtkApplication* application, Owner& owner,
                               const platform::WindowGroup& group, const std::string& title)
    : application_(application), owner_(owner) {
  platform::ContentView content = group.content();
  // The page is asked for before libadwaita is set up (its style sheet and
  // settings take some 40-50 ms), so that the engine starts its processes
  // meanwhile. Until libadwaita is set up the toolkit and the page see the
  // light appearance: content that asks for another one, or for the
  // desktop's, has libadwaita set up first.
  const bool askedForLight = content.preferredColorScheme == platform::ColorScheme::Light;
  if (!askedForLight) setUpAdwaita(content.preferredColorScheme);
  host_ = std::make_unique<platform::ContentHost>(std::move(content));
  if (askedForLight) setUpAdwaita(platform::ColorScheme::Light);

  window_ = GTK_WINDOW(adw_application_window_new(application_));
  const char* appId = g_application_get_application_id(G_APPLICATION(application_));
  const platform::WindowStyle style =
      group.style(screenFacts(gtk_widget_get_display(GTK_WIDGET(window_))));
  chrome_ = std::make_unique<GtkWindowChrome>(
      window_, appId, title, style, group.menuName,
      [close = group.windowWillClose, form = style.form](const platform::WindowState& state) {
        close(form, state);
      });

  // The page color fills the window wherever the page is transparent or not
  // drawn yet. A desktop window has no safe areas or keyboard insets: the
  // content always gets the whole window.
  if (const auto& background = host_->content().background) {
    css_ = adopt(gtk_css_provider_new());
    const std::string css =
        "window.vorka-root { background-color: " + cssColor(*background) + "; }";
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(css_.get(), css.c_str());
#else
    gtk_css_provider_load_from_data(css_.get(), css.c_str(), static_cast<gssize>(css.size()));
#endif
    display_ = gtk_widget_get_display(GTK_WIDGET(window_));
    gtk_style_context_add_provider_for_display(display_, GTK_STYLE_PROVIDER(css_.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_add_css_class(GTK_WIDGET(window_), "vorka-root");
  }

  root_ = makeRootViewController(window_);
  if (auto* view = webView()) {
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_),
                                       chrome_->wrap(view->rootWidget()));
    chrome_->offer(host_->commands(chrome_->formFactor()));
    view->setMenuCommands(chrome_->menuWithoutTitleBar());
    // The keys go to the page from the start, not to the first button of
    // the title bar.
    gtk_window_set_focus(window_, GTK_WIDGET(view->widget()));
    if (style.form == platform::FormFactor::Phone) keepTheFocusedFieldInSight(view->widget());
    firstLoadSignals_.watch(view->widget(), this);
    g_signal_connect(view->widget(), "load-changed", G_CALLBACK(guarded<onLoadChanged>), this);
  } else {
    reportFirstLoadWhenIdle();
  }

  handle_ = std::make_shared<WindowHandle>(*this);
  windowSignals_.watch(window_, this);
  g_signal_connect(window_, "notify::visible", G_CALLBACK(guarded<onVisibleChanged>), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(guarded<onActiveChanged>), this);
  g_signal_connect(window_, "realize", G_CALLBACK(guarded<onRealize>), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(guarded<onDestroy>), this);
}

GtkWindowScene::~GtkWindowScene() {
  // The color goes with its window: a process that opens and closes windows
  // (from notifications, in the background) does not gather them.
  if (css_ && display_)
    gtk_style_context_remove_provider_for_display(display_, GTK_STYLE_PROVIDER(css_.get()));
  if (handle_) handle_->detach();
  firstLoadIdle_.reset();
  firstLoadSignals_.clear();
  drawingWatch_.reset();
  clockSignals_.clear();
  surfaceSignals_.clear();
  windowSignals_.clear();
  if (window_) gtk_window_destroy(window_);
}

std::vector<std::shared_ptr<platform::Window>> GtkWindowScene::windows() const {
  if (!window_) return {};
  return {handle_};
}

GtkWebEngineView* GtkWindowScene::webView() const {
  return host_ ? dynamic_cast<GtkWebEngineView*>(host_->view().get()) : nullptr;
}

// In sight means shown and not minimised. The focus is no part of it: it
// moves to our own dialogs, the file chooser and menus, and to other
// programs, while the window stays in front of the user. Whether the
// compositor still draws the window is reported beside it. What all that
// means for the app's foreground is the core's rule; this reports the facts.
//
// It is worked out again from the window's whole state at every change,
// never from the one property that changed: on a restore the window manager
// decides whether the surface's state or the visibility arrives first.
void GtkWindowScene::updateLifecycle() {
  if (!window_) return;
  bool minimized = false;
  bool suspended = false;
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
      surface && GDK_IS_TOPLEVEL(surface)) {
    const GdkToplevelState state = gdk_toplevel_get_state(GDK_TOPLEVEL(surface));
    minimized = (state & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
#if GTK_CHECK_VERSION(4, 12, 0)
    // The compositor's own word that it does not draw the window (another
    // app on a phone shell, another workspace): the same fact the frames
    // tell, said at once.
    suspended = (state & GDK_TOPLEVEL_STATE_SUSPENDED) != 0;
#endif
  }
  updateDrawingWatch();
  const bool inSight = gtk_widget_get_visible(GTK_WIDGET(window_)) && !minimized;
  const bool drawn = !suspended && !framesStopped_;
  if (inSight == inSight_ && drawn == drawn_) return;
  inSight_ = inSight;
  drawn_ = drawn;
  owner_.sceneSightChanged();
}

void GtkWindowScene::updateDrawingWatch() {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  // Only a Wayland compositor asks for frames; X11's are drawn whenever.
  const bool frames = surface && GDK_IS_WAYLAND_SURFACE(surface) && GDK_IS_TOPLEVEL(surface) &&
                      gtk_widget_get_mapped(GTK_WIDGET(window_));
  if (!frames) {
    drawingWatch_.reset();
    return;
  }
  if (drawingWatch_) return;
  lookAsked_ = false;
  drawingWatch_.reset(g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 1,
      [](gpointer data) noexcept -> gboolean {
        runGuarded("the look at the window's drawing",
                   [data] { static_cast<GtkWindowScene*>(data)->lookWhetherDrawn(); });
        return G_SOURCE_CONTINUE;
      },
      this, nullptr));
}

// GDK holds the window's frames, and with them everything the compositor
// sends that waits for the next frame (the focus among it), from a frame
// it sent until the compositor says that frame was shown. One that no
// longer shows the window never says so. So: a look asks for a frame's
// first step, which costs nothing; one asked at the last look that never
// ran means the compositor stopped. Without the focus the window may have
// sent nothing since it was hidden, so a look then also draws it again.
void GtkWindowScene::lookWhetherDrawn() {
  GdkSurface* surface = window_ ? gtk_native_get_surface(GTK_NATIVE(window_)) : nullptr;
  if (!surface) return;
  if (lookAsked_ && !framesStopped_) {
    framesStopped_ = true;
    updateLifecycle();
  }
  lookAsked_ = true;
  gdk_frame_clock_request_phase(gdk_surface_get_frame_clock(surface), GDK_FRAME_CLOCK_PHASE_UPDATE);
  // Drawn at the first looks without the focus, then less and less often
  // (every 32nd look at last): a window left in the background is not
  // drawn every second for hours.
  if (windowHasFocus(window_)) {
    looksWithoutFocus_ = 0;
    return;
  }
  ++looksWithoutFocus_;
  if ((looksWithoutFocus_ & (looksWithoutFocus_ - 1)) == 0 || looksWithoutFocus_ % 32 == 0)
    gtk_widget_queue_draw(GTK_WIDGET(window_));
}

void GtkWindowScene::onFrameUpdate(GdkFrameClock*, gpointer data) {
  auto* self = static_cast<GtkWindowScene*>(data);
  self->lookAsked_ = false;
  if (!self->framesStopped_) return;
  self->framesStopped_ = false;
  self->updateLifecycle();
}

void GtkWindowScene::onActiveChanged(GObject*, GParamSpec*, gpointer data) {
  static_cast<GtkWindowScene*>(data)->updateLifecycle();
}

void GtkWindowScene::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Finished, failed ones too.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<GtkWindowScene*>(data);
  self->firstLoadSignals_.clear();
  self->reportFirstLoadWhenIdle();
}

void GtkWindowScene::reportFirstLoadWhenIdle() {
  // At idle priority: the engine's own handlers of this load, and the
  // drawing of the page, come first.
  firstLoadIdle_.reset(g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) noexcept -> gboolean {
        auto* self = static_cast<GtkWindowScene*>(data);
        self->firstLoadIdle_.forget();
        runGuarded("the first load's report", [self] { self->owner_.sceneFirstLoadEnded(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr));
}

void GtkWindowScene::onVisibleChanged(GObject*, GParamSpec*, gpointer data) {
  static_cast<GtkWindowScene*>(data)->updateLifecycle();
}

void GtkWindowScene::onRealize(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<GtkWindowScene*>(data);
  // A window realized again has a new surface; the old one's handler goes.
  self->surfaceSignals_.clear();
  self->clockSignals_.clear();
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (!surface) return;
  self->surfaceSignals_.watch(surface, self);
  g_signal_connect(surface, "notify::state", G_CALLBACK(guarded<onToplevelState>), self);
  if (GdkFrameClock* clock = gdk_surface_get_frame_clock(surface)) {
    self->clockSignals_.watch(clock, self);
    g_signal_connect(clock, "update", G_CALLBACK(guarded<onFrameUpdate>), self);
  }
}

void GtkWindowScene::onToplevelState(GObject*, GParamSpec*, gpointer data) {
  static_cast<GtkWindowScene*>(data)->updateLifecycle();
}

void GtkWindowScene::onDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowScene*>(data);
  self->drawingWatch_.reset();
  self->clockSignals_.clear();
  self->surfaceSignals_.clear();
  self->windowSignals_.clear();
  self->window_ = nullptr;
  self->owner_.sceneDestroyed(*self);
}

}  // namespace vorka::gtk
