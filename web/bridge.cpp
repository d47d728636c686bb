#include "web/bridge.h"

namespace vorka::web {

std::string tokenCall(std::string_view token) {
  // U+2028 and U+2029 end a line inside a script string literal just as a
  // line feed does, so they are escaped too. Their UTF-8 forms:
  constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
  constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";

  std::string call;
  call.reserve(kTokenCallHead.size() + token.size() + kTokenCallTail.size() + 8);
  call += kTokenCallHead;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    const auto rest = token.substr(i);
    if (c == '\'') continue;
    if (c == '\\') {
      call += "\\\\";
    } else if (c == '\n') {
      call += "\\n";
    } else if (c == '\r') {
      call += "\\r";
    } else if (rest.starts_with(kLineSeparator)) {
      call += "\\u2028";
      i += kLineSeparator.size() - 1;
    } else if (rest.starts_with(kParagraphSeparator)) {
      call += "\\u2029";
      i += kParagraphSeparator.size() - 1;
    } else {
      call += c;
    }
  }
  call += kTokenCallTail;
  return call;
}

}  // namespace vorka::web
