#pragma once

// The app on the fake platform, held the way the framework holds it: the
// common ground of the core's unit tests.

#include <memory>

#include "app/process.h"
#include "app/vorka_app.h"
#include "platform/content_host.h"
#include "tests/fake/fake_platform.h"

namespace vorka::fake {

/// The start address the unit tests run the app with: the built-in chat page.
inline constexpr const char* kStart = "https://chat.vorka.example/app/";

struct FakeApp {
  FakePlatform fake;
  app::Process process{fake.platform, kStart};
  app::VorkaApp vorka{process};

  /// Does what the framework does when it connects the window scene.
  std::unique_ptr<platform::ContentHost> connectScene() {
    return std::make_unique<platform::ContentHost>(vorka.body().content());
  }
  static FakeWebEngineView& viewOf(const platform::ContentHost& host) {
    return *std::static_pointer_cast<FakeWebEngineView>(host.view());
  }
};

}  // namespace vorka::fake
