#pragma once

// An in-memory platform for unit tests: deterministic, never sleeps, and
// records every call the app makes, in order, in one shared call log.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "tests/support/recording.h"

namespace vorka::fake {

/// Every call the app makes on the fake platform, in order, as short texts
/// ("view1.loadRequest https://…").
struct CallLog {
  std::vector<std::string> calls;
  void add(std::string call) { calls.push_back(std::move(call)); }
  /// The index of the first call equal to `call`, or -1.
  [[nodiscard]] int indexOf(const std::string& call) const;
  [[nodiscard]] bool contains(const std::string& call) const { return indexOf(call) >= 0; }
  [[nodiscard]] std::size_t count(const std::string& call) const;
};

class FakeEnvironment final : public platform::Environment {
 public:
  std::map<std::string, std::string> variables;
  [[nodiscard]] std::optional<std::string> get(const std::string& name) const override;
};

class FakeBundle final : public platform::Bundle {
 public:
  /// "name.extension" (or "name") to the resource's path.
  std::map<std::string, std::string> resources;
  [[nodiscard]] std::optional<std::string> pathForResource(
      const std::string& name, const std::string& extension) const override;
};

using FakeClock = testing::TestClock;
using FakeLog = testing::RecordingLog;

/// The test's main queue, whose every task is also a call in the log.
class FakeMainQueue final : public testing::ManualMainQueue {
 public:
  explicit FakeMainQueue(CallLog& log) : log_(log) {}
  void async(std::function<void()> task) override;
  void asyncAfter(double seconds, std::function<void()> task) override;

 private:
  CallLog& log_;
};

/// A web view that records what it is told and lets a test play the engine.
class FakeWebEngineView final : public platform::WebEngineView {
 public:
  FakeWebEngineView(CallLog& log, std::string name, platform::WebViewConfiguration configuration);

  const std::string name;
  const platform::WebViewConfiguration configuration;
  platform::ScrollViewSettings scrollView;
  bool backForwardGestures = false;
  bool opaque = true;
  std::optional<platform::Color> backgroundColor;
  std::weak_ptr<platform::NavigationDelegate> navigationDelegate;
  std::weak_ptr<platform::UIDelegate> uiDelegate;
  /// What the view reports as its current address.
  std::optional<std::string> currentUrl;
  std::vector<platform::UrlRequest> requests;
  std::vector<std::string> evaluatedScripts;
  double pageZoom = 1.0;
  /// Runs inside every load call, so a test can look at the world then.
  std::function<void()> onLoad;

  void setScrollView(const platform::ScrollViewSettings& settings) override;
  void setAllowsBackForwardNavigationGestures(bool allowed) override;
  void setOpaque(bool value) override;
  void setBackgroundColor(const platform::Color& color) override;
  void setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate> delegate) override;
  void setUIDelegate(std::weak_ptr<platform::UIDelegate> delegate) override;
  void loadRequest(const platform::UrlRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseUrl) override;
  void reload() override;
  void reloadFromOrigin() override;
  void setPageZoom(double zoom) override;
  void presentFindNavigator() override;
  void print() override;
  void evaluateJavaScript(const std::string& script) override;
  [[nodiscard]] std::optional<std::string> url() const override { return currentUrl; }
  /// The page notifications the user opened, by number, in order.
  std::vector<std::uint64_t> clickedPageNotifications;
  void clickPageNotification(std::uint64_t id) override { clickedPageNotifications.push_back(id); }

  // ---- Playing the engine -------------------------------------------------

  struct Decision {
    std::optional<platform::NavigationActionPolicy> policy;
    /// How many times the handler was answered before the delegate returned.
    int answersBeforeReturn = 0;
  };
  /// Asks the navigation delegate; the answer is what it gave before
  /// returning.
  Decision decide(const platform::NavigationAction& action);
  /// A load of the main frame begins at `url`, which becomes the view's
  /// address.
  void startProvisional(const std::string& url);
  /// The load under way fails at the view's current address. `superseded`:
  /// for a cancelled load, the engine saw another navigation take its place.
  void failProvisional(platform::LoadErrorKind kind, bool superseded = false);
  /// The same, at `failingUrl`: where a redirect led, say.
  void failProvisionalAt(std::optional<std::string> failingUrl, platform::LoadErrorKind kind,
                         bool superseded = false);
  /// A new document takes the main frame.
  void commit();
  void finish();
  void terminateWebProcess();

  // ---- Downloads and the context menu ---------------------------------------

  /// The user opened a context menu offering to download `uris`.
  void openContextMenu(std::vector<std::string> uris);
  /// Asks the UI delegate about a download of `url` named `suggestedName`,
  /// as the backend does: with the page on screen (`currentUrl`) and the
  /// last context menu. The answer is what it gave before returning.
  platform::DownloadDecision download(const std::string& url,
                                      const std::string& suggestedName = "file.txt",
                                      std::size_t nameLimit = 255);

  // ---- Page messages --------------------------------------------------------

  /// A document of `origin` posts `body` to `handler`, as the backend hands
  /// it on: a name the configuration does not list is refused without asking
  /// the delegate. The answer is what was given before returning, or nothing
  /// while it is pending; `later` receives one given afterwards.
  std::optional<platform::PageMessageAnswer> postPageMessage(
      const std::string& handler, const std::string& body, const platform::SecurityOrigin& origin,
      std::function<void(const platform::PageMessageAnswer&)> later = {});

 private:
  CallLog& log_;
  std::vector<std::string> menuOffers_;
  std::uint64_t menus_ = 0;
};

class FakeWebViewFactory final : public platform::WebViewFactory {
 public:
  explicit FakeWebViewFactory(CallLog& log) : log_(log) {}
  std::vector<std::weak_ptr<FakeWebEngineView>> made;
  /// Runs with every view made, before the app gets it.
  std::function<void(FakeWebEngineView&)> onMade;
  [[nodiscard]] std::shared_ptr<platform::WebEngineView> makeWebView(
      const platform::WebViewConfiguration& configuration) override;

 private:
  CallLog& log_;
};

/// A window's root content or a presented dialog's place: records what is
/// presented over it.
class FakeViewController final : public platform::ViewController {
 public:
  FakeViewController(CallLog& log, std::string name) : name(std::move(name)), log_(log) {}
  const std::string name;
  std::shared_ptr<platform::ViewController> presented;
  std::vector<std::shared_ptr<platform::AlertController>> dialogs;

  [[nodiscard]] std::shared_ptr<platform::ViewController> presentedViewController() const override {
    return presented;
  }
  void presentViewController(std::shared_ptr<platform::AlertController> dialog,
                             bool animated) override;

 private:
  CallLog& log_;
};

class FakeWindow final : public platform::Window {
 public:
  bool key = false;
  std::shared_ptr<platform::ViewController> root;
  [[nodiscard]] bool isKeyWindow() const override { return key; }
  [[nodiscard]] std::shared_ptr<platform::ViewController> rootViewController() const override {
    return root;
  }
};

class FakeWindowScene final : public platform::WindowScene {
 public:
  std::vector<std::shared_ptr<platform::Window>> windowList;
  [[nodiscard]] std::vector<std::shared_ptr<platform::Window>> windows() const override {
    return windowList;
  }
};

/// A scene that is not a window scene.
class FakeOtherScene final : public platform::Scene {};

class FakeApplication final : public platform::Application {
 public:
  explicit FakeApplication(CallLog& log) : log_(log) {}
  std::vector<std::shared_ptr<platform::Scene>> scenes;
  std::vector<std::string> openedUrls;
  /// The saved files the app opened, in order.
  std::vector<std::string> openedFiles;
  int registrations = 0;
  /// What the app last asked with endWhenIdleFor; nothing: it runs until
  /// quit.
  std::optional<double> idleSeconds;

  void registerForRemoteNotifications() override;
  void openURL(const std::string& url) override;
  void openSavedFile(const std::string& path) override;
  [[nodiscard]] std::vector<std::shared_ptr<platform::Scene>> connectedScenes() const override {
    return scenes;
  }
  void endWhenIdleFor(double seconds) override;

 private:
  CallLog& log_;
};

/// The desktop's notification service in memory: the user's setting, the
/// notifications on show and the user opening one.
class FakeUserNotificationCenter final : public platform::UserNotificationCenter {
 public:
  explicit FakeUserNotificationCenter(CallLog& log) : log_(log) {}
  platform::UserNotificationCenterDelegate* delegate = nullptr;
  AuthorizationCompletion pendingAuthorization;
  /// Whether the user lets the app notify; a test may turn it off.
  bool allowed = true;
  /// Every notification added, in order.
  std::vector<platform::Notification> added;
  struct Shown {
    platform::Notification notification;
    /// How the delegate said to show it.
    unsigned options = 0;
  };
  /// What is on show, oldest first; one with the identifier of a shown one
  /// takes its place.
  std::vector<Shown> shown;

  void setDelegate(platform::UserNotificationCenterDelegate* d) override;
  void requestAuthorization(unsigned options, AuthorizationCompletion completion) override;
  [[nodiscard]] bool notificationsAllowed() const override { return allowed; }
  /// Asks the delegate how to show it and shows it so; nothing without a
  /// delegate, or when the answer is to show nothing.
  void add(const platform::Notification& notification) override;
  /// Every count the launcher was given, in order.
  std::vector<std::int64_t> badgeCounts;
  void setBadgeCount(std::int64_t count) override { badgeCounts.push_back(count); }
  /// Every identifier taken off the screen, in order.
  std::vector<std::string> removed;
  void removeDeliveredNotification(const std::string& identifier) override;

  /// Plays the user opening the notification shown as `identifier`: it goes
  /// from the screen and the delegate hears of it, with the address or the
  /// download or the page notification's number alone, as the desktop
  /// hands them back. False when none is shown
  /// so.
  bool open(const std::string& identifier);

 private:
  CallLog& log_;
};

class FakePushClient final : public platform::PushClient {
 public:
  explicit FakePushClient(CallLog& log) : log_(log) {}
  platform::PushClientDelegate* delegate = nullptr;
  std::vector<std::vector<std::uint8_t>> deviceTokens;

  void setDelegate(platform::PushClientDelegate* d) override;
  void setDeviceToken(const std::vector<std::uint8_t>& deviceToken) override;
  /// Plays the client reporting a registration token.
  void report(const std::optional<std::string>& token);
  /// Plays the client handing over a decrypted push message.
  void receive(std::string_view payload);

 private:
  CallLog& log_;
};

/// The page subscription: a test answers each subscribe and unsubscribe.
class FakePagePush final : public platform::PagePush {
 public:
  explicit FakePagePush(CallLog& log) : log_(log) {}
  platform::PagePushDelegate* delegate = nullptr;
  std::optional<platform::PageSubscription> current;
  /// The keys asked for, and the answers still owed, oldest first.
  std::vector<std::vector<std::uint8_t>> subscribedKeys;
  std::vector<std::function<void(platform::PageSubscribeResult)>> pendingSubscribes;
  std::vector<std::function<void(bool)>> pendingUnsubscribes;
  /// The keys the backend finds off the curve; every other is on it.
  std::vector<std::vector<std::uint8_t>> keysOffCurve;

  void setDelegate(platform::PagePushDelegate* d) override { delegate = d; }
  [[nodiscard]] std::optional<platform::PageSubscription> subscription() const override {
    return current;
  }
  [[nodiscard]] bool isCurvePoint(const std::vector<std::uint8_t>& key) const override;
  void subscribe(std::vector<std::uint8_t> applicationServerKey,
                 std::function<void(platform::PageSubscribeResult)> done) override;
  void unsubscribe(std::function<void(bool)> done) override;

 private:
  CallLog& log_;
};

class FakePushMessaging final : public platform::PushMessaging {
 public:
  explicit FakePushMessaging(CallLog& log) : client(log), page(log), log_(log) {}
  FakePushClient client;
  FakePagePush page;
  void configure() override;
  [[nodiscard]] platform::PushClient& messaging() override;
  [[nodiscard]] platform::PagePush& pagePush() override { return page; }

 private:
  CallLog& log_;
};

/// A recording notification center over the real in-process one.
class FakeNotificationCenter final : public platform::NotificationCenter {
 public:
  explicit FakeNotificationCenter(CallLog& log) : log_(log) {}
  void addObserver(std::weak_ptr<void> observer, const std::string& name,
                   std::function<void()> handler) override;
  void post(const std::string& name) override { center_.post(name); }

 private:
  CallLog& log_;
  platform::LocalNotificationCenter center_;
};

/// State files in memory, by name; a test may put a file in place first.
class FakeStateStore final : public platform::StateStore {
 public:
  explicit FakeStateStore(CallLog& log) : log_(log) {}
  std::map<std::string, std::string> files;
  [[nodiscard]] std::optional<std::string> read(const std::string& name) const override {
    const auto it = files.find(name);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void write(const std::string& name, const std::string& text) override {
    log_.add("state.write " + name);
    files[name] = text;
  }

 private:
  CallLog& log_;
};

/// The whole fake platform, with every service in place.
struct FakePlatform {
  CallLog log;
  FakeEnvironment environment;
  FakeBundle bundle;
  FakeClock clock;
  FakeMainQueue mainQueue{log};
  FakeLog systemLog;
  FakeNotificationCenter notificationCenter{log};
  FakeWebViewFactory webViews{log};
  FakeApplication application{log};
  FakeUserNotificationCenter userNotificationCenter{log};
  FakePushMessaging pushMessaging{log};
  FakeStateStore stateStore{log};

  platform::Platform platform{environment,   bundle,      clock,
                              mainQueue,     systemLog,   notificationCenter,
                              webViews,      application, userNotificationCenter,
                              pushMessaging, stateStore};
};

}  // namespace vorka::fake
