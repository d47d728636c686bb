#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/reply.h"

namespace vorka::platform {

/// What the user is asked to allow; a bit set. The desktop asks the user
/// nothing and reads none of it; the phone platform's permission question is
/// built from these bits.
enum AuthorizationOption : unsigned {
  kAuthorizationBadge = 1,
  kAuthorizationSound = 2,
  kAuthorizationAlert = 4,
};

/// The name a notification service gave a notification it shows, with the
/// run of the service that gave it: the name means nothing to another run.
struct DeliveredName {
  /// Names the run of the service (its connection to the session).
  std::string service;
  std::string name;
  friend bool operator==(const DeliveredName&, const DeliveredName&) = default;
};

/// How a notification is shown; a bit set.
enum PresentationOption : unsigned {
  kPresentationBadge = 1,
  kPresentationSound = 2,
  kPresentationBanner = 16,
};

struct Notification {
  /// A later notification with the same identifier replaces this one. Holds
  /// no NUL: the desktop takes it as C text.
  std::string identifier;
  std::string title;
  std::string body;
  std::optional<std::int64_t> badge;
  bool silent = false;
  /// The address the page is taken to when the user opens the notification.
  std::optional<std::string> navigate;
  /// The saved download the notification tells of, by the id the app gave
  /// it: opening the notification opens the file, and the window stays as
  /// it is. Holds no NUL.
  std::optional<std::string> download;
  /// What the service still shows of an earlier run of the app under the
  /// same identifier, by the service's own name for it: the notification
  /// takes its place. Only the run of the service that named it honours it.
  std::optional<DeliveredName> replacing{};
  /// The page notification (`PageNotification::id`) this shows: opening it
  /// brings the window back and tells the page, and the desktop hands back
  /// this number alone.
  std::optional<std::uint64_t> pageNotification{};
  /// A picture shown beside the text, as PNG; empty for none.
  std::vector<std::uint8_t> image{};
};

/// Answered once with the presentation options; unanswered means "show
/// nothing", as with the system's own default.
using PresentationCompletion = Reply<unsigned>;

class UserNotificationCenter;

class UserNotificationCenterDelegate {
 public:
  virtual ~UserNotificationCenterDelegate() = default;
  /// A notification is about to be shown; the answer says how. Asked for
  /// every notification, whether or not the app is in the foreground: which
  /// of the two it is in is the app's own reckoning, not the desktop's.
  virtual void willPresentNotification(UserNotificationCenter& center,
                                       const Notification& notification,
                                       PresentationCompletion completionHandler) = 0;
  /// The user opened `notification` (the desktop hands back its `navigate`
  /// alone); the backend has already brought the window back.
  virtual void didReceiveNotificationResponse(UserNotificationCenter& center,
                                              const Notification& notification) = 0;
  /// The service shows the notification `identifier` under `name`. Told only
  /// by a service that names what it shows. `answeredByThisProcess`: opening
  /// it reaches this process alone (its own bus connection), not the app by
  /// its id, so it can no longer be opened once the process has ended.
  virtual void didShowNotification(UserNotificationCenter& /*center*/,
                                   const std::string& /*identifier*/, const DeliveredName& /*name*/,
                                   bool /*answeredByThisProcess*/) {}
  /// The service no longer shows what it named `name`: the user opened or
  /// dismissed it, it expired, or the service left the session.
  virtual void didCloseNotification(UserNotificationCenter& /*center*/,
                                    const DeliveredName& /*name*/) {}
};

/// The current user notification center. Main thread only, but the
/// authorization completion may run on any thread.
class UserNotificationCenter {
 public:
  using AuthorizationCompletion =
      std::function<void(bool granted, const std::optional<Error>& error)>;

  virtual ~UserNotificationCenter() = default;
  /// Not owned; the delegate outlives the center's use of it.
  virtual void setDelegate(UserNotificationCenterDelegate* delegate) = 0;
  /// Answers whether the user lets the app notify; `options` is what the app
  /// would show.
  virtual void requestAuthorization(unsigned options, AuthorizationCompletion completion) = 0;
  /// Whether the user lets the app notify now; the answer may change while
  /// the app runs (the desktop's settings), so it is asked each time.
  [[nodiscard]] virtual bool notificationsAllowed() const = 0;
  /// Shows `notification` as the delegate's answer says, replacing one shown
  /// with the same identifier; without a delegate, or unanswered, nothing is
  /// shown. Whether to show it at all is the caller's decision.
  virtual void add(const Notification& notification) = 0;
  /// Shows `count` on the app's launcher entry, as a notification's badge
  /// does; 0 takes the count away.
  virtual void setBadgeCount(std::int64_t count) = 0;
  /// Takes the notification shown as `identifier` off the screen; nothing
  /// when none is shown.
  virtual void removeDeliveredNotification(const std::string& identifier) = 0;
};

}  // namespace vorka::platform
