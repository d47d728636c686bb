/*
 * Runs the app inside the test process and gives the test the means to drive and observe it: a
 * local HTTP server, child processes, scripts evaluated in the page, clicks sent through the X
 * server and window snapshots. Nearly all of it shares one thread and one main loop, so answers,
 * signals and child exits arrive only while a wait iterates that loop. A test passes through
 * SetUp, launch and TearDown in that order. Signal callbacks append to the fixture's event lists,
 * which the wait methods then poll. Teardown closes the window and uses weak references to find
 * what outlived it.
 */
#include "tests/integration/fixture.h"

#include <adwaita.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/rendering_path.h"
#include "backends/gtk/gtk_rendering.h"
#include "tests/integration/shown_dialog.h"

// Last: the X11 headers define macros (None, Status, …) that would clash
// with names in the headers above.
#include <gdk/x11/gdkx.h>

namespace vorka::testing {

using gtk::GCharPtr;
using gtk::GErrorHolder;

// ---- Loopback server ---------------------------------------------------------

LoopbackServer::LoopbackServer() {
  server_ = gtk::adopt(SOUP_SERVER(soup_server_new("server-header", "vorka-test", nullptr)));
  GErrorHolder error;
  // Port 0 lets the system pick a free port, so servers in parallel test runs don't collide. The
  // chosen number is read back from the server's URIs below; if listening failed there are none
  // and `port_` stays 0.
  soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out());
  EXPECT_FALSE(error) << error.message();
  GSList* uris = soup_server_get_uris(server_.get());
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // A null path registers the handler for all paths, so `onRequest` also sees requests that have
  // no route and can record them. It gets `this` as a raw pointer, which is why the destructor
  // takes the handler away again.
  soup_server_add_handler(server_.get(), nullptr, onRequest, this, nullptr);
}

LoopbackServer::~LoopbackServer() {
  // The handler goes first, so that no request arriving during the disconnect is passed to a
  // half-destroyed object.
  soup_server_remove_handler(server_.get(), nullptr);
  soup_server_disconnect(server_.get());
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoopbackServer::Request> LoopbackServer::requestsFor(const std::string& path) const {
  std::vector<Request> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

int LoopbackServer::heldBackAnswersSent(const std::string& path) const {
  // `find` rather than `[]`, which would add an entry for each path merely asked about. Answers
  // sent without a delay are not counted, so 0 may also mean that the path's route holds nothing
  // back.
  auto it = heldBackSent_->find(path);
  return it == heldBackSent_->end() ? 0 : it->second;
}

void LoopbackServer::onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                               gpointer data) noexcept {
  // Works in two steps: the request is recorded, then it is answered from `routes_`. A request
  // therefore shows up in `requests()` even when it ends in a 404, and a held-back one shows up
  // before its answer is sent.
  auto* self = static_cast<LoopbackServer*>(data);
  Request request;
  request.method = soup_server_message_get_method(msg);
  request.path = path;
  if (const char* query = g_uri_get_query(soup_server_message_get_uri(msg))) request.query = query;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string key(name);
    // Header names are case-insensitive in HTTP, so lower case gives tests a single spelling to
    // look up. The `unsigned char` parameter matters: `tolower` is undefined for negative values.
    // When a name comes twice, the later value replaces the earlier.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    request.headers[key] = value;
  }
  if (SoupMessageBody* body = soup_server_message_get_request_body(msg)) {
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (data) request.body.assign(data, size);
    g_bytes_unref(bytes);
  }
  self->requests_.push_back(request);

  auto it = self->routes_.find(path);
  if (it == self->routes_.end()) {
    soup_server_message_set_status(msg, 404, nullptr);
    return;
  }
  const Response& response = it->second;
  // Captures nothing, so the same code can be stored in `Later` and called from a plain C
  // callback. The content type is set after the route's own headers and so wins over a
  // Content-Type among them. SOUP_MEMORY_COPY lets the response be freed right after the call.
  auto send = [](SoupServerMessage* m, const Response& r) {
    auto* headers = soup_server_message_get_response_headers(m);
    for (const auto& [k, v] : r.headers)
      soup_message_headers_replace(headers, k.c_str(), v.c_str());
    soup_server_message_set_status(m, static_cast<guint>(r.status), nullptr);
    soup_server_message_set_response(m, r.contentType.c_str(), SOUP_MEMORY_COPY, r.body.data(),
                                     r.body.size());
  };
  if (response.delay.count() == 0) {
    send(msg, response);
    return;
  }
  // Held back: answered later from the main loop.
  soup_server_message_pause(msg);
  // Carries what the late answer needs, since `onRequest` has returned by then. The response is a
  // copy, so a later `serve()` for the same path doesn't alter an answer already waiting, and the
  // counter is shared so that it can outlive the server object.
  struct Later {
    gtk::GObjectPtr<SoupServerMessage> msg;
    Response response;
    decltype(send) fn;
    std::shared_ptr<std::map<std::string, int>> sent;
    std::string path;
  };
  auto* later = new Later{gtk::ref(msg), response, send, self->heldBackSent_, path};
  // Deletion is left to the destroy notify instead of the callback, so `Later` is freed both after
  // it has fired and when the source is removed before that.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(response.delay.count()),
      [](gpointer p) noexcept -> gboolean {
        auto* l = static_cast<Later*>(p);
        l->fn(l->msg.get(), l->response);
        // Must follow the call that fills in the response: unpausing lets libsoup go on and write
        // out what the message holds at that point.
        soup_server_message_unpause(l->msg.get());
        ++(*l->sent)[l->path];
        return G_SOURCE_REMOVE;
      },
      later, [](gpointer p) noexcept { delete static_cast<Later*>(p); });
}

void installRecordingBrowser(const std::string& root, const std::string& recorder,
                             const std::string& recordFile) {
  // Only `data/applications` is created here; `root/config` has to exist already for the second
  // file to be written. Each `ofstream` is a temporary that closes at the end of its statement, so
  // both files are complete on return.
  const std::string apps = root + "/data/applications";
  g_mkdir_with_parents(apps.c_str(), 0700);
  std::ofstream(apps + "/vorka-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder << " \""
      << recordFile << "\" %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(root + "/config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=vorka-test-browser.desktop\n"
         "x-scheme-handler/http=vorka-test-browser.desktop\n";
}

std::vector<std::string> recordedAddresses(const std::string& recordFile) {
  // A file that doesn't exist yet reads as no lines, so a test can poll this before the browser
  // has been started for the first time.
  std::ifstream in(recordFile);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> filesMappedHere(const std::vector<std::string>& parts) {
  std::vector<std::string> found;
  gchar* maps = nullptr;
  if (!g_file_get_contents("/proc/self/maps", &maps, nullptr, nullptr)) return found;
  std::istringstream lines(maps);
  g_free(maps);
  for (std::string line; std::getline(lines, line);) {
    // In a line such as `7f10-7f20 r-xp 00000000 08:01 42 /usr/lib/libx.so` the first slash begins
    // the path. Anonymous mappings and entries like `[heap]` have none and are skipped. A library
    // is usually mapped in several segments, hence the duplicate check below.
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const bool wanted = std::any_of(parts.begin(), parts.end(), [&](const std::string& part) {
      return path.find(part) != std::string::npos;
    });
    if (wanted && std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
  }
  return found;
}

int refusedPort() {
  // Bind a port, then close it: nothing listens there afterwards.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  // The bind asked for port 0, so the number the system picked is known only by asking the socket.
  // It comes back in network byte order.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

bool runProgramUntil(const std::string& url, const std::function<bool()>& done, double seconds) {
  auto launcher = gtk::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
  g_subprocess_launcher_setenv(launcher.get(), "VORKA_URL", url.c_str(), TRUE);
  GErrorHolder error;
  auto process = gtk::adopt(
      g_subprocess_launcher_spawn(launcher.get(), error.out(), VORKA_TEST_BINARY, nullptr));
  EXPECT_TRUE(process) << error.message();
  if (!process) return false;
  // A program that leaves early will never get there: stop waiting then, and
  // say how it ended.
  bool exited = false;
  g_subprocess_wait_async(
      process.get(), nullptr,
      [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &exited);
  // The wait ends on either condition, so `done()` is asked once more to tell them apart: a
  // program that exited without reaching it gives false. One that reached it and then exited still
  // counts as a success.
  const bool held = waitUntil([&] { return done() || exited; }, seconds) && done();
  if (exited) {
    EXPECT_TRUE(held) << "the program left early: "
                      << (g_subprocess_get_if_exited(process.get())
                              ? "exit status " +
                                    std::to_string(g_subprocess_get_exit_status(process.get()))
                              : "signal " +
                                    std::to_string(g_subprocess_get_term_sig(process.get())));
  } else {
    // Reached when `done` held and also when the time ran out, so the child is asked to end in
    // both cases.
    g_subprocess_send_signal(process.get(), SIGTERM);
  }
  // The flag lives on this stack, so the wait's callback must have run
  // before we return.
  if (!waitUntil([&] { return exited; }, 10.0)) {
    // SIGTERM had ten seconds to work. After the forced kill the loop blocks without a limit,
    // because returning before the callback ran would let it write to a dead stack variable.
    g_subprocess_force_exit(process.get());
    while (!exited) g_main_context_iteration(nullptr, TRUE);
  }
  return held;
}

// ---- The toolkit ------------------------------------------------------------------

namespace {

const app::RenderingChoice& renderingChoice() {
  // A function-local static, so the choice is made once per process and all callers agree on it.
  // The first `SetUp` makes it at the latest, through `acceleratedCompositing()`.
  static const app::RenderingChoice choice = gtk::prepareRendering(app::chooseRenderingPath);
  return choice;
}

}  // namespace

bool runCommand(const std::vector<std::string>& args, double seconds) {
  // Holds pointers into the strings of `args`, ended by the null that the spawn call requires.
  // `args` must contain at least the program name, as the failure messages use its first element.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GErrorHolder error;
  auto process = gtk::adopt(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, error.out()));
  EXPECT_TRUE(process) << args.at(0) << ": " << error.message();
  if (!process) return false;
  bool done = false;
  g_subprocess_wait_async(
      process.get(), nullptr,
      [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
  EXPECT_TRUE(waitUntil([&] { return done; }, seconds)) << args.at(0) << " never finished";
  if (!done) {
    // As in `runProgramUntil`, the callback points at a local flag, so the process is killed and
    // the loop run until the flag is set. A timeout returns false even though the process has
    // ended by then.
    g_subprocess_force_exit(process.get());
    while (!done) g_main_context_iteration(nullptr, TRUE);
    return false;
  }
  return g_subprocess_get_if_exited(process.get()) &&
         g_subprocess_get_exit_status(process.get()) == 0;
}

bool startToolkit() {
  // Has to come before `gtk_init_check`: the rendering path is prepared before the toolkit starts.
  renderingChoice();
  return gtk_init_check();
}

bool acceleratedCompositing() { return renderingChoice().path == app::RenderingPath::Gpu; }

// ---- App fixture -------------------------------------------------------------------

void AppFixture::SetUp() {
  const char* testRoot = g_getenv("VORKA_TEST_ROOT");
  // A fatal assertion only leaves `SetUp`. GoogleTest then skips the test body but still calls
  // `TearDown`, which therefore copes with a null `runner`.
  ASSERT_NE(testRoot, nullptr) << "run integration tests through tests/support/test-env";
  root = testRoot;
  // The toolkit starts with the app, in launch(): its threads (fonts are
  // read in one) call getenv, so what a test sets in the environment before
  // that does not race them.
  options.webViewOptions.acceleratedCompositing = acceleratedCompositing();
  options.applicationId = "org.vorka.VorkaTest";
  options.bundleDir = VORKA_TEST_BUNDLE_DIR;
  // Points to a member of the fixture. `TearDown` destroys the runner while that member is still
  // alive.
  options.clock = &clock;
}

void AppFixture::TearDown() {
  // An emission hook belongs to the signal, not to one view, so it would outlast the window and
  // call into a destroyed fixture. Zero means that `launch` never got as far as adding it.
  if (loadFailedHook_)
    g_signal_remove_emission_hook(g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW),
                                  loadFailedHook_);
  loadFailedHook_ = 0;
  expectAllGoneWithTheWindow();
  // Before `process`, because the `VorkaApp` made in `launch` was given a reference to it.
  runner.reset();
  process.reset();
  // What the app left on the loop as it went runs now, while this test's
  // sanitizers still watch.
  runPendingSources();
}

void AppFixture::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  auto* self = static_cast<AppFixture*>(data);
  // The address is read at the time of the event, so after a redirect the Started and Finished
  // entries of one load can differ.
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->loadEvents.push_back({LoadEvent::Kind::Started, address});
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->loadEvents.push_back({LoadEvent::Kind::Committed, address});
      break;
    // WebKit also sends this after a failed load, so `finishedLoads` contains failed addresses
    // too. A test that needs to know the outcome should look for a Failed entry in `loadEvents`.
    case WEBKIT_LOAD_FINISHED:
      self->loadEvents.push_back({LoadEvent::Kind::Finished, address});
      self->finishedLoads.push_back(address);
      break;
    default:
      break;
  }
}

gboolean AppFixture::onLoadFailed(GSignalInvocationHint*, guint count, const GValue* values,
                                  gpointer data) noexcept {
  auto* self = static_cast<AppFixture*>(data);
  // The hook fires for any web view in the process, and only this fixture's view counts. Value 0
  // is the emitting view and value 2 the failing address. The check for scenes comes before
  // `webView()`, which dereferences the first one.
  if (count < 3 || !self->runner || self->runner->scenes().empty() ||
      g_value_get_object(&values[0]) != G_OBJECT(self->webView()))
    return TRUE;
  const char* uri = g_value_get_string(&values[2]);
  self->loadEvents.push_back({LoadEvent::Kind::Failed, uri ? uri : ""});
  return TRUE;  // keep the hook
}

void AppFixture::watch(gpointer object, std::string what) {
  // GObject sets `object` to null through the address registered here, so that address must not
  // move. Holding each entry by `unique_ptr` keeps it fixed while the vector grows.
  auto& entry = watched_.emplace_back(std::make_unique<Watched>(Watched{object, std::move(what)}));
  g_object_add_weak_pointer(G_OBJECT(object), &entry->object);
}

void AppFixture::onToplevelsChanged(GListModel* toplevels, guint position, guint, guint added,
                                    gpointer data) noexcept {
  auto* self = static_cast<AppFixture*>(data);
  // Only the newly added range is looked at: position 1 with 2 added means items 1 and 2.
  // `get_item` hands over a reference, which is dropped at the end of each pass so that the check
  // itself doesn't keep a dialog alive.
  for (guint i = position; i < position + added; ++i) {
    auto window = gtk::adopt(G_OBJECT(g_list_model_get_item(toplevels, i)));
    if (ADW_IS_MESSAGE_DIALOG(window.get())) self->watch(window.get(), "a dialog");
  }
}

void AppFixture::expectAllGoneWithTheWindow() {
  toplevels_.clear();
  // Dialogs inside a window are no toplevels of their own.
  for (GtkWidget* shown : dialog::shownDialogs())
    if (!GTK_IS_WINDOW(shown)) watch(shown, "a dialog");
  // A test that closed the window, or let the app go, has done the first
  // half already.
  if (runner && !runner->scenes().empty()) {
    auto windows = scene().windows();
    if (!windows.empty() && windows[0]->rootViewController()) {
      // Follows the chain of dialogs presented on top of one another and keeps only weak
      // references. The strong one in `c` is gone before the wait below, which it would otherwise
      // make fail.
      for (auto c = windows[0]->rootViewController()->presentedViewController(); c;
           c = c->presentedViewController())
        presented_.push_back(c);
    }
    if (GtkWindow* window = scene().window()) gtk_window_close(window);
  }
  // True once the coordinator, the dialog models and the watched objects have all been released. A
  // weak pointer that was never set counts as expired, so this also passes when the app was never
  // launched.
  auto allGone = [&] {
    if (!coordinator_.expired()) return false;
    for (const auto& p : presented_)
      if (!p.expired()) return false;
    for (const auto& w : watched_)
      if (w->object) return false;
    return true;
  };
  const bool gone = waitUntil(allGone, 10.0);
  // Collected after the wait, so a failure names just the objects that are still alive.
  std::string left;
  if (!coordinator_.expired()) left += " the coordinator";
  for (const auto& p : presented_)
    if (!p.expired()) left += " a presented dialog model";
  for (const auto& w : watched_)
    if (w->object) left += " " + w->what;
  EXPECT_TRUE(gone) << "still there after the window closed:" << left;
  // Survivors still hold the address of their `Watched` entry and would write null into freed
  // memory when they die later. They are unregistered before the entries are destroyed.
  for (const auto& w : watched_)
    if (w->object) g_object_remove_weak_pointer(G_OBJECT(w->object), &w->object);
  watched_.clear();
  presented_.clear();
}

void AppFixture::launch(const std::string& startURL) {
  ASSERT_TRUE(startToolkit()) << "no display";
  runner = std::make_unique<gtk::GtkApplicationRunner>(options, [&](platform::Platform& p) {
    process = std::make_unique<app::Process>(p, startURL, chatServiceConfigured);
    if (beforeWindow) beforeWindow(*process);
    return std::make_unique<app::VorkaApp>(*process);
  });
  // Every dialog the app shows from now on is watched, too.
  GListModel* toplevels = gtk_window_get_toplevels();
  toplevels_.watch(toplevels, this);
  // Connected before `start()`, so dialogs that appear during startup are caught as well.
  g_signal_connect(toplevels, "items-changed", G_CALLBACK(onToplevelsChanged), this);
  ASSERT_TRUE(runner->start());
  ASSERT_FALSE(runner->scenes().empty());
  watch(webView(), "the web view");
  watch(webkit_web_view_get_user_content_manager(webView()), "the content manager");
  // Stored as a weak pointer: the fixture observes the coordinator's lifetime without extending
  // it.
  coordinator_ = scene().host().coordinator();
  g_signal_connect(webView(), "load-changed", G_CALLBACK(onLoadChanged), this);
  // The app's handler answers "load-failed" and ends its emission; a hook
  // sees it before any handler does.
  loadFailedHook_ = g_signal_add_emission_hook(g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW),
                                               0, onLoadFailed, this, nullptr);
}

// Valid only after a successful `launch` and while the window is open; `webView()` and the helpers
// built on it share this condition.
gtk::GtkWindowScene& AppFixture::scene() { return *runner->scenes().front(); }

WebKitWebView* AppFixture::webView() { return scene().webView()->widget(); }

std::string AppFixture::currentUri() {
  const char* uri = webkit_web_view_get_uri(webView());
  return uri ? uri : "";
}

std::optional<std::string> AppFixture::evaluate(const std::string& script) {
  // Shared with the callback: it may come after a wait that gave up.
  struct Result {
    bool done = false;
    std::optional<std::string> json;
  };
  // The callback owns a heap-allocated `shared_ptr` and frees it when it runs. `done` is set last,
  // whether the script succeeded or threw; a throw leaves `json` empty.
  auto result = std::make_shared<Result>();
  webkit_web_view_evaluate_javascript(
      webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Result>> held(static_cast<std::shared_ptr<Result>*>(data));
        auto& r = **held;
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          // Strings keep their JSON quotes: `1 + 1` gives `2`, but `'a'` gives `"a"` with the
          // quotes, and `waitForValue` has to be given them too. An undefined result has no JSON
          // form and becomes `null`.
          GCharPtr json(jsc_value_to_json(value, 0));
          r.json = json ? std::string(json.get()) : "null";
          g_object_unref(value);
        }
        g_clear_error(&error);
        r.done = true;
      },
      new std::shared_ptr<Result>(result));
  EXPECT_TRUE(waitUntil([&] { return result->done; }, 10.0)) << "script never answered: " << script;
  return result->json;
}

bool AppFixture::waitForValue(const std::string& script, const std::string& json, double seconds) {
  std::optional<std::string> last;
  const bool ok = waitUntil(
      [&] {
        last = evaluate(script);
        // An empty optional never equals a string, so a script that throws, perhaps because its
        // element isn't there yet, is simply tried again until the time is up.
        return last == json;
      },
      seconds);
  if (!ok) ADD_FAILURE() << script << " stayed " << last.value_or("<threw>") << ", wanted " << json;
  return ok;
}

bool AppFixture::waitForLoadOf(const std::string& prefix, double seconds) {
  return waitUntil(
      [&] {
        // `rfind` with position 0 tests only the start of the string. The whole history is
        // searched, so a load that finished before the call satisfies the wait at once; clear
        // `finishedLoads` first to wait for a repeat.
        return std::any_of(finishedLoads.begin(), finishedLoads.end(),
                           [&](const std::string& u) { return u.rfind(prefix, 0) == 0; });
      },
      seconds);
}

bool AppFixture::waitForFailedLoadOf(const std::string& prefix, double seconds) {
  return waitUntil(
      [&] {
        return std::any_of(loadEvents.begin(), loadEvents.end(), [&](const LoadEvent& e) {
          return e.kind == LoadEvent::Kind::Failed && e.uri.rfind(prefix, 0) == 0;
        });
      },
      seconds);
}

bool AppFixture::waitForQueuedTasks(double seconds) {
  // The app's main queue runs its tasks in the order they were queued.
  auto ran = std::make_shared<bool>(false);
  runner->platform().mainQueue.async([ran] { *ran = true; });
  return waitUntil([&] { return *ran; }, seconds);
}

void AppFixture::tap(const std::string& elementId, int times) {
  GtkWidget* window = GTK_WIDGET(scene().window());
  ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(window); }));
  int x = gtk_widget_get_width(window) / 2;
  int y = gtk_widget_get_height(window) / 2;
  if (!elementId.empty()) {
    const auto middle = evaluate("(() => { const r = document.getElementById('" + elementId +
                                 "').getBoundingClientRect();"
                                 " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    // A missing element makes the script throw, which arrives here as an empty result.
    ASSERT_TRUE(middle) << "no element " << elementId;
    const auto page = nlohmann::json::parse(*middle);
    const graphene_point_t inPage{page[0].get<float>(), page[1].get<float>()};
    graphene_point_t inWindow{};
    // The script's coordinates are relative to the view, while xdotool wants them relative to the
    // window. If the view starts 50 pixels below the window's top, (120.5, 40) becomes (120.5, 90)
    // and is cut to 120, 90.
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(webView()), window, &inPage, &inWindow));
    x = static_cast<int>(inWindow.x);
    y = static_cast<int>(inWindow.y);
  }
  const auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  const std::string id = std::to_string(xid), px = std::to_string(x), py = std::to_string(y),
                    repeat = std::to_string(times);
  const char* argv[] = {"xdotool",  "mousemove", "--sync", "--window", id.c_str(),
                        px.c_str(), py.c_str(),  "click",  "--repeat", repeat.c_str(),
                        "--delay",  "20",        "1",      nullptr};
  gtk::GErrorHolder error;
  gint status = 0;
  // Blocks without running the main loop, so the app handles the clicks only afterwards; a test
  // has to wait for their effect. The arguments ask for `times` presses of button 1, 20
  // milliseconds apart.
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                           nullptr, nullptr, nullptr, &status, error.out()))
      << "xdotool (apt-get install xdotool): " << error.message();
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "xdotool failed";
}

bool AppFixture::snapshotWindow(std::vector<std::uint8_t>& pixels, int& width, int& height) {
  GtkWidget* window = GTK_WIDGET(scene().window());
  width = gtk_widget_get_width(window);
  height = gtk_widget_get_height(window);
  if (width <= 0 || height <= 0) return false;
  auto paintable = gtk::adopt(gtk_widget_paintable_new(window));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(GDK_PAINTABLE(paintable.get()), GDK_SNAPSHOT(snapshot), width, height);
  // Consumes the snapshot, which needs no release of its own. The node is null when the window
  // drew nothing.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (!node) return false;
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, nullptr);
  gsk_render_node_unref(node);
  if (!texture) return false;
  // With no viewport given, the texture takes the size of the node's bounds, which may differ from
  // the widget's, so the caller's values are replaced. A failure before this point leaves the
  // widget's size in them and `pixels` untouched.
  width = gdk_texture_get_width(texture);
  height = gdk_texture_get_height(texture);
  // Four bytes per pixel with no padding between rows: 800 by 600 takes 1,920,000 bytes. The cast
  // makes the multiplication run in `size_t` instead of `int`.
  pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  // Memory format of download: B G R A (premultiplied) on little endian.
  gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
  g_object_unref(texture);
  return true;
}

}  // namespace vorka::testing
