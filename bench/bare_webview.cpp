// The yardstick for the start-up benchmark: the least a program can do to
// show one page full window with the same toolkit as the app. An
// AdwApplication (so the toolkit starts the same way, bus name included), one
// application window of the app's default size, one web view filling it,
// loading the address given as the first argument. Nothing else: no settings,
// no scripts, no styling, no signal handlers.
#include <adwaita.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

// The app's window opens at this size; a larger surface would cost the
// engine more to draw, so the yardstick matches it.
constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 800;

void onActivate(GApplication* app, gpointer data) noexcept {
  const auto* url = static_cast<const char*>(data);
  GtkWidget* window = adw_application_window_new(GTK_APPLICATION(app));
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  GtkWidget* view = webkit_web_view_new();
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argc > 0 ? argv[0] : "vorka_bench_bare_webview");
    return 2;
  }
  AdwApplication* app =
      adw_application_new("org.vorka.bench.BareWebView", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), argv[1]);
  // The address is ours, not the application's: it sees no arguments.
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
