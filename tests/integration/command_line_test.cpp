// The program's command line, on the installed-style program itself: what it
// prints and the status it leaves with, with and without a display.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "tests/integration/fixture.h"
#include "web/texts.h"

namespace vorka::testing {
namespace {

using Outcome = ProgramOutput;

/// Runs the program with `args` until it leaves by itself (bounded: a
/// program that starts its main loop instead fails the test).
Outcome runProgram(const std::vector<std::string>& args, bool withDisplay,
                   const char* locale = nullptr) {
  auto launcher = gtk::adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  if (locale) g_subprocess_launcher_setenv(launcher.get(), "LC_ALL", locale, TRUE);
  if (!withDisplay) {
    g_subprocess_launcher_unsetenv(launcher.get(), "DISPLAY");
    g_subprocess_launcher_unsetenv(launcher.get(), "WAYLAND_DISPLAY");
  }
  std::vector<const char*> argv{VORKA_TEST_BINARY};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gtk::GErrorHolder error;
  auto process = gtk::adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
  EXPECT_TRUE(process) << error.message();
  if (!process) return {};
  return waitForProgram(process.get());
}

bool isOneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == text.size() - 1;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  bool withDisplay;
  int status;
  std::vector<std::string> outHas;  // empty: nothing on standard output
  std::string errHas;               // empty: nothing on standard error, else one line with it
};

TEST(CommandLine, AnswersAndLeavesWithTheRightStatus) {
  const std::string version = std::string("vorka ") + VORKA_TEST_VERSION + "\n";
  const std::vector<Case> cases{
      {"version, no display", {"--version"}, false, 0, {version}, ""},
      {"version on a display opens no window", {"--version"}, true, 0, {version}, ""},
      {"help, no display",
       {"--help"},
       false,
       0,
       {"--version", "--help-gapplication", "VORKA_URL", "UNIFIEDPUSH_DISTRIBUTOR",
        std::string(web::text(web::Text::HelpSummary)),
        std::string(web::text(web::Text::HelpVersionOption))},
       ""},
      // The session bus starts the program with this option.
      {"the bus activation option is still there",
       {"--help-gapplication"},
       false,
       0,
       {"--gapplication-service"},
       ""},
      {"unknown option", {"--bogus"}, true, 2, {}, "--bogus"},
      {"unknown option next to a known one", {"--version", "--bogus"}, true, 2, {}, "--bogus"},
      {"an argument it takes none of",
       {"surplus"},
       true,
       2,
       {},
       web::textWith(web::Text::UnexpectedArgument, {"surplus"})},
      {"a run without a display", {}, false, 1, {}, std::string(web::text(web::Text::NoDisplay))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = runProgram(c.args, c.withDisplay);
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.outHas.empty()) {
      EXPECT_EQ(o.out, "");
    }
    for (const auto& text : c.outHas)
      EXPECT_NE(o.out.find(text), std::string::npos) << "no \"" << text << "\" in:\n" << o.out;
    if (c.errHas.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_TRUE(isOneLine(o.err)) << o.err;
      EXPECT_NE(o.err.find(c.errHas), std::string::npos) << o.err;
    }
    // A run that shows no page leaves nothing in the user's folders.
    for (const char* folder : {"data", "cache", "state"}) {
      const std::string path = std::string(g_getenv("VORKA_TEST_ROOT")) + "/" + folder;
      gtk::GErrorHolder error;
      GDir* dir = g_dir_open(path.c_str(), 0, error.out());
      ASSERT_TRUE(dir) << error.message();
      const char* first = g_dir_read_name(dir);
      EXPECT_EQ(first, nullptr) << path << " holds " << first;
      g_dir_close(dir);
    }
  }
}

// Under the C locale, whose character set has no Chinese, the help is
// still written in UTF-8 as the program's error lines are, not as "?".
TEST(CommandLine, TheHelpIsChineseUnderTheCLocaleToo) {
  const Outcome o = runProgram({"--help"}, false, "C");
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find(std::string(web::text(web::Text::HelpSummary))), std::string::npos) << o.out;
}

}  // namespace
}  // namespace vorka::testing
