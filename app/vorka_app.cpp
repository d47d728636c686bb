/*
 * Joins the process-wide state to what the platform asks of an app: its delegate, window content,
 * window style and texts. The constructor routes page push messages to pagePush_, and body hands
 * the platform callbacks that work on process_ each time they run. Process is held by reference
 * throughout, so it must outlive the app and its callbacks.
 */
#include "app/vorka_app.h"

#include <memory>

#include "app/display_name.h"
#include "app/window_rules.h"
#include "web/texts.h"
#include "web/web_view.h"

namespace vorka::app {

platform::ContentView RootView::body() const {
  platform::ContentView content;
  // The view gets the container that lives in Process, not anything of this RootView, which body
  // below makes as a temporary.
  content.representable = std::make_shared<web::WebView>(process_.web);
  content.background = web::kPageColor;
  content.backgroundIgnoresSafeArea = true;
  return content;
}

VorkaApp::VorkaApp(Process& process)
    : appDelegate([&process] { return std::make_unique<AppDelegate>(process); }),
      process_(process),
      launch_(appDelegate, process.platform.log, process.shownNotifications),
      pagePush_(process.platform.pushMessaging, process.platform.log,
                [&platform = process.platform] {
                  // Asked anew for each push request, so a changed desktop setting counts from the
                  // next one.
                  return platform.userNotificationCenter.notificationsAllowed();
                }) {
  // Before the first view is made: a view takes the handlers there are then.
  process.web.pageMessages.handle(
      kPushHandler, [this](const std::string& body, platform::PageMessageReply reply) {
        pagePush_.handle(body, std::move(reply));
      });
}

platform::WindowGroup VorkaApp::body() {
  return platform::WindowGroup{
      [this] {
        auto content = RootView(process_).body();
        content.ignoresSafeArea = true;
        content.preferredColorScheme = platform::ColorScheme::Light;
        return content;
      },
      [this](const platform::ScreenFacts& screen) {
        // Foreground gets the same form the window is styled for, so the two cannot disagree.
        auto style = windowStyleFor(process_.platform.stateStore, screen);
        process_.foreground.setFormFactor(style.form);
        return style;
      },
      [this](platform::FormFactor form, const platform::WindowState& state) {
        // Writes nothing for a phone form or for a side of zero or less.
        keepWindowState(process_.platform.stateStore, form, state);
      },
      std::string(web::text(web::Text::MainMenu))};
}

std::string VorkaApp::displayName() const { return kDisplayName; }

platform::ProgramTexts VorkaApp::programTexts() const {
  using web::Text;
  platform::ProgramTexts texts;
  texts.helpSummary = web::text(Text::HelpSummary);
  texts.helpDescription = web::textWith(Text::HelpDescription, {process_.web.startURL});
  texts.versionOption = web::text(Text::HelpVersionOption);
  // A function, because the argument is known only when it is called; it captures nothing and so
  // does not depend on this object.
  texts.unexpectedArgument = [](const std::string& argument) {
    return web::textWith(Text::UnexpectedArgument, {argument});
  };
  texts.noDisplay = web::text(Text::NoDisplay);
  texts.messageSound = web::text(Text::MessageSound);
  return texts;
}

}  // namespace vorka::app
