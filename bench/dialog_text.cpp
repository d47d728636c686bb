// Dialog text benchmark: how long a page's confirm() takes to come up on the
// screen when its text is huge (1 MB on one line, 30,000 lines, 100,000
// lines), next to one with a short text, in the real app.
//
// Each time runs from the engine's script-dialog signal (the page has asked)
// to the dialog's first painted frame; the longest the main loop was blocked
// meanwhile is measured by a 1 ms timer (the longest gap between two of its
// turns). The kinds take turns within every round, so all of them meet the
// same machine. Run inside tests/support/test-env; the `bench_dialog_text`
// target does that.
#include <adwaita.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/process.h"
#include "app/vorka_app.h"
#include "platform/gtk/gtk_application.h"

namespace {

using namespace vorka;

constexpr int kRounds = 9;

struct Kind {
  const char* name;
  const char* text;  // a script expression
};
const Kind kKinds[] = {
    {"short text", "'确定要删除吗？'"},
    {"1 MB, one line", "'x'.repeat(1 << 20)"},
    {"3,000 characters, no break", "'x'.repeat(3000)"},
    {"30,000 lines", "Array.from({length: 30000}, (_, i) => '第' + i + '行').join('\\n')"},
    {"100,000 lines", "Array.from({length: 100000}, (_, i) => 'line ' + i).join('\\n')"},
};

/// A clock that moves on ten seconds at every look, so no two dialogs count
/// as a run and every one is shown the same.
class SteppingClock final : public platform::Clock {
 public:
  [[nodiscard]] platform::TimePoint now() const override { return time_ += 10; }

 private:
  mutable platform::TimePoint time_ = 1'000'000.0;
};

bool spinUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  // Wakes the loop now and then, so a condition that changes without an
  // event of its own is seen too.
  auto again = [](gpointer) noexcept -> gboolean { return G_SOURCE_CONTINUE; };
  const guint wake = g_timeout_add(20, again, nullptr);
  bool held = true;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) {
      held = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(wake);
  return held;
}

AdwMessageDialog* shownDialog() {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto window = gtk::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
    if (ADW_IS_MESSAGE_DIALOG(window.get()) && gtk_widget_get_mapped(GTK_WIDGET(window.get())))
      return ADW_MESSAGE_DIALOG(window.get());
  }
  return nullptr;
}

gint64 asked = 0;

gboolean onScriptDialog(GSignalInvocationHint*, guint, const GValue*, gpointer) noexcept {
  asked = g_get_monotonic_time();
  return TRUE;
}

struct Sample {
  double showMs = 0;
  double blockedMs = 0;
};

/// One dialog of `kind`: shown, measured, answered.
bool measure(WebKitWebView* view, const Kind& kind, Sample& sample) {
  asked = 0;
  const std::string script =
      std::string("setTimeout(() => { window.answer = confirm(") + kind.text + "); }, 0)";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  struct Ticks {
    gint64 last = 0;
    gint64 longest = 0;
  } ticks;
  const guint timer = g_timeout_add(
      1,
      [](gpointer data) noexcept -> gboolean {
        auto* t = static_cast<Ticks*>(data);
        const gint64 now = g_get_monotonic_time();
        if (asked != 0 && t->last != 0) t->longest = std::max(t->longest, now - t->last);
        t->last = now;
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  AdwMessageDialog* dialog = nullptr;
  const bool shown = spinUntil([&] { return (dialog = shownDialog()) != nullptr; }, 120);
  gint64 painted = 0;
  if (shown) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(dialog));
    const gulong handler = g_signal_connect(clock, "after-paint",
                                            G_CALLBACK(+[](GdkFrameClock*, gpointer data) noexcept {
                                              auto* at = static_cast<gint64*>(data);
                                              if (*at == 0) *at = g_get_monotonic_time();
                                            }),
                                            &painted);
    gtk_widget_queue_draw(GTK_WIDGET(dialog));
    spinUntil([&] { return painted != 0; }, 60);
    g_signal_handler_disconnect(clock, handler);
  }
  g_source_remove(timer);
  if (!shown || painted == 0 || asked == 0) return false;
  sample.showMs = static_cast<double>(painted - asked) / 1000.0;
  sample.blockedMs = static_cast<double>(ticks.longest) / 1000.0;
  adw_message_dialog_response(dialog, "0");
  return spinUntil([] { return shownDialog() == nullptr; }, 30);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main() {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "dialog_text: no display (run it inside tests/support/test-env)\n");
    return 1;
  }
  SteppingClock clock;
  gtk::GtkPlatformOptions options;
  options.applicationId = "org.vorka.VorkaBenchDialogs";
  options.bundleDir = VORKA_BENCH_BUNDLE_DIR;
  options.clock = &clock;
  std::unique_ptr<app::Process> process;
  // A start page nobody serves: the in-app copy (or the error page) comes
  // up, a page of the app's own like any other.
  gtk::GtkApplicationRunner runner(options, [&](platform::Platform& p) {
    process = std::make_unique<app::Process>(p, "http://127.0.0.1:9/app/");
    return std::make_unique<app::VorkaApp>(*process);
  });
  if (!runner.start() || runner.scenes().empty()) return 1;
  WebKitWebView* view = runner.scenes().front()->webView()->widget();
  if (!spinUntil(
          [&] {
            const char* uri = webkit_web_view_get_uri(view);
            return uri && (g_str_has_prefix(uri, "file://") || g_str_equal(uri, "about:blank")) &&
                   !webkit_web_view_is_loading(view);
          },
          60)) {
    std::fprintf(stderr, "dialog_text: the page never loaded (%s)\n",
                 webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "no address");
    return 1;
  }
  g_signal_add_emission_hook(g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), 0,
                             onScriptDialog, nullptr, nullptr);

  constexpr std::size_t kCount = std::size(kKinds);
  std::vector<std::vector<double>> show(kCount), blocked(kCount);
  for (int round = 0; round <= kRounds; ++round) {
    for (std::size_t k = 0; k < kCount; ++k) {
      Sample sample;
      if (!measure(view, kKinds[k], sample)) {
        std::fprintf(stderr, "dialog_text: %s never came up\n", kKinds[k].name);
        return 1;
      }
      if (round == 0) continue;  // warm-up
      show[k].push_back(sample.showMs);
      blocked[k].push_back(sample.blockedMs);
    }
  }

  std::printf("Time from the page's confirm() to the dialog's first frame, %d rounds\n", kRounds);
  std::printf("%-27s %10s %18s %8s %14s\n", "text", "median ms", "min-max ms", "ratio",
              "blocked ms max");
  const double base = median(show[0]);
  for (std::size_t k = 0; k < kCount; ++k) {
    const auto [lo, hi] = std::minmax_element(show[k].begin(), show[k].end());
    std::printf("%-27s %10.1f %8.1f-%-9.1f %7.2fx %14.1f\n", kKinds[k].name, median(show[k]), *lo,
                *hi, median(show[k]) / base,
                *std::max_element(blocked[k].begin(), blocked[k].end()));
  }
  return 0;
}
