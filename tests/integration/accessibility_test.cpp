// The page reaches a screen reader: its heading and its button, read over
// AT-SPI by another process, as an assistive technology reads them.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/integration/fixture.h"
#include "tests/support/glib_support.h"

namespace vorka::testing {
namespace {

class Accessibility : public AppFixture {
 protected:
  /// The app on the desktop's accessibility bus, showing `html`.
  void launchOnTheBus(const std::string& html) {
    bus_ = std::make_unique<HelperProcess>(
        std::vector<std::string>{VORKA_TEST_PYTHON, VORKA_TEST_ACCESSIBILITY, "bus"});
    ASSERT_TRUE(bus_->ready()) << "the accessibility bus did not start";
    // The suite's environment keeps the toolkit off the accessibility bus;
    // these tests are the ones that want it there.
    g_setenv("GTK_A11Y", "atspi", TRUE);
    g_unsetenv("NO_AT_BRIDGE");
    server.serve("/chat/", html);
    g_setenv("VORKA_URL", server.url("/chat/").c_str(), TRUE);
    launch("https://chat.vorka.example/app/");
    ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));
  }

  /// Whether a screen reader, another process, finds each ROLE=NAME of
  /// `wanted` in the app's tree; says what it saw when not.
  ::testing::AssertionResult screenReaderFinds(const std::vector<std::string>& wanted) {
    std::vector<std::string> argv{VORKA_TEST_PYTHON, VORKA_TEST_ACCESSIBILITY, "find",
                                  std::to_string(getpid())};
    argv.insert(argv.end(), wanted.begin(), wanted.end());
    std::vector<const char*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    gtk::GErrorHolder error;
    auto reader =
        gtk::adopt(g_subprocess_newv(args.data(),
                                     static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                   G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                     error.out()));
    if (!reader) return ::testing::AssertionFailure() << error.message();
    // The reader asks this process over the bus: the loop runs meanwhile.
    const ProgramOutput read = waitForProgram(reader.get(), 40.0);
    if (read.exited && read.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "what the screen reader saw:\n" << read.out << read.err;
  }

  LoopbackServer server;

 private:
  std::unique_ptr<HelperProcess> bus_;
};

TEST_F(Accessibility, TheWindowAndItsControlsHaveNames) {
  launchOnTheBus("<!doctype html><p>hi</p>");
  // The window by the app's name; its menu by what it is, not by the
  // toolkit's class name.
  EXPECT_TRUE(screenReaderFinds({"FRAME=Vorka", "PUSH_BUTTON=主菜单"}));
}

TEST_F(Accessibility, ThePagesHeadingAndButtonReachTheScreenReader) {
  // The engine hands the page's accessible tree to the toolkit through the
  // AT-SPI socket GTK 4.14 brought; before it, the view is a leaf.
  if (gtk_get_major_version() == 4 && gtk_get_minor_version() < 14) {
    GTEST_SKIP() << "not available with GTK " << gtk_get_major_version() << "."
                 << gtk_get_minor_version()
                 << ": a screen reader sees the web view as one leaf, none of the page "
                    "(the engine bridges the page's tree only into GTK 4.14 and later)";
  }
  launchOnTheBus(R"(<!doctype html><html lang="zh-CN"><body>
      <h1>会话列表</h1><button>发送消息</button></body></html>)");
  EXPECT_TRUE(screenReaderFinds({"HEADING=会话列表", "PUSH_BUTTON=发送消息"}));
}

}  // namespace
}  // namespace vorka::testing
