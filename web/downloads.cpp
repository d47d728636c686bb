#include "web/downloads.h"

#include <algorithm>
#include <utility>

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

namespace {

/// `text` cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string cutAt(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  text.resize(bytes);
  return text;
}

}  // namespace

std::string downloadFileName(std::string_view suggested, unsigned attempt, std::size_t limit) {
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
  const auto dot = name.rfind('.');
  std::string extension;
  if (dot != std::string::npos && dot > 0) {
    extension = name.substr(dot);
    name.resize(dot);
  }
  const std::string number = attempt == 0 ? std::string() : " (" + std::to_string(attempt) + ")";
  // Too long, with an end too long to be an extension: all of it is stem.
  if (name.size() + number.size() + extension.size() > limit &&
      extension.size() > kDownloadExtensionKept) {
    name += extension;
    extension.clear();
  }
  const std::size_t tail = number.size() + extension.size();
  // A limit too small for the tail: the whole name is cut instead.
  if (tail >= limit) return cutAt(name + number + extension, limit);
  return cutAt(std::move(name), limit - tail) + number + extension;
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

void DownloadNotices::downloadDidFinish(const std::string& path) {
  const auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  tell(std::string(kDownloadFinishedTitle), std::move(name), offered_.offer(path));
}

void DownloadNotices::downloadDidFail(const std::string& name) {
  tell(std::string(kDownloadFailedTitle), name, std::nullopt);
}

void DownloadNotices::start() {
  started_ = true;
  for (const auto& notice : std::exchange(waiting_, {}))
    if (center_.notificationsAllowed()) center_.add(notice);
}

void DownloadNotices::tell(std::string title, std::string body,
                           std::optional<std::string> download) {
  platform::Notification notice;
  // Each its own: one download's notice never replaces another's.
  notice.identifier = "download:" + std::to_string(++told_);
  notice.title = std::move(title);
  // A name is text of the page's choosing: no NUL reaches the desktop.
  body.erase(std::remove(body.begin(), body.end(), '\0'), body.end());
  notice.body = std::move(body);
  notice.silent = true;
  notice.download = std::move(download);
  if (!started_) {
    // What the last run left is found before the app has started.
    waiting_.push_back(std::move(notice));
    return;
  }
  if (center_.notificationsAllowed()) center_.add(notice);
}

void DownloadNotices::open(std::string_view id) {
  if (const auto path = offered_.pathFor(id)) application_.openSavedFile(*path);
}

void WebView::Coordinator::decidePolicyForDownload(
    platform::WebEngineView&, const platform::DownloadRequest& request,
    platform::DownloadDecisionHandler decisionHandler) {
  // The user's choice in the menu, what the user's last tap started (each
  // once), or the app's own.
  const bool chosen = taps_.takeMenuOffer(request.menu, request.menuOffers, request.url);
  const bool tapped = !chosen && taps_.takeDownload(request.url, container_.platform.clock.now());
  platform::DownloadDecision decision;
  decision.allowed = chosen || tapped || isOwnDownload(container_, request);
  if (decision.allowed) {
    decision.attempts = kDownloadNameAttempts;
    decision.fileName = [suggested = request.suggestedName,
                         limit = request.nameLimit](unsigned attempt) {
      return downloadFileName(suggested, attempt, limit);
    };
  }
  decisionHandler(std::move(decision));
}

}  // namespace vorka::web
