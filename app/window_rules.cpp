#include "app/window_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace vorka::app {

namespace {

constexpr int kMinWindowSide = 100;
constexpr int kMaxWindowSide = 32767;

}  // namespace

FormFactor formFactorOf(const ScreenFacts& screen) {
  if (screen.phoneShell) return FormFactor::Phone;
  const bool sized = screen.widthMm > 0 && screen.heightMm > 0;
  const bool small = sized && std::hypot(screen.widthMm, screen.heightMm) < kPhoneDiagonalLimitMm;
  // Held in the hand and touched only: the screen's size says it all, its
  // pixels nothing (a phone at a scale of 1 has more than a phone's).
  if (screen.touchOnly && small) return FormFactor::Phone;
  const int shorter = std::min(screen.logicalWidth, screen.logicalHeight);
  if (shorter <= 0 || shorter >= kPhoneScreenLimit) return FormFactor::Desktop;
  if (sized && !small) return FormFactor::Desktop;
  return FormFactor::Phone;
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

platform::WindowStyle windowStyleFor(const platform::StateStore& store, const ScreenFacts& screen) {
  platform::WindowStyle style;
  style.form = formFactorOf(screen);
  if (style.form == FormFactor::Phone) {
    // Maximised: the area the shell gives, between its panels and above the
    // on-screen keyboard, which changes as they come and go. The screen's
    // size is only what it has where nothing maximises it (no window
    // manager); the window is resizable, so the size holds it nowhere.
    style.opening = {screen.logicalWidth, screen.logicalHeight, true};
    return style;
  }
  // A damaged file is as good as none: the window opens at its default size.
  const auto text = store.read(std::string(kWindowStateFile));
  const auto remembered = text ? parseWindowState(*text) : std::nullopt;
  style.opening = remembered.value_or(kDefaultWindowState);
  // Never larger than the screen it opens on (a state kept on a larger one,
  // the default on a small one), with room left for the desktop's panels.
  if (screen.logicalWidth > 0)
    style.opening.width =
        std::max(kMinWindowSide, std::min(style.opening.width, screen.logicalWidth));
  if (screen.logicalHeight > 0)
    style.opening.height =
        std::max(kMinWindowSide,
                 std::min(style.opening.height, screen.logicalHeight - kScreenMarginForPanels));
  return style;
}

void keepWindowState(platform::StateStore& store, FormFactor form, const WindowState& state) {
  if (form == FormFactor::Phone) return;
  if (state.width <= 0 || state.height <= 0) return;
  store.write(std::string(kWindowStateFile), formatWindowState(state));
}

}  // namespace vorka::app
