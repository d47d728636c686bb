#include "backends/gtk/gtk_user_notifications.h"

#include <gsound.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "support/glib/callback_guard.h"

namespace vorka::gtk {

namespace {

// GNOME's per-app notification switch; other desktops have none we can read.
constexpr const char* kAppSchema = "org.gnome.desktop.notifications.application";
constexpr const char* kAppPath = "/org/gnome/desktop/notifications/application/";
constexpr const char* kMessageSound = "message-new-instant";
constexpr const char* kLauncherEntryPath = "/org/vorka/LauncherEntry";
// Opening a notification; its target is the address to take the page to, or
// empty.
constexpr const char* kOpenAction = "open-notification";
// Opening the notification of a saved download; its target is the id the
// app gave the download.
constexpr const char* kOpenDownloadAction = "open-download";
// Opening the notification a page made; its target is the page's number
// for it.
constexpr const char* kOpenPageNotificationAction = "open-page-notification";

}  // namespace

GtkUserNotificationCenter::GtkUserNotificationCenter(std::string applicationId,
                                                     GApplication* application,
                                                     NotificationDesktop desktop)
    : applicationId_(std::move(applicationId)),
      application_(application),
      desktop_(std::move(desktop)),
      cancellable_(adopt(g_cancellable_new())) {
  if (!application_) return;
  openAction_ = adopt(g_simple_action_new(kOpenAction, G_VARIANT_TYPE_STRING));
  openSignals_.watch(openAction_.get(), this);
  g_signal_connect(openAction_.get(), "activate", G_CALLBACK(guarded<onOpened>), this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(openAction_.get()));
  openDownloadAction_ = adopt(g_simple_action_new(kOpenDownloadAction, G_VARIANT_TYPE_STRING));
  openDownloadSignals_.watch(openDownloadAction_.get(), this);
  g_signal_connect(openDownloadAction_.get(), "activate", G_CALLBACK(guarded<onDownloadOpened>),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(openDownloadAction_.get()));
  openPageAction_ = adopt(g_simple_action_new(kOpenPageNotificationAction, G_VARIANT_TYPE_UINT64));
  openPageSignals_.watch(openPageAction_.get(), this);
  g_signal_connect(openPageAction_.get(), "activate", G_CALLBACK(guarded<onPageNotificationOpened>),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(openPageAction_.get()));
}

GtkUserNotificationCenter::~GtkUserNotificationCenter() {
  // Answers still under way find the call cancelled and leave the center
  // alone.
  g_cancellable_cancel(cancellable_.get());
  if (!openAction_) return;
  openSignals_.clear();
  openDownloadSignals_.clear();
  openPageSignals_.clear();
  g_action_map_remove_action(G_ACTION_MAP(application_), kOpenAction);
  g_action_map_remove_action(G_ACTION_MAP(application_), kOpenDownloadAction);
  g_action_map_remove_action(G_ACTION_MAP(application_), kOpenPageNotificationAction);
}

void GtkUserNotificationCenter::onPageNotificationOpened(GSimpleAction*, GVariant* id,
                                                         gpointer data) {
  auto* self = static_cast<GtkUserNotificationCenter*>(data);
  // The window comes back first: the page whose notification it is is in it.
  g_application_activate(self->application_);
  if (!id || !self->delegate_) return;
  platform::Notification opened;
  opened.pageNotification = g_variant_get_uint64(id);
  self->delegate_->didReceiveNotificationResponse(*self, opened);
}

void GtkUserNotificationCenter::onOpened(GSimpleAction*, GVariant* navigate, gpointer data) {
  auto* self = static_cast<GtkUserNotificationCenter*>(data);
  // The window comes back first (or opens, when the app ran in the
  // background only), so the page it shows is there to be taken along.
  g_application_activate(self->application_);
  platform::Notification opened;
  if (const char* address = navigate ? g_variant_get_string(navigate, nullptr) : nullptr;
      address && *address)
    opened.navigate = address;
  if (self->delegate_) self->delegate_->didReceiveNotificationResponse(*self, opened);
}

void GtkUserNotificationCenter::onDownloadOpened(GSimpleAction*, GVariant* id, gpointer data) {
  auto* self = static_cast<GtkUserNotificationCenter*>(data);
  // The file opens in its own program: the window stays where it is.
  const char* value = id ? g_variant_get_string(id, nullptr) : nullptr;
  if (!value || !*value || !self->delegate_) return;
  platform::Notification opened;
  opened.download = value;
  self->delegate_->didReceiveNotificationResponse(*self, opened);
}

bool GtkUserNotificationCenter::notificationsAllowed() const {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return true;
  GSettingsSchemaPtr schema(g_settings_schema_source_lookup(source, kAppSchema, TRUE));
  if (!schema) return true;
  // The desktop names the app's settings after its id: lower case, dashes.
  std::string id = applicationId_;
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) {
    return c == '.' ? '-' : static_cast<char>(std::tolower(c));
  });
  const std::string path = std::string(kAppPath) + id + "/";
  auto settings = adopt(g_settings_new_full(schema.get(), nullptr, path.c_str()));
  return g_settings_get_boolean(settings.get(), "enable");
}

void GtkUserNotificationCenter::requestAuthorization(unsigned, AuthorizationCompletion completion) {
  // Asked ahead, so that the first banner does not wait for the desktop.
  learnBodyMarkup();
  completion(notificationsAllowed(), std::nullopt);
}

void GtkUserNotificationCenter::add(const platform::Notification& notification) {
  if (!delegate_) return;
  delegate_->willPresentNotification(
      *this, notification,
      platform::PresentationCompletion(
          [this, notification](unsigned options) { present(notification, options); }, 0u));
}

void GtkUserNotificationCenter::present(const platform::Notification& notification,
                                        unsigned options) {
  if (options & platform::kPresentationBanner) showBanner(notification);
  if ((options & platform::kPresentationSound) && !notification.silent && desktop_.playSound)
    desktop_.playSound(kMessageSound);
  if ((options & platform::kPresentationBadge) && notification.badge)
    showBadge(*notification.badge);
}

void GtkUserNotificationCenter::learnBodyMarkup() {
  if (bodyIsMarkup_ || learningBodyMarkup_) return;
  GDBusConnection* bus = application_ ? g_application_get_dbus_connection(application_) : nullptr;
  if (!bus) {
    bodyMarkupLearned(false);
    return;
  }
  learningBodyMarkup_ = true;
  // GIO hands the body to the desktop as it stands. The desktop's own
  // notification service (GNOME's) and the portal take plain text; the
  // freedesktop service reads it as markup when it says it can, and a chat
  // message with "<" or "&" in it would be mangled there. GIO uses the
  // freedesktop service when told to, or when neither of the others is
  // there. The questions go out without waiting: a burst of messages must
  // not stop the main loop for the desktop's answer.
  if (const char* forced = g_getenv("GNOTIFICATION_BACKEND")) {
    if (g_str_equal(forced, "freedesktop"))
      askCapabilities(bus);
    else
      bodyMarkupLearned(false);
    return;
  }
  if (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS)) {
    bodyMarkupLearned(false);
    return;
  }
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.gtk.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      2000, cancellable_.get(), guarded<onNameHasOwner>, this);
}

void GtkUserNotificationCenter::onNameHasOwner(GObject* bus, GAsyncResult* result, gpointer data) {
  GErrorHolder error;
  GVariantPtr owned(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<GtkUserNotificationCenter*>(data);
  gboolean gtkService = FALSE;
  if (owned) g_variant_get(owned.get(), "(b)", &gtkService);
  if (gtkService)
    self->bodyMarkupLearned(false);
  else
    self->askCapabilities(G_DBUS_CONNECTION(bus));
}

void GtkUserNotificationCenter::askCapabilities(GDBusConnection* bus) {
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, cancellable_.get(),
                         guarded<onCapabilities>, this);
}

void GtkUserNotificationCenter::onCapabilities(GObject* bus, GAsyncResult* result, gpointer data) {
  GErrorHolder error;
  GVariantPtr capabilities(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  bool markup = false;
  if (capabilities) {
    GVariantIter* rawIter = nullptr;
    g_variant_get(capabilities.get(), "(as)", &rawIter);
    GVariantIterPtr iter(rawIter);
    const gchar* capability = nullptr;
    while (g_variant_iter_next(iter.get(), "&s", &capability))
      if (g_str_equal(capability, "body-markup")) markup = true;
  }
  static_cast<GtkUserNotificationCenter*>(data)->bodyMarkupLearned(markup);
}

void GtkUserNotificationCenter::bodyMarkupLearned(bool markup) {
  bodyIsMarkup_ = markup;
  learningBodyMarkup_ = false;
  // In the order they came.
  auto waiting = std::exchange(waitingBanners_, {});
  // One banner lost (and logged) leaves the others to show.
  for (const auto& banner : waiting)
    runGuarded("showing a banner that waited", [&] { showBanner(banner); });
}

void GtkUserNotificationCenter::showBanner(const platform::Notification& notification) {
  if (!application_ || !g_application_get_is_registered(application_)) return;
  if (!bodyIsMarkup_) {
    waitingBanners_.push_back(notification);
    learnBodyMarkup();
    return;
  }
  auto banner = adopt(g_notification_new(notification.title.c_str()));
  if (!notification.body.empty()) {
    // The message is text: where the desktop reads markup, it is escaped so
    // that it still shows as written.
    GCharPtr escaped(*bodyIsMarkup_ ? g_markup_escape_text(notification.body.c_str(), -1)
                                    : g_strdup(notification.body.c_str()));
    g_notification_set_body(banner.get(), escaped.get());
  }
  if (notification.pageNotification) {
    g_notification_set_default_action_and_target(
        banner.get(), (std::string("app.") + kOpenPageNotificationAction).c_str(), "t",
        static_cast<guint64>(*notification.pageNotification));
  } else if (notification.download) {
    // Opening it opens the saved file.
    g_notification_set_default_action_and_target(
        banner.get(), (std::string("app.") + kOpenDownloadAction).c_str(), "s",
        notification.download->c_str());
  } else {
    // Opening it brings the window to the front, and the page to the
    // address the message named.
    g_notification_set_default_action_and_target(banner.get(),
                                                 (std::string("app.") + kOpenAction).c_str(), "s",
                                                 notification.navigate.value_or("").c_str());
  }
  g_application_send_notification(application_, notification.identifier.c_str(), banner.get());
}

void GtkUserNotificationCenter::showBadge(std::int64_t count) {
  GDBusConnection* bus = application_ ? g_application_get_dbus_connection(application_) : nullptr;
  if (!bus) return;
  const std::string appUri = "application://" + applicationId_ + ".desktop";
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  g_dbus_connection_emit_signal(bus, nullptr, kLauncherEntryPath,
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", appUri.c_str(), &properties), nullptr);
}

std::function<void(const std::string&)> makeThemeSoundPlayer() {
  // Made on first use: most runs never play a sound.
  auto context = std::make_shared<GObjectPtr<GSoundContext>>();
  return [context](const std::string& eventId) {
    if (!*context) {
      GErrorHolder error;
      *context = adopt(gsound_context_new(nullptr, error.out()));
      if (!*context) return;  // no sound service: the sound is skipped
    }
    gsound_context_play_simple(context->get(), nullptr, nullptr, GSOUND_ATTR_EVENT_ID,
                               eventId.c_str(), GSOUND_ATTR_EVENT_DESCRIPTION, "New message",
                               nullptr);
  };
}

}  // namespace vorka::gtk
