#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorka::web {

/// The script the view runs at the start of every main-frame document, before
/// any of the page's own scripts. `VORKA_PLATFORM` is 'ios' on the desktop
/// too: the chat page knows the app's shell by that value and turns on its
/// in-app paths (push token, back gestures) for it alone, so another value
/// would break the page's contract, not describe the desktop better.
inline constexpr std::string_view kDocumentStartScript =
    "window.__vorkaNativeBack=true; window.VORKA_PLATFORM='ios';";

/// The page's hooks are optional, so every call is guarded by the hook itself:
/// a page without the hook sees nothing and no error.
inline constexpr std::string_view kPauseCall = "window.vorkaPause && window.vorkaPause()";
inline constexpr std::string_view kResumeCall = "window.vorkaResume && window.vorkaResume()";

inline constexpr std::string_view kTokenCallHead =
    "window.vorkaSetPushToken && window.vorkaSetPushToken('";
inline constexpr std::string_view kTokenCallTail = "')";

/// The call that hands `token` to the page's `vorkaSetPushToken`: every
/// apostrophe is removed, and the rest is written into the string literal so
/// that the hook receives exactly the cleaned token. This is the one place
/// the rule is applied: the device token and the registration token travel
/// unchanged up to here, so a token whose apostrophes mean something is made
/// without them (the desktop's push client writes one in its JSON as an
/// escape).
[[nodiscard]] std::string tokenCall(std::string_view token);

/// A script expression that is true exactly in a document whose own origin
/// (`location.protocol + "//" + location.host`, which no page script can
/// redefine) is one of `ownOrigins`.
[[nodiscard]] std::string ownDocumentCheck(const std::vector<std::string>& ownOrigins);

/// The token call made safe against the document it lands in: the receiving
/// document itself compares its own origin (`location.protocol + "//" +
/// location.host`, which no page script can redefine) with `ownOrigins`, and
/// only on a match is the hook called, exactly as `tokenCall` calls it. The
/// view's address at the time of the call is no evidence of which document
/// runs it (a load under way already names its new address).
[[nodiscard]] std::string ownDocumentTokenCall(const std::vector<std::string>& ownOrigins,
                                               std::string_view token);

}  // namespace vorka::web
