#pragma once

// Which documents and navigations are the app's own: the in-app copy's own
// address scheme, the origins whose documents receive the push token and
// the camera, and the navigations the view refuses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web_engine.h"
#include "web/url.h"

namespace vorka::web {

struct WebContainer;

/// The URL scheme under which the view serves the in-app copy; its own
/// origin is `vorka-app://webapp`, which no other document can have.
inline constexpr std::string_view kAppScheme = "vorka-app";
inline constexpr std::string_view kInAppCopyHost = "webapp";

/// The in-app copy's entry address ("vorka-app://webapp/index.html").
[[nodiscard]] std::string inAppCopyURL();

/// True for the schemes a start page may have: those the view loads as a
/// page (http, https and file), compared without regard to case.
[[nodiscard]] bool isLoadableStartScheme(std::string_view scheme);

/// True when `origin` (made by `originOf` or `makeOrigin`) is the in-app
/// copy's: its scheme, and its host exactly as written.
[[nodiscard]] bool isInAppCopyOrigin(const Origin& origin);

/// The origins of the app's own documents, each written as a document states
/// its own (`location.protocol + "//" + location.host`): the start address in
/// effect (unless it is a local file) and the in-app copy.
[[nodiscard]] std::vector<std::string> ownDocumentOrigins(const WebContainer& container);

/// True when the view refuses `action`: a navigation to a local file that
/// the page did not ask for (a dropped file, the engine's own default
/// action), unless it is the start address in effect itself.
[[nodiscard]] bool refusesNavigation(const WebContainer& container,
                                     const platform::NavigationAction& action);

/// True when a capture request from `origin` comes from one of the app's own
/// pages: the start address in effect (scheme, host, port; scheme and host
/// without regard to case, default ports filled in; never a local file), or
/// the in-app copy (its host exactly as written).
[[nodiscard]] bool isOwnOrigin(const WebContainer& container,
                               const platform::SecurityOrigin& origin);

/// True when the document at `url` is one of the app's own pages: on the
/// start address's origin, the in-app copy, or the error page (which has no
/// address of its own).
[[nodiscard]] bool isOwnPage(const WebContainer& container, const std::optional<std::string>& url);

}  // namespace vorka::web
