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
  const platform::ProgramTexts& texts;
  // Set once GLib has parsed the options: a run that ends before this point
  // with a failure was refused its command line.
  bool parsed = false;
};

gint onHandleLocalOptions(GApplication*, GVariantDict* options, gpointer data) noexcept {
  auto* line = static_cast<CommandLine*>(data);
  line->parsed = true;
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
      const std::string argument = first ? first : "";
      const std::string error =
          line->texts.unexpectedArgument ? line->texts.unexpectedArgument(argument) : argument;
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      status = kExitUsage;
      return;
    }
    if (!gtk_init_check()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, line->texts.noDisplay.c_str());
      status = kExitNoDisplay;
    }
  });
  return status;  // -1: go on, register on the bus and run
}

}  // namespace

int runFromCommandLine(GApplication* application, const platform::ProgramTexts& texts, int argc,
                       char** argv) {
  // GLib keeps the entries' texts, not a copy of them.
  static std::string versionText;
  versionText = texts.versionOption;
  const GOptionEntry entries[] = {
      {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, versionText.c_str(), nullptr},
      {G_OPTION_REMAINING, 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_FILENAME_ARRAY, nullptr, nullptr,
       nullptr},
      {nullptr, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  g_application_add_main_option_entries(application, entries);
  g_application_set_option_context_summary(application, texts.helpSummary.c_str());
  g_application_set_option_context_description(application, texts.helpDescription.c_str());
  // The help is written as the program's one-line errors are, in UTF-8
  // whatever the locale's character set: GLib's own way would turn every
  // Chinese character into "?" under the C locale, where terminals show
  // UTF-8 all the same.
  g_set_print_handler([](const gchar* text) { std::fputs(text, stdout); });

  CommandLine state{texts};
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
