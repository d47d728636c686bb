// The yardstick for the start-up benchmark: the least a program can do to
// show one page full window with the same toolkit as the app. An
// AdwApplication (so the toolkit starts the same way, bus name included), one
// application window of the app's default size with a header bar, as every
// window of that toolkit has, one web view filling the rest, loading the
// address given as the last argument. Nothing else: no settings,
// no scripts, no styling, no signal handlers.
//
// With --same-path-as-app it draws the way the app's CPU path does, and
// nothing more: the toolkit's Cairo renderer, GL not started, the engine's
// hardware acceleration off. Against it the benchmark shows what the app
// itself costs beyond the engine on the same rendering choice.
#include <adwaita.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>

namespace {

// The app's window opens at this size; a larger surface would cost the
// engine more to draw, so the yardstick matches it.
constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 800;

struct Options {
  const char* url = nullptr;
  bool samePathAsApp = false;
};

// Before the toolkit starts: it reads these once.
void drawOnTheCpu() {
  g_setenv("GSK_RENDERER", "cairo", TRUE);
  if (gtk_check_version(4, 16, 0) == nullptr)
    g_setenv("GDK_DISABLE", "gl,vulkan", TRUE);
  else
    g_setenv("GDK_DEBUG", "gl-disable,vulkan-disable", TRUE);
}

void onActivate(GApplication* app, gpointer data) noexcept {
  const auto* options = static_cast<const Options*>(data);
  const char* url = options->url;
  GtkWidget* window = adw_application_window_new(GTK_APPLICATION(app));
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  GtkWidget* view = webkit_web_view_new();
  if (options->samePathAsApp)
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), adw_header_bar_new());
  gtk_widget_set_vexpand(view, TRUE);
  gtk_box_append(GTK_BOX(box), view);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), box);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc == 3 && std::strcmp(argv[1], "--same-path-as-app") == 0) {
    options.samePathAsApp = true;
    options.url = argv[2];
  } else if (argc == 2) {
    options.url = argv[1];
  } else {
    std::fprintf(stderr, "usage: %s [--same-path-as-app] URL\n",
                 argc > 0 ? argv[0] : "vorka_bench_bare_webview");
    return 2;
  }
  if (options.samePathAsApp) drawOnTheCpu();
  AdwApplication* app =
      adw_application_new("org.vorka.bench.BareWebView", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), &options);
  // The address is ours, not the application's: it sees no arguments.
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
