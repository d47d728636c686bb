#include "web/downloads.h"

#include "web/url.h"

namespace vorka::web {

bool isOwnDownload(const WebContainer& container, const platform::DownloadRequest& request) {
  // The page that shows must be the app's own, and what it downloads too.
  if (!request.pageUrl || !isOwnPage(container, request.pageUrl)) return false;
  const auto scheme = schemeOf(request.url);
  if (!scheme) return false;
  const std::string lower = lowerAscii(*scheme);
  // A blob address names the origin that made it: "blob:https://host/uuid".
  if (lower == "blob") return isOwnPage(container, request.url.substr(scheme->size() + 1));
  if (lower != "http" && lower != "https") return false;
  return isOwnPage(container, request.url);
}

std::string downloadFileName(std::string_view suggested, unsigned attempt) {
  // Only the last part of a path: the page names a file, never a folder.
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  std::string name;
  for (unsigned char c : suggested) {
    if (c < 0x20 || c == 0x7F) continue;
    name.push_back(static_cast<char>(c));
  }
  // No hidden files and no names made of dots or blanks.
  const auto first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) name = kDefaultDownloadName;
  if (attempt == 0) return name;
  const auto dot = name.rfind('.');
  const auto stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const auto extension = stem.size() == name.size() ? std::string() : name.substr(dot);
  return stem + " (" + std::to_string(attempt) + ")" + extension;
}

std::string OfferedDownloads::offer(std::string path) {
  std::string id = "download-" + std::to_string(++offered_);
  files_.emplace_back(id, std::move(path));
  if (files_.size() > kDownloadsOffered) files_.pop_front();
  return id;
}

std::optional<std::string> OfferedDownloads::pathFor(std::string_view id) const {
  for (const auto& [offered, path] : files_)
    if (offered == id) return path;
  return std::nullopt;
}

void WebView::Coordinator::decidePolicyForDownload(
    platform::WebEngineView&, const platform::DownloadRequest& request,
    platform::DownloadDecisionHandler decisionHandler) {
  // The user's choice in the menu, what the user's last tap started (once),
  // or the app's own.
  const bool tapped = taps_.takeDownload(request.url, container_.platform.clock.now());
  decisionHandler(request.fromContextMenu || tapped || isOwnDownload(container_, request));
}

}  // namespace vorka::web
