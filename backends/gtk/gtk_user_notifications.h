#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_notifications.h"
#include "support/glib/glib_ptr.h"

namespace vorka::gtk {

/// What the notification center needs of the desktop besides the
/// application; each piece can be replaced in tests.
struct NotificationDesktop {
  /// Plays a sound of the freedesktop sound theme by its event id.
  std::function<void(const std::string& eventId)> playSound;
};

/// The user notification center on the desktop.
///
/// Desktops ask no question before an app may notify; the answer is yes
/// unless the user turned the app's notifications off in the desktop's
/// settings (where the desktop has such a setting).
///
/// A notification is shown as the delegate answers, one piece per option:
/// the banner, the sound from the sound theme, the badge as the count on the
/// launcher (the LauncherEntry signal docks and panels read). Pieces the
/// desktop cannot show are skipped quietly. Main thread only.
///
/// The banner goes the way the session offers, asked once at run time.
/// Where the desktop's own service (`org.gtk.Notifications`) or the portal
/// takes it, it goes through GIO's notifications: that service keeps it by
/// the app's id and the notification's identifier, and opening it starts the
/// app by its id (D-Bus activation) when it no longer runs. Elsewhere the
/// center speaks to the freedesktop service (`org.freedesktop.Notifications`)
/// itself, where opening a notification is told to the bus connection that
/// sent it and only the number the service gave it replaces it: the center
/// tells the delegate which number the service gave each notification and
/// when the service closed it, and a notification the app says replaces a
/// number of the same service run is sent with it.
class GtkUserNotificationCenter final : public platform::UserNotificationCenter {
 public:
  GtkUserNotificationCenter(std::string applicationId, GApplication* application,
                            NotificationDesktop desktop);
  ~GtkUserNotificationCenter() override;
  GtkUserNotificationCenter(const GtkUserNotificationCenter&) = delete;
  GtkUserNotificationCenter& operator=(const GtkUserNotificationCenter&) = delete;

  void setDelegate(platform::UserNotificationCenterDelegate* delegate) override {
    delegate_ = delegate;
  }
  void requestAuthorization(unsigned options, AuthorizationCompletion completion) override;
  [[nodiscard]] bool notificationsAllowed() const override;
  /// Asks the delegate how to show it, then shows that.
  void add(const platform::Notification& notification) override;
  void setBadgeCount(std::int64_t count) override { showBadge(count); }
  void removeDeliveredNotification(const std::string& identifier) override;

 private:
  /// What a banner sent to the freedesktop service opens.
  struct Sent {
    std::string identifier;
    std::optional<std::string> navigate;
    std::optional<std::string> download;
    std::optional<std::uint64_t> pageNotification;
  };
  struct Sending;

  void present(const platform::Notification& notification, unsigned options);
  void showBanner(const platform::Notification& notification);
  [[nodiscard]] std::string bodyText(const platform::Notification& notification) const;
  void sendThroughGio(const platform::Notification& notification);
  void sendToFreedesktop(const platform::Notification& notification);
  /// Learns once, without waiting for it, which way banners go and whether
  /// the service reads a banner's body as markup; banners wait for it.
  void learnService();
  static void onNameHasOwner(GObject* bus, GAsyncResult* result, gpointer self);
  static void onCapabilities(GObject* bus, GAsyncResult* result, gpointer self);
  void useFreedesktop(GDBusConnection* bus);
  void askCapabilities(GDBusConnection* bus);
  void serviceLearned(bool markup);
  static void onServiceAppeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                                gpointer self);
  static void onServiceVanished(GDBusConnection*, const gchar*, gpointer self);
  /// Everything the service showed is gone with it.
  void serviceGone();
  static void onServiceSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* signal, GVariant* parameters, gpointer self);
  static void onNotified(GObject* bus, GAsyncResult* result, gpointer sending);
  void showBadge(std::int64_t count);
  void openMessage(const std::optional<std::string>& navigate);
  void openDownload(const std::string& id);
  void openPageNotification(std::uint64_t id);
  static void onOpened(GSimpleAction*, GVariant* navigate, gpointer self);
  static void onDownloadOpened(GSimpleAction*, GVariant* id, gpointer self);
  static void onPageNotificationOpened(GSimpleAction*, GVariant* id, gpointer self);

  std::string applicationId_;
  GApplication* application_;  // not owned; outlives the center
  NotificationDesktop desktop_;
  platform::UserNotificationCenterDelegate* delegate_ = nullptr;
  std::optional<bool> bodyIsMarkup_;
  /// Banners go to the freedesktop service, not through GIO.
  bool freedesktop_ = false;
  /// The freedesktop service offers actions: opening a banner is told.
  bool serviceActions_ = false;
  /// Names the run of the freedesktop service: the bus's and the owner's
  /// unique names; empty while no service owns the name.
  std::string serviceRun_;
  BusSignal serviceSignals_;
  NameWatch serviceWatch_;
  /// What this run sent to the freedesktop service, by the service's number.
  std::map<std::uint32_t, Sent> sent_;
  GObjectPtr<GSimpleAction> openAction_;
  SignalScope openSignals_;
  GObjectPtr<GSimpleAction> openDownloadAction_;
  SignalScope openDownloadSignals_;
  GObjectPtr<GSimpleAction> openPageAction_;
  SignalScope openPageSignals_;
  bool learningService_ = false;
  std::vector<platform::Notification> waitingBanners_;
  GObjectPtr<GCancellable> cancellable_;
};

/// The sound theme's player (GSound); plays nothing where there is no sound
/// service. `description` names the sound in the desktop's sound settings
/// (read as each sound is played; set by the time the first one is).
std::function<void(const std::string&)> makeThemeSoundPlayer(
    std::shared_ptr<const std::string> description);

}  // namespace vorka::gtk
