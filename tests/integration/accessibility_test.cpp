// The page reaches a screen reader: its heading and its button, read over
// AT-SPI by another process, as an assistive technology reads them.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>

#include "tests/integration/fixture.h"
#include "tests/support/glib_support.h"

namespace vorka::testing {
namespace {

class Accessibility : public AppFixture {
 protected:
  LoopbackServer server;
};

TEST_F(Accessibility, ThePagesHeadingAndButtonReachTheScreenReader) {
  // The engine hands the page's accessible tree to the toolkit through the
  // AT-SPI socket GTK 4.14 brought; before it, the view is a leaf.
  if (gtk_get_major_version() == 4 && gtk_get_minor_version() < 14) {
    GTEST_SKIP() << "not available with GTK " << gtk_get_major_version() << "."
                 << gtk_get_minor_version()
                 << ": a screen reader sees the web view as one leaf, none of the page "
                    "(the engine bridges the page's tree only into GTK 4.14 and later)";
  }
  HelperProcess bus({VORKA_TEST_PYTHON, VORKA_TEST_ACCESSIBILITY, "bus"});
  ASSERT_TRUE(bus.ready()) << "the accessibility bus did not start";
  // The suite's environment keeps the toolkit off the accessibility bus;
  // this test is the one that wants it there.
  g_setenv("GTK_A11Y", "atspi", TRUE);
  g_unsetenv("NO_AT_BRIDGE");

  server.serve("/chat/", R"(<!doctype html><html lang="zh-CN"><body>
      <h1>会话列表</h1><button>发送消息</button></body></html>)");
  g_setenv("VORKA_URL", server.url("/chat/").c_str(), TRUE);
  launch("https://chat.vorka.example/app/");
  ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));

  gtk::GErrorHolder error;
  auto reader = gtk::adopt(g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE),
      error.out(), VORKA_TEST_PYTHON, VORKA_TEST_ACCESSIBILITY, "find",
      std::to_string(getpid()).c_str(), "HEADING=会话列表", "PUSH_BUTTON=发送消息", nullptr));
  ASSERT_TRUE(reader) << error.message();
  // The reader asks this process over the bus: the loop runs meanwhile.
  const ProgramOutput read = waitForProgram(reader.get(), 40.0);
  EXPECT_TRUE(read.exited && read.status == 0) << "what the screen reader saw:\n"
                                               << read.out << read.err;
}

}  // namespace
}  // namespace vorka::testing
