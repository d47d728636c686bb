#include "web/start_page.h"

#include "web/own_pages.h"
#include "web/url.h"

namespace vorka::web {

using platform::WebEngineView;

std::string failurePrefix(std::string_view startURL) {
  std::string prefix(startURL);
  if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

std::optional<std::string> startURLInEffect(const WebContainer& container) {
  // An address the view cannot load as a page (`javascript:`, a scheme of
  // no one's) counts as one that does not parse.
  const auto loadable = [](const std::string& url) {
    const auto scheme = schemeOf(url);
    return parsesAsUrl(url) && scheme && isLoadableStartScheme(*scheme);
  };
  if (auto override = container.platform.environment.get(std::string(kStartUrlOverride));
      override && loadable(*override)) {
    return override;
  }
  if (loadable(container.startURL)) return container.startURL;
  return std::nullopt;
}

void loadStartPage(const WebContainer& container, WebEngineView& webView) {
  const auto url = startURLInEffect(container);
  if (!url) {
    loadLocalFallback(container, webView);
    return;
  }
  webView.loadRequest(platform::UrlRequest{*url, kRequestTimeout});
}

void loadLocalFallback(const WebContainer& container, WebEngineView& webView) {
  const auto folder = container.platform.bundle.pathForResource(std::string(kWebAppResource), "");
  if (!folder) {
    webView.loadHTMLString(std::string(kErrorPage), std::nullopt);
    return;
  }
  // Served through the app's own scheme (`makeUIView`), so the copy has an
  // origin no other local file shares and can read its own files. The entry
  // file's existence is not tested: a missing one fails inside the view like
  // any other load.
  std::string url = inAppCopyURL();
  if (namesNoChatService(container)) url += "#" + std::string(kNoChatServiceFragment);
  webView.loadRequest(platform::UrlRequest{std::move(url), kRequestTimeout});
}

bool namesNoChatService(const WebContainer& container) {
  if (container.chatServiceConfigured) return false;
  const auto url = startURLInEffect(container);
  return !url || *url == container.startURL;
}

}  // namespace vorka::web
