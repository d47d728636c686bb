#include "app/launch_order.h"

#include <algorithm>
#include <exception>
#include <string>

namespace vorka::app {

LaunchOrder::LaunchOrder(platform::ApplicationDelegateAdaptor& adaptor, platform::Log& log,
                         ShownNotifications& shown)
    : adaptor_(adaptor), log_(log), shown_(shown) {
  shown_.onStayChanged = [this] {
    if (endsWhenIdle_) endWhenIdle(*endsWhenIdle_);
  };
}

void LaunchOrder::applicationDidStart(platform::Application& application,
                                      platform::LaunchKind kind) {
  if (work_ != Work::NotStarted) return;
  if (kind == platform::LaunchKind::Window) {
    work_ = Work::Waiting;
    return;
  }
  finishLaunching(application);
  // The message that started the process finds the work done; the process
  // leaves again once it has been idle for a while.
  endsWhenIdle_ = &application;
  endWhenIdle(application);
}

void LaunchOrder::windowDidFinishFirstLoad(platform::Application& application) {
  if (work_ == Work::Waiting) finishLaunching(application);
}

void LaunchOrder::pushMessageWillBeReceived(platform::Application& application) {
  if (work_ == Work::Waiting) finishLaunching(application);
  // Each message keeps a process started in the background a while longer.
  if (endsWhenIdle_) endWhenIdle(application);
}

void LaunchOrder::endWhenIdle(platform::Application& application) {
  application.endWhenIdleFor(std::max(kBackgroundIdleSeconds, shown_.secondsToStay()));
}

void LaunchOrder::finishLaunching(platform::Application& application) {
  work_ = Work::Done;
  try {
    adaptor_.delegate().didFinishLaunchingWithOptions(application);
  } catch (const std::exception& e) {
    log_.write(std::string(kLaunchWorkFailedLogLine) + ": " + e.what());
  } catch (...) {
    log_.write(kLaunchWorkFailedLogLine);
  }
}

}  // namespace vorka::app
