#pragma once

#include <gio/gio.h>

#include "platform/application.h"

namespace vorka::gtk {

/// Exit statuses of the program, as its manual page lists them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoDisplay = 1;
inline constexpr int kExitUsage = 2;

/// Runs `application` (`g_application_run`) with the program's own options
/// next to GApplication's: `--version`, and the text `--help` shows, worded
/// by `texts`. Returns
/// the exit status: 0 after a normal run, `--version` or `--help`; 1 when no
/// display can be opened (after one line on standard error that says how to
/// fix it); 2 for a command line it does not understand (after one line on
/// standard error). The display is opened only once the options have been
/// read, so `--version` and `--help` work without one. `application` is
/// borrowed; main thread only.
int runFromCommandLine(GApplication* application, const platform::ProgramTexts& texts, int argc,
                       char** argv);

}  // namespace vorka::gtk
