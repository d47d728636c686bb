#pragma once

#include <memory>

#include "app/shown_notifications.h"
#include "platform/application.h"
#include "platform/system.h"

namespace vorka::app {

/// How long a process the system started in the background stays once it
/// has no window, counted again from each push message.
inline constexpr double kBackgroundIdleSeconds = 10.0;

/// Written when the delegate's launch work throws.
inline constexpr const char* kLaunchWorkFailedLogLine = "[vorka] the launch work failed";

/// The order of the launch. With a window, only the window and its view come
/// before the first page: the delegate's launch work (push client,
/// notification permission, the push service) waits until a window's first
/// load has ended, failed ones too, since the page it loaded is the one the
/// push token is for and until then the work would only compete with it. A
/// push message that comes earlier needs that work (the push keys) done
/// first, so it runs then. Started in the background for a push message, the
/// process does the work at once and ends itself once it has had no window
/// for `kBackgroundIdleSeconds` since its last message, or longer while it
/// shows notifications that only it can answer (`ShownNotifications`): the
/// click on one of those would otherwise reach a process that is gone.
///
/// The launch work runs once. Main thread only.
class LaunchOrder final : public platform::LaunchObserver {
 public:
  LaunchOrder(platform::ApplicationDelegateAdaptor& adaptor, platform::Log& log,
              ShownNotifications& shown);
  ~LaunchOrder() override { shown_.onStayChanged = nullptr; }
  LaunchOrder(const LaunchOrder&) = delete;
  LaunchOrder& operator=(const LaunchOrder&) = delete;

  void applicationDidStart(platform::Application& application, platform::LaunchKind kind) override;
  void windowDidFinishFirstLoad(platform::Application& application) override;
  void pushMessageWillBeReceived(platform::Application& application) override;

 private:
  enum class Work { NotStarted, Waiting, Done };
  void finishLaunching(platform::Application& application);
  /// Lets the process end when idle, after as long as it must stay.
  void endWhenIdle(platform::Application& application);

  platform::ApplicationDelegateAdaptor& adaptor_;
  platform::Log& log_;
  ShownNotifications& shown_;
  /// Set once started in the background.
  platform::Application* endsWhenIdle_ = nullptr;
  Work work_ = Work::NotStarted;
};

}  // namespace vorka::app
