#include "backends/gtk/gtk_web_engine_view.h"

#include "backends/gtk/gtk_presence_watch.h"
#include "backends/gtk/web_process/page_scripts.h"
#include "support/glib/callback_guard.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorka::gtk {

using platform::LoadErrorKind;

namespace {

constexpr const char* kEngineViewKey = "vorka-engine-view";

using UserScriptPtr = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;
using SecurityOriginPtr =
    std::unique_ptr<WebKitSecurityOrigin, FreeWith<webkit_security_origin_unref>>;

constexpr const char* kBlankUri = "about:blank";

platform::NavigationType navigationTypeOf(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return platform::NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return platform::NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return platform::NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return platform::NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return platform::NavigationType::FormResubmitted;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
    default:
      return platform::NavigationType::Other;
  }
}

}  // namespace

GtkWebEngineView::GtkWebEngineView(WebKitNetworkSession* session,
                                   const platform::WebViewConfiguration& config,
                                   const WebViewOptions& options) {
  findMatchesText_ = config.findMatchesText;
  findTexts_ = {config.findFieldText, config.findPreviousText, config.findNextText};
  keepsMenuItem_ = config.keepsMenuItem;
  pageMessageHandlers_ = config.pageMessageHandlers;
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_media_playback_allows_inline(settings.get(),
                                                   config.allowsInlineMediaPlayback);
  webkit_settings_set_media_playback_requires_user_gesture(
      settings.get(),
      config.mediaTypesRequiringUserActionForPlayback != platform::AudiovisualMediaTypes::NoTypes);
  webkit_settings_set_enable_javascript(settings.get(),
                                        config.defaultWebpagePreferences.allowsContentJavaScript);
  // Camera and microphone are among what the app gives its pages.
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  if (options.mockCaptureDevices)
    webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);
  if (!options.acceleratedCompositing)
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The engine's Push API (a service worker registration's pushManager) has
  // no push service behind it here: off on every release, so pages find none.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "PushAPI") == 0)
      webkit_settings_set_feature_enabled(settings.get(), feature, FALSE);
  }
  webkit_feature_list_unref(features);

  auto content = adopt(webkit_user_content_manager_new());
  for (const auto& script : config.userScripts) {
    const UserScriptPtr user(webkit_user_script_new(
        script.source.c_str(),
        script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.injectionTime == platform::UserScriptInjectionTime::AtDocumentStart
            ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
            : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), user.get());
  }

  view_ = refSink(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                               "settings", settings.get(), "user-content-manager",
                                               content.get(), nullptr)));
  gtk_widget_set_hexpand(GTK_WIDGET(view_.get()), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(view_.get()), TRUE);

  signals_.watch(view_.get(), this);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(guarded<onDecidePolicy>), this);
  g_signal_connect(view_.get(), "load-failed", G_CALLBACK(guarded<onLoadFailed>), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(guarded<onLoadChanged>), this);
  g_signal_connect(view_.get(), "web-process-terminated",
                   G_CALLBACK(guarded<onWebProcessTerminated>), this);
  g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(guarded<onScriptDialog>), this);
  // The engine's own chooser answers; the request is in progress until it
  // has (the engine lets the request go then), in a portal's window maybe.
  g_signal_connect(view_.get(), "run-file-chooser",
                   G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request,
                                  gpointer) noexcept -> gboolean {
                     runGuarded("the file chooser's request", [request] {
                       GtkPresenceWatch::ownRequestWhileAlive(G_OBJECT(request));
                     });
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view_.get(), "permission-request", G_CALLBACK(guarded<onPermissionRequest>),
                   this);
  g_signal_connect(view_.get(), "notify::zoom-level", G_CALLBACK(guarded<onZoomChanged>), this);
  g_signal_connect(view_.get(), "user-message-received", G_CALLBACK(guarded<onUserMessage>), this);
  g_signal_connect(view_.get(), "show-notification", G_CALLBACK(guarded<onShowNotification>), this);
  // Before the engine's own handlers: every press the user makes in the
  // view, whatever the page does with it.
  inputWatch_ = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(inputWatch_, GTK_PHASE_CAPTURE);
  g_signal_connect(inputWatch_, "event", G_CALLBACK(guarded<onInput>), this);
  gtk_widget_add_controller(GTK_WIDGET(view_.get()), inputWatch_);  // takes it
  g_object_set_data(G_OBJECT(view_.get()), kEngineViewKey, this);
  applyBackground();
  buildFindBar();
}

GtkWebEngineView::~GtkWebEngineView() {
  g_object_set_data(G_OBJECT(view_.get()), kEngineViewKey, nullptr);
  for (auto& scope : findSignals_) scope.clear();
  g_signal_handlers_disconnect_by_data(inputWatch_, this);
  for (const auto& [id, notification] : pageNotifications_)
    g_signal_handlers_disconnect_by_data(notification.get(), this);
  signals_.clear();
}

// ---- Find in page --------------------------------------------------------------

namespace {

constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

GtkWidget* iconButton(const char* icon, const std::string& name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  if (!name.empty()) {
    gtk_widget_set_tooltip_text(button, name.c_str());
    // A screen reader names an icon button by its label, not its tooltip.
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   name.c_str(), -1);
  }
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

}  // namespace

void GtkWebEngineView::buildFindBar() {
  root_ = refSink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  findBar_ = GTK_SEARCH_BAR(gtk_search_bar_new());
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* entry = gtk_search_entry_new();
  gtk_widget_set_hexpand(entry, TRUE);
  if (!findTexts_[0].empty()) {
    g_object_set(entry, "placeholder-text", findTexts_[0].c_str(), nullptr);
    gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   findTexts_[0].c_str(), -1);
  }
  findEntry_ = GTK_EDITABLE(entry);
  findMatches_ = GTK_LABEL(gtk_label_new(nullptr));
  gtk_widget_add_css_class(GTK_WIDGET(findMatches_), "dim-label");
  GtkWidget* previous = iconButton("go-up-symbolic", findTexts_[1]);
  GtkWidget* next = iconButton("go-down-symbolic", findTexts_[2]);
  gtk_box_append(GTK_BOX(row), entry);
  gtk_box_append(GTK_BOX(row), GTK_WIDGET(findMatches_));
  gtk_box_append(GTK_BOX(row), previous);
  gtk_box_append(GTK_BOX(row), next);
  gtk_search_bar_set_child(findBar_, row);
  // Escape in the field closes the bar.
  gtk_search_bar_connect_entry(findBar_, findEntry_);
  gtk_search_bar_set_show_close_button(findBar_, TRUE);
  gtk_box_append(GTK_BOX(root_.get()), GTK_WIDGET(findBar_));
  gtk_box_append(GTK_BOX(root_.get()), GTK_WIDGET(view_.get()));

  findSignals_[0].watch(entry, this);
  g_signal_connect(entry, "search-changed", G_CALLBACK(guarded<onFindChanged>), this);
  // Return and Ctrl+G go to the next match, Shift+Ctrl+G to the one before.
  g_signal_connect(entry, "activate", G_CALLBACK(guarded<onFindNext>), this);
  g_signal_connect(entry, "next-match", G_CALLBACK(guarded<onFindNext>), this);
  g_signal_connect(entry, "previous-match", G_CALLBACK(guarded<onFindPrevious>), this);
  findSignals_[1].watch(next, this);
  g_signal_connect(next, "clicked", G_CALLBACK(guarded<onFindNext>), this);
  findSignals_[2].watch(previous, this);
  g_signal_connect(previous, "clicked", G_CALLBACK(guarded<onFindPrevious>), this);
  findSignals_[3].watch(findBar_, this);
  g_signal_connect(findBar_, "notify::search-mode-enabled", G_CALLBACK(guarded<onFindBarShown>),
                   this);
  WebKitFindController* find = webkit_web_view_get_find_controller(view_.get());
  findSignals_[4].watch(find, this);
  g_signal_connect(find, "counted-matches", G_CALLBACK(guarded<onCountedMatches>), this);
  g_signal_connect(find, "failed-to-find-text", G_CALLBACK(guarded<onFailedToFind>), this);
}

void GtkWebEngineView::presentFindNavigator() {
  gtk_search_bar_set_search_mode(findBar_, TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(findEntry_));
  // Shown again with the text of the last search: it is marked again, and
  // typing replaces it.
  gtk_editable_select_region(findEntry_, 0, -1);
  onFindChanged(nullptr, this);
}

void GtkWebEngineView::onFindChanged(GtkSearchEntry*, gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  WebKitFindController* find = webkit_web_view_get_find_controller(self->view_.get());
  const char* text = gtk_editable_get_text(self->findEntry_);
  if (!text || !*text) {
    webkit_find_controller_search_finish(find);
    gtk_label_set_text(self->findMatches_, "");
    return;
  }
  webkit_find_controller_search(find, text, kFindOptions, G_MAXUINT);
  webkit_find_controller_count_matches(find, text, kFindOptions, G_MAXUINT);
}

void GtkWebEngineView::onFindNext(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  const char* text = gtk_editable_get_text(self->findEntry_);
  if (!text || !*text) return;
  webkit_find_controller_search_next(webkit_web_view_get_find_controller(self->view_.get()));
}

void GtkWebEngineView::onFindPrevious(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  const char* text = gtk_editable_get_text(self->findEntry_);
  if (!text || !*text) return;
  webkit_find_controller_search_previous(webkit_web_view_get_find_controller(self->view_.get()));
}

void GtkWebEngineView::onFindBarShown(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  if (gtk_search_bar_get_search_mode(self->findBar_)) return;
  // Closed: the marks go, and the keys go to the page again.
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(self->view_.get()));
  gtk_widget_grab_focus(GTK_WIDGET(self->view_.get()));
}

void GtkWebEngineView::onCountedMatches(WebKitFindController*, guint count, gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  self->showMatches(count);
}

void GtkWebEngineView::onFailedToFind(WebKitFindController*, gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  self->showMatches(0);
}

void GtkWebEngineView::showMatches(unsigned count) {
  const std::string text = findMatchesText_ ? findMatchesText_(count) : std::to_string(count);
  gtk_label_set_text(findMatches_, text.c_str());
}

// ---- Print ---------------------------------------------------------------------

void GtkWebEngineView::print() {
  // The dialog runs a loop of its own until it is closed. Started from the
  // key's own handler, that loop would run inside the key's delivery, which
  // keeps the view referenced past its window; so it starts on a turn of the
  // main loop of its own. The view is held until then, and nothing of ours
  // is touched: the operation holds the page, and prints by itself if the
  // user asks it to.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        auto* view = static_cast<WebKitWebView*>(data);
        runGuarded("the print dialog", [&] {
          auto operation = adopt(webkit_print_operation_new(view));
          // The dialog may be another program's (a portal's).
          const auto request = GtkPresenceWatch::ownRequest();
          GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
          webkit_print_operation_run_dialog(operation.get(),
                                            GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
        });
        return G_SOURCE_REMOVE;
      },
      ref(view_.get()).release(), g_object_unref);
}

void GtkWebEngineView::setScrollView(const platform::ScrollViewSettings& settings) {
  // The engine has no elastic scrolling to turn off and no content insets;
  // the zoom range is held by pinning the zoom level to that range around
  // the page zoom the app set.
  minimumZoom_ = settings.minimumZoomScale;
  maximumZoom_ = settings.maximumZoomScale;
  onZoomChanged(nullptr, nullptr, this);
}

void GtkWebEngineView::setAllowsBackForwardNavigationGestures(bool allowed) {
  backForwardGestures_ = allowed;
  if (!gesturesHeldOff_) applyBackForwardGestures(allowed);
}

void GtkWebEngineView::applyBackForwardGestures(bool enabled) {
  webkit_settings_set_enable_back_forward_navigation_gestures(
      webkit_web_view_get_settings(view_.get()), enabled);
}

void GtkWebEngineView::setOpaque(bool opaque) {
  opaque_ = opaque;
  applyBackground();
}

void GtkWebEngineView::setBackgroundColor(const platform::Color& color) {
  background_ = color;
  applyBackground();
}

void GtkWebEngineView::applyBackground() {
  // An opaque view draws white under the page unless told otherwise; a view
  // that is not opaque lets its background color show through.
  platform::Color color = background_.value_or(platform::Color{1, 1, 1, 1});
  if (opaque_) color.alpha = 1.0;
  const GdkRGBA rgba{static_cast<float>(color.red), static_cast<float>(color.green),
                     static_cast<float>(color.blue), static_cast<float>(color.alpha)};
  webkit_web_view_set_background_color(view_.get(), &rgba);
}

void GtkWebEngineView::setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate> d) {
  navigationDelegate_ = std::move(d);
}

void GtkWebEngineView::setUIDelegate(std::weak_ptr<platform::UIDelegate> d) {
  uiDelegate_ = std::move(d);
}

void GtkWebEngineView::loadRequest(const platform::UrlRequest& request) {
  countNavigation();
  auto uriRequest = adopt(webkit_uri_request_new(request.url.c_str()));
  provisionalUri_ = request.url;
  webkit_web_view_load_request(view_.get(), uriRequest.get());
  startLoadTimer(request.timeoutInterval);
}

void GtkWebEngineView::loadHTMLString(const std::string& html,
                                      const std::optional<std::string>& baseUrl) {
  countNavigation();
  provisionalUri_.reset();
  stopLoadTimer();
  webkit_web_view_load_html(view_.get(), html.c_str(), baseUrl ? baseUrl->c_str() : nullptr);
}

void GtkWebEngineView::reload() {
  countNavigation();
  webkit_web_view_reload(view_.get());
}

void GtkWebEngineView::setPageZoom(double zoom) {
  pageZoom_ = zoom;
  webkit_web_view_set_zoom_level(view_.get(), zoom);
  onZoomChanged(nullptr, nullptr, this);
}

void GtkWebEngineView::reloadFromOrigin() {
  countNavigation();
  webkit_web_view_reload_bypass_cache(view_.get());
}

void GtkWebEngineView::evaluateJavaScript(const std::string& script) {
  // Through the app's extension in the web process: the engine's own
  // evaluation would run the script as if the user had tapped the page.
  webkit_web_view_send_message_to_page(
      view_.get(),
      webkit_user_message_new(kRunPageScript,
                              g_variant_new_take_string(g_strndup(script.data(), script.size()))),
      nullptr, guarded<onPageScriptAnswered>, nullptr);
}

void GtkWebEngineView::onPageScriptAnswered(GObject* source, GAsyncResult* result, gpointer) {
  GErrorHolder error;
  auto reply = adopt(
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  // Without the extension no call reaches any page: said once, as it holds
  // for every page after.
  static bool told = false;
  if (!reply &&
      g_error_matches(error.get(), WEBKIT_USER_MESSAGE_ERROR,
                      WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE) &&
      !std::exchange(told, true)) {
    g_log_structured("vorka", G_LOG_LEVEL_WARNING, "MESSAGE",
                     "[vorka] pages: the app's calls into the page cannot run: the web process "
                     "extension is missing");
  }
}

std::optional<std::string> GtkWebEngineView::url() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (uri && *uri) return std::string(uri);
  // A first load that fails may leave the engine without an address; the one
  // being loaded is the view's address then.
  return provisionalUri_;
}

platform::LoadErrorKind GtkWebEngineView::classify(const GError* error) {
  if (!error) return LoadErrorKind::Other;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return LoadErrorKind::Cancelled;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        return LoadErrorKind::CannotShow;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        return LoadErrorKind::Other;
      default:
        return LoadErrorKind::CannotReach;
    }
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    switch (error->code) {
      case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE:
        return LoadErrorKind::Cancelled;
      case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT:
        return LoadErrorKind::Refused;
      default:
        return LoadErrorKind::CannotShow;
    }
  }
  if (error->domain == WEBKIT_DOWNLOAD_ERROR || error->domain == WEBKIT_MEDIA_ERROR)
    return LoadErrorKind::CannotShow;
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
    return LoadErrorKind::Cancelled;
  // Transport errors come through in their own domains (GIO, the resolver,
  // TLS, the HTTP library): the page could not be obtained.
  return LoadErrorKind::CannotReach;
}

void GtkWebEngineView::countNavigation() { ++*navigations_; }

// ---- Load time-out -------------------------------------------------------------

void GtkWebEngineView::startLoadTimer(double seconds) {
  stopLoadTimer();
  timedOut_ = false;
  if (seconds <= 0) return;
  loadTimer_.reset(
      g_timeout_add(static_cast<guint>(std::lround(seconds * 1000)), guarded<onLoadTimeout>, this));
}

void GtkWebEngineView::stopLoadTimer() { loadTimer_.reset(); }

gboolean GtkWebEngineView::onLoadTimeout(gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  self->loadTimer_.forget();
  // A load that failed already, its failure told, is not stopped again.
  if (!webkit_web_view_is_loading(self->view_.get())) return G_SOURCE_REMOVE;
  self->timedOut_ = true;
  webkit_web_view_stop_loading(self->view_.get());
  return G_SOURCE_REMOVE;
}

// ---- Signals -------------------------------------------------------------------

gboolean GtkWebEngineView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto delegate = self->navigationDelegate_.lock();
  if (!delegate) return FALSE;
  // A link that asks for a new window comes as its own kind of decision; it
  // goes through the same rule, so a tapped web link leaves for the browser
  // whatever its target. The app opens no windows of its own.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  platform::NavigationAction navigation;
  if (WebKitURIRequest* request = webkit_navigation_action_get_request(action)) {
    if (const char* uri = webkit_uri_request_get_uri(request); uri && *uri)
      navigation.requestUrl = uri;
  }
  navigation.navigationType =
      navigationTypeOf(webkit_navigation_action_get_navigation_type(action));
  navigation.userGesture = webkit_navigation_action_is_user_gesture(action);
  navigation.userInput = self->userInputs_;

  auto held = ref(decision);
  // A navigation of the view itself that goes ahead takes the place of any
  // load still under way; one that opens a window elsewhere does not.
  std::weak_ptr<unsigned> navigations;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) navigations = self->navigations_;
  delegate->decidePolicyForNavigationAction(
      *self, navigation,
      platform::NavigationDecisionHandler(
          [held = std::shared_ptr<WebKitPolicyDecision>(held.release(), GObjectUnref{}),
           navigations](platform::NavigationActionPolicy policy) {
            if (policy == platform::NavigationActionPolicy::Allow) {
              if (auto count = navigations.lock()) ++*count;
              webkit_policy_decision_use(held.get());
            } else {
              webkit_policy_decision_ignore(held.get());
            }
          },
          platform::NavigationActionPolicy::Allow));
  return TRUE;
}

gboolean GtkWebEngineView::onLoadFailed(WebKitWebView*, WebKitLoadEvent event,
                                        const char* failingUri, GError* error, gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  self->loadFailed_ = true;
  auto kind = classify(error);
  if (self->timedOut_) kind = LoadErrorKind::CannotReach;
  self->timedOut_ = false;
  // Superseded: a navigation went ahead in the view since this load started,
  // or a load was asked for through the engine's interface, which cancels
  // the one under way before its own navigation is decided and already names
  // its address.
  const char* current = webkit_web_view_get_uri(self->view_.get());
  const bool superseded =
      *self->navigations_ != self->navigationsAtStart_ ||
      (current && *current && failingUri && *failingUri && !g_str_equal(current, failingUri));
  // The engine's own error page is never shown: the view keeps what it
  // showed, or shows the fallback the app started.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->stopLoadTimer();
    return TRUE;
  }
  // The app's own time-out runs on through a cancellation, which a
  // navigation may have taken the place of; it ends when a load commits or
  // fails for good.
  if (kind != LoadErrorKind::Cancelled) self->stopLoadTimer();
  platform::NavigationError failure{kind, error ? error->message : "", std::nullopt, superseded};
  if (failingUri && *failingUri) failure.failingUrl = failingUri;
  if (auto delegate = self->navigationDelegate_.lock())
    delegate->didFailProvisionalNavigation(*self, failure);
  return TRUE;
}

void GtkWebEngineView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    if (auto delegate = self->navigationDelegate_.lock()) {
      const char* uri = webkit_web_view_get_uri(self->view_.get());
      delegate->didStartProvisionalNavigation(*self, uri ? uri : "");
    }
  }
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED)
    self->navigationsAtStart_ = *self->navigations_;
  if (event == WEBKIT_LOAD_STARTED) {
    self->loadFailed_ = false;
    self->refusedUri_.reset();
    self->timedOut_ = false;
    if (const char* uri = webkit_web_view_get_uri(self->view_.get()); uri && *uri)
      self->provisionalUri_ = uri;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // Whatever happens to the load from now on, it was not a time-out.
    self->stopLoadTimer();
    self->timedOut_ = false;
    const auto started = std::exchange(self->provisionalUri_, std::nullopt);
    const char* uri = webkit_web_view_get_uri(self->view_.get());
    if (uri)
      self->committedUri_ = uri;
    else
      self->committedUri_.reset();
    auto delegate = self->navigationDelegate_.lock();
    if (delegate) delegate->didCommitNavigation(*self);
    // A load the engine will not make at all (a port it never connects to)
    // ends without a failure: the engine puts an empty document in its place
    // and commits that. Nobody asked for that document; the load failed.
    // It is told once the engine has finished with that document: a load
    // started from inside its commit crashes the engine now and then.
    if (started && *started != kBlankUri && uri && g_str_equal(uri, kBlankUri)) {
      self->loadFailed_ = true;
      self->refusedUri_ = started;
    }
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->stopLoadTimer();
    if (std::exchange(self->gesturesHeldOff_, false))
      self->applyBackForwardGestures(self->backForwardGestures_);
    // The engine reports "finished" after a failed load too; only a load that
    // succeeded is a finished navigation.
    if (self->refusedUri_) {
      // Told on the next turn of the loop, when the engine is done with the
      // empty document: what the delegate loads then does not race it.
      self->loadFailed_ = false;
      self->refusedIdle_.reset(g_idle_add(
          [](gpointer p) noexcept -> gboolean {
            auto* view = static_cast<GtkWebEngineView*>(p);
            view->refusedIdle_.forget();
            runGuarded("a refused load", [view] {
              auto refused = std::exchange(view->refusedUri_, std::nullopt);
              if (!refused) return;
              if (auto delegate = view->navigationDelegate_.lock()) {
                delegate->didFailProvisionalNavigation(
                    *view, platform::NavigationError{LoadErrorKind::Refused,
                                                     "the engine refused to load the address",
                                                     std::move(refused), false});
              }
            });
            return G_SOURCE_REMOVE;
          },
          self));
      return;
    }
    if (std::exchange(self->loadFailed_, false)) return;
    if (auto delegate = self->navigationDelegate_.lock()) delegate->didFinishNavigation(*self);
  }
}

void GtkWebEngineView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                              gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  // With the swipe gesture on, the engine keeps a view-sized snapshot for
  // each reload of a crashed page, and never lets it go (1.5 MB a crash in a
  // phone-sized window). Off until the page is back, it keeps none.
  if (self->backForwardGestures_ && !self->gesturesHeldOff_) {
    self->gesturesHeldOff_ = true;
    self->applyBackForwardGestures(false);
  }
  // The engine ignores loads started while it is still tearing the dead
  // process down, so the delegate hears of it on the next turn of the loop.
  if (self->terminationIdle_) return;
  self->terminationIdle_.reset(g_idle_add(
      [](gpointer p) noexcept -> gboolean {
        auto* view = static_cast<GtkWebEngineView*>(p);
        view->terminationIdle_.forget();
        runGuarded("the web process's end", [view] {
          if (auto delegate = view->navigationDelegate_.lock())
            delegate->webContentProcessDidTerminate(*view);
        });
        return G_SOURCE_REMOVE;
      },
      self));
}

gboolean GtkWebEngineView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                          gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  auto delegate = self->uiDelegate_.lock();
  if (!delegate) return FALSE;
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;

  // The dialog is answered later, when the user taps a button: hold it until
  // then. Closing it is what lets the page go on. One answered before this
  // handler returns (the page's dialogs were stopped, or there is nothing to
  // show it on) is closed on the next turn of the loop: the engine still
  // uses the dialog after the signal, and one closed under it is gone.
  auto inSignal = std::make_shared<bool>(true);
  std::shared_ptr<WebKitScriptDialog> held(
      webkit_script_dialog_ref(dialog), [inSignal](WebKitScriptDialog* d) {
        if (!*inSignal) {
          webkit_script_dialog_close(d);
          webkit_script_dialog_unref(d);
          return;
        }
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer p) noexcept -> gboolean {
              webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(p));
              return G_SOURCE_REMOVE;
            },
            d,
            [](gpointer p) noexcept {
              webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(p));
            });
      });
  const std::string message = webkit_script_dialog_get_message(dialog);
  const platform::FrameInfo frame{};
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      delegate->runJavaScriptAlertPanel(*self, message, frame,
                                        platform::AlertCompletion([held] {}));
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      delegate->runJavaScriptConfirmPanel(*self, message, frame,
                                          platform::ConfirmCompletion(
                                              [held](bool confirmed) {
                                                webkit_script_dialog_confirm_set_confirmed(
                                                    held.get(), confirmed);
                                              },
                                              false));
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      std::optional<std::string> defaultText;
      if (const char* text = webkit_script_dialog_prompt_get_default_text(dialog))
        defaultText = text;
      delegate->runJavaScriptTextInputPanel(*self, message, defaultText, frame,
                                            platform::PromptCompletion(
                                                [held](const std::optional<std::string>& text) {
                                                  // Without a text the engine answers the page's
                                                  // prompt with null.
                                                  if (text)
                                                    webkit_script_dialog_prompt_set_text(
                                                        held.get(), text->c_str());
                                                },
                                                std::nullopt));
      break;
    }
    default:
      break;
  }
  // Ours goes first: a dialog that nobody holds any more was answered in
  // the signal.
  held.reset();
  *inSignal = false;
  return TRUE;
}

platform::SecurityOrigin GtkWebEngineView::committedOrigin() const {
  platform::SecurityOrigin origin;
  if (!committedUri_ || committedUri_->empty()) return origin;
  if (const SecurityOriginPtr so(webkit_security_origin_new_for_uri(committedUri_->c_str())); so) {
    if (const char* p = webkit_security_origin_get_protocol(so.get())) origin.protocol = p;
    if (const char* h = webkit_security_origin_get_host(so.get())) origin.host = h;
    origin.port = webkit_security_origin_get_port(so.get());
  }
  return origin;
}

gboolean GtkWebEngineView::onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                               gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    // Whose request it is as for the camera, below.
    auto held = std::shared_ptr<WebKitPermissionRequest>(ref(request).release(), GObjectUnref{});
    platform::PermissionDecisionHandler decide(
        [held](platform::PermissionDecision decision) {
          if (decision == platform::PermissionDecision::Grant)
            webkit_permission_request_allow(held.get());
          else
            webkit_permission_request_deny(held.get());
        },
        platform::PermissionDecision::Deny);
    if (auto delegate = self->uiDelegate_.lock())
      delegate->requestNotificationPermission(*self, self->committedOrigin(), std::move(decide));
    return TRUE;
  }
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto delegate = self->uiDelegate_.lock();
  if (!delegate) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const bool audio = webkit_user_media_permission_is_for_audio_device(media);
  const bool video = webkit_user_media_permission_is_for_video_device(media);
  if (!audio && !video) return FALSE;  // display capture: the engine's default
  const auto type = audio && video ? platform::MediaCaptureType::CameraAndMicrophone
                    : video        ? platform::MediaCaptureType::Camera
                                   : platform::MediaCaptureType::Microphone;

  // The engine does not say which origin asks; the top-level document's is
  // the one that decides (a frame can only use the camera when the top-level
  // page delegates it). That is the committed document on screen: while a
  // load is under way the view's address already names the next one.
  const platform::SecurityOrigin origin = self->committedOrigin();

  auto held = std::shared_ptr<WebKitPermissionRequest>(ref(request).release(), GObjectUnref{});
  // The engine has no question of its own to fall back on: whatever is not
  // granted is denied.
  delegate->requestMediaCapturePermission(*self, origin, platform::FrameInfo{}, type,
                                          platform::PermissionDecisionHandler(
                                              [held](platform::PermissionDecision decision) {
                                                if (decision == platform::PermissionDecision::Grant)
                                                  webkit_permission_request_allow(held.get());
                                                else
                                                  webkit_permission_request_deny(held.get());
                                              },
                                              platform::PermissionDecision::Deny));
  return TRUE;
}

static_assert(std::string_view(kPageMessageFunction) == platform::kPageMessageFunction);

namespace {

void answerPageMessage(WebKitUserMessage* message, const platform::PageMessageAnswer& answer) {
  const auto& error = answer.error;
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new(
          kPageMessage,
          g_variant_new("(bsss)", !error, error ? "null" : answer.json.c_str(),
                        error ? error->name.c_str() : "", error ? error->message.c_str() : "")));
}

}  // namespace

// A page message from the web process extension, which read the sending
// document's origin in that document itself.
gboolean GtkWebEngineView::onUserMessage(WebKitWebView*, WebKitUserMessage* message,
                                         gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kPageMessage) != 0) return FALSE;
  auto* self = static_cast<GtkWebEngineView*>(data);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssssq)"))) {
    answerPageMessage(message, platform::PageMessageAnswer::failure("TypeError", "bad message"));
    return TRUE;
  }
  const char* handler = nullptr;
  const char* body = nullptr;
  const char* protocol = nullptr;
  const char* host = nullptr;
  guint16 port = 0;
  g_variant_get(parameters, "(&s&s&s&sq)", &handler, &body, &protocol, &host, &port);
  const auto& names = self->pageMessageHandlers_;
  auto delegate = self->uiDelegate_.lock();
  if (!delegate || std::find(names.begin(), names.end(), handler) == names.end()) {
    answerPageMessage(message, platform::PageMessageAnswer::failure(
                                   "NotSupportedError", std::string("no handler ") + handler));
    return TRUE;
  }
  platform::PageMessage posted{handler, body, platform::SecurityOrigin{protocol, host, port}};
  auto held = std::shared_ptr<WebKitUserMessage>(ref(message).release(), GObjectUnref{});
  delegate->didReceivePageMessage(
      *self, posted,
      platform::PageMessageReply(
          [held](const platform::PageMessageAnswer& answer) {
            answerPageMessage(held.get(), answer);
          },
          platform::PageMessageAnswer::failure("AbortError", "the app did not answer")));
  return TRUE;
}

// ---- Page notifications ----------------------------------------------------------

// The engine shows a notification only for an origin it has permission for;
// the app's own notification path shows it instead of the engine's.
gboolean GtkWebEngineView::onShowNotification(WebKitWebView*, WebKitNotification* notification,
                                              gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  platform::PageNotification shown;
  shown.id = webkit_notification_get_id(notification);
  if (const char* title = webkit_notification_get_title(notification)) shown.title = title;
  if (const char* body = webkit_notification_get_body(notification)) shown.body = body;
  if (const char* tag = webkit_notification_get_tag(notification)) shown.tag = tag;
  if (!self->pageNotifications_.count(shown.id)) {
    g_signal_connect(notification, "closed", G_CALLBACK(guarded<onNotificationClosed>), self);
    self->pageNotifications_.emplace(shown.id, ref(notification));
  }
  if (auto delegate = self->uiDelegate_.lock()) delegate->showPageNotification(*self, shown);
  return TRUE;
}

void GtkWebEngineView::onNotificationClosed(WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  const std::uint64_t id = webkit_notification_get_id(notification);
  g_signal_handlers_disconnect_by_data(notification, self);
  // Held until the delegate has heard of it.
  auto held = ref(notification);
  self->pageNotifications_.erase(id);
  if (auto delegate = self->uiDelegate_.lock()) delegate->pageNotificationClosed(*self, id);
}

void GtkWebEngineView::clickPageNotification(std::uint64_t id) {
  const auto found = pageNotifications_.find(id);
  if (found == pageNotifications_.end()) return;
  auto held = ref(found->second.get());
  webkit_notification_clicked(held.get());
}

void GtkWebEngineView::onZoomChanged(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWebEngineView*>(data);
  const double zoom = webkit_web_view_get_zoom_level(self->view_.get());
  const double pinned =
      std::clamp(zoom, self->pageZoom_ * self->minimumZoom_, self->pageZoom_ * self->maximumZoom_);
  if (pinned != zoom) webkit_web_view_set_zoom_level(self->view_.get(), pinned);
}

gboolean GtkWebEngineView::onInput(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
    case GDK_KEY_PRESS:
      ++static_cast<GtkWebEngineView*>(data)->userInputs_;
      break;
    default:
      break;
  }
  return GDK_EVENT_PROPAGATE;
}

void GtkWebEngineView::noteMenuOffers(std::vector<std::string> uris) {
  menuOffers_ = std::move(uris);
  ++menus_;
}

platform::DownloadDecision GtkWebEngineView::decideDownload(platform::DownloadRequest request) {
  auto delegate = uiDelegate_.lock();
  if (!delegate) return {};
  request.pageUrl = committedUri_;
  request.menuOffers = menuOffers_;
  request.menu = menus_;
  // The engine wants its destination now: an answer that comes later is no
  // longer heard, and the download is refused.
  auto answer = std::make_shared<std::optional<platform::DownloadDecision>>();
  auto open = std::make_shared<bool>(true);
  delegate->decidePolicyForDownload(*this, request,
                                    platform::DownloadDecisionHandler(
                                        [answer, open](platform::DownloadDecision decision) {
                                          if (*open) *answer = std::move(decision);
                                        },
                                        platform::DownloadDecision{}));
  *open = false;
  return answer->value_or(platform::DownloadDecision{});
}

GtkWebEngineView* GtkWebEngineView::of(WebKitWebView* widget) {
  return widget
             ? static_cast<GtkWebEngineView*>(g_object_get_data(G_OBJECT(widget), kEngineViewKey))
             : nullptr;
}

}  // namespace vorka::gtk
