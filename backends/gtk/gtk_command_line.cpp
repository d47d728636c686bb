#include "backends/gtk/gtk_command_line.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "support/glib/callback_guard.h"
#include "support/glib/glib_ptr.h"
#include "vorka_build_config.h"

namespace vorka::gtk {

namespace {

constexpr const char* kProgram = "vorka";

struct CommandLine {
  // Set once GLib has parsed the options: a run that ends before this point
  // with a failure was refused its command line.
  bool parsed = false;
};

gint onHandleLocalOptions(GApplication*, GVariantDict* options, gpointer data) noexcept {
  static_cast<CommandLine*>(data)->parsed = true;
  // Should reading them fail, the run goes on as GLib's own default has it.
  gint status = -1;
  runGuarded("the command line", [&] {
    if (g_variant_dict_contains(options, "version")) {
      std::printf("%s %s\n", kProgram, build::kVersion);
      status = kExitOk;
      return;
    }
    // The app opens no files or addresses from its command line; without this
    // entry GApplication would ask the bus to "open" them and fail there.
    if (GVariantPtr extra = adoptVariant(g_variant_dict_lookup_value(
            options, G_OPTION_REMAINING, G_VARIANT_TYPE_BYTESTRING_ARRAY));
        extra) {
      const gchar* first = nullptr;
      if (g_variant_n_children(extra.get()) > 0)
        g_variant_get_child(extra.get(), 0, "^&ay", &first);
      std::fprintf(stderr, "%s: unexpected argument '%s' (see %s --help)\n", kProgram,
                   first ? first : "", kProgram);
      status = kExitUsage;
      return;
    }
    if (!gtk_init_check()) {
      std::fprintf(stderr,
                   "%s: cannot open a display. Run it in a desktop session (DISPLAY or "
                   "WAYLAND_DISPLAY set), or under a virtual one: xvfb-run -a %s\n",
                   kProgram, kProgram);
      status = kExitNoDisplay;
    }
  });
  return status;  // -1: go on, register on the bus and run
}

}  // namespace

int runFromCommandLine(GApplication* application, int argc, char** argv) {
  static const GOptionEntry kEntries[] = {
      {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr,
       "Print the program's version and exit", nullptr},
      {G_OPTION_REMAINING, 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_FILENAME_ARRAY, nullptr, nullptr,
       nullptr},
      {nullptr, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  g_application_add_main_option_entries(application, kEntries);
  g_application_set_option_context_summary(
      application,
      "Shows the Vorka chat in a window of its own, with push notifications.\n"
      "A second start brings the running window to the front.");
  const std::string description =
      std::string("The chat: ") + build::kStartURL +
      "\n\n"
      "Environment:\n"
      "  VORKA_URL                 Start page instead of the chat (an absolute URL)\n"
      "  UNIFIEDPUSH_DISTRIBUTOR   Push distributor to use (a D-Bus name)\n"
      "\n"
      "The session bus starts the program with --gapplication-service when a\n"
      "push message arrives for it (see --help-gapplication).";
  g_application_set_option_context_description(application, description.c_str());

  CommandLine state;
  int status = kExitOk;
  {
    // The handler goes with `state`, when the run is over.
    SignalScope handler;
    handler.watch(application, &state);
    g_signal_connect(application, "handle-local-options", G_CALLBACK(onHandleLocalOptions), &state);
    status = g_application_run(application, argc, argv);
  }
  if (status != kExitOk && !state.parsed) return kExitUsage;
  return status;
}

}  // namespace vorka::gtk
