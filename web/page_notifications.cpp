#include "web/page_notifications.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "web/own_pages.h"
#include "web/url.h"
#include "web/web_container.h"

namespace vorka::web {

namespace {

platform::PageMessageError badgeTypeError() {
  return {"TypeError", "The badge must be a non-negative integer no larger than 2^53 - 1"};
}

}  // namespace

std::vector<platform::OriginPermission> ownNotificationPermissions(const WebContainer& container) {
  const bool allowed = container.platform.userNotificationCenter.notificationsAllowed();
  std::vector<platform::OriginPermission> permissions;
  for (const auto& text : ownDocumentOrigins(container)) {
    const auto origin = originOf(text);
    if (!origin) continue;
    // The engine leaves a scheme's default port out of an origin.
    const int port = origin->port == defaultPort(origin->scheme) ? 0 : origin->port;
    permissions.push_back({platform::SecurityOrigin{origin->scheme, origin->host, port}, allowed});
  }
  return permissions;
}

platform::PermissionDecision decideNotificationPermission(const WebContainer& container,
                                                          const platform::SecurityOrigin& origin) {
  return isOwnOrigin(container, origin) &&
                 container.platform.userNotificationCenter.notificationsAllowed()
             ? platform::PermissionDecision::Grant
             : platform::PermissionDecision::Deny;
}

std::variant<std::int64_t, platform::PageMessageError> badgeCountFor(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return badgeTypeError();
  const auto value = json.find("value");
  if (value == json.end()) return kFlagBadgeCount;
  if (!value->is_number()) return badgeTypeError();
  const double number = std::trunc(value->get<double>());
  if (!std::isfinite(number) || number < 0 || number > static_cast<double>(kLargestBadgeCount))
    return badgeTypeError();
  return static_cast<std::int64_t>(number);
}

void handleBadgeMessages(WebContainer& container) {
  auto& center = container.platform.userNotificationCenter;
  container.pageMessages.handle(
      std::string(kBadgeHandler), [&center](const std::string& body, auto reply) {
        const auto count = badgeCountFor(body);
        if (const auto* error = std::get_if<platform::PageMessageError>(&count)) {
          reply(platform::PageMessageAnswer{"null", *error});
          return;
        }
        if (center.notificationsAllowed()) center.setBadgeCount(std::get<std::int64_t>(count));
        reply(platform::PageMessageAnswer::value("null"));
      });
}

// Unary plus converts as the argument's conversion does: it calls the
// page's valueOf and throws for a BigInt or a Symbol, which the promise
// rejects with.
const std::string_view kBadgingScript = R"js(
(function(){
  var define=Object.defineProperty,proto=Navigator.prototype;
  function badge(body){return post('badge.set',body).then(function(){});}
  define(proto,'setAppBadge',{configurable:true,enumerable:true,writable:true,
    value:function setAppBadge(){try{
      var contents=arguments[0];
      if(contents===undefined)return badge({});
      var n=+contents;
      return badge({value:isFinite(n)?n:String(n)});
    }catch(e){return P.reject(e);}}});
  define(proto,'clearAppBadge',{configurable:true,enumerable:true,writable:true,
    value:function clearAppBadge(){return badge({value:0});}});
})();
)js";

}  // namespace vorka::web
