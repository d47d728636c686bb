#pragma once

#include "app/app_delegate.h"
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

/// The app: its application delegate and one window group.
class VorkaApp final : public platform::App {
 public:
  explicit VorkaApp(Process& process);

  /// Makes the one `AppDelegate` when the platform first asks.
  platform::ApplicationDelegateAdaptor appDelegate;

  [[nodiscard]] platform::ApplicationDelegateAdaptor& applicationDelegateAdaptor() override {
    return appDelegate;
  }
  [[nodiscard]] platform::WindowGroup body() override;

 private:
  Process& process_;
};

}  // namespace vorka::app
