/*
 * Routes messages from page scripts to named handlers, and builds the script through which pages
 * post them. The sender's origin is checked before the handler's name is looked up, so a foreign
 * page cannot learn which names exist. A handler's answer comes back through the reply and settles
 * the promise that post returned.
 */
#include "web/page_messages.h"

#include "web/bridge.h"
#include "web/own_pages.h"
#include "web/web_container.h"

namespace vorka::web {

// An empty handler can be stored: names() still lists it, but receive answers it as unhandled.
void PageMessages::handle(std::string name, Handler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

std::vector<std::string> PageMessages::names() const {
  std::vector<std::string> names;
  names.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

void PageMessages::receive(const WebContainer& container, const platform::PageMessage& message,
                           platform::PageMessageReply reply) const {
  if (!isOwnOrigin(container, message.origin)) {
    std::string origin = message.origin.protocol + "://" + message.origin.host;
    if (message.origin.port != 0) origin += ":" + std::to_string(message.origin.port);
    container.platform.log.write(kForeignPageMessageLogPrefix + message.handler + " from " +
                                 origin);
    reply(platform::PageMessageAnswer::failure("SecurityError",
                                               "only the app's own pages may do this"));
    return;
  }
  const auto handler = handlers_.find(message.handler);
  if (handler == handlers_.end() || !handler->second) {
    reply(platform::PageMessageAnswer::failure("NotSupportedError",
                                               "the app does not answer " + message.handler));
    return;
  }
  // The reply moves to the handler, which may keep it and answer after this returns.
  handler->second(message.body, std::move(reply));
}

// An undefined value is posted as null, since JSON.stringify(undefined) yields no text.
std::string ownPageScript(const std::vector<std::string>& ownOrigins,
                          const std::vector<std::string_view>& parts) {
  // The page's globals are taken at the start, before any script of the
  // page can replace them.
  std::string script =
      "(function(){if(!(" + ownDocumentCheck(ownOrigins) +
      "))return;"
      "var send=window." +
      std::string(platform::kPageMessageFunction) +
      ";"
      "if(typeof send!=='function')return;"
      "delete window." +
      std::string(platform::kPageMessageFunction) +
      ";"
      "var P=Promise,TE=TypeError,DE=DOMException,toJSON=JSON.stringify,fromJSON=JSON.parse;"
      "function post(handler,value){return new P(function(resolve,reject){"
      "send(String(handler),toJSON(value===undefined?null:value),"
      "function(text){resolve(fromJSON(text));},"
      "function(name,message){reject(name==='TypeError'?new TE(message):new DE(message,name));});"
      "});}\n";
  // The newline ends a part's trailing line comment, which would otherwise swallow the code after
  // it.
  for (const auto part : parts) {
    script += part;
    script += "\n";
  }
  script += "})();";
  return script;
}

}  // namespace vorka::web
