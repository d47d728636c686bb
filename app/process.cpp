#include "app/process.h"

#include "web/bridge.h"

namespace vorka::app {

Process::Process(platform::Platform& platform, std::string startURL)
    : platform(platform),
      web{platform, std::move(startURL), {}, [this] { injectPushToken(); }},
      foreground(platform.notificationCenter) {}

void Process::injectPushToken() {
  if (!pushToken) return;
  auto view = web.activeWebView.lock();
  if (!view) return;
  // Always a later task, even on the main thread; the task keeps its view
  // alive until the call has run. The token is a secret of the app's own
  // pages: a page of another site that the view shows by then (after a
  // redirect, say) is not handed it.
  platform.mainQueue.async([this, view, script = web::tokenCall(*pushToken)] {
    if (web::isOwnPage(web, view->url())) view->evaluateJavaScript(script);
  });
}

}  // namespace vorka::app
