#include "backends/gtk/gtk_user_notifications.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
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
constexpr const char* kFreedesktopName = "org.freedesktop.Notifications";
constexpr const char* kFreedesktopPath = "/org/freedesktop/Notifications";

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
  if (id)
    self->openPageNotification(g_variant_get_uint64(id));
  else
    g_application_activate(self->application_);
}

void GtkUserNotificationCenter::openPageNotification(std::uint64_t id) {
  // The window comes back first: the page whose notification it is is in it.
  g_application_activate(application_);
  if (!delegate_) return;
  platform::Notification opened;
  opened.pageNotification = id;
  delegate_->didReceiveNotificationResponse(*this, opened);
}

void GtkUserNotificationCenter::openMessage(const std::optional<std::string>& navigate) {
  // The window comes back first (or opens, when the app ran in the
  // background only), so the page it shows is there to be taken along.
  g_application_activate(application_);
  platform::Notification opened;
  if (navigate && !navigate->empty()) opened.navigate = navigate;
  if (delegate_) delegate_->didReceiveNotificationResponse(*this, opened);
}

void GtkUserNotificationCenter::openDownload(const std::string& id) {
  // The file opens in its own program: the window stays where it is.
  if (id.empty() || !delegate_) return;
  platform::Notification opened;
  opened.download = id;
  delegate_->didReceiveNotificationResponse(*this, opened);
}

void GtkUserNotificationCenter::onOpened(GSimpleAction*, GVariant* navigate, gpointer data) {
  const char* address = navigate ? g_variant_get_string(navigate, nullptr) : nullptr;
  static_cast<GtkUserNotificationCenter*>(data)->openMessage(
      address ? std::optional<std::string>(address) : std::nullopt);
}

void GtkUserNotificationCenter::onDownloadOpened(GSimpleAction*, GVariant* id, gpointer data) {
  const char* value = id ? g_variant_get_string(id, nullptr) : nullptr;
  static_cast<GtkUserNotificationCenter*>(data)->openDownload(value ? value : "");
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
  learnService();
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

void GtkUserNotificationCenter::learnService() {
  if (bodyIsMarkup_ || learningService_) return;
  GDBusConnection* bus = application_ ? g_application_get_dbus_connection(application_) : nullptr;
  if (!bus) {
    serviceLearned(false);
    return;
  }
  learningService_ = true;
  // GIO sends notifications to the portal in a sandbox (or when told to),
  // else to the desktop's own service when it runs, else to the freedesktop
  // service. The first two take plain text, keep a notification by the
  // app's id and its identifier, and start the app by its id to open one.
  // The freedesktop service tells the sending connection alone, and GIO
  // keeps the numbers it gave in the process: those banners are sent here
  // instead. The questions go out without waiting: a burst of messages must
  // not stop the main loop for the desktop's answer.
  if (const char* forced = g_getenv("GNOTIFICATION_BACKEND")) {
    if (g_str_equal(forced, "freedesktop"))
      useFreedesktop(bus);
    else
      serviceLearned(false);
    return;
  }
  if (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) ||
      g_strcmp0(g_getenv("GTK_USE_PORTAL"), "1") == 0 ||
      g_strcmp0(g_getenv("GIO_USE_PORTALS"), "1") == 0) {
    serviceLearned(false);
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
    self->serviceLearned(false);
  else
    self->useFreedesktop(G_DBUS_CONNECTION(bus));
}

void GtkUserNotificationCenter::useFreedesktop(GDBusConnection* bus) {
  freedesktop_ = true;
  // Subscribed before the service is asked anything: what it says about a
  // banner comes after the banner was sent.
  serviceSignals_ = BusSignal(
      bus, g_dbus_connection_signal_subscribe(bus, kFreedesktopName, kFreedesktopName, nullptr,
                                              kFreedesktopPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                              guarded<onServiceSignal>, this, nullptr));
  // Started when the session can start it, as sending a banner would.
  serviceWatch_ = NameWatch(g_bus_watch_name_on_connection(
      bus, kFreedesktopName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START, guarded<onServiceAppeared>,
      guarded<onServiceVanished>, this, nullptr));
}

void GtkUserNotificationCenter::onServiceAppeared(GDBusConnection* bus, const gchar*,
                                                  const gchar* owner, gpointer data) {
  auto* self = static_cast<GtkUserNotificationCenter*>(data);
  // The bus's own id and the owner's unique name together name this run of
  // the service: a number it gave means nothing to another run.
  std::string run = std::string(g_dbus_connection_get_guid(bus)) + "/" + owner;
  if (run == self->serviceRun_) return;
  if (!self->serviceRun_.empty()) self->serviceGone();
  self->serviceRun_ = std::move(run);
  // A new run may read bodies otherwise: banners wait for it again.
  self->bodyIsMarkup_.reset();
  self->learningService_ = true;
  self->askCapabilities(bus);
}

void GtkUserNotificationCenter::onServiceVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<GtkUserNotificationCenter*>(data);
  self->serviceGone();
  // Banners that waited are not shown: there is no one to show them.
  if (self->learningService_) self->serviceLearned(false);
}

void GtkUserNotificationCenter::serviceGone() {
  const std::string run = std::exchange(serviceRun_, {});
  auto sent = std::exchange(sent_, {});
  if (run.empty() || !delegate_) return;
  for (const auto& [number, banner] : sent)
    delegate_->didCloseNotification(*this, {run, std::to_string(number)});
}

void GtkUserNotificationCenter::askCapabilities(GDBusConnection* bus) {
  g_dbus_connection_call(bus, kFreedesktopName, kFreedesktopPath, kFreedesktopName,
                         "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                         2000, cancellable_.get(), guarded<onCapabilities>, this);
}

void GtkUserNotificationCenter::onCapabilities(GObject* bus, GAsyncResult* result, gpointer data) {
  GErrorHolder error;
  GVariantPtr capabilities(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<GtkUserNotificationCenter*>(data);
  bool markup = false;
  bool actions = false;
  if (capabilities) {
    GVariantIter* rawIter = nullptr;
    g_variant_get(capabilities.get(), "(as)", &rawIter);
    GVariantIterPtr iter(rawIter);
    const gchar* capability = nullptr;
    while (g_variant_iter_next(iter.get(), "&s", &capability)) {
      if (g_str_equal(capability, "body-markup")) markup = true;
      if (g_str_equal(capability, "actions")) actions = true;
    }
  }
  self->serviceActions_ = actions;
  self->serviceLearned(markup);
}

void GtkUserNotificationCenter::serviceLearned(bool markup) {
  bodyIsMarkup_ = markup;
  learningService_ = false;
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
    learnService();
    return;
  }
  if (freedesktop_)
    sendToFreedesktop(notification);
  else
    sendThroughGio(notification);
}

std::string GtkUserNotificationCenter::bodyText(const platform::Notification& notification) const {
  // The message is text: where the desktop reads markup, it is escaped so
  // that it still shows as written.
  if (!bodyIsMarkup_.value_or(false)) return notification.body;
  GCharPtr escaped(g_markup_escape_text(notification.body.c_str(), -1));
  return escaped.get();
}

namespace {

/// A picture as the freedesktop service takes it beside a banner's text
/// (`image-data`: width, height, row length, alpha, bits, channels, pixels);
/// null when `png` is not a picture the loader reads.
GVariant* imageData(const std::vector<std::uint8_t>& png) {
  if (png.empty()) return nullptr;
  auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  const bool read = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // Closed either way: a loader left open complains when it goes.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return nullptr;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // The last row ends with its pixels, not with the row length.
  const gsize length = static_cast<gsize>(stride) * static_cast<gsize>(height - 1) +
                       static_cast<gsize>(width) * static_cast<gsize>(channels);
  GBytes* pixels = g_bytes_new(gdk_pixbuf_read_pixels(pixbuf), length);
  return g_variant_new(
      "(iiibii@ay)", width, height, stride, gdk_pixbuf_get_has_alpha(pixbuf), 8, channels,
      g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, GBytesPtr(pixels).get(), TRUE));
}

}  // namespace

void GtkUserNotificationCenter::sendThroughGio(const platform::Notification& notification) {
  auto banner = adopt(g_notification_new(notification.title.c_str()));
  if (!notification.body.empty())
    g_notification_set_body(banner.get(), bodyText(notification).c_str());
  if (!notification.image.empty()) {
    const GBytesPtr png(g_bytes_new(notification.image.data(), notification.image.size()));
    const auto icon = adopt(g_bytes_icon_new(png.get()));
    g_notification_set_icon(banner.get(), icon.get());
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

/// One banner on its way to the freedesktop service.
struct GtkUserNotificationCenter::Sending {
  GtkUserNotificationCenter* center;
  std::string run;
  std::uint32_t replaces = 0;
  Sent banner;
};

void GtkUserNotificationCenter::sendToFreedesktop(const platform::Notification& notification) {
  GDBusConnection* bus = g_application_get_dbus_connection(application_);
  if (!bus || serviceRun_.empty()) return;  // no service to show it
  std::uint32_t replaces = 0;
  // The number this run of the service gave the notification it replaces:
  // this process sent it, or an earlier one did (the app says which).
  for (const auto& [number, banner] : sent_)
    if (banner.identifier == notification.identifier) replaces = number;
  if (!replaces && notification.replacing && notification.replacing->service == serviceRun_) {
    const auto& name = notification.replacing->name;
    guint64 number = 0;
    if (g_ascii_string_to_unsigned(name.c_str(), 10, 1, G_MAXUINT32, &number, nullptr))
      replaces = static_cast<std::uint32_t>(number);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
  // The banner itself is the one action: clicking it opens it.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(applicationId_.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  if (GVariant* image = imageData(notification.image))
    g_variant_builder_add(&hints, "{sv}", "image-data", image);
  const char* appName = g_get_application_name();
  auto* sending = new Sending{this, serviceRun_, replaces,
                              Sent{notification.identifier, notification.navigate,
                                   notification.download, notification.pageNotification}};
  g_dbus_connection_call(bus, kFreedesktopName, kFreedesktopPath, kFreedesktopName, "Notify",
                         g_variant_new("(susssasa{sv}i)", appName ? appName : "", replaces,
                                       applicationId_.c_str(), notification.title.c_str(),
                                       bodyText(notification).c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                         guarded<onNotified>, sending);
}

void GtkUserNotificationCenter::onNotified(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
  GErrorHolder error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  if (!reply) return;  // not shown: nothing will be told of it
  auto* self = sending->center;
  if (sending->run != self->serviceRun_) return;  // that run of the service has gone
  guint32 number = 0;
  g_variant_get(reply.get(), "(u)", &number);
  if (sending->replaces && sending->replaces != number) self->sent_.erase(sending->replaces);
  const std::string identifier = sending->banner.identifier;
  self->sent_[number] = std::move(sending->banner);
  if (self->delegate_)
    self->delegate_->didShowNotification(*self, identifier, {sending->run, std::to_string(number)},
                                         self->serviceActions_);
}

void GtkUserNotificationCenter::onServiceSignal(GDBusConnection*, const gchar*, const gchar*,
                                                const gchar*, const gchar* signal,
                                                GVariant* parameters, gpointer data) {
  auto* self = static_cast<GtkUserNotificationCenter*>(data);
  guint32 number = 0;
  if (g_str_equal(signal, "ActionInvoked") &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &number, &action);
    const auto it = self->sent_.find(number);
    // Only what this process sent, and only its one action.
    if (it == self->sent_.end() || !g_str_equal(action, "default")) return;
    const Sent banner = it->second;
    if (banner.pageNotification)
      self->openPageNotification(*banner.pageNotification);
    else if (banner.download)
      self->openDownload(*banner.download);
    else
      self->openMessage(banner.navigate);
  } else if (g_str_equal(signal, "NotificationClosed") &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &number, nullptr);
    self->sent_.erase(number);
    // Told also for numbers an earlier run of the app was given: a service
    // that tells every connection lets the app forget those too.
    if (self->delegate_ && !self->serviceRun_.empty())
      self->delegate_->didCloseNotification(*self, {self->serviceRun_, std::to_string(number)});
  }
}

void GtkUserNotificationCenter::removeDeliveredNotification(const std::string& identifier) {
  if (!application_) return;
  if (!freedesktop_) {
    g_application_withdraw_notification(application_, identifier.c_str());
    return;
  }
  GDBusConnection* bus = g_application_get_dbus_connection(application_);
  for (const auto& [number, banner] : sent_) {
    if (banner.identifier != identifier || !bus) continue;
    // The service answers with NotificationClosed, which forgets it.
    g_dbus_connection_call(bus, kFreedesktopName, kFreedesktopPath, kFreedesktopName,
                           "CloseNotification", g_variant_new("(u)", number), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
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

std::function<void(const std::string&)> makeThemeSoundPlayer(
    std::shared_ptr<const std::string> description) {
  // Made on first use: most runs never play a sound.
  auto context = std::make_shared<GObjectPtr<GSoundContext>>();
  return [context, description](const std::string& eventId) {
    if (!*context) {
      GErrorHolder error;
      *context = adopt(gsound_context_new(nullptr, error.out()));
      if (!*context) return;  // no sound service: the sound is skipped
    }
    gsound_context_play_simple(context->get(), nullptr, nullptr, GSOUND_ATTR_EVENT_ID,
                               eventId.c_str(), GSOUND_ATTR_EVENT_DESCRIPTION,
                               description ? description->c_str() : "", nullptr);
  };
}

}  // namespace vorka::gtk
