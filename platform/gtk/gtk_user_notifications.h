#pragma once

#include <string>

#include "platform/user_notifications.h"

namespace vorka::gtk {

/// The user notification center on the desktop. Desktops ask no question
/// before an app may notify; the answer is yes unless the user turned the
/// app's notifications off in the desktop's settings (where the desktop has
/// such a setting). Main thread only.
class GtkUserNotificationCenter final : public platform::UserNotificationCenter {
 public:
  explicit GtkUserNotificationCenter(std::string applicationId);

  void setDelegate(platform::UserNotificationCenterDelegate* delegate) override {
    delegate_ = delegate;
  }
  void requestAuthorization(unsigned options, AuthorizationCompletion completion) override;

  /// Whether the desktop lets this app show notifications.
  [[nodiscard]] bool notificationsAllowed() const;

 private:
  std::string applicationId_;
  platform::UserNotificationCenterDelegate* delegate_ = nullptr;
};

}  // namespace vorka::gtk
