// Dialog text benchmark: how long a page's dialog takes to come up on the
// screen, and how long it blocks the main loop, for every kind of text a page
// may pass: huge ones (1 MB on one line, 30,000 and 100,000 lines) and short
// ones that are costly to lay out (a letter with thousands of combining
// accents, one emoji sequence thousands of characters long), next to a short
// plain text, in the real app.
//
// Every text is shown three ways, in turns within every round, so that all
// of them meet the same machine:
//   - before: cut by characters and lines alone (the first 3,000 characters
//     or 40 lines), as the app once cut dialog text, presented as the app
//     presents a page's dialog;
//   - after: cut by the app's own rule, presented the same way;
//   - page: the page's confirm() with that text, through the engine and the
//     app, timed from the engine's script-dialog signal.
// Each time runs to the dialog's first painted frame; the longest the main
// loop was blocked meanwhile is measured by a 1 ms timer (the longest gap
// between two of its turns).
//
// A prompt's default answer is measured the same way, in the dialog's text
// field: before as the app once put it there (whole), after cut by the
// app's rule for a field, and the page's prompt() with it.
//
// Run inside tests/support/test-env; the
// `bench_dialog_text` target does that. `--rounds N` sets the measured
// rounds (after one warm-up round).
#include <adwaita.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/process.h"
#include "app/vorka_app.h"
#include "backends/gtk/gtk_application.h"
#include "web/page_limits.h"
#include "web/web_view.h"

namespace {

using namespace vorka;

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string numberedLines(std::size_t count, const std::string& word) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "\n" : "") + word + std::to_string(i);
  return out;
}

const std::string kAcute = "\xCC\x81";          // U+0301 COMBINING ACUTE ACCENT
const std::string kZwj = "\xE2\x80\x8D";        // U+200D ZERO WIDTH JOINER
const std::string kWoman = "\xF0\x9F\x91\xA9";  // U+1F469 WOMAN
const std::string kJamo = "\xE1\x84\x80";       // U+1100 HANGUL CHOSEONG KIYEOK

struct Kind {
  const char* name;
  std::string text;
};

std::vector<Kind> kinds() {
  return {
      {"short text", "确定要删除吗？"},
      {"1 MB, one line", std::string(1 << 20, 'x')},
      {"3,000 characters, no break", std::string(3000, 'x')},
      {"30,000 lines", numberedLines(30000, "第") + "行"},
      {"100,000 lines", numberedLines(100000, "line ")},
      {"a + 3,000 U+0301", "a" + repeat(kAcute, 3000)},
      {"a + 2,000 U+0301", "a" + repeat(kAcute, 2000)},
      {"100 x (a + 29 U+0301)", repeat("a" + repeat(kAcute, 29), 100)},
      {"1,500 women joined (ZWJ)", repeat(kWoman + kZwj, 1500)},
      {"3,000 leading jamo", repeat(kJamo, 3000)},
      // The costliest texts the app's rule lets through whole.
      {"600 characters, no break", std::string(600, 'x')},
      {"18 x (a + 31 U+0301)", repeat("a" + repeat(kAcute, 31), 18)},
      {"40 lines of 14", repeat(std::string(14, 'x') + "\n", 40)},
  };
}

/// Default answers of a prompt: what is costly in a one-line field.
std::vector<Kind> fieldKinds() {
  return {
      {"short text", "小明"},
      {"1 MB, one line", std::string(1 << 20, 'x')},
      {"8 MB, one line", std::string(8 << 20, 'x')},
      {"100,000 lines", numberedLines(100000, "line ")},
      {"a + 3,000 U+0301", "a" + repeat(kAcute, 3000)},
      {"a + 20,000 U+0301", "a" + repeat(kAcute, 20000)},
      {"1,500 women joined (ZWJ)", repeat(kWoman + kZwj, 1500)},
      {"3,000 leading jamo", repeat(kJamo, 3000)},
      // The costliest texts the app's rule lets through whole.
      {"600 characters, no break", std::string(600, 'x')},
      {"18 x (a + 31 U+0301)", repeat("a" + repeat(kAcute, 31), 18)},
  };
}

/// The bound by characters and lines alone, as the app once had it: the
/// first 3,000 characters or 40 lines, cut on a character boundary.
std::string characterBound(const std::string& text) {
  std::size_t characters = 0;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    const bool lineTooMany = text[i] == '\n' && lines == 40 && i + 1 < text.size();
    if (characters == 3000 || lineTooMany) return text.substr(0, i) + "…";
    ++characters;
    if (text[i] == '\n') ++lines;
  }
  return text;
}

/// `text` as a script string literal.
std::string scriptLiteral(const std::string& text) {
  glong length = 0;
  gunichar2* units =
      g_utf8_to_utf16(text.c_str(), static_cast<glong>(text.size()), nullptr, &length, nullptr);
  std::string out = "\"";
  out.reserve(static_cast<std::size_t>(length) * 6 + 2);
  char escaped[8];
  for (glong i = 0; i < length; ++i) {
    const gunichar2 u = units[i];
    if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\') {
      out += static_cast<char>(u);
    } else {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", u);
      out += escaped;
    }
  }
  g_free(units);
  return out + "\"";
}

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

/// The app's dialog on the screen, or null: an alert dialog inside a window
/// where libadwaita has them, else a message dialog, a window of its own.
gtk::GObjectPtr<GtkWidget> shownDialog() {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto window = gtk::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
#if ADW_CHECK_VERSION(1, 5, 0)
    if (!ADW_IS_APPLICATION_WINDOW(window.get())) continue;
    auto dialogs =
        gtk::adopt(adw_application_window_get_dialogs(ADW_APPLICATION_WINDOW(window.get())));
    for (guint j = 0; j < g_list_model_get_n_items(dialogs.get()); ++j) {
      auto shown = gtk::adopt(GTK_WIDGET(g_list_model_get_item(dialogs.get(), j)));
      if (ADW_IS_ALERT_DIALOG(shown.get()) && gtk_widget_get_mapped(shown.get())) return shown;
    }
#else
    if (ADW_IS_MESSAGE_DIALOG(window.get()) && gtk_widget_get_mapped(GTK_WIDGET(window.get())))
      return gtk::adopt(GTK_WIDGET(window.release()));
#endif
  }
  return nullptr;
}

/// Answers the dialog with its response `id`, as its button would.
void respond(GtkWidget* dialog, const char* id) {
#if ADW_CHECK_VERSION(1, 5, 0)
  g_signal_emit_by_name(dialog, "response", id);
#else
  adw_message_dialog_response(ADW_MESSAGE_DIALOG(dialog), id);
#endif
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

enum class Way { Before, After, Page };

/// One dialog of `kind`, shown `way`: measured, answered. In `field`, the
/// text is a prompt's default answer.
bool measure(platform::Platform& platform, WebKitWebView* view, const Kind& kind, Way way,
             bool field, Sample& sample) {
  asked = 0;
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
  // The timer has ticked before the request comes, so that a block from its
  // very start is seen.
  spinUntil([&] { return ticks.last != 0; }, 10);
  if (way == Way::Page) {
    const std::string call = field ? "prompt(\"你的名字？\", " + scriptLiteral(kind.text) + ")"
                                   : "confirm(" + scriptLiteral(kind.text) + ")";
    const std::string script = "setTimeout(() => { window.answer = " + call + "; }, 0)";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  } else {
    // On a turn of the main loop, as a page's request comes.
    struct Request {
      platform::Platform& platform;
      const Kind& kind;
      Way way;
      bool field;
      bool presented = false;
      bool done = false;
    } request{platform, kind, way, field};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
          auto* r = static_cast<Request*>(data);
          asked = g_get_monotonic_time();
          std::shared_ptr<platform::AlertController> dialog;
          if (r->field) {
            dialog = std::make_shared<platform::AlertController>(
                std::nullopt, "你的名字？", platform::AlertControllerStyle::Alert);
            const std::string text =
                r->way == Way::Before ? r->kind.text : web::boundedFieldText(r->kind.text);
            dialog->addTextField([&text](platform::TextField& f) { f.text = text; });
            dialog->addAction({"取消", platform::AlertActionStyle::Cancel, nullptr});
            dialog->addAction({"确定", platform::AlertActionStyle::Default, nullptr});
          } else {
            const std::string text = r->way == Way::Before ? characterBound(r->kind.text)
                                                           : web::boundedDialogText(r->kind.text);
            dialog = std::make_shared<platform::AlertController>(
                std::nullopt, text, platform::AlertControllerStyle::Alert);
            dialog->addAction({"好", platform::AlertActionStyle::Default, nullptr});
          }
          r->presented = web::presentOnTop(r->platform.application, dialog);
          r->done = true;
          return G_SOURCE_REMOVE;
        },
        &request, nullptr);
    spinUntil([&] { return request.done; }, 120);
    if (!request.presented) {
      g_source_remove(timer);
      return false;
    }
  }
  gtk::GObjectPtr<GtkWidget> dialog;
  const bool shown = spinUntil(
      [&] {
        dialog = shownDialog();
        return dialog != nullptr;
      },
      120);
  gint64 painted = 0;
  if (shown) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(dialog.get());
    const gulong handler = g_signal_connect(clock, "after-paint",
                                            G_CALLBACK(+[](GdkFrameClock*, gpointer data) noexcept {
                                              auto* at = static_cast<gint64*>(data);
                                              if (*at == 0) *at = g_get_monotonic_time();
                                            }),
                                            &painted);
    gtk_widget_queue_draw(dialog.get());
    spinUntil([&] { return painted != 0; }, 60);
    g_signal_handler_disconnect(clock, handler);
  }
  g_source_remove(timer);
  if (!shown || painted == 0 || asked == 0) return false;
  sample.showMs = static_cast<double>(painted - asked) / 1000.0;
  sample.blockedMs = static_cast<double>(ticks.longest) / 1000.0;

  respond(dialog.get(), "0");
  return spinUntil([] { return shownDialog() == nullptr; }, 30);
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(at);
  const auto high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}
double median(const std::vector<double>& values) { return quantile(values, 0.5); }
double maximum(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

/// Per kind and way, the samples of every measured round.
struct Series {
  std::vector<double> show;
  std::vector<double> blocked;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  if (!gtk_init_check()) {
    std::fprintf(stderr, "dialog_text: no display (run it inside tests/support/test-env)\n");
    return 1;
  }
  gtk::GtkPlatformOptions options;
  options.applicationId = "org.vorka.VorkaBenchDialogs";
  options.bundleDir = VORKA_BENCH_BUNDLE_DIR;
  // A clock that stands still never lets dialogs come apart: the bench
  // answers each at once, and a run of them would bring the stop offer.
  // The clock moves on ten seconds at every look instead.
  struct SteppingClock final : platform::Clock {
    [[nodiscard]] platform::TimePoint now() const override { return time_ += 10; }
    mutable platform::TimePoint time_ = 1'000'000.0;
  } clock;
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
            return uri &&
                   (g_str_has_prefix(uri, "vorka-app:") || g_str_equal(uri, "about:blank")) &&
                   !webkit_web_view_is_loading(view);
          },
          60)) {
    std::fprintf(stderr, "dialog_text: the page never loaded (%s)\n",
                 webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "no address");
    return 1;
  }
  g_signal_add_emission_hook(g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), 0,
                             onScriptDialog, nullptr, nullptr);

  // The dialog's text, then a prompt's default answer in its field.
  const std::vector<Kind> tables[] = {kinds(), fieldKinds()};
  const Way ways[] = {Way::Before, Way::After, Way::Page};
  std::vector<std::vector<std::vector<Series>>> series;
  for (const auto& table : tables)
    series.emplace_back(table.size(), std::vector<Series>(std::size(ways)));
  for (int round = 0; round <= rounds; ++round) {
    for (std::size_t t = 0; t < std::size(tables); ++t) {
      for (std::size_t k = 0; k < tables[t].size(); ++k) {
        for (std::size_t w = 0; w < std::size(ways); ++w) {
          Sample sample;
          if (!measure(runner.platform(), view, tables[t][k], ways[w], t == 1, sample)) {
            std::fprintf(stderr, "dialog_text: %s never came up\n", tables[t][k].name);
            return 1;
          }
          if (round == 0) continue;  // warm-up
          series[t][k][w].show.push_back(sample.showMs);
          series[t][k][w].blocked.push_back(sample.blockedMs);
        }
      }
    }
  }

  std::printf(
      "From the dialog's request to its first frame, ms: median [interquartile range], %d "
      "rounds\n"
      "before: cut by characters and lines alone; after: the app's rule; page: the page's\n"
      "confirm() through the engine and the app. ratio: median of the per-round after/before.\n"
      "blocked: the longest main-loop block, median / max over the rounds.\n"
      "In the second table the text is a prompt's default answer, in its field: before, whole;\n"
      "after, the app's rule for a field; page: the page's prompt().\n",
      rounds);
  for (std::size_t t = 0; t < std::size(tables); ++t) {
    const auto& all = tables[t];
    std::printf("\n%-27s %21s %21s %8s %21s %15s %15s\n", t == 0 ? "dialog text" : "field text",
                "before", "after", "ratio", "page", "blocked before", "blocked after");
    for (std::size_t k = 0; k < all.size(); ++k) {
      auto cell = [&](const std::vector<double>& v) {
        static char text[64];
        std::snprintf(text, sizeof text, "%7.1f [%5.1f-%6.1f]", median(v), quantile(v, 0.25),
                      quantile(v, 0.75));
        return std::string(text);
      };
      const auto& before = series[t][k][0];
      const auto& after = series[t][k][1];
      const auto& page = series[t][k][2];
      std::vector<double> ratios;
      for (std::size_t r = 0; r < before.show.size(); ++r)
        ratios.push_back(after.show[r] / before.show[r]);
      std::printf("%-27s %21s %21s %7.2fx %21s %6.1f / %6.1f %6.1f / %6.1f\n", all[k].name,
                  cell(before.show).c_str(), cell(after.show).c_str(), median(ratios),
                  cell(page.show).c_str(), median(before.blocked), maximum(before.blocked),
                  median(after.blocked), maximum(after.blocked));
    }
  }
  // The noise: how far the same short dialog moves from round to round.
  const auto& shortAfter = series[0][0][1].show;
  std::printf("\nnoise: the short text after the rule spans %.1f-%.1f ms (interquartile %.1f ms)\n",
              *std::min_element(shortAfter.begin(), shortAfter.end()), maximum(shortAfter),
              quantile(shortAfter, 0.75) - quantile(shortAfter, 0.25));
  return 0;
}
