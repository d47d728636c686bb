#pragma once

// The channel from the scripts of the app's own pages to the app: who may
// post to which handler, and the page side of it that the app's own page
// scripts use.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web_engine.h"

namespace vorka::web {

struct WebContainer;

/// Written, followed by the handler's name and the origin, when a document
/// that is not one of the app's own posts a page message.
inline constexpr const char* kForeignPageMessageLogPrefix =
    "[vorka] page message refused, not one of the app's own pages: ";

/// The page messages the app answers, by handler name.
///
/// Every handler is open to the app's own pages alone (`isOwnOrigin`: the
/// start address in effect and the in-app copy): any other document's
/// message is answered with a "SecurityError" and reaches no handler. A name
/// nobody handles is answered with a "NotSupportedError". Main thread only.
class PageMessages {
 public:
  /// Answers a message's JSON body; `reply` may be answered later.
  using Handler = std::function<void(const std::string& body, platform::PageMessageReply reply)>;

  /// Makes `handler` answer the messages to `name`, in place of any before.
  /// The names a view takes are those handled when it is made
  /// (`WebViewConfiguration::pageMessageHandlers`): a name added later is
  /// heard by views made after it.
  void handle(std::string name, Handler handler);
  /// Every name handled, in order.
  [[nodiscard]] std::vector<std::string> names() const;
  /// Answers `message`: refused unless it comes from one of the app's own
  /// pages, else by its handler.
  void receive(const WebContainer& container, const platform::PageMessage& message,
               platform::PageMessageReply reply) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

/// The page script of the app's own documents: in a main-frame document
/// whose own origin is one of `ownOrigins`, and in no other, it takes the
/// view's page message function out of the window (so that none of the
/// page's own scripts can post in its name) and runs `parts` in order, in
/// one function where
///
///   post(handler, value) -> Promise
///
/// sends `value` (as JSON) to the app's handler and resolves with the
/// answer's value, or rejects with a `TypeError` or a `DOMException` of the
/// answer's error name. Each part is script statements; what one defines is
/// seen by the parts after it. Run at the start of the document, before any
/// of the page's own scripts.
[[nodiscard]] std::string ownPageScript(const std::vector<std::string>& ownOrigins,
                                        const std::vector<std::string_view>& parts);

}  // namespace vorka::web
