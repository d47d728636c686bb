#include "app/window_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vorka::app {

namespace {

// Phone shells that say so in the session's desktop names.
constexpr std::string_view kPhoneShells[] = {"Phosh", "Lomiri"};
constexpr int kMinWindowSide = 100;
constexpr int kMaxWindowSide = 32767;

}  // namespace

FormFactor formFactorOf(const ScreenFacts& screen) {
  for (const auto& name : screen.desktopNames)
    for (const auto shell : kPhoneShells)
      if (name == shell) return FormFactor::Phone;
  const int shorter = std::min(screen.logicalWidth, screen.logicalHeight);
  return shorter > 0 && shorter < kPhoneScreenLimit ? FormFactor::Phone : FormFactor::Desktop;
}

std::string formatWindowState(const WindowState& state) {
  return nlohmann::json{
             {"width", state.width}, {"height", state.height}, {"maximized", state.maximized}}
             .dump() +
         "\n";
}

std::optional<WindowState> parseWindowState(std::string_view text) {
  if (text.size() > kWindowStateMaxSize) return std::nullopt;
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  auto side = [&](const char* key) -> std::optional<int> {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<std::int64_t>();
    if (value < kMinWindowSide || value > kMaxWindowSide) return std::nullopt;
    return static_cast<int>(value);
  };
  const auto width = side("width");
  const auto height = side("height");
  if (!width || !height) return std::nullopt;
  WindowState state{*width, *height, false};
  if (const auto it = json.find("maximized"); it != json.end()) {
    if (!it->is_boolean()) return std::nullopt;
    state.maximized = it->get<bool>();
  }
  return state;
}

}  // namespace vorka::app
