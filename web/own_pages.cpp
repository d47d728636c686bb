#include "web/own_pages.h"

#include "web/url.h"
#include "web/web_view.h"

namespace vorka::web {
namespace {

// "vorka-app://webapp", as the copy's documents state their own origin.
std::string inAppCopyOriginText() {
  return std::string(kAppScheme) + "://" + std::string(kInAppCopyHost);
}

}  // namespace

std::string inAppCopyURL() { return inAppCopyOriginText() + "/" + std::string(kWebAppEntry); }

bool isLoadableStartScheme(std::string_view scheme) {
  const auto s = lowerAscii(scheme);
  return s == "http" || s == "https" || s == "file";
}

bool isInAppCopyOrigin(const Origin& origin) {
  return origin.scheme == kAppScheme && origin.host == kInAppCopyHost;
}

std::vector<std::string> ownDocumentOrigins(const WebContainer& container) {
  std::vector<std::string> origins;
  if (const auto start = startURLInEffect(container)) {
    // Every local file shares one origin, so a file start page makes none
    // of them the app's own.
    if (const auto own = originOf(*start); own && own->scheme != "file") {
      std::string text = own->scheme + "://" + own->host;
      if (own->port != 0 && own->port != defaultPort(own->scheme))
        text += ":" + std::to_string(own->port);
      origins.push_back(std::move(text));
    }
  }
  origins.push_back(inAppCopyOriginText());
  return origins;
}

bool refusesNavigation(const WebContainer& container, const platform::NavigationAction& action) {
  if (!action.requestUrl) return false;
  const auto scheme = schemeOf(*action.requestUrl);
  if (!scheme || lowerAscii(*scheme) != "file") return false;
  // A tapped link or a sent form is the page's own request; the engine
  // decides whether that page may reach the file.
  if (action.navigationType == platform::NavigationType::LinkActivated ||
      action.navigationType == platform::NavigationType::FormSubmitted)
    return false;
  return *action.requestUrl != startURLInEffect(container);
}

bool isOwnOrigin(const WebContainer& container, const platform::SecurityOrigin& origin) {
  const Origin asked = makeOrigin(origin.protocol, origin.host, origin.port);
  if (isInAppCopyOrigin(asked)) return true;
  // Every local file has the same origin: no file is the app's own, the
  // dropped and the downloaded ones included.
  if (asked.scheme == "file") return false;
  const auto start = startURLInEffect(container);
  if (!start) return false;
  const auto own = originOf(*start);
  if (!own) return false;
  return asked == *own;
}

bool isOwnPage(const WebContainer& container, const std::optional<std::string>& url) {
  if (!url || *url == "about:blank") return true;
  const auto origin = originOf(*url);
  if (!origin) return false;
  return isOwnOrigin(container,
                     platform::SecurityOrigin{origin->scheme, origin->host, origin->port});
}

}  // namespace vorka::web
