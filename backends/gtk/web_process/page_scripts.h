#pragma once

// What the app and its web process extension say to each other.
namespace vorka::gtk {

/// A message to the page whose parameter (a string) is script to run in its
/// main frame, without a user gesture; answered once it has run.
inline constexpr const char* kRunPageScript = "vorka.run-page-script";

/// A page message (platform/web_engine.h) on its way to the app, with the
/// parameters `(handler, json, protocol, host, port)`: the protocol without
/// its colon, the port 0 where the document's address names none. Answered
/// with `(ok, json, errorName, errorMessage)`.
inline constexpr const char* kPageMessage = "vorka.page-message";

/// The function that posts a page message, in the window of every main-frame
/// document (`platform::kPageMessageFunction`, which the module cannot see).
inline constexpr const char* kPageMessageFunction = "__vorkaPageMessage";

/// The name of the extension's module, in the folder the app gives the
/// engine.
inline constexpr const char* kPageScriptsModule = "libvorka-page-scripts.so";

}  // namespace vorka::gtk
