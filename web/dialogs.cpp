// The page's script dialogs as native dialogs with Chinese button titles, and
// camera and microphone: granted to the app's own pages, asked about for
// any other.
#include <memory>

#include "web/texts.h"
#include "web/web_view.h"

namespace vorka::web {

using platform::AlertAction;
using platform::AlertActionStyle;
using platform::AlertController;
using platform::AlertControllerStyle;
using platform::WebEngineView;

namespace {

const std::string kOk(text(Text::DialogOk));
const std::string kCancel(text(Text::DialogCancel));
const std::string kConfirm(text(Text::DialogConfirm));
const std::string kDeny(text(Text::MediaDeny));
const std::string kAllow(text(Text::MediaAllow));

std::string originText(const platform::SecurityOrigin& origin) {
  if (origin.host.empty()) return std::string(text(Text::MediaThisPage));
  std::string text = origin.protocol.empty() ? origin.host : origin.protocol + "://" + origin.host;
  if (origin.port != 0) text += ":" + std::to_string(origin.port);
  return text;
}

std::string mediaQuestionText(const platform::SecurityOrigin& origin,
                              platform::MediaCaptureType type) {
  Text what = Text::MediaCameraAndMicrophone;
  if (type == platform::MediaCaptureType::Camera) what = Text::MediaCamera;
  if (type == platform::MediaCaptureType::Microphone) what = Text::MediaMicrophone;
  return textWith(Text::MediaQuestion, {originText(origin), text(what)});
}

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
// present on, or once the user stopped the page's dialogs, the dialog is
// answered at once as its cancel button would. The page's text is shown cut
// to a bounded length, so no page can stall the app with a dialog's layout;
// so is a prompt's default answer in its field.

platform::AlertAction WebView::Coordinator::scriptDialogAction(
    std::string title, AlertActionStyle style, std::function<void(AlertController&)> handler) {
  std::weak_ptr<Coordinator> self = weak_from_this();
  return AlertAction{
      std::move(title), style, [self, handler = std::move(handler)](AlertController& dialog) {
        if (auto coordinator = self.lock())
          coordinator->dialogRun_.answered(coordinator->container_.platform.clock.now());
        handler(dialog);
      }};
}

void WebView::Coordinator::presentScriptDialog(std::shared_ptr<AlertController> dialog,
                                               const std::function<void()>& cancel) {
  if (dialogRun_.begin(container_.platform.clock.now())) {
    std::weak_ptr<Coordinator> self = weak_from_this();
    dialog->addAction(scriptDialogAction(std::string(kStopDialogsTitle),
                                         AlertActionStyle::Destructive,
                                         [self, cancel](AlertController&) {
                                           if (auto coordinator = self.lock())
                                             coordinator->dialogRun_.stop();
                                           cancel();
                                         }));
  }
  if (!presentOnTop(container_.platform.application, std::move(dialog))) cancel();
}

void WebView::Coordinator::didCommitNavigation(WebEngineView&) {
  dialogRun_.newDocument();
  if (retry_.inFlight()) committedDuringTry_ = true;
}

void WebView::Coordinator::runJavaScriptAlertPanel(WebEngineView&, const std::string& message,
                                                   const platform::FrameInfo&,
                                                   platform::AlertCompletion completionHandler) {
  auto completion = std::make_shared<platform::AlertCompletion>(std::move(completionHandler));
  auto cancel = [completion] { (*completion)(); };
  if (dialogRun_.stopped()) return cancel();
  auto dialog = std::make_shared<AlertController>(std::nullopt, boundedDialogText(message),
                                                  AlertControllerStyle::Alert);
  dialog->addAction(scriptDialogAction(kOk, AlertActionStyle::Default,
                                       [completion](AlertController&) { (*completion)(); }));
  presentScriptDialog(std::move(dialog), cancel);
}

void WebView::Coordinator::runJavaScriptConfirmPanel(
    WebEngineView&, const std::string& message, const platform::FrameInfo&,
    platform::ConfirmCompletion completionHandler) {
  auto completion = std::make_shared<platform::ConfirmCompletion>(std::move(completionHandler));
  auto cancel = [completion] { (*completion)(false); };
  if (dialogRun_.stopped()) return cancel();
  auto dialog = std::make_shared<AlertController>(std::nullopt, boundedDialogText(message),
                                                  AlertControllerStyle::Alert);
  dialog->addAction(scriptDialogAction(kCancel, AlertActionStyle::Cancel,
                                       [completion](AlertController&) { (*completion)(false); }));
  dialog->addAction(scriptDialogAction(kConfirm, AlertActionStyle::Default,
                                       [completion](AlertController&) { (*completion)(true); }));
  presentScriptDialog(std::move(dialog), cancel);
}

void WebView::Coordinator::runJavaScriptTextInputPanel(
    WebEngineView&, const std::string& prompt, const std::optional<std::string>& defaultText,
    const platform::FrameInfo&, platform::PromptCompletion completionHandler) {
  auto completion = std::make_shared<platform::PromptCompletion>(std::move(completionHandler));
  auto cancel = [completion] { (*completion)(std::nullopt); };
  if (dialogRun_.stopped()) return cancel();
  auto dialog = std::make_shared<AlertController>(std::nullopt, boundedDialogText(prompt),
                                                  AlertControllerStyle::Alert);
  dialog->addTextField([&defaultText](platform::TextField& field) {
    if (defaultText) field.text = boundedFieldText(*defaultText);
  });
  dialog->addAction(
      scriptDialogAction(kCancel, AlertActionStyle::Cancel,
                         [completion](AlertController&) { (*completion)(std::nullopt); }));
  // The button reads the field when tapped; it is handed its own dialog, so
  // it holds no reference that would keep the dialog alive.
  dialog->addAction(
      scriptDialogAction(kConfirm, AlertActionStyle::Default, [completion](AlertController& self) {
        const auto& fields = self.textFields();
        (*completion)(fields.empty() ? std::nullopt : fields.front().text);
      }));
  presentScriptDialog(std::move(dialog), cancel);
}

void WebView::Coordinator::requestMediaCapturePermission(
    WebEngineView&, const platform::SecurityOrigin& origin, const platform::FrameInfo&,
    platform::MediaCaptureType type, platform::PermissionDecisionHandler decisionHandler) {
  if (isOwnOrigin(container_, origin)) {
    decisionHandler(platform::PermissionDecision::Grant);
    return;
  }
  // The engine asks nobody on its own: the user is asked here, and a
  // question closed without a button, or one with nowhere to be shown,
  // denies.
  auto decision = std::make_shared<platform::PermissionDecisionHandler>(std::move(decisionHandler));
  auto question = std::make_shared<AlertController>(std::nullopt, mediaQuestionText(origin, type),
                                                    AlertControllerStyle::Alert);
  question->addAction(AlertAction{kDeny, AlertActionStyle::Cancel, [decision](AlertController&) {
                                    (*decision)(platform::PermissionDecision::Deny);
                                  }});
  question->addAction(AlertAction{kAllow, AlertActionStyle::Default, [decision](AlertController&) {
                                    (*decision)(platform::PermissionDecision::Grant);
                                  }});
  if (!presentOnTop(container_.platform.application, std::move(question)))
    (*decision)(platform::PermissionDecision::Deny);
}

}  // namespace vorka::web
