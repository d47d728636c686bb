#pragma once

// Which start page the view loads, and what stands in for it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/web_engine.h"
#include "web/web_container.h"

namespace vorka::web {

/// The start address without its final slash: a provisional failure on an
/// address that begins with it brings up the in-app copy.
[[nodiscard]] std::string failurePrefix(std::string_view startURL);

/// The start address `loadStartPage` would load now: the override when it
/// parses and the view can load its scheme, else the built-in address on
/// the same terms, else nothing.
[[nodiscard]] std::optional<std::string> startURLInEffect(const WebContainer& container);

/// Starts the first load of `webView`.
void loadStartPage(const WebContainer& container, platform::WebEngineView& webView);
/// Loads the in-app copy into `webView` (through the app's own scheme), or the
/// error page when the bundle has none.
void loadLocalFallback(const WebContainer& container, platform::WebEngineView& webView);

/// The fragment of the in-app copy's address that tells it no chat service
/// is configured ("…/index.html#no-chat-service"): it then says so, and how
/// to set one, instead of blaming the network.
inline constexpr std::string_view kNoChatServiceFragment = "no-chat-service";

/// Whether no chat service is configured: the build names none (its host is
/// the placeholder) and no start page override is in effect.
[[nodiscard]] bool namesNoChatService(const WebContainer& container);

}  // namespace vorka::web
