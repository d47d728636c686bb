#pragma once

// What the app and its web process extension say to each other.
namespace vorka::gtk {

/// A message to the page whose parameter (a string) is script to run in its
/// main frame, without a user gesture; answered once it has run.
inline constexpr const char* kRunPageScript = "vorka.run-page-script";

/// The name of the extension's module, in the folder the app gives the
/// engine.
inline constexpr const char* kPageScriptsModule = "libvorka-page-scripts.so";

}  // namespace vorka::gtk
