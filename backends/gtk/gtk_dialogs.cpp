// Dialogs as libadwaita alert dialogs where libadwaita has them (a sheet at
// the bottom of a narrow window, within reach of the thumb; centred over a
// wide one), message dialogs where it does not; each over the window or the
// dialog under it.
#include "backends/gtk/gtk_dialogs.h"

#include <adwaita.h>

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "support/glib/callback_guard.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

using platform::AlertAction;
using platform::AlertActionStyle;
using platform::AlertController;

namespace {

/// Tells its owner, once, that a window has gone: at the window's "destroy",
/// or on the turn of the loop after it left GTK's window list, whichever
/// comes first. A destroyed window leaves the list at once, but its
/// "destroy" only comes when the last reference to it goes, which whoever
/// holds one may put off; what is shown over it goes all the same. Holds no
/// reference to the window.
class WindowWatch {
 public:
  /// `disposing`: the window is being disposed as this runs.
  using Gone = void (*)(gpointer owner, bool disposing) noexcept;

  WindowWatch() = default;
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;
  ~WindowWatch() { stop(); }

  void start(GtkWindow* window, Gone gone, gpointer owner) {
    stop();
    gone_ = gone;
    owner_ = owner;
    left_ = false;
    window_.watch(window, this);
    g_signal_connect(window, "destroy", G_CALLBACK(guarded<onDestroy>), this);
    GListModel* toplevels = gtk_window_get_toplevels();
    toplevels_.watch(toplevels, this);
    g_signal_connect(toplevels, "items-changed", G_CALLBACK(guarded<onToplevelsChanged>), this);
  }
  /// Stops watching; the owner hears nothing more.
  void stop() noexcept {
    later_.reset();
    toplevels_.clear();
    window_.clear();
  }
  /// The window while it is there; null once it has gone or the watch
  /// stopped.
  [[nodiscard]] GtkWindow* window() const {
    return window_.get() && !left_ ? GTK_WINDOW(window_.get()) : nullptr;
  }

 private:
  static void onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowWatch*>(data);
    self->stop();
    self->gone_(self->owner_, /*disposing=*/true);
  }
  static void onToplevelsChanged(GListModel* toplevels, guint, guint removed, guint,
                                 gpointer data) {
    auto* self = static_cast<WindowWatch*>(data);
    GtkWindow* window = self->window();
    if (removed == 0 || !window) return;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto item = adopt(G_OBJECT(g_list_model_get_item(toplevels, i)));
      if (item.get() == G_OBJECT(window)) return;
    }
    // Nothing more is shown over the window from now on. The owner hears of
    // it outside this change of GTK's window list, since what it closes
    // changes the list again; or at the window's "destroy", should that come
    // first, while the window is still there to let go of.
    self->left_ = true;
    self->toplevels_.clear();
    self->later_.reset(g_idle_add(guarded<onLater>, self));
  }
  static gboolean onLater(gpointer data) {
    auto* self = static_cast<WindowWatch*>(data);
    self->later_.forget();
    self->stop();
    self->gone_(self->owner_, /*disposing=*/false);
    return G_SOURCE_REMOVE;
  }

  SignalScope window_;
  SignalScope toplevels_;
  SourceId later_;
  bool left_ = false;
  Gone gone_ = nullptr;
  gpointer owner_ = nullptr;
};

/// Drops `object` on a later turn of the main loop: a window we stop showing
/// from inside one of its own signals must not be disposed under that signal.
void releaseLater(GObjectPtr<GObject> object) {
  if (!object) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) noexcept -> gboolean { return G_SOURCE_REMOVE; },
      object.release(), [](gpointer p) noexcept { g_object_unref(p); });
}

/// A button label shows its text as written: an underscore would otherwise
/// mark a mnemonic and vanish.
std::string buttonLabel(const std::string& title) {
  std::string label;
  label.reserve(title.size());
  for (char c : title) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

std::optional<std::size_t> actionIndex(const char* response, std::size_t count) {
  if (!response) return std::nullopt;
  const std::string_view text(response);
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (error != std::errc() || end != text.data() + text.size() || index >= count)
    return std::nullopt;
  return index;
}

/// `text` with a zero-width space after every 32 characters of a run that
/// has no break in it. Shown the same, but the layout can wrap such a run at
/// once: without a break to wrap at, it tries each character in turn, and a
/// few thousand of them held the main loop for half a second.
std::string withBreakOpportunities(const std::string& text) {
  constexpr int kLongestRun = 32;
  constexpr std::string_view kZeroWidthSpace = "\u200B";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  int run = 0;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_isspace(c) || c == 0x200B) {
      run = 0;
    } else if (run == kLongestRun) {
      out += kZeroWidthSpace;
      run = 1;
    } else {
      ++run;
    }
    out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  return out;
}

/// The dialog's text as plain text (markup characters and all) in an area
/// that scrolls once the text would take more than half the height of the
/// screen `parent` is on.
GtkWidget* messageArea(const std::string& message, GtkWidget* parent) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_use_markup(GTK_LABEL(label), FALSE);
  gtk_label_set_text(GTK_LABEL(label), withBreakOpportunities(message).c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  // A long word or address breaks where it must instead of widening the
  // dialog.
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_xalign(GTK_LABEL(label), 0.5F);
  gtk_widget_add_css_class(label, "body");
  gtk_widget_set_visible(label, !message.empty());

  int screenHeight = 800;
  GdkDisplay* display = gtk_widget_get_display(parent);
  GtkNative* native = gtk_widget_get_native(parent);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (GdkMonitor* monitor =
          surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    if (geometry.height > 0) screenHeight = geometry.height;
  }
  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), screenHeight / 2);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), label);
  gtk_widget_set_visible(scrolled, !message.empty());
  return scrolled;
}

#if ADW_CHECK_VERSION(1, 5, 0)
/// An alert dialog: a widget shown inside the window it is presented over
/// (in a window of its own over a window that cannot hold it), as a sheet at
/// the bottom when the window is narrow or short, centred over it otherwise.
using DialogWidget = AdwAlertDialog;

DialogWidget* newDialog() {
  AdwDialog* dialog = adw_alert_dialog_new(nullptr, nullptr);
  // An alert dialog is centred over any window unless told otherwise (since
  // libadwaita 1.6); on a narrow window it goes to the bottom edge instead,
  // where a phone's user reaches its buttons with the thumb.
  adw_dialog_set_presentation_mode(dialog, ADW_DIALOG_AUTO);
  return ADW_ALERT_DIALOG(dialog);
}
void setHeading(DialogWidget* d, const char* text) { adw_alert_dialog_set_heading(d, text); }
void setExtraChild(DialogWidget* d, GtkWidget* child) {
  adw_alert_dialog_set_extra_child(d, child);
}
void addResponse(DialogWidget* d, const char* id, const char* label) {
  adw_alert_dialog_add_response(d, id, label);
}
void setAppearance(DialogWidget* d, const char* id, AdwResponseAppearance appearance) {
  adw_alert_dialog_set_response_appearance(d, id, appearance);
}
void setDefaultResponse(DialogWidget* d, const char* id) {
  adw_alert_dialog_set_default_response(d, id);
}
void setCloseResponse(DialogWidget* d, const char* id) {
  adw_alert_dialog_set_close_response(d, id);
}
/// Presents the dialog over `parent` (a window or a dialog) and returns the
/// window it is shown in.
GtkWindow* presentDialog(DialogWidget* d, GtkWidget* parent, GtkWidget* focus) {
  // The dialog gives the focus to its focus widget once it is shown.
  if (focus) adw_dialog_set_focus(ADW_DIALOG(d), focus);
  adw_dialog_present(ADW_DIALOG(d), parent);
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(d));
  return GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}
/// Stops showing the dialog; it answers nothing more by then.
void closeDialog(DialogWidget* d) {
  if (gtk_widget_get_parent(GTK_WIDGET(d))) adw_dialog_force_close(ADW_DIALOG(d));
}
#else
using DialogWidget = AdwMessageDialog;

DialogWidget* newDialog() {
  return ADW_MESSAGE_DIALOG(adw_message_dialog_new(nullptr, nullptr, nullptr));
}
void setHeading(DialogWidget* d, const char* text) { adw_message_dialog_set_heading(d, text); }
void setExtraChild(DialogWidget* d, GtkWidget* child) {
  adw_message_dialog_set_extra_child(d, child);
}
void addResponse(DialogWidget* d, const char* id, const char* label) {
  adw_message_dialog_add_response(d, id, label);
}
void setAppearance(DialogWidget* d, const char* id, AdwResponseAppearance appearance) {
  adw_message_dialog_set_response_appearance(d, id, appearance);
}
void setDefaultResponse(DialogWidget* d, const char* id) {
  adw_message_dialog_set_default_response(d, id);
}
void setCloseResponse(DialogWidget* d, const char* id) {
  adw_message_dialog_set_close_response(d, id);
}
GtkWindow* presentDialog(DialogWidget* d, GtkWidget* parent, GtkWidget* focus) {
  GtkWindow* window = GTK_WINDOW(d);
  GtkRoot* root = gtk_widget_get_root(parent);
  gtk_window_set_transient_for(window, GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
  gtk_window_set_modal(window, TRUE);
  // A dialog never outlives the window it is shown over.
  gtk_window_set_destroy_with_parent(window, TRUE);
  if (focus) gtk_window_set_focus(window, focus);
  gtk_window_present(window);
  return window;
}
void closeDialog(DialogWidget* d) {
  gtk_window_destroy(GTK_WINDOW(d));
  // Let go of the window under it now, while that one is still there.
  gtk_window_set_transient_for(GTK_WINDOW(d), nullptr);
}
#endif

class GtkPresentedDialog;

/// Something dialogs are presented over: a window's root content or a dialog.
class GtkPresenter : public platform::ViewController,
                     public std::enable_shared_from_this<GtkPresenter> {
 public:
  [[nodiscard]] std::shared_ptr<platform::ViewController> presentedViewController() const override;
  /// Shows `dialog` over the topmost of this one's chain: a presenter shows
  /// one dialog at a time, so a second goes over the first.
  void presentViewController(std::shared_ptr<AlertController> dialog, bool animated) override;

 protected:
  /// Closes what this one presents, the topmost first, each answering as
  /// closed without a button.
  void closePresented() noexcept;

  /// What a dialog over this one is presented over; null once this one's
  /// window has gone.
  [[nodiscard]] virtual GtkWidget* presentingWidget() const = 0;

  /// The window this one is shown in; null once it has gone.
  WindowWatch watch_;

 private:
  friend class GtkPresentedDialog;
  void presentHere(std::shared_ptr<AlertController> dialog);

  std::shared_ptr<GtkPresentedDialog> presented_;
};

/// A shown dialog: the dialog widget, the model it shows, and the place for
/// a dialog over it.
class GtkPresentedDialog final : public GtkPresenter {
 public:
  GtkPresentedDialog(std::weak_ptr<GtkPresenter> presenter, std::shared_ptr<AlertController> alert)
      : presenter_(std::move(presenter)), alert_(std::move(alert)) {}
  ~GtkPresentedDialog() override { finish(std::nullopt); }

  void show(GtkWidget* parent);
  /// Stops showing the dialog and answers it through the action at `tapped`,
  /// or as closed without a button. Once; later calls do nothing.
  void finish(std::optional<std::size_t> tapped) noexcept;

 private:
  [[nodiscard]] GtkWidget* presentingWidget() const override {
    return watch_.window() && dialog_ ? GTK_WIDGET(dialog_.get()) : nullptr;
  }
  static void onResponse(DialogWidget*, const char* response, gpointer self);
  static void onGone(gpointer self, bool disposing) noexcept;

  std::weak_ptr<GtkPresenter> presenter_;
  std::shared_ptr<AlertController> alert_;
  /// Ours while shown; null once finished.
  GObjectPtr<DialogWidget> dialog_;
  /// One per text field, in order; ours, so a dialog disposed under us
  /// still lets us read what was typed.
  std::vector<GObjectPtr<GtkEditable>> entries_;
  SignalScope signals_;
  bool disposing_ = false;
  bool finished_ = false;
};

/// A window's root content.
class GtkRootPresenter final : public GtkPresenter {
 public:
  explicit GtkRootPresenter(GtkWindow* window) {
    if (!window) return;
    watch_.start(window, onGone, this);
#if ADW_CHECK_VERSION(1, 5, 0)
    // Ahead of the window's own handlers, the dialog host's among them.
    closeHook_ = g_signal_add_emission_hook(g_signal_lookup("close-request", GTK_TYPE_WINDOW), 0,
                                            onCloseRequest, this, nullptr);
#endif
  }
  ~GtkRootPresenter() override {
#if ADW_CHECK_VERSION(1, 5, 0)
    if (closeHook_)
      g_signal_remove_emission_hook(g_signal_lookup("close-request", GTK_TYPE_WINDOW), closeHook_);
#endif
    watch_.stop();
    closePresented();
  }

 private:
  [[nodiscard]] GtkWidget* presentingWidget() const override { return GTK_WIDGET(watch_.window()); }
  static void onGone(gpointer self, bool) noexcept {
    // Nothing is left to show the dialogs over: they answer as closed.
    static_cast<GtkRootPresenter*>(self)->closePresented();
  }
#if ADW_CHECK_VERSION(1, 5, 0)
  /// The window closed by the user closes with the dialogs inside it, as a
  /// window closes with the dialogs over it: left to itself, a window that
  /// holds alert dialogs takes its close for the topmost dialog's and stays.
  static gboolean onCloseRequest(GSignalInvocationHint*, guint count, const GValue* values,
                                 gpointer data) noexcept {
    auto* self = static_cast<GtkRootPresenter*>(data);
    GtkWindow* window = self->watch_.window();
    if (count > 0 && window && g_value_get_object(&values[0]) == G_OBJECT(window))
      self->closePresented();
    return TRUE;  // keep the hook
  }
  gulong closeHook_ = 0;
#endif
};

// ---- GtkPresenter ----------------------------------------------------------------

std::shared_ptr<platform::ViewController> GtkPresenter::presentedViewController() const {
  return presented_;
}

void GtkPresenter::presentViewController(std::shared_ptr<AlertController> dialog, bool) {
  // Neither kind of dialog has a presentation animation to turn off.
  if (!dialog) return;
  GtkPresenter* top = this;
  while (top->presented_) top = top->presented_.get();
  top->presentHere(std::move(dialog));
}

void GtkPresenter::presentHere(std::shared_ptr<AlertController> dialog) {
  GtkWidget* parent = presentingWidget();
  if (!parent) {
    dialog->dismiss();
    return;
  }
  auto shown = std::make_shared<GtkPresentedDialog>(weak_from_this(), std::move(dialog));
  presented_ = shown;
  shown->show(parent);
}

void GtkPresenter::closePresented() noexcept {
  if (auto shown = std::move(presented_)) shown->finish(std::nullopt);
}

// ---- GtkPresentedDialog ------------------------------------------------------------

void GtkPresentedDialog::show(GtkWidget* parent) {
  dialog_ = refSink(newDialog());
  DialogWidget* dialog = dialog_.get();

  if (const auto& title = alert_->title()) setHeading(dialog, title->c_str());

  // The dialog's own body grows with its text and would push the buttons off
  // the screen: the text goes into a scrolled area instead.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_box_append(GTK_BOX(box), messageArea(alert_->message(), parent));
  for (const auto& field : alert_->textFields()) {
    auto entry = refSink(GTK_EDITABLE(gtk_entry_new()));
    gtk_editable_set_text(entry.get(), field.text.value_or("").c_str());
    // Enter in a field answers like the default button.
    gtk_entry_set_activates_default(GTK_ENTRY(entry.get()), TRUE);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(entry.get()));
    entries_.push_back(std::move(entry));
  }
  setExtraChild(dialog, box);

  const auto& actions = alert_->actions();
  std::optional<std::size_t> defaultIndex;
  for (std::size_t i = 0; i < actions.size(); ++i)
    if (actions[i].style == AlertActionStyle::Default) defaultIndex = i;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto id = std::to_string(i);
    addResponse(dialog, id.c_str(), buttonLabel(actions[i].title).c_str());
    if (actions[i].style == AlertActionStyle::Destructive)
      setAppearance(dialog, id.c_str(), ADW_RESPONSE_DESTRUCTIVE);
    else if (i == defaultIndex)
      setAppearance(dialog, id.c_str(), ADW_RESPONSE_SUGGESTED);
  }
  if (defaultIndex) setDefaultResponse(dialog, std::to_string(*defaultIndex).c_str());
  // Escape and the window's close answer through the dismissing action;
  // without one the close response names no action and the dialog is
  // closed unanswered.
  if (const auto dismiss = alert_->dismissActionIndex())
    setCloseResponse(dialog, std::to_string(*dismiss).c_str());

  signals_.watch(dialog, this);
  g_signal_connect(dialog, "response", G_CALLBACK(guarded<onResponse>), this);
  // A prompt is typed into at once: its first field has the focus, its text
  // selected, and not the scrolled message above it, which would take the
  // focus first.
  GtkWidget* focus = entries_.empty() ? nullptr : GTK_WIDGET(entries_.front().get());
  GtkWindow* window = presentDialog(dialog, parent, focus);
  // Gone with the window it is shown in: the dialog's own, or the one an
  // alert dialog sits inside.
  if (window)
    watch_.start(window, onGone, this);
  else
    finish(std::nullopt);
}

void GtkPresentedDialog::finish(std::optional<std::size_t> tapped) noexcept {
  if (finished_) return;
  finished_ = true;
  // Whoever calls this may let go of us on the way: we stay until the end.
  std::shared_ptr<GtkPresenter> self;
  if (auto presenter = presenter_.lock(); presenter && presenter->presented_.get() == this)
    self = std::move(presenter->presented_);

  closePresented();

  // The fields hold what was typed when the button was tapped.
  auto& fields = alert_->textFields();
  for (std::size_t i = 0; i < fields.size() && i < entries_.size(); ++i)
    fields[i].text = std::string(gtk_editable_get_text(entries_[i].get()));

  signals_.clear();
  watch_.stop();
  if (auto dialog = std::move(dialog_)) {
    if (!disposing_) closeDialog(dialog.get());
    releaseLater(GObjectPtr<GObject>(G_OBJECT(dialog.release())));
  }

  // Answered last: an answer that presents a new dialog finds this one gone.
  // The answer runs the app's code, and this is reached from GTK's signals.
  runGuarded("a dialog's answer", [&] {
    if (tapped)
      alert_->tap(*tapped);
    else
      alert_->dismiss();
  });
}

void GtkPresentedDialog::onResponse(DialogWidget*, const char* response, gpointer data) {
  auto* self = static_cast<GtkPresentedDialog*>(data);
  // A response that names no action is the dialog closed another way.
  self->finish(actionIndex(response, self->alert_->actions().size()));
}

void GtkPresentedDialog::onGone(gpointer data, bool disposing) noexcept {
  auto* self = static_cast<GtkPresentedDialog*>(data);
  // Destroyed by someone else (the window under it went, say): closed
  // without a button.
  self->disposing_ = disposing;
  self->finish(std::nullopt);
}

}  // namespace

std::shared_ptr<platform::ViewController> makeRootViewController(GtkWindow* window) {
  return std::make_shared<GtkRootPresenter>(window);
}

}  // namespace vorka::gtk
