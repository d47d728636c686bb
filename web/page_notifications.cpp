#include "web/page_notifications.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "web/base64.h"
#include "web/own_pages.h"
#include "web/url.h"
#include "web/web_container.h"

namespace vorka::web {

namespace {

platform::PageMessageError badgeTypeError() {
  return {"TypeError", "The badge must be a non-negative integer no larger than 2^53 - 1"};
}

constexpr std::string_view kPngDataPrefix = "data:image/png;base64,";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

/// The PNG a `data:` address holds, or nothing.
std::vector<std::uint8_t> pngOf(std::string_view address) {
  if (!address.starts_with(kPngDataPrefix)) return {};
  address.remove_prefix(kPngDataPrefix.size());
  // Base64 is four characters for three bytes.
  if (address.size() / 4 * 3 > kLargestNotificationIcon) return {};
  auto bytes = fromBase64(address);
  if (!bytes || bytes->size() > kLargestNotificationIcon || bytes->size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes->begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    return {};
  return std::move(*bytes);
}

void showNow(WebContainer& container, const platform::PageNotification& notification) {
  if (container.showPageNotification) container.showPageNotification(notification);
}

std::optional<std::uint64_t> seqOf(const nlohmann::json& json) {
  const auto seq = json.find("seq");
  if (seq == json.end() || !seq->is_number_unsigned()) return std::nullopt;
  return seq->get<std::uint64_t>();
}

/// Only `true` itself is true: a page may post any JSON there.
bool flagOf(const nlohmann::json& json, const char* name) {
  const auto value = json.find(name);
  return value != json.end() && value->is_boolean() && value->get<bool>();
}

std::string textOf(const nlohmann::json& json, const char* name) {
  const auto value = json.find(name);
  return value != json.end() && value->is_string() ? value->get<std::string>() : std::string();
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

PageNotificationDetails::PageNotificationDetails()
    : held_(std::make_shared<std::map<std::uint64_t, platform::PageNotification>>()) {}

bool PageNotificationDetails::options(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return false;
  const auto seq = seqOf(json);
  if (!seq) return false;
  Options told;
  told.seq = *seq;
  told.title = textOf(json, "title");
  told.body = textOf(json, "body");
  told.tag = textOf(json, "tag");
  told.silent = flagOf(json, "silent");
  told.icon = flagOf(json, "icon");
  told_.push_back(std::move(told));
  while (told_.size() > kRememberedNotificationOptions) told_.pop_front();
  return true;
}

void PageNotificationDetails::shown(WebContainer& container,
                                    platform::PageNotification notification) {
  const auto told = std::find_if(told_.begin(), told_.end(), [&](const Options& options) {
    return options.title == notification.title && options.body == notification.body &&
           options.tag == notification.tag;
  });
  if (told == told_.end()) {
    // Made before the page's script ran, or told of by a page that was not
    // the app's own: as the engine has it.
    showNow(container, notification);
    return;
  }
  const Options options = *told;
  // The engine shows them in the order they were made: any told of before
  // this one it never will.
  told_.erase(told_.begin(), told + 1);
  notification.silent = options.silent;
  if (!options.icon || options.image) {
    notification.image = options.image.value_or(std::vector<std::uint8_t>());
    showNow(container, notification);
    return;
  }
  (*held_)[options.seq] = std::move(notification);
  container.platform.mainQueue.asyncAfter(
      kNotificationIconWait, [&container, held = std::weak_ptr(held_), seq = options.seq] {
        const auto map = held.lock();
        if (!map) return;
        const auto waiting = map->find(seq);
        if (waiting == map->end()) return;
        auto notification = std::move(waiting->second);
        map->erase(waiting);
        showNow(container, notification);
      });
}

bool PageNotificationDetails::icon(WebContainer& container, std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return false;
  const auto seq = seqOf(json);
  if (!seq) return false;
  auto image = pngOf(textOf(json, "png"));
  const auto waiting = held_->find(*seq);
  if (waiting == held_->end()) {
    // Drawn before the engine has shown it; or its wait is over, or the
    // engine closed it, and it is no longer told of.
    for (auto& told : told_)
      if (told.seq == *seq) told.image = std::move(image);
    return true;
  }
  auto notification = std::move(waiting->second);
  held_->erase(waiting);
  notification.image = std::move(image);
  showNow(container, notification);
  return true;
}

bool PageNotificationDetails::closed(std::uint64_t id) {
  for (auto waiting = held_->begin(); waiting != held_->end(); ++waiting) {
    if (waiting->second.id != id) continue;
    held_->erase(waiting);
    return false;
  }
  return true;
}

void handleNotificationDetailMessages(WebContainer& container) {
  container.pageMessages.handle(
      std::string(kNotificationOptionsHandler), [&container](const std::string& body, auto reply) {
        if (!container.notificationDetails.options(body)) {
          reply(platform::PageMessageAnswer::failure("DataError", "not a notification's options"));
          return;
        }
        reply(platform::PageMessageAnswer::value("null"));
      });
  container.pageMessages.handle(
      std::string(kNotificationIconHandler), [&container](const std::string& body, auto reply) {
        if (!container.notificationDetails.icon(container, body)) {
          reply(platform::PageMessageAnswer::failure("DataError", "not a notification's icon"));
          return;
        }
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

// The engine's own `Notification` does the work; the class in its place only
// tells the app, after the engine has taken the notification and before it
// shows it (it shows it in a later task), what the engine leaves out. The
// icon is drawn here, where the page's own loading rules and cache apply: a
// picture of another origin taints the canvas, and the notification goes
// without it.
namespace {

const std::string kNotificationDetailsScriptText = std::string(R"js(
(function(){
  var Base=window.Notification;
  if(typeof Base!=='function')return;
  var seq=0,doc=document,Img=Image,round=Math.round,max=Math.max,min=Math.min,
      SIZE=)js") + std::to_string(kNotificationIconSize) +
                                                   R"js(;
  function quiet(){}
  function drawIcon(n,address){
    var img=new Img(),sent=false;
    function send(png){if(sent)return;sent=true;post('notification.icon',{seq:n,png:png}).catch(quiet);}
    img.onload=function(){try{
      var w=img.naturalWidth,h=img.naturalHeight,scale=min(1,SIZE/max(w,h,1)),
          canvas=doc.createElement('canvas');
      canvas.width=max(1,round(w*scale));canvas.height=max(1,round(h*scale));
      canvas.getContext('2d').drawImage(img,0,0,canvas.width,canvas.height);
      send(canvas.toDataURL('image/png'));
    }catch(e){send('');}};
    img.onerror=function(){send('');};
    img.src=address;
  }
  var Own=class Notification extends Base{constructor(title,options){
    super(title,options);
    if(Base.permission!=='granted')return;
    var n=++seq,icon=this.icon;
    post('notification.options',{seq:n,title:this.title,body:this.body,tag:this.tag,
      silent:this.silent===true,icon:!!icon}).catch(quiet);
    if(icon)drawIcon(n,icon);
  }};
  Object.defineProperty(window,'Notification',{configurable:true,writable:true,value:Own});
})();
)js";

}  // namespace

const std::string_view kNotificationDetailsScript = kNotificationDetailsScriptText;

}  // namespace vorka::web
