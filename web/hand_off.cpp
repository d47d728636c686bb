// Web links leave for the browser only when the user tapped them, and no
// faster than a person taps: a page's script cannot start the browser on its
// own, nor flood the desktop with it.
#include <utility>

#include "web/web_view.h"

namespace vorka::web {

namespace {
constexpr const char* kRefusedUntapped =
    "[vorka] links: refused to hand a web address to the browser: the user did not tap it "
    "(further refusals are not logged)";
constexpr const char* kRefusedTooMany =
    "[vorka] links: refused to hand a web address to the browser: too many in a second "
    "(further refusals are not logged)";
}  // namespace

void WebView::Coordinator::handOff(const std::string& url, bool userGesture) {
  auto& platform = container_.platform;
  switch (handOffs_.decide(userGesture, platform.clock.now())) {
    case HandOffGate::Verdict::Open:
      platform.application.openURL(url);
      return;
    case HandOffGate::Verdict::NoUserGesture:
      if (!std::exchange(refusalLogged_, true)) platform.log.write(kRefusedUntapped);
      return;
    case HandOffGate::Verdict::TooMany:
      if (!std::exchange(limitLogged_, true)) platform.log.write(kRefusedTooMany);
      return;
  }
}

}  // namespace vorka::web
