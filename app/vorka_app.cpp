#include "app/vorka_app.h"

#include <memory>

#include "web/web_view.h"

namespace vorka::app {

platform::ContentView RootView::body() const {
  platform::ContentView content;
  content.representable = std::make_shared<web::WebView>(process_.web);
  content.background = web::kPageColor;
  content.backgroundIgnoresSafeArea = true;
  return content;
}

VorkaApp::VorkaApp(Process& process)
    : appDelegate([&process] { return std::make_unique<AppDelegate>(process); }),
      process_(process) {}

platform::WindowGroup VorkaApp::body() {
  return platform::WindowGroup{[this] {
    auto content = RootView(process_).body();
    content.ignoresSafeArea = true;
    content.preferredColorScheme = platform::ColorScheme::Light;
    return content;
  }};
}

}  // namespace vorka::app
