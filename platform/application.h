#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/downloads.h"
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
  /// Opens the file the app saved at `path` with the desktop's program for
  /// its type, or its folder where the desktop has none; nothing when `path`
  /// is no longer a regular file (a link put in its place). Returns at once.
  virtual void openSavedFile(const std::string& path) = 0;
  /// The connected scenes; their order is the platform's.
  [[nodiscard]] virtual std::vector<std::shared_ptr<Scene>> connectedScenes() const = 0;
  /// Lets the process end by itself once it has had no window for `seconds`,
  /// counted from this call (again from each later one). Without a call it
  /// runs until it is quit or its last window closes.
  virtual void endWhenIdleFor(double seconds) = 0;
};

/// How the platform started the process.
enum class LaunchKind {
  /// For the user, who gets a window.
  Window,
  /// By the system, for a push message, in the background: no window.
  Background,
};

/// What the application runner tells the app of the process's start. When
/// the delegate's launch work runs, and how long a process without a window
/// stays, the app decides from these facts. Main thread only.
class LaunchObserver {
 public:
  virtual ~LaunchObserver() = default;
  /// The process has started (its name is on the bus), before any window
  /// opens.
  virtual void applicationDidStart(Application& application, LaunchKind kind) = 0;
  /// The first load of a window's view has ended, finished or failed, and
  /// the main loop has had nothing more urgent to do since (the engine's own
  /// handlers of the load and the drawing of the page have run). Told once
  /// per window; for a window without a view, once the loop is first idle.
  virtual void windowDidFinishFirstLoad(Application& application) = 0;
  /// A push message has arrived; it goes to the push client as soon as this
  /// returns.
  virtual void pushMessageWillBeReceived(Application& application) = 0;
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
  /// The push service ended the app's subscription (its user removed it,
  /// say). The push client has dropped it and holds a fresh one that no
  /// registration has announced yet. A fact only, as above.
  virtual void pushServiceDidEndSubscription(Application& application) = 0;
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

/// What the backend tells of the screen a window opens on.
struct ScreenFacts {
  /// The monitor's size in logical pixels (scaled as the desktop scales); 0
  /// when unknown.
  int logicalWidth = 0;
  int logicalHeight = 0;
  /// The session's shell is a phone's (it says so by its desktop name).
  bool phoneShell = false;
  /// The monitor's physical size in millimetres, as it reports it; 0 when
  /// unknown.
  int widthMm = 0;
  int heightMm = 0;
  /// The seat has a touch screen and no pointer (no mouse, no touchpad).
  bool touchOnly = false;
  friend bool operator==(const ScreenFacts&, const ScreenFacts&) = default;
};

/// A window's size in logical pixels (when not maximised) and whether it is
/// maximised.
struct WindowState {
  int width = 0;
  int height = 0;
  bool maximized = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

/// How a window of the group is dressed, as the app decided it for the
/// screen it opens on.
struct WindowStyle {
  FormFactor form = FormFactor::Desktop;
  /// What it opens with; a side of 0 or less leaves that side to the
  /// platform.
  WindowState opening;
  friend bool operator==(const WindowStyle&, const WindowStyle&) = default;
};

/// A window group: every window the platform opens for it shows `content()`,
/// built anew each time the framework asks. All three are called on the main
/// thread; each is set.
struct WindowGroup {
  std::function<ContentView()> content;
  /// The dress of a window that opens on `screen`; asked once per window,
  /// before it is shown.
  std::function<WindowStyle(const ScreenFacts& screen)> style;
  /// A window of the group, dressed as `form`, is closing while it has
  /// `state`.
  std::function<void(FormFactor form, const WindowState& state)> windowWillClose;
  /// What the window's menu button is called (its tooltip, and what a
  /// screen reader reads).
  std::string menuName;
};

/// The texts the platform shows of its own accord, as the app words them.
struct ProgramTexts {
  /// The command line's help: what the program does, the text after the
  /// options, and what `--version` does.
  std::string helpSummary;
  std::string helpDescription;
  std::string versionOption;
  /// The one-line errors of the command line, after the program's name:
  /// an argument it does not take, and no display to open.
  std::function<std::string(const std::string& argument)> unexpectedArgument;
  std::string noDisplay;
  /// How the desktop's sound settings name the sound of a new message.
  std::string messageSound;
};

/// The app as the application runner sees it.
class App {
 public:
  virtual ~App() = default;
  [[nodiscard]] virtual ApplicationDelegateAdaptor& applicationDelegateAdaptor() = 0;
  [[nodiscard]] virtual WindowGroup body() = 0;
  /// Told of the process's start; lives as long as the app.
  [[nodiscard]] virtual LaunchObserver& launchObserver() = 0;
  /// Told how downloads ended; lives as long as the app.
  [[nodiscard]] virtual DownloadObserver& downloadObserver() = 0;
  /// The name the desktop shows for the app (window titles, the app's name
  /// in the desktop's lists).
  [[nodiscard]] virtual std::string displayName() const = 0;
  /// The texts the platform shows of its own accord (the command line, the
  /// sound of a message); asked once, before the command line is read.
  [[nodiscard]] virtual ProgramTexts programTexts() const = 0;
};

}  // namespace vorka::platform
