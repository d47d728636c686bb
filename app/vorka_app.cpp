#include "app/vorka_app.h"

#include <memory>

#include "app/display_name.h"
#include "app/window_rules.h"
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
      process_(process),
      launch_(appDelegate, process.platform.log) {}

platform::WindowGroup VorkaApp::body() {
  return platform::WindowGroup{
      [this] {
        auto content = RootView(process_).body();
        content.ignoresSafeArea = true;
        content.preferredColorScheme = platform::ColorScheme::Light;
        return content;
      },
      [this](const platform::ScreenFacts& screen) {
        auto style = windowStyleFor(process_.platform.stateStore, screen);
        process_.foreground.setFormFactor(style.form);
        return style;
      },
      [this](platform::FormFactor form, const platform::WindowState& state) {
        keepWindowState(process_.platform.stateStore, form, state);
      }};
}

std::string VorkaApp::displayName() const { return kDisplayName; }

}  // namespace vorka::app
