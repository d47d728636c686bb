#include "app/launch_order.h"

#include <exception>
#include <string>

namespace vorka::app {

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
  endsWhenIdle_ = true;
  application.endWhenIdleFor(kBackgroundIdleSeconds);
}

void LaunchOrder::windowDidFinishFirstLoad(platform::Application& application) {
  if (work_ == Work::Waiting) finishLaunching(application);
}

void LaunchOrder::pushMessageWillBeReceived(platform::Application& application) {
  if (work_ == Work::Waiting) finishLaunching(application);
  // Each message keeps a process started in the background a while longer.
  if (endsWhenIdle_) application.endWhenIdleFor(kBackgroundIdleSeconds);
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
