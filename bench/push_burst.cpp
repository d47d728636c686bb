// Push burst benchmark: 1,000 push messages in a row reach the running app
// through the test's fake distributor; all are decrypted and handed to the
// notification service in order, and the window's main loop keeps turning.
//
// Reports the time until the last notification was shown, and the longest
// the main loop was blocked meanwhile (measured by a 1 ms timer: the longest
// gap between two of its turns). Run inside tests/support/test-env; the
// `bench` target does that.
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/process.h"
#include "app/rendering_path.h"
#include "app/vorka_app.h"
#include "backends/gtk/gtk_application.h"
#include "backends/gtk/gtk_rendering.h"
#include "webpush/base64url.h"
#include "webpush/message.h"

namespace {

using namespace vorka;

constexpr int kMessages = 1000;

struct Helper {
  gtk::GObjectPtr<GSubprocess> process;
  explicit Helper(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    process =
        gtk::adopt(g_subprocess_newv(argv.data(),
                                     static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                   G_SUBPROCESS_FLAGS_STDIN_PIPE),
                                     nullptr));
    if (!process) return;
    auto lines = gtk::adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process.get())));
    gtk::GCharPtr ready(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
  }
  ~Helper() {
    if (process) g_subprocess_force_exit(process.get());
  }
};

gint64 threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<gint64>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

bool spinUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

std::size_t shownCount(GDBusConnection* bus) {
  struct State {
    bool done = false;
    std::size_t count = 0;
  } state;
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/vorka/test", "org.vorka.test.FakeNotifications",
      "GetLog", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) {
          const char* text = nullptr;
          g_variant_get(reply, "(&s)", &text);
          s->count = nlohmann::json::parse(text).size();
          g_variant_unref(reply);
        }
        s->done = true;
      },
      &state);
  spinUntil([&] { return state.done; }, 30);
  return state.count;
}

}  // namespace

int main() {
  // Drawn as the app draws on this machine.
  const auto rendering = gtk::prepareRendering(app::chooseRenderingPath);
  if (!gtk_init_check()) {
    std::fprintf(stderr, "push_burst: no display; run it inside tests/support/test-env\n");
    return 1;
  }
  g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
  Helper notifications({VORKA_BENCH_PYTHON, VORKA_BENCH_FAKE_NOTIFICATIONS});
  Helper distributor({VORKA_BENCH_PYTHON, VORKA_BENCH_FAKE_DISTRIBUTOR, "bench",
                      "--exit-on-stdin-eof", "--endpoint-base", "https://push.example.test/up"});

  gtk::GtkPlatformOptions options;
  options.applicationId = "org.vorka.VorkaBench";
  options.bundleDir = VORKA_BENCH_BUNDLE_DIR;
  options.playSound = [](const std::string&) {};
  options.webViewOptions.acceleratedCompositing = rendering.path == app::RenderingPath::Gpu;
  std::unique_ptr<app::Process> process;
  gtk::GtkApplicationRunner runner(options, [&](platform::Platform& p) {
    process = std::make_unique<app::Process>(p, "about:blank");
    return std::make_unique<app::VorkaApp>(*process);
  });
  // Start-up first: how long the synchronous start (bus registration, the
  // window and its view) takes, and the longest the main loop is then blocked
  // until the app has subscribed (its first page, then the launch work).
  // A gap is a block when the main thread ran through it; on a busy machine
  // it can also have waited for a core, which the thread's CPU time tells.
  struct Pulse {
    gint64 last = 0;
    gint64 lastCpu = 0;
    gint64 longest = 0;
    gint64 longestCpu = 0;  // the main thread's CPU time in the longest gap
    void reset() {
      last = g_get_monotonic_time();
      lastCpu = threadCpu();
      longest = longestCpu = 0;
    }
  } pulse;
  const auto beat = [](gpointer data) noexcept -> gboolean {
    auto* p = static_cast<Pulse*>(data);
    const gint64 now = g_get_monotonic_time();
    const gint64 cpu = threadCpu();
    if (now - p->last > p->longest) {
      p->longest = now - p->last;
      p->longestCpu = cpu - p->lastCpu;
    }
    p->last = now;
    p->lastCpu = cpu;
    return G_SOURCE_CONTINUE;
  };
  const gint64 startBegan = g_get_monotonic_time();
  if (!runner.start()) {
    std::fprintf(stderr, "push_burst: the app did not start\n");
    return 1;
  }
  const gint64 started = g_get_monotonic_time();
  pulse.reset();
  guint timer = g_timeout_add(1, beat, &pulse);
  if (!spinUntil([&] { return runner.pushClient()->registrationToken().has_value(); }, 30)) {
    std::fprintf(stderr, "push_burst: the app did not subscribe\n");
    return 1;
  }
  g_source_remove(timer);
  std::printf(
      "Start-up: %.1f ms to register and open the window; then %.1f ms to subscribe, "
      "the main loop blocked %.1f ms at most (%.1f ms of it on the CPU)\n",
      (started - startBegan) / 1000.0, (g_get_monotonic_time() - started) / 1000.0,
      pulse.longest / 1000.0, pulse.longestCpu / 1000.0);
  // Hidden: messages take the background path, which shows everything.
  gtk_widget_set_visible(GTK_WIDGET(runner.scenes().front()->window()), FALSE);

  const auto subscription = nlohmann::json::parse(*runner.pushClient()->registrationToken());
  const auto publicKey =
      *webpush::base64UrlDecode(subscription["keys"]["p256dh"].get<std::string>());
  const auto auth = *webpush::base64UrlDecode(subscription["keys"]["auth"].get<std::string>());
  std::vector<std::vector<std::uint8_t>> bodies;
  for (int i = 0; i < kMessages; ++i) {
    const std::string payload = R"({"title": ")" + std::to_string(i) + R"(", "body": "hello"})";
    bodies.push_back(*webpush::encrypt(std::vector<std::uint8_t>(payload.begin(), payload.end()),
                                       publicKey, auth));
  }

  // The main loop's pulse: the longest gap between two turns of a 1 ms timer.
  timer = g_timeout_add(1, beat, &pulse);

  auto bus = gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  const std::string token = runner.pushClient()->connectorToken();
  const auto start = std::chrono::steady_clock::now();
  int answered = 0;
  for (const auto& body : bodies) {
    g_dbus_connection_call(
        bus.get(), "org.unifiedpush.Distributor.bench", "/org/vorka/test",
        "org.vorka.test.FakeDistributor", "SendMessage",
        g_variant_new("(s@ays)", token.c_str(),
                      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, body.data(), body.size(), 1),
                      "id"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply) g_variant_unref(reply);
          ++*static_cast<int*>(data);
        },
        &answered);
  }
  pulse.reset();
  std::size_t shown = 0;
  spinUntil(
      [&] {
        if (answered < kMessages) return false;
        shown = shownCount(bus.get());
        return shown >= static_cast<std::size_t>(kMessages);
      },
      120);
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  g_source_remove(timer);

  std::printf("Push burst: %d messages sent, %zu shown\n", kMessages, shown);
  std::printf("  time until the last was shown: %.2f s (%.0f messages/s)\n", elapsed.count(),
              shown / elapsed.count());
  std::printf("  longest main-loop block meanwhile: %.1f ms (%.1f ms of it on the CPU)\n",
              pulse.longest / 1000.0, pulse.longestCpu / 1000.0);
  return 0;
}
