#include "backends/gtk/gtk_window_chrome.h"

#include <string_view>
#include <vector>

#include "support/glib/callback_guard.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#endif

namespace vorka::gtk {

namespace {

// Phone shells that say so in the session's desktop names.
constexpr std::string_view kPhoneShells[] = {"Phosh", "Lomiri"};

/// The icons staged beside the program (`<bin>/../share/icons`), so the app
/// finds its icon when run from the build tree as when installed.
void addIconsBesideProgram(GdkDisplay* display) {
  GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  if (!exe) return;
  GCharPtr bin(g_path_get_dirname(exe.get()));
  GCharPtr icons(g_build_filename(bin.get(), "..", "share", "icons", nullptr));
  if (!g_file_test(icons.get(), G_FILE_TEST_IS_DIR)) return;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  GStrvPtr paths(gtk_icon_theme_get_search_path(theme));
  if (paths && g_strv_contains(paths.get(), icons.get())) return;
  gtk_icon_theme_add_search_path(theme, icons.get());
}

/// A phone's window has no border or shadow around it either.
void addPhoneStyle(GdkDisplay* display) {
  static constexpr const char* kKey = "vorka-phone-style";
  if (g_object_get_data(G_OBJECT(display), kKey)) return;
  auto css = adopt(gtk_css_provider_new());
  const char* rule =
      "window.vorka-phone { margin: 0; padding: 0; border: none; border-radius: 0; "
      "box-shadow: none; outline: none; }";
#if GTK_CHECK_VERSION(4, 12, 0)
  gtk_css_provider_load_from_string(css.get(), rule);
#else
  gtk_css_provider_load_from_data(css.get(), rule, -1);
#endif
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display keeps it as long as it lives.
  g_object_set_data_full(G_OBJECT(display), kKey, css.release(), g_object_unref);
}

gboolean onQuit(GtkWidget*, GVariant*, gpointer) {
  if (GApplication* application = g_application_get_default()) g_application_quit(application);
  return TRUE;
}

gboolean onClose(GtkWidget* window, GVariant*, gpointer) {
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

}  // namespace

bool namesPhoneShell(const char* desktops) {
  if (!desktops) return false;
  GStrvPtr names(g_strsplit(desktops, ":", -1));
  for (char** name = names.get(); name && *name; ++name)
    for (const auto shell : kPhoneShells)
      if (*name == shell) return true;
  return false;
}

platform::ScreenFacts screenFacts(GdkDisplay* display) {
  platform::ScreenFacts facts;
  if (display) {
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) > 0) {
      auto monitor = adopt(GDK_MONITOR(g_list_model_get_item(monitors, 0)));
      GdkRectangle geometry{};
      gdk_monitor_get_geometry(monitor.get(), &geometry);
      facts.logicalWidth = geometry.width;
      facts.logicalHeight = geometry.height;
      facts.widthMm = gdk_monitor_get_width_mm(monitor.get());
      facts.heightMm = gdk_monitor_get_height_mm(monitor.get());
    }
  }
  facts.phoneShell = namesPhoneShell(g_getenv("XDG_CURRENT_DESKTOP"));
  if (GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr) {
    const GdkSeatCapabilities can = gdk_seat_get_capabilities(seat);
    facts.touchOnly = (can & GDK_SEAT_CAPABILITY_TOUCH) && !(can & GDK_SEAT_CAPABILITY_POINTER);
  }
  return facts;
}

GtkWindowChrome::GtkWindowChrome(GtkWindow* window, std::string applicationId,
                                 const std::string& title, const platform::WindowStyle& style,
                                 std::string menuName, CloseReport willClose)
    : window_(window),
      applicationId_(std::move(applicationId)),
      formFactor_(style.form),
      menuName_(std::move(menuName)),
      willClose_(std::move(willClose)) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  gtk_window_set_title(window_, title.c_str());
  addIconsBesideProgram(display);
  gtk_window_set_icon_name(window_, applicationId_.c_str());

  if (formFactor_ == platform::FormFactor::Phone) {
    // Not even the border a window draws around itself.
    // Resizable: the shell resizes it to its area as panels and the
    // on-screen keyboard come and go.
    gtk_window_set_decorated(window_, FALSE);
    gtk_widget_add_css_class(GTK_WIDGET(window_), "vorka-phone");
    addPhoneStyle(display);
  }
  const platform::WindowState& opening = style.opening;
  gtk_window_set_default_size(window_, opening.width > 0 ? opening.width : -1,
                              opening.height > 0 ? opening.height : -1);
  if (opening.maximized) gtk_window_maximize(window_);

  // The app's only shortcuts, taken before the page sees the keys; every
  // other key goes to the page.
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_q, GDK_CONTROL_MASK),
                       gtk_callback_action_new(guarded<onQuit>, nullptr, nullptr)));
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_w, GDK_CONTROL_MASK),
                       gtk_callback_action_new(guarded<onClose>, nullptr, nullptr)));
  gtk_widget_add_controller(GTK_WIDGET(window_), keys);

  signals_.watch(window_, this);
  // Unrealized on every way out: the close button, Ctrl+W, and the windows
  // the application takes down when it quits.
  g_signal_connect(window_, "unrealize", G_CALLBACK(guarded<onUnrealize>), this);
  g_signal_connect(window_, "realize", G_CALLBACK(guarded<onRealize>), this);
}

GtkWindowChrome::~GtkWindowChrome() {
  signals_.clear();
  scrollSignals_.clear();
  // The window may outlive us for a moment: its actions no longer reach
  // the commands that go with us.
  for (const auto& command : commands_) {
    if (!actions_) break;
    if (GAction* action =
            g_action_map_lookup_action(G_ACTION_MAP(actions_.get()), command->name.c_str()))
      g_signal_handlers_disconnect_by_data(action, command.get());
  }
}

GtkWidget* GtkWindowChrome::wrap(GtkWidget* content) {
  if (formFactor_ == platform::FormFactor::Phone) return content;
  // The desktop's own controls and nothing of the app's: the title and the
  // window buttons the desktop's layout asks for.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = adw_header_bar_new();
  gtk_widget_add_css_class(bar, "vorka-title-bar");
  gtk_box_append(GTK_BOX(box), bar);
  bar_ = bar;
  gtk_box_append(GTK_BOX(box), content);
  return box;
}

void GtkWindowChrome::offer(std::vector<platform::ContentCommandSection> sections) {
  // The window's own action group: the menu names its commands as
  // "page.<name>", and the keys run the same actions.
  actions_ = adopt(g_simple_action_group_new());
  GSimpleActionGroup* group = actions_.get();
  auto menu = adopt(g_menu_new());
  GtkEventController* keys = gtk_shortcut_controller_new();
  // Taken before the page sees them, as the window's other keys are.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  for (auto& section : sections) {
    auto part = adopt(g_menu_new());
    for (auto& command : section) {
      commands_.push_back(std::make_unique<platform::ContentCommand>(std::move(command)));
      platform::ContentCommand* c = commands_.back().get();
      auto action = adopt(g_simple_action_new(c->name.c_str(), nullptr));
      g_signal_connect(action.get(), "activate", G_CALLBACK(guarded<onCommand>), c);
      g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action.get()));
      const std::string detailed = "page." + c->name;
      for (const auto& key : c->keys) {
        GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(key.c_str());
        if (!trigger) continue;
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(keys),
            gtk_shortcut_new(trigger, gtk_named_action_new(detailed.c_str())));
      }
      if (!c->inMenu) continue;
      auto item = adopt(g_menu_item_new(c->title.c_str(), detailed.c_str()));
      // The menu shows the first of its keys beside it.
      if (!c->keys.empty())
        g_menu_item_set_attribute(item.get(), "accel", "s", c->keys.front().c_str());
      g_menu_append_item(part.get(), item.get());
    }
    if (g_menu_model_get_n_items(G_MENU_MODEL(part.get())) > 0)
      g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(part.get()));
  }
  gtk_widget_insert_action_group(GTK_WIDGET(window_), "page", G_ACTION_GROUP(group));
  gtk_widget_add_controller(GTK_WIDGET(window_), keys);

  GtkEventController* scroll =
      gtk_event_controller_scroll_new(static_cast<GtkEventControllerScrollFlags>(
          GTK_EVENT_CONTROLLER_SCROLL_VERTICAL | GTK_EVENT_CONTROLLER_SCROLL_DISCRETE));
  gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
  scrollSignals_.watch(scroll, this);
  g_signal_connect(scroll, "scroll", G_CALLBACK(guarded<onScroll>), this);
  gtk_widget_add_controller(GTK_WIDGET(window_), scroll);

  if (!bar_ || g_menu_model_get_n_items(G_MENU_MODEL(menu.get())) == 0) return;
  menuButton_ = GTK_MENU_BUTTON(gtk_menu_button_new());
  gtk_menu_button_set_icon_name(menuButton_, "open-menu-symbolic");
  if (!menuName_.empty()) {
    gtk_widget_set_tooltip_text(GTK_WIDGET(menuButton_), menuName_.c_str());
    // A screen reader names an icon button by its label, not its tooltip.
    gtk_accessible_update_property(GTK_ACCESSIBLE(menuButton_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   menuName_.c_str(), -1);
  }
  gtk_menu_button_set_menu_model(menuButton_, G_MENU_MODEL(menu.get()));
  adw_header_bar_pack_end(ADW_HEADER_BAR(bar_), GTK_WIDGET(menuButton_));
}

std::vector<GtkWebEngineView::MenuCommand> GtkWindowChrome::menuWithoutTitleBar() const {
  std::vector<GtkWebEngineView::MenuCommand> out;
  if (bar_ || !actions_) return out;
  for (const auto& command : commands_) {
    if (!command->inMenu) continue;
    if (GAction* action =
            g_action_map_lookup_action(G_ACTION_MAP(actions_.get()), command->name.c_str()))
      out.push_back({command->title, ref(action)});
  }
  return out;
}

void GtkWindowChrome::onCommand(GSimpleAction*, GVariant*, gpointer data) {
  const auto* command = static_cast<const platform::ContentCommand*>(data);
  if (command->perform) command->perform();
}

gboolean GtkWindowChrome::onScroll(GtkEventControllerScroll* controller, double, double dy,
                                   gpointer data) {
  auto* self = static_cast<GtkWindowChrome*>(data);
  const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
  if ((state & GDK_CONTROL_MASK) == 0 || dy == 0) return FALSE;
  // Scrolling up (away from the user) zooms in, as in any browser.
  const int direction = dy < 0 ? +1 : -1;
  for (const auto& command : self->commands_) {
    if (command->controlScroll == direction && command->perform) {
      command->perform();
      return TRUE;
    }
  }
  return FALSE;
}

void GtkWindowChrome::reportClose() {
  if (!willClose_) return;
  platform::WindowState state;
  // The size the window has when not maximised, which is what it comes back
  // to when it is unmaximised after a restart.
  gtk_window_get_default_size(window_, &state.width, &state.height);
  state.maximized = gtk_window_is_maximized(window_);
  willClose_(state);
}

void GtkWindowChrome::onUnrealize(GtkWidget*, gpointer data) {
  static_cast<GtkWindowChrome*>(data)->reportClose();
}

void GtkWindowChrome::onRealize(GtkWidget* widget, gpointer data) {
#ifdef GDK_WINDOWING_X11
  auto* self = static_cast<GtkWindowChrome*>(data);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
  // Both parts of the X11 class are the app's id, as the desktop file's
  // StartupWMClass says, so docks group the window under the app's icon.
  // (On Wayland the app id is the application's id already.)
  XClassHint hint;
  std::vector<char> id(self->applicationId_.begin(), self->applicationId_.end());
  id.push_back('\0');
  hint.res_name = id.data();
  hint.res_class = id.data();
  XSetClassHint(gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
                gdk_x11_surface_get_xid(surface), &hint);
#else
  (void)widget;
  (void)data;
#endif
}

}  // namespace vorka::gtk
