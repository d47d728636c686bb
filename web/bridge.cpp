#include "web/bridge.h"

namespace vorka::web {
namespace {

// A script string literal in single quotes whose value is exactly `text`.
std::string quoted(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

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

std::string ownDocumentCheck(const std::vector<std::string>& ownOrigins) {
  // `window` and `location` are unforgeable: a page can neither shadow them
  // nor redefine `protocol` or `host`, and the comparison is of plain strings.
  std::string guard =
      "(function(){var o=window.location.protocol+'//'+window.location.host;return ";
  if (ownOrigins.empty()) guard += "false";
  for (std::size_t i = 0; i < ownOrigins.size(); ++i) {
    if (i) guard += "||";
    guard += "o===" + quoted(ownOrigins[i]);
  }
  guard += ";})()";
  return guard;
}

std::string ownDocumentTokenCall(const std::vector<std::string>& ownOrigins,
                                 std::string_view token) {
  return ownDocumentCheck(ownOrigins) + " && " + tokenCall(token);
}

}  // namespace vorka::web
