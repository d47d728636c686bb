#include "web/page_commands.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "web/texts.h"
#include "web/web_view.h"

namespace vorka::web {

namespace {

// Two zooms this close are the same level: a level read back from the file
// or handed through the engine may differ in its last bits.
constexpr double kSameLevel = 0.001;

constexpr double smallestZoom() { return kZoomLevels[0]; }
constexpr double largestZoom() { return kZoomLevels[std::size(kZoomLevels) - 1]; }

platform::ContentCommand command(const char* name, Text title, std::vector<std::string> keys,
                                 int controlScroll = 0) {
  platform::ContentCommand c;
  c.name = name;
  c.title = text(title);
  c.keys = std::move(keys);
  c.controlScroll = controlScroll;
  return c;
}

}  // namespace

double zoomedIn(double zoom) {
  for (const double level : kZoomLevels)
    if (level > zoom + kSameLevel) return level;
  return largestZoom();
}

double zoomedOut(double zoom) {
  for (auto it = std::rbegin(kZoomLevels); it != std::rend(kZoomLevels); ++it)
    if (*it < zoom - kSameLevel) return *it;
  return smallestZoom();
}

std::string formatZoomState(double zoom) { return nlohmann::json{{"zoom", zoom}}.dump() + "\n"; }

std::optional<double> parseZoomState(std::string_view text) {
  if (text.size() > kZoomStateMaxSize) return std::nullopt;
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto it = json.find("zoom");
  if (it == json.end() || !it->is_number()) return std::nullopt;
  const double zoom = it->get<double>();
  if (!std::isfinite(zoom) || zoom < smallestZoom() - kSameLevel ||
      zoom > largestZoom() + kSameLevel)
    return std::nullopt;
  return zoom;
}

std::string findMatchesText(unsigned matches) {
  if (matches == 0) return std::string(text(Text::FindNoMatches));
  return textWith(Text::FindMatches, {std::to_string(matches)});
}

std::vector<platform::ContentCommandSection> commandsFor(platform::FormFactor form) {
  const bool phone = form == platform::FormFactor::Phone;
  platform::ContentCommandSection zoom{
      command(kZoomOutCommand, Text::ZoomOut, {"<Control>minus", "<Control>KP_Subtract"}, -1),
      command(kZoomResetCommand, Text::ZoomReset, {"<Control>0", "<Control>KP_0"}),
      command(kZoomInCommand, Text::ZoomIn, {"<Control>plus", "<Control>equal", "<Control>KP_Add"},
              +1),
  };
  platform::ContentCommandSection page{
      command(kFindCommand, Text::Find, {"<Control>f"}),
      command(kReloadCommand, Text::Reload, {"F5", "<Control>r"}),
  };
  if (phone) {
    for (auto& c : zoom) c.inMenu = false;
    return {page, zoom};
  }
  page.push_back(command(kPrintCommand, Text::Print, {"<Control>p"}));
  return {zoom, page};
}

// ---- What the commands do to the view -------------------------------------------

std::vector<platform::ContentCommandSection> WebView::commands(Context& context,
                                                               platform::FormFactor form) {
  std::weak_ptr<Coordinator> weak = std::static_pointer_cast<Coordinator>(context.coordinator);
  auto sections = commandsFor(form);
  for (auto& section : sections) {
    for (auto& c : section) {
      void (Coordinator::*action)() = nullptr;
      if (c.name == kZoomInCommand) action = &Coordinator::zoomIn;
      if (c.name == kZoomOutCommand) action = &Coordinator::zoomOut;
      if (c.name == kZoomResetCommand) action = &Coordinator::resetZoom;
      if (c.name == kFindCommand) action = &Coordinator::findInPage;
      if (c.name == kReloadCommand) action = &Coordinator::reloadAsked;
      if (c.name == kPrintCommand) action = &Coordinator::print;
      c.perform = [weak, action] {
        if (auto coordinator = weak.lock(); coordinator && action) ((*coordinator).*action)();
      };
    }
  }
  return sections;
}

void WebView::Coordinator::restoreZoom(platform::WebEngineView& view) {
  const auto text = container_.platform.stateStore.read(std::string(kZoomStateFile));
  // A damaged file is as good as none: the page shows at its own size.
  const auto zoom = text ? parseZoomState(*text) : std::nullopt;
  if (!zoom || std::abs(*zoom - kDefaultZoom) < kSameLevel) return;
  pageZoom = *zoom;
  view.setPageZoom(pageZoom);
}

void WebView::Coordinator::setZoom(double zoom) {
  auto view = webView.lock();
  if (!view) return;
  if (std::abs(zoom - pageZoom) < kSameLevel) return;
  pageZoom = zoom;
  view->setPageZoom(pageZoom);
  container_.platform.stateStore.write(std::string(kZoomStateFile), formatZoomState(pageZoom));
}

void WebView::Coordinator::zoomIn() { setZoom(zoomedIn(pageZoom)); }
void WebView::Coordinator::zoomOut() { setZoom(zoomedOut(pageZoom)); }
void WebView::Coordinator::resetZoom() { setZoom(kDefaultZoom); }

void WebView::Coordinator::findInPage() {
  if (auto view = webView.lock()) view->presentFindNavigator();
}

void WebView::Coordinator::print() {
  if (auto view = webView.lock()) view->print();
}

void WebView::Coordinator::reloadAsked() {
  auto view = webView.lock();
  if (!view) return;
  // The user's reload leaves `lastLoad` alone: the minute counts from the
  // app's own last load, and a return after it still reloads from the
  // origin.
  if (standingIn_) {
    // The in-app copy stands in for the chat: a reload asks for the chat
    // again, at once, whatever the back-off; a try under way is left to
    // finish.
    if (retry_.inFlight()) return;
    if (tryStartPageAgain(*view, RetryCause::UserAsked)) return;
  }
  loads_.ownLoad();
  if (!view->url()) {
    loadStartPage(container_, *view);
    return;
  }
  view->reload();
}

}  // namespace vorka::web
