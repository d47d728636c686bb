#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "web/load_failures.h"
#include "web/own_pages.h"
#include "web/page_limits.h"
#include "web/present_on_top.h"
#include "web/start_page.h"
#include "web/start_retry.h"
#include "web/taps.h"
#include "web/web_container.h"

namespace vorka::web {

/// The web container: the one content of the window's root view.
class WebView final : public platform::ViewRepresentable {
 public:
  /// One per web view: its navigation and UI delegate, and the observer of
  /// the app's became-active and entered-background notifications.
  class Coordinator final : public platform::ViewCoordinator,
                            public std::enable_shared_from_this<Coordinator> {
   public:
    explicit Coordinator(WebContainer& container);

    /// The view this coordinator serves; empty until `makeUIView` records it,
    /// and empty again once the view has gone.
    std::weak_ptr<platform::WebEngineView> webView;
    /// When the reload threshold started counting.
    platform::TimePoint lastLoad;

    void appBecameActive();
    void appEnteredBackground();
    /// The desktop's network has become available again.
    void networkBecameAvailable();
    /// Loads `url`, one of the app's own addresses the app itself was asked
    /// for (an opened notification's).
    void openOwnPage(const std::string& url);

    /// The page's zoom as the user last set it (kept across restarts).
    double pageZoom = 1.0;
    /// The user's zoom commands: a step up, a step down, back to 1.0. Each
    /// change is kept for the next start.
    void zoomIn();
    void zoomOut();
    void resetZoom();
    /// The user asked to find text in the page.
    void findInPage();
    /// The user asked for a reload: the page again, or, while the in-app
    /// copy stands in, the chat again at once.
    void reloadAsked();
    /// The user asked to print the page.
    void print();
    /// Gives `view` the zoom kept from the last run, if any.
    void restoreZoom(platform::WebEngineView& view);

    void didStartProvisionalNavigation(platform::WebEngineView& webView,
                                       const std::string& url) override;
    void didFailProvisionalNavigation(platform::WebEngineView& webView,
                                      const platform::NavigationError& error) override;
    void didFinishNavigation(platform::WebEngineView& webView) override;
    void decidePolicyForNavigationAction(
        platform::WebEngineView& webView, const platform::NavigationAction& action,
        platform::NavigationDecisionHandler decisionHandler) override;
    void didCommitNavigation(platform::WebEngineView& webView) override;
    void webContentProcessDidTerminate(platform::WebEngineView& webView) override;

    void runJavaScriptAlertPanel(platform::WebEngineView& webView, const std::string& message,
                                 const platform::FrameInfo& frame,
                                 platform::AlertCompletion completionHandler) override;
    void runJavaScriptConfirmPanel(platform::WebEngineView& webView, const std::string& message,
                                   const platform::FrameInfo& frame,
                                   platform::ConfirmCompletion completionHandler) override;
    void runJavaScriptTextInputPanel(platform::WebEngineView& webView, const std::string& prompt,
                                     const std::optional<std::string>& defaultText,
                                     const platform::FrameInfo& frame,
                                     platform::PromptCompletion completionHandler) override;
    void requestMediaCapturePermission(
        platform::WebEngineView& webView, const platform::SecurityOrigin& origin,
        const platform::FrameInfo& frame, platform::MediaCaptureType type,
        platform::PermissionDecisionHandler decisionHandler) override;
    void decidePolicyForDownload(platform::WebEngineView& webView,
                                 const platform::DownloadRequest& request,
                                 platform::DownloadDecisionHandler decisionHandler) override;
    /// Answered by `WebContainer::pageMessages`.
    void didReceivePageMessage(platform::WebEngineView& webView,
                               const platform::PageMessage& message,
                               platform::PageMessageReply reply) override;
    /// Answered by `decideNotificationPermission`.
    void requestNotificationPermission(
        platform::WebEngineView& webView, const platform::SecurityOrigin& origin,
        platform::PermissionDecisionHandler decisionHandler) override;
    /// Handed to `WebContainer::showPageNotification`.
    void showPageNotification(platform::WebEngineView& webView,
                              const platform::PageNotification& notification) override;
    void pageNotificationClosed(platform::WebEngineView& webView, std::uint64_t id) override;

   private:
    void setZoom(double zoom);
    /// What a failed load brings up: the in-app copy when the start page
    /// cannot be obtained, else nothing.
    void judgeFailure(platform::WebEngineView& webView, const LoadFailure& failure);
    /// Starts the in-app copy after a failure, remembering that it runs so
    /// that its own failure never starts it again, and that it stands in for
    /// the start page.
    void startFallback(platform::WebEngineView& webView);
    /// Loads the start page again while the in-app copy stands in for it,
    /// when the retry policy allows; true when a try started.
    bool tryStartPageAgain(platform::WebEngineView& webView, RetryCause cause);
    /// Hands a web link to the browser when the user tapped it and the page
    /// has not done so too often; else refuses it, saying so once.
    void handOff(const std::string& url, bool userGesture);
    /// Shows a script dialog whose buttons are in place, offering to stop the
    /// page's dialogs when it shows them in a loop; `cancel` answers the
    /// page as the dialog's cancel button would.
    void presentScriptDialog(std::shared_ptr<platform::AlertController> dialog,
                             const std::function<void()>& cancel);
    /// `handler`, noting when the dialog was answered.
    platform::AlertAction scriptDialogAction(
        std::string title, platform::AlertActionStyle style,
        std::function<void(platform::AlertController&)> handler);

    WebContainer& container_;
    bool fallbackInFlight_ = false;
    /// The in-app copy (or the error page) shows because the start page
    /// could not be shown.
    bool standingIn_ = false;
    StartPageRetry retry_;
    LoadFailures loads_;
    /// A new document took the view's place while the try under way ran:
    /// the copy no longer shows.
    bool committedDuringTry_ = false;
    /// A start address the engine refused: it will never load, so it is
    /// never tried again.
    std::optional<std::string> refusedStart_;
    std::deque<platform::TimePoint> terminations_;
    /// When the crash guard last kept the in-app copy.
    std::optional<platform::TimePoint> guardTripped_;
    DialogRun dialogRun_;
    HandOffGate handOffs_;
    TapMemory taps_;
    bool refusalLogged_ = false;
    bool limitLogged_ = false;
  };

  explicit WebView(WebContainer& container) : container_(container) {}

  [[nodiscard]] std::shared_ptr<platform::ViewCoordinator> makeCoordinator() override;
  [[nodiscard]] std::shared_ptr<platform::WebEngineView> makeUIView(Context& context) override;
  [[nodiscard]] std::vector<platform::ContentCommandSection> commands(
      Context& context, platform::FormFactor form) override;

 private:
  WebContainer& container_;
};

}  // namespace vorka::web
