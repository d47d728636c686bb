#pragma once

// The integration fixture: the real app on the real WebKitGTK, in this
// process, on the display and session bus the test environment made. It owns
// the main loop; every wait is bounded and fails the test instead of hanging.

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/process.h"
#include "app/vorka_app.h"
#include "backends/gtk/gtk_application.h"
#include "tests/support/glib_support.h"
#include "tests/support/recording.h"

namespace vorka::testing {

/// An HTTP server on a loopback port, started by the test.
class LoopbackServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string query;                           // undecoded, without "?"
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  struct Response {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    std::map<std::string, std::string> headers;
    /// Held back this long before it is sent.
    std::chrono::milliseconds delay{0};
  };

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  /// "http://127.0.0.1:<port><path>".
  [[nodiscard]] std::string url(const std::string& path) const;
  void serve(const std::string& path, Response response) { routes_[path] = std::move(response); }
  void serve(const std::string& path, const std::string& html) {
    serve(path, Response{200, "text/html; charset=utf-8", html, {}, {}});
  }
  [[nodiscard]] const std::vector<Request>& requests() const { return requests_; }
  [[nodiscard]] std::vector<Request> requestsFor(const std::string& path) const;
  /// How many held-back answers for `path` have been sent by now.
  [[nodiscard]] int heldBackAnswersSent(const std::string& path) const;

 private:
  static void onRequest(SoupServer*, SoupServerMessage*, const char* path, GHashTable*,
                        gpointer self) noexcept;
  gtk::GObjectPtr<SoupServer> server_;
  int port_ = 0;
  std::map<std::string, Response> routes_;
  std::vector<Request> requests_;
  /// Path to count; shared with answers still held back when the server goes.
  std::shared_ptr<std::map<std::string, int>> heldBackSent_ =
      std::make_shared<std::map<std::string, int>>();
};

/// A loopback port on which nothing listens: connections are refused.
int refusedPort();

/// The files this process has mapped whose path holds any of `parts`, each
/// once, in the order first mapped.
std::vector<std::string> filesMappedHere(const std::vector<std::string>& parts);

/// Makes `recorder` the desktop's browser for http and https addresses in
/// the test's XDG folders under `root`: every address handed to it is
/// appended to `recordFile`, one a line.
void installRecordingBrowser(const std::string& root, const std::string& recorder,
                             const std::string& recordFile);
/// The addresses the recording browser was handed, in order.
std::vector<std::string> recordedAddresses(const std::string& recordFile);

// `waitUntil` (a bounded wait on the main loop) and `TestClock` come from
// tests/support.

/// Runs the program itself, a process of its own as after a real restart,
/// with `VORKA_URL` set to `url`, until `done` holds; then ends it. False when
/// it did not start or `done` never held.
bool runProgramUntil(const std::string& url, const std::function<bool()>& done,
                     double seconds = 30.0);

/// Runs a command (looked up on the path) to its end while the main loop
/// runs; true when it exited with 0.
bool runCommand(const std::vector<std::string>& args, double seconds = 30.0);

/// Starts the toolkit as the program does, its drawing path chosen and set
/// up first (tests/support/test-env pins the path to the CPU one, which is
/// what GL under Xvfb is on any machine). False when there is no display.
bool startToolkit();
/// Whether this process's web views draw with accelerated compositing, as
/// the path startToolkit chose says.
bool acceleratedCompositing();

/// One load event of the view, as the engine reported it.
struct LoadEvent {
  enum class Kind { Started, Committed, Finished, Failed };
  Kind kind;
  std::string uri;
};

/// The app as `main` wires it, on the GTK backend, with the test's options.
/// When a test ends, its window is closed and the fixture checks that the
/// view, its content manager, the coordinator and every dialog went with it.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Starts the toolkit and the app with `startURL` as its built-in start
  /// address. Options the test set on `options` apply. The process
  /// environment is the test's to change before this, never after: the
  /// toolkit's threads read it.
  void launch(const std::string& startURL);

  [[nodiscard]] gtk::GtkWindowScene& scene();
  [[nodiscard]] WebKitWebView* webView();
  [[nodiscard]] std::string currentUri();

  /// Evaluates `script` in the page and returns its value as JSON ("null"
  /// when it has none), or nothing when it threw.
  std::optional<std::string> evaluate(const std::string& script);
  /// Waits until the page's `script` evaluates to `json`.
  bool waitForValue(const std::string& script, const std::string& json, double seconds = 15.0);
  /// Waits until the view has finished a load whose address starts with
  /// `prefix`.
  bool waitForLoadOf(const std::string& prefix, double seconds = 15.0);
  /// Waits until the view has reported a failed load whose address starts
  /// with `prefix`.
  bool waitForFailedLoadOf(const std::string& prefix, double seconds = 15.0);
  /// Runs the main loop until every task queued on the app's main queue
  /// before this call has run: what the app does there as a consequence of
  /// something that happened by now has been done.
  bool waitForQueuedTasks(double seconds = 15.0);
  /// Clicks the left button `times` over the middle of the element with id
  /// `elementId` (of the window, when empty), as the user would: real
  /// pointer events through the display server, which the engine and the
  /// app count as the user's taps (a script's own clicks are not).
  void tap(const std::string& elementId = {}, int times = 1);
  /// Writes the window's pixels into `pixels` (RGBA, row by row).
  bool snapshotWindow(std::vector<std::uint8_t>& pixels, int& width, int& height);

  gtk::GtkPlatformOptions options;
  /// Runs once the app's state is made, before its window and view are.
  std::function<void(app::Process&)> beforeWindow;
  /// What the build says of its chat host: false for the placeholder.
  bool chatServiceConfigured = true;
  TestClock clock;
  std::unique_ptr<app::Process> process;
  std::unique_ptr<gtk::GtkApplicationRunner> runner;
  /// The test's own temporary folder (from the test environment).
  std::string root;
  /// Every finished load's address, in order.
  std::vector<std::string> finishedLoads;
  /// Every load event, in order.
  std::vector<LoadEvent> loadEvents;

 private:
  struct Watched {
    gpointer object;
    std::string what;
  };
  static void onToplevelsChanged(GListModel*, guint position, guint removed, guint added,
                                 gpointer self) noexcept;
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self) noexcept;
  static gboolean onLoadFailed(GSignalInvocationHint*, guint count, const GValue* values,
                               gpointer self) noexcept;
  void watch(gpointer object, std::string what);
  /// Closes the window and checks that what the app showed in it went too.
  void expectAllGoneWithTheWindow();

  std::vector<std::unique_ptr<Watched>> watched_;
  std::weak_ptr<void> coordinator_;
  std::vector<std::weak_ptr<platform::ViewController>> presented_;
  gtk::SignalScope toplevels_;
  gulong loadFailedHook_ = 0;
};

}  // namespace vorka::testing
