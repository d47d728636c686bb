#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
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
/// the banner through the application's own path to the desktop's
/// notification service, the sound from the sound theme, the badge as the
/// count on the launcher (the LauncherEntry signal docks and panels read).
/// Pieces the desktop cannot show are skipped quietly. Main thread only.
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
  void removeDeliveredNotification(const std::string& identifier) override {
    if (application_) g_application_withdraw_notification(application_, identifier.c_str());
  }

 private:
  void present(const platform::Notification& notification, unsigned options);
  void showBanner(const platform::Notification& notification);
  /// Asks the desktop once, without waiting for it, whether it reads a
  /// banner's body as markup; banners wait for the answer.
  void learnBodyMarkup();
  static void onNameHasOwner(GObject* bus, GAsyncResult* result, gpointer self);
  static void onCapabilities(GObject* bus, GAsyncResult* result, gpointer self);
  void askCapabilities(GDBusConnection* bus);
  void bodyMarkupLearned(bool markup);
  void showBadge(std::int64_t count);
  static void onOpened(GSimpleAction*, GVariant* navigate, gpointer self);
  static void onDownloadOpened(GSimpleAction*, GVariant* id, gpointer self);
  static void onPageNotificationOpened(GSimpleAction*, GVariant* id, gpointer self);

  std::string applicationId_;
  GApplication* application_;  // not owned; outlives the center
  NotificationDesktop desktop_;
  platform::UserNotificationCenterDelegate* delegate_ = nullptr;
  std::optional<bool> bodyIsMarkup_;
  GObjectPtr<GSimpleAction> openAction_;
  SignalScope openSignals_;
  GObjectPtr<GSimpleAction> openDownloadAction_;
  SignalScope openDownloadSignals_;
  GObjectPtr<GSimpleAction> openPageAction_;
  SignalScope openPageSignals_;
  bool learningBodyMarkup_ = false;
  std::vector<platform::Notification> waitingBanners_;
  GObjectPtr<GCancellable> cancellable_;
};

/// The sound theme's player (GSound); plays nothing where there is no sound
/// service.
std::function<void(const std::string&)> makeThemeSoundPlayer();

}  // namespace vorka::gtk
