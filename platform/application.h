#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/types.h"
#include "platform/web_engine.h"

namespace vorka::platform {

struct Error {
  std::string localizedDescription;
};

// ---- Scenes and windows ---------------------------------------------------

class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual bool isKeyWindow() const = 0;
  /// The window's root content, or nothing before it has content.
  [[nodiscard]] virtual std::shared_ptr<ViewController> rootViewController() const = 0;
};

class Scene {
 public:
  virtual ~Scene() = default;
};

class WindowScene : public Scene {
 public:
  /// The scene's windows, in the scene's own order.
  [[nodiscard]] virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
};

/// The running application (`sharedApplication`). Main thread only.
class Application {
 public:
  virtual ~Application() = default;
  /// Registers with the desktop's push service; the outcome reaches the
  /// application delegate later.
  virtual void registerForRemoteNotifications() = 0;
  /// Hands an address to the system's default handler for it; returns at
  /// once, the outcome is not reported.
  virtual void openURL(const std::string& url) = 0;
  /// The connected scenes; their order is the platform's.
  [[nodiscard]] virtual std::vector<std::shared_ptr<Scene>> connectedScenes() const = 0;
};

/// The application's delegate: the platform's application callbacks.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunchingWithOptions(Application& application) = 0;
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(
      Application& application, const std::vector<std::uint8_t>& deviceToken) = 0;
  virtual void didFailToRegisterForRemoteNotificationsWithError(Application& application,
                                                                const Error& error) = 0;
  /// A push service the app could register with has appeared (a desktop's
  /// push distributor started after the app, say). A fact only: whether to
  /// register again is the delegate's decision.
  virtual void pushServiceDidAppear(Application& application) = 0;
};

/// Makes the one application delegate of the process when the platform first
/// asks for it, and owns it for the life of the process.
class ApplicationDelegateAdaptor {
 public:
  using Factory = std::function<std::unique_ptr<ApplicationDelegate>()>;
  explicit ApplicationDelegateAdaptor(Factory factory) : factory_(std::move(factory)) {}

  ApplicationDelegate& delegate() {
    if (!instance_) instance_ = factory_();
    return *instance_;
  }

 private:
  Factory factory_;
  std::unique_ptr<ApplicationDelegate> instance_;
};

// ---- Declared content -----------------------------------------------------

enum class ColorScheme { Light, Dark };

/// Something the user asks of the window's content from the window's menu or
/// with a key.
struct ContentCommand {
  /// Names it among the window's commands: lower-case words joined by "-".
  std::string name;
  /// As the window's menu shows it.
  std::string title;
  /// The keys that give it, in the desktop's accelerator notation
  /// ("<Control>plus", "F5"); the menu shows the first.
  std::vector<std::string> keys;
  /// Scrolling with Control held gives it: +1 upwards, -1 downwards, 0 not.
  int controlScroll = 0;
  /// In the window's menu; else only its keys give it.
  bool inMenu = true;
  /// Carries it out; main thread.
  std::function<void()> perform;
};

/// Commands the menu shows together, in its order.
using ContentCommandSection = std::vector<ContentCommand>;

/// What a representable's `makeCoordinator` makes: the delegate of the view
/// it brings in, for navigations and for the page's dialogs and requests.
class ViewCoordinator : public NavigationDelegate, public UIDelegate {};

/// A wrapper that brings an engine view into the declared content. The
/// framework calls `makeCoordinator` once, then `makeUIView` once, on the
/// main thread, and owns the coordinator and the view for the life of the
/// content.
class ViewRepresentable {
 public:
  struct Context {
    /// What `makeCoordinator` made.
    std::shared_ptr<ViewCoordinator> coordinator;
  };

  virtual ~ViewRepresentable() = default;
  [[nodiscard]] virtual std::shared_ptr<ViewCoordinator> makeCoordinator() = 0;
  [[nodiscard]] virtual std::shared_ptr<WebEngineView> makeUIView(Context& context) = 0;
  /// The commands a window of `form` offers for the view, its menu's
  /// sections in order; asked once, after `makeUIView`.
  [[nodiscard]] virtual std::vector<ContentCommandSection> commands(Context& /*context*/,
                                                                    FormFactor /*form*/) {
    return {};
  }
};

/// A view and the modifiers wrapped around it.
struct ContentView {
  std::shared_ptr<ViewRepresentable> representable;
  /// Drawn behind the view, and into the safe areas when asked.
  std::optional<Color> background;
  bool backgroundIgnoresSafeArea = false;
  /// The content ignores the safe area, container and keyboard regions, on
  /// all edges: it keeps the whole window, also while a keyboard shows.
  bool ignoresSafeArea = false;
  std::optional<ColorScheme> preferredColorScheme;
};

/// A window group: every window the platform opens for it shows `content()`,
/// built anew each time the framework asks.
struct WindowGroup {
  std::function<ContentView()> content;
};

/// The app as the application runner sees it.
class App {
 public:
  virtual ~App() = default;
  [[nodiscard]] virtual ApplicationDelegateAdaptor& applicationDelegateAdaptor() = 0;
  [[nodiscard]] virtual WindowGroup body() = 0;
};

}  // namespace vorka::platform
