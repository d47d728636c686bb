// The page's script dialogs as native dialogs with Chinese button titles, and
// camera and microphone for the app's own pages.
#include <memory>

#include "web/web_view.h"

namespace vorka::web {

using platform::AlertAction;
using platform::AlertActionStyle;
using platform::AlertController;
using platform::AlertControllerStyle;
using platform::WebEngineView;

namespace {

constexpr const char* kOk = "好";
constexpr const char* kCancel = "取消";
constexpr const char* kConfirm = "确定";

}  // namespace

bool presentOnTop(platform::Application& application, std::shared_ptr<AlertController> dialog) {
  std::shared_ptr<platform::Window> keyWindow;
  for (const auto& scene : application.connectedScenes()) {
    auto windowScene = std::dynamic_pointer_cast<platform::WindowScene>(scene);
    if (!windowScene) continue;
    for (const auto& window : windowScene->windows()) {
      if (window && window->isKeyWindow()) {
        keyWindow = window;
        break;
      }
    }
    if (keyWindow) break;
  }
  if (!keyWindow) return false;
  auto top = keyWindow->rootViewController();
  if (!top) return false;
  while (auto presented = top->presentedViewController()) top = presented;
  top->presentViewController(std::move(dialog), /*animated=*/true);
  return true;
}

// Each button's handler owns the page's completion (shared, since a handler
// is copyable); the dialog answers through exactly one button. With nothing to
// present on, the dialog is answered at once as its cancel button would.

void WebView::Coordinator::runJavaScriptAlertPanel(WebEngineView&, const std::string& message,
                                                   const platform::FrameInfo&,
                                                   platform::AlertCompletion completionHandler) {
  auto completion = std::make_shared<platform::AlertCompletion>(std::move(completionHandler));
  auto dialog =
      std::make_shared<AlertController>(std::nullopt, message, AlertControllerStyle::Alert);
  dialog->addAction(AlertAction{kOk, AlertActionStyle::Default,
                                [completion](AlertController&) { (*completion)(); }});
  if (!presentOnTop(container_.platform.application, dialog)) (*completion)();
}

void WebView::Coordinator::runJavaScriptConfirmPanel(
    WebEngineView&, const std::string& message, const platform::FrameInfo&,
    platform::ConfirmCompletion completionHandler) {
  auto completion = std::make_shared<platform::ConfirmCompletion>(std::move(completionHandler));
  auto dialog =
      std::make_shared<AlertController>(std::nullopt, message, AlertControllerStyle::Alert);
  dialog->addAction(AlertAction{kCancel, AlertActionStyle::Cancel,
                                [completion](AlertController&) { (*completion)(false); }});
  dialog->addAction(AlertAction{kConfirm, AlertActionStyle::Default,
                                [completion](AlertController&) { (*completion)(true); }});
  if (!presentOnTop(container_.platform.application, dialog)) (*completion)(false);
}

void WebView::Coordinator::runJavaScriptTextInputPanel(
    WebEngineView&, const std::string& prompt, const std::optional<std::string>& defaultText,
    const platform::FrameInfo&, platform::PromptCompletion completionHandler) {
  auto completion = std::make_shared<platform::PromptCompletion>(std::move(completionHandler));
  auto dialog =
      std::make_shared<AlertController>(std::nullopt, prompt, AlertControllerStyle::Alert);
  dialog->addTextField([&defaultText](platform::TextField& field) { field.text = defaultText; });
  dialog->addAction(AlertAction{kCancel, AlertActionStyle::Cancel,
                                [completion](AlertController&) { (*completion)(std::nullopt); }});
  // The button reads the field when tapped; it is handed its own dialog, so
  // it holds no reference that would keep the dialog alive.
  dialog->addAction(
      AlertAction{kConfirm, AlertActionStyle::Default, [completion](AlertController& self) {
                    const auto& fields = self.textFields();
                    (*completion)(fields.empty() ? std::nullopt : fields.front().text);
                  }});
  if (!presentOnTop(container_.platform.application, dialog)) (*completion)(std::nullopt);
}

void WebView::Coordinator::requestMediaCapturePermission(
    WebEngineView&, const platform::SecurityOrigin& origin, const platform::FrameInfo&,
    platform::MediaCaptureType, platform::PermissionDecisionHandler decisionHandler) {
  decisionHandler(isOwnOrigin(container_, origin) ? platform::PermissionDecision::Grant
                                                  : platform::PermissionDecision::Prompt);
}

}  // namespace vorka::web
