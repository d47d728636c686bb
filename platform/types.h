#pragma once

#include <string>

namespace vorka::platform {

/// What kind of screen a window opens on, as the core sorts it.
enum class FormFactor {
  /// The desktop's window controls: title, close, minimise, maximise, moving
  /// and resizing.
  Desktop,
  /// The page fills the screen with nothing of the window's own around it.
  Phone,
};

/// An sRGB color with opacity, each channel in 0..1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

/// A request to load an address into a web view, with the protocol's own
/// cache policy.
struct UrlRequest {
  std::string url;
  double timeoutInterval = 60.0;  // seconds
  friend bool operator==(const UrlRequest&, const UrlRequest&) = default;
};

}  // namespace vorka::platform
