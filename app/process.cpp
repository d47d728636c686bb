#include "app/process.h"

#include "web/bridge.h"
#include "web/own_pages.h"

namespace vorka::app {

Process::Process(platform::Platform& platform, std::string startURL, bool chatServiceConfigured)
    : platform(platform),
      web{platform, std::move(startURL),  {}, [this] { injectPushToken(); },
          {},       chatServiceConfigured},
      foreground(platform.notificationCenter, platform.mainQueue),
      downloads(platform.userNotificationCenter, platform.application),
      shownNotifications(platform.stateStore, platform.clock) {}

void Process::injectPushToken() {
  if (!pushToken) return;
  auto view = web.activeWebView.lock();
  if (!view) return;
  // Always a later task, even on the main thread; the task keeps its view
  // alive until the call has run. The token is a secret of the app's own
  // documents, and only the document that runs the call knows for sure which
  // it is: the view's address already names a load still under way.
  platform.mainQueue.async(
      [view, script = web::ownDocumentTokenCall(web::ownDocumentOrigins(web), *pushToken)] {
        view->evaluateJavaScript(script);
      });
}

}  // namespace vorka::app
