#pragma once

#include <string>

#include "app/app_delegate.h"
#include "app/launch_order.h"
#include "app/page_push.h"
#include "app/process.h"
#include "platform/application.h"

namespace vorka::app {

/// The root content: the web container over the page color, which reaches
/// into the safe areas on every edge.
class RootView {
 public:
  explicit RootView(Process& process) : process_(process) {}
  [[nodiscard]] platform::ContentView body() const;

 private:
  Process& process_;
};

/// The app: its application delegate and one window group, whose windows are
/// dressed for their screen and remember their state.
class VorkaApp final : public platform::App {
 public:
  explicit VorkaApp(Process& process);

  /// Makes the one `AppDelegate` when the platform first asks.
  platform::ApplicationDelegateAdaptor appDelegate;

  [[nodiscard]] platform::ApplicationDelegateAdaptor& applicationDelegateAdaptor() override {
    return appDelegate;
  }
  [[nodiscard]] platform::WindowGroup body() override;
  [[nodiscard]] platform::LaunchObserver& launchObserver() override { return launch_; }
  [[nodiscard]] platform::DownloadObserver& downloadObserver() override {
    return process_.downloads;
  }
  [[nodiscard]] std::string displayName() const override;
  [[nodiscard]] platform::ProgramTexts programTexts() const override;

 private:
  Process& process_;
  LaunchOrder launch_;
  /// Answers the pushManager requests of the app's pages.
  PagePushRequests pagePush_;
};

}  // namespace vorka::app
