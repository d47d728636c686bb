#include "platform/gtk/gtk_web_engine_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorka::gtk {

using platform::LoadErrorKind;

namespace {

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

std::string fileUri(const std::string& path) {
  GErrorHolder error;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  return uri ? std::string(uri.get()) : "file://" + path;
}

}  // namespace

GtkWebEngineView::GtkWebEngineView(WebKitNetworkSession* session,
                                   const platform::WebViewConfiguration& config,
                                   const WebViewOptions& options) {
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

  auto content = adopt(webkit_user_content_manager_new());
  for (const auto& script : config.userScripts) {
    WebKitUserScript* user = webkit_user_script_new(
        script.source.c_str(),
        script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.injectionTime == platform::UserScriptInjectionTime::AtDocumentStart
            ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
            : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user);
    webkit_user_script_unref(user);
  }

  view_ = refSink(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                               "settings", settings.get(), "user-content-manager",
                                               content.get(), nullptr)));
  gtk_widget_set_hexpand(GTK_WIDGET(view_.get()), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(view_.get()), TRUE);

  signals_.watch(view_.get(), this);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_.get(), "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(onScriptDialog), this);
  g_signal_connect(view_.get(), "permission-request", G_CALLBACK(onPermissionRequest), this);
  g_signal_connect(view_.get(), "notify::zoom-level", G_CALLBACK(onZoomChanged), this);
  applyBackground();
}

GtkWebEngineView::~GtkWebEngineView() {
  stopLoadTimer();
  if (terminationIdle_) g_source_remove(terminationIdle_);
  signals_.clear();
}

void GtkWebEngineView::setScrollView(const platform::ScrollViewSettings& settings) {
  // The engine has no elastic scrolling to turn off and no content insets;
  // the zoom range is held by pinning the zoom level.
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
  auto uriRequest = adopt(webkit_uri_request_new(request.url.c_str()));
  provisionalUri_ = request.url;
  webkit_web_view_load_request(view_.get(), uriRequest.get());
  startLoadTimer(request.timeoutInterval);
}

void GtkWebEngineView::loadFileURL(const std::string& filePath, const std::string&) {
  // The engine gives file pages read access to local files on its own; it
  // has no narrower grant to pass the folder to.
  const auto uri = fileUri(filePath);
  provisionalUri_ = uri;
  stopLoadTimer();
  webkit_web_view_load_uri(view_.get(), uri.c_str());
}

void GtkWebEngineView::loadHTMLString(const std::string& html,
                                      const std::optional<std::string>& baseUrl) {
  provisionalUri_.reset();
  stopLoadTimer();
  webkit_web_view_load_html(view_.get(), html.c_str(), baseUrl ? baseUrl->c_str() : nullptr);
}

void GtkWebEngineView::reload() { webkit_web_view_reload(view_.get()); }

void GtkWebEngineView::reloadFromOrigin() { webkit_web_view_reload_bypass_cache(view_.get()); }

void GtkWebEngineView::evaluateJavaScript(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::optional<std::string> GtkWebEngineView::url() const {
  if (failingUri_) return failingUri_;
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
    return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE
               ? LoadErrorKind::Cancelled
               : LoadErrorKind::CannotShow;
  }
  if (error->domain == WEBKIT_DOWNLOAD_ERROR || error->domain == WEBKIT_MEDIA_ERROR)
    return LoadErrorKind::CannotShow;
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
    return LoadErrorKind::Cancelled;
  // Transport errors come through in their own domains (GIO, the resolver,
  // TLS, the HTTP library): the page could not be obtained.
  return LoadErrorKind::CannotReach;
}

// ---- Load time-out -------------------------------------------------------------

void GtkWebEngineView::startLoadTimer(double seconds) {
  stopLoadTimer();
  timedOut_ = false;
  if (seconds <= 0) return;
  loadTimer_ = g_timeout_add(static_cast<guint>(std::lround(seconds * 1000)), onLoadTimeout, this);
}

void GtkWebEngineView::stopLoadTimer() {
  if (loadTimer_) g_source_remove(loadTimer_);
  loadTimer_ = 0;
}

gboolean GtkWebEngineView::onLoadTimeout(gpointer data) noexcept {
  auto* self = static_cast<GtkWebEngineView*>(data);
  self->loadTimer_ = 0;
  self->timedOut_ = true;
  webkit_web_view_stop_loading(self->view_.get());
  return G_SOURCE_REMOVE;
}

// ---- Signals -------------------------------------------------------------------

gboolean GtkWebEngineView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) noexcept {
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

  auto held = ref(decision);
  delegate->decidePolicyForNavigationAction(
      *self, navigation,
      platform::NavigationDecisionHandler(
          [held = std::shared_ptr<WebKitPolicyDecision>(held.release(), GObjectUnref{})](
              platform::NavigationActionPolicy policy) {
            if (policy == platform::NavigationActionPolicy::Allow)
              webkit_policy_decision_use(held.get());
            else
              webkit_policy_decision_ignore(held.get());
          },
          platform::NavigationActionPolicy::Allow));
  return TRUE;
}

gboolean GtkWebEngineView::onLoadFailed(WebKitWebView*, WebKitLoadEvent event,
                                        const char* failingUri, GError* error,
                                        gpointer data) noexcept {
  auto* self = static_cast<GtkWebEngineView*>(data);
  self->stopLoadTimer();
  self->loadFailed_ = true;
  auto kind = classify(error);
  if (self->timedOut_) kind = LoadErrorKind::CannotReach;
  self->timedOut_ = false;
  if (event != WEBKIT_LOAD_COMMITTED) {
    // While the failure is reported, the view's address is the one that
    // failed: the engine would still name the page it shows, and a failed
    // load of some other site would then look like a failure of that page.
    if (failingUri && *failingUri) self->failingUri_ = failingUri;
    if (auto delegate = self->navigationDelegate_.lock()) {
      delegate->didFailProvisionalNavigation(
          *self, platform::NavigationError{kind, error ? error->message : ""});
    }
    self->failingUri_.reset();
  }
  // The engine's own error page is never shown: the view keeps what it
  // showed, or shows the fallback the app started.
  return TRUE;
}

void GtkWebEngineView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event,
                                     gpointer data) noexcept {
  auto* self = static_cast<GtkWebEngineView*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->loadFailed_ = false;
    self->timedOut_ = false;
    if (const char* uri = webkit_web_view_get_uri(self->view_.get()); uri && *uri)
      self->provisionalUri_ = uri;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // Whatever happens to the load from now on, it was not a time-out.
    self->stopLoadTimer();
    self->timedOut_ = false;
    self->provisionalUri_.reset();
    if (auto delegate = self->navigationDelegate_.lock()) delegate->didCommitNavigation(*self);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->stopLoadTimer();
    if (std::exchange(self->gesturesHeldOff_, false))
      self->applyBackForwardGestures(self->backForwardGestures_);
    // The engine reports "finished" after a failed load too; only a load that
    // succeeded is a finished navigation.
    if (std::exchange(self->loadFailed_, false)) return;
    if (auto delegate = self->navigationDelegate_.lock()) delegate->didFinishNavigation(*self);
  }
}

void GtkWebEngineView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                              gpointer data) noexcept {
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
  self->terminationIdle_ = g_idle_add(
      [](gpointer p) noexcept -> gboolean {
        auto* view = static_cast<GtkWebEngineView*>(p);
        view->terminationIdle_ = 0;
        if (auto delegate = view->navigationDelegate_.lock())
          delegate->webContentProcessDidTerminate(*view);
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean GtkWebEngineView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                          gpointer data) noexcept {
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
  const platform::FrameInfo frame{true};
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

gboolean GtkWebEngineView::onPermissionRequest(WebKitWebView* view,
                                               WebKitPermissionRequest* request,
                                               gpointer data) noexcept {
  auto* self = static_cast<GtkWebEngineView*>(data);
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
  // page delegates it).
  platform::SecurityOrigin origin;
  if (const char* uri = webkit_web_view_get_uri(view); uri && *uri) {
    if (WebKitSecurityOrigin* so = webkit_security_origin_new_for_uri(uri)) {
      if (const char* p = webkit_security_origin_get_protocol(so)) origin.protocol = p;
      if (const char* h = webkit_security_origin_get_host(so)) origin.host = h;
      origin.port = webkit_security_origin_get_port(so);
      webkit_security_origin_unref(so);
    }
  }

  auto held = std::shared_ptr<WebKitPermissionRequest>(ref(request).release(), GObjectUnref{});
  // The engine has no question of its own to fall back on: whatever is not
  // granted is denied.
  delegate->requestMediaCapturePermission(*self, origin, platform::FrameInfo{true}, type,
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

void GtkWebEngineView::onZoomChanged(GObject*, GParamSpec*, gpointer data) noexcept {
  auto* self = static_cast<GtkWebEngineView*>(data);
  const double zoom = webkit_web_view_get_zoom_level(self->view_.get());
  const double pinned = std::clamp(zoom, self->minimumZoom_, self->maximumZoom_);
  if (pinned != zoom) webkit_web_view_set_zoom_level(self->view_.get(), pinned);
}

// ---- Factory -------------------------------------------------------------------

GtkWebViewFactory::GtkWebViewFactory(const std::string& dataDir, const std::string& cacheDir,
                                     WebViewOptions options)
    : options_(options) {
  persistent_ = adopt(webkit_network_session_new(dataDir.c_str(), cacheDir.c_str()));
  // Without a file of its own the engine keeps cookies in memory only, and a
  // login would not survive a restart.
  GCharPtr cookies(g_build_filename(dataDir.c_str(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(persistent_.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

std::shared_ptr<platform::WebEngineView> GtkWebViewFactory::makeWebView(
    const platform::Rect&, const platform::WebViewConfiguration& configuration) {
  WebKitNetworkSession* session = persistent_.get();
  if (configuration.websiteDataStore == platform::WebsiteDataStore::NonPersistent) {
    if (!ephemeral_) ephemeral_ = adopt(webkit_network_session_new_ephemeral());
    session = ephemeral_.get();
  }
  auto view = std::make_shared<GtkWebEngineView>(session, configuration, options_);
  if (onViewMade) onViewMade(*view);
  return view;
}

}  // namespace vorka::gtk
