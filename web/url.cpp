#include "web/url.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>

namespace vorka::web {
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

bool parsesAsUrl(std::string_view text) {
  return !text.empty() && boost::urls::parse_absolute_uri(text).has_value();
}

std::optional<std::string> schemeOf(std::string_view url) {
  // Only the scheme is judged: the rest of an address the engine hands over
  // may hold characters a strict parser refuses (a "|", say), and the link
  // is still a web link.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto scheme = url.substr(0, colon);
  if (!boost::urls::parse_absolute_uri(std::string(scheme) + ":")) return std::nullopt;
  return std::string(scheme);
}

int defaultPort(std::string_view scheme) {
  const auto s = lowerAscii(scheme);
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return 0;
}

Origin makeOrigin(std::string_view scheme, std::string_view host, int port) {
  Origin origin;
  origin.scheme = lowerAscii(scheme);
  const auto& s = origin.scheme;
  const bool caseBlindHost =
      s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
  origin.host = caseBlindHost ? lowerAscii(host) : std::string(host);
  origin.port = port != 0 ? port : defaultPort(origin.scheme);
  return origin;
}

std::optional<Origin> originOf(std::string_view url) {
  if (url.empty()) return std::nullopt;
  // An address with a fragment ("#/room/7") has an origin too.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const int port =
      parsed->has_port() && !parsed->port().empty() ? static_cast<int>(parsed->port_number()) : 0;
  return makeOrigin(parsed->scheme(), parsed->encoded_host(), port);
}

}  // namespace vorka::web
