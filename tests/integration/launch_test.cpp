// Launch into the chat page on the real engine: the start address, the
// document-start globals, the page color, the light appearance and a website
// data store that survives a restart.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "tests/integration/fixture.h"

namespace vorka::testing {
namespace {

constexpr const char* kGlobals = "[window.__vorkaNativeBack === true, window.VORKA_PLATFORM]";

class Launch : public AppFixture {
 protected:
  LoopbackServer server;
};

TEST_F(Launch, LoadsTheOverrideAndItsHeadScriptAlreadySeesTheGlobals) {
  server.serve("/chat/", R"(<!doctype html><html><head><script>
      window.seenAtHead = [window.__vorkaNativeBack === true, window.VORKA_PLATFORM];
    </script></head><body>
      <iframe src="/frame.html"></iframe></body></html>)");
  server.serve("/frame.html", R"(<script>
      parent.seenInFrame = [typeof window.__vorkaNativeBack, typeof window.VORKA_PLATFORM];
    </script>)");
  g_setenv("VORKA_URL", server.url("/chat/").c_str(), TRUE);

  launch("https://chat.vorka.example/app/");

  ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));
  EXPECT_EQ(evaluate("window.seenAtHead"), R"([true,"ios"])");
  EXPECT_TRUE(waitForValue("window.seenInFrame", R"(["undefined","undefined"])"));
  ASSERT_EQ(server.requestsFor("/chat/").size(), 1u);
  EXPECT_EQ(currentUri(), server.url("/chat/"));
}

TEST_F(Launch, AnUnparsableStartAddressShowsTheInAppCopyWithTheGlobals) {
  launch("https://bad host/app/");
  ASSERT_TRUE(waitForLoadOf("vorka-app://"));
  EXPECT_NE(currentUri().find("/webapp/index.html"), std::string::npos);
  EXPECT_EQ(evaluate(kGlobals), R"([true,"ios"])");
}

// Built with the placeholder host (a reserved name that never resolves), the
// app says no chat service is configured and how to set one; the network is
// not to blame. A host that does not answer still blames the network.
TEST_F(Launch, ThePlaceholderHostSaysNoChatServiceIsConfigured) {
  constexpr const char* kShown =
      "[...document.querySelectorAll('main')].filter(m => !m.hidden)"
      ".map(m => m.querySelector('h1').textContent)";
  chatServiceConfigured = false;
  launch("https://chat.vorka.example/app/");
  ASSERT_TRUE(waitForLoadOf("vorka-app://"));
  EXPECT_TRUE(waitForValue(kShown, R"(["尚未配置聊天服务"])"));
  EXPECT_NE(evaluate("document.body.textContent")->find("VORKA_CHAT_HOST"), std::string::npos);
}

TEST_F(Launch, AHostThatDoesNotAnswerBlamesTheNetwork) {
  constexpr const char* kShown =
      "[...document.querySelectorAll('main')].filter(m => !m.hidden)"
      ".map(m => m.querySelector('h1').textContent)";
  launch("http://127.0.0.1:" + std::to_string(refusedPort()) + "/app/");
  ASSERT_TRUE(waitForLoadOf("vorka-app://"));
  EXPECT_TRUE(waitForValue(kShown, R"(["暂时无法连接聊天服务"])"));
}

TEST_F(Launch, WithoutTheInAppCopyTheErrorPageShowsWithTheGlobals) {
  options.bundleDir = root + "/no-bundle";
  launch("https://bad host/app/");
  ASSERT_TRUE(waitUntil([&] { return !finishedLoads.empty(); }));
  EXPECT_EQ(evaluate("document.body.innerHTML"),
            R"("<h2 style=\"font-family:-apple-system\">无法连接服务器</h2>")");
  EXPECT_EQ(evaluate(kGlobals), R"([true,"ios"])");
}

TEST_F(Launch, ThePageColorShowsWhereThePageIsTransparent) {
  server.serve("/clear/", R"(<!doctype html><html style="background:transparent">
      <body style="margin:0;background:transparent">
      <div style="width:40px;height:40px;background:#000"></div></body></html>)");
  g_setenv("VORKA_URL", server.url("/clear/").c_str(), TRUE);
  launch("https://chat.vorka.example/app/");
  ASSERT_TRUE(waitForLoadOf(server.url("/clear/")));

  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
  // The first frames may still be blank; look until the page has been drawn.
  auto pixel = [&](int x, int y) {
    const auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    return std::array<int, 3>{p[2], p[1], p[0]};  // stored as B G R A
  };
  const std::array<int, 3> pageColor{245, 244, 240};  // 0.96, 0.957, 0.941
  const std::array<int, 3> black{0, 0, 0};
  auto hasBlack = [&] {
    for (int y = 0; y < height; y += 4)
      for (int x = 0; x < width; x += 4)
        if (pixel(x, y) == black) return true;
    return false;
  };
  ASSERT_TRUE(waitUntil([&] {
    return snapshotWindow(pixels, width, height) && width > 100 && hasBlack();
  })) << "the page was never drawn";
  auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(a[i] - b[i]) > 1) return false;
    return true;
  };
  // Where the view sits in the window (the window may draw a frame of its own
  // around it).
  graphene_point_t origin;
  const graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
  ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(webView()), GTK_WIDGET(scene().window()), &zero,
                                       &origin));
  const int left = static_cast<int>(origin.x), top = static_cast<int>(origin.y);
  const int right = left + gtk_widget_get_width(GTK_WIDGET(webView())) - 1;
  const int bottom = top + gtk_widget_get_height(GTK_WIDGET(webView())) - 1;
  ASSERT_GT(right - left, 100);
  EXPECT_TRUE(near(pixel((left + right) / 2, (top + bottom) / 2), pageColor));
  // (Clear of the window's rounded corners.)
  EXPECT_TRUE(near(pixel(right - 16, bottom - 16), pageColor));
  EXPECT_TRUE(near(pixel(left + 60, top + 10), pageColor));
  EXPECT_TRUE(near(pixel(left + 10, top + 10), black))
      << left << "," << top << " " << pixel(left + 10, top + 10)[0] << " "
      << pixel(left + 10, top + 10)[1];
}

// On the CPU path the web process paints into shared memory, and this
// process draws the window without GL: it never loads the GL driver, yet the
// page's WebGL works (in the web process) and reaches the screen.
TEST_F(Launch, OnTheCpuPathTheAppLoadsNoGlDriverAndThePageStillDrawsWithWebGl) {
  if (acceleratedCompositing()) GTEST_SKIP() << "this machine draws on the GPU path";
  server.serve("/gl/", R"(<!doctype html><body style="margin:0">
      <canvas id="c" width="64" height="64" style="display:block"></canvas><script>
      const gl = document.getElementById('c').getContext('webgl');
      if (gl) {
        gl.clearColor(1, 0, 0, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        const px = new Uint8Array(4);
        gl.readPixels(8, 8, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
        window.readBack = Array.from(px);
      }
      window.webgl2 = !!document.createElement('canvas').getContext('webgl2');
    </script></body>)");
  g_setenv("VORKA_URL", server.url("/gl/").c_str(), TRUE);
  launch("https://chat.vorka.example/app/");
  ASSERT_TRUE(waitForLoadOf(server.url("/gl/")));
  EXPECT_TRUE(waitForValue("window.readBack", "[255,0,0,255]"));
  EXPECT_EQ(evaluate("window.webgl2"), "true");

  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
  graphene_point_t origin;
  const graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
  ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(webView()), GTK_WIDGET(scene().window()), &zero,
                                       &origin));
  const int x = static_cast<int>(origin.x) + 32, y = static_cast<int>(origin.y) + 32;
  auto canvasIsRed = [&] {
    if (!snapshotWindow(pixels, width, height) || x >= width || y >= height) return false;
    const auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    return p[2] > 250 && p[1] < 5 && p[0] < 5;  // stored as B G R A
  };
  EXPECT_TRUE(waitUntil(canvasIsRed)) << "the canvas never reached the window";

  // The GL driver's files: Mesa's DRI drivers, its Gallium library and the
  // LLVM behind llvmpipe.
  const auto mapped = filesMappedHere({"/dri/", "libgallium", "libLLVM"});
  EXPECT_TRUE(mapped.empty()) << "the app holds " << mapped.front();
}

TEST_F(Launch, ThePageSeesTheLightAppearanceWhenTheDesktopPrefersDark) {
  // How libadwaita is told the desktop's preference without a desktop.
  g_setenv("ADW_DEBUG_COLOR_SCHEME", "prefer-dark", TRUE);
  server.serve("/chat/", "<!doctype html><p>chat</p>");
  g_setenv("VORKA_URL", server.url("/chat/").c_str(), TRUE);
  launch("https://chat.vorka.example/app/");
  ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));
  EXPECT_EQ(evaluate("matchMedia('(prefers-color-scheme: dark)').matches"), "false");
  EXPECT_EQ(evaluate("matchMedia('(prefers-color-scheme: light)').matches"), "true");
  EXPECT_TRUE(adw_style_manager_get_system_supports_color_schemes(adw_style_manager_get_default()));
  EXPECT_FALSE(adw_style_manager_get_dark(adw_style_manager_get_default()));
}

// A restart is a new process: the program itself runs twice.
TEST(Restart, ACookieSetByThePageIsThereAfterARestart) {
  LoopbackServer server;
  server.serve("/app/", R"(<!doctype html><script>
      const had = document.cookie;
      document.cookie = "login=alice; max-age=86400; path=/";
      fetch("/report?had=" + encodeURIComponent(had) + "&now=" + encodeURIComponent(document.cookie));
    </script>)");
  server.serve("/report", "ok");

  auto runOnce = [&](std::size_t reportsBefore) {
    EXPECT_TRUE(runProgramUntil(
        server.url("/app/"), [&] { return server.requestsFor("/report").size() > reportsBefore; }));
  };

  runOnce(0);
  runOnce(1);
  const auto reports = server.requestsFor("/report");
  ASSERT_EQ(reports.size(), 2u);
  // What the page found before it set the cookie itself.
  EXPECT_EQ(reports[0].query.substr(0, reports[0].query.find('&')), "had=");
  EXPECT_EQ(reports[1].query.substr(0, reports[1].query.find('&')), "had=login%3Dalice");
}

}  // namespace
}  // namespace vorka::testing

namespace vorka::testing {
namespace {

TEST(SecondLaunch, PresentsTheRunningWindowInsteadOfStartingAgain) {
  LoopbackServer server;
  server.serve("/app/", "<!doctype html><p>chat</p>");
  bool secondLeft = false;
  gint secondStatus = -1;
  EXPECT_TRUE(runProgramUntil(server.url("/app/"), [&] {
    if (server.requestsFor("/app/").empty()) return false;
    if (!secondLeft) {
      // The second launch hands over to the first and leaves.
      const char* argv[] = {VORKA_TEST_BINARY, nullptr};
      secondLeft = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT,
                                nullptr, nullptr, nullptr, nullptr, &secondStatus, nullptr);
    }
    return true;
  }));
  EXPECT_TRUE(secondLeft);
  EXPECT_TRUE(g_spawn_check_wait_status(secondStatus, nullptr));
  EXPECT_EQ(server.requestsFor("/app/").size(), 1u) << "no second window, no second page";
}

TEST(NoDisplay, SaysHowToFixItInOneLine) {
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  const char* argv[] = {VORKA_TEST_BINARY, nullptr};
  gchar** env = g_get_environ();
  env = g_environ_unsetenv(env, "DISPLAY");
  env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), env, G_SPAWN_DEFAULT, nullptr,
                           nullptr, &out, &err, &status, nullptr));
  g_strfreev(env);
  const std::string text = err ? err : "";
  g_free(out);
  g_free(err);
  EXPECT_FALSE(g_spawn_check_wait_status(status, nullptr));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("xvfb-run"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorka::testing

namespace vorka::testing {
namespace {

class Teardown : public AppFixture {};

TEST_F(Teardown, ClosingTheWindowLetsTheViewAndItsCoordinatorGo) {
  launch("https://bad host/app/");
  ASSERT_TRUE(waitForLoadOf("vorka-app://"));
  gpointer view = webView();
  gpointer content = webkit_web_view_get_user_content_manager(webView());
  g_object_add_weak_pointer(G_OBJECT(view), &view);
  g_object_add_weak_pointer(G_OBJECT(content), &content);
  std::weak_ptr<void> coordinator = scene().host().coordinator();

  gtk_window_close(scene().window());
  EXPECT_TRUE(waitUntil([&] { return !view && !content && coordinator.expired(); }))
      << "view " << view << ", content manager " << content << ", coordinator "
      << !coordinator.expired();
  EXPECT_TRUE(process->web.activeWebView.expired());
  EXPECT_TRUE(runner->scenes().empty());
  if (view) g_object_remove_weak_pointer(G_OBJECT(view), &view);
  if (content) g_object_remove_weak_pointer(G_OBJECT(content), &content);
}

// Only the window and its view come before the first page: the launch work
// (the push client's keys first) waits until its load has ended.
TEST_F(Launch, TheLaunchWorkWaitsUntilTheFirstLoadHasEnded) {
  server.serve(
      "/app/",
      LoopbackServer::Response{
          200, "text/html; charset=utf-8", "<p>chat</p>", {}, std::chrono::milliseconds(500)});
  launch(server.url("/app/"));
  ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/app/").empty(); }));
  // What the loop had to do by now, with the answer still held back, is done:
  // the app's tasks, and then what waited for the loop to be idle.
  ASSERT_TRUE(waitForQueuedTasks());
  bool idle = false;
  g_idle_add(
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &idle);
  ASSERT_TRUE(waitUntil([&] { return idle; }));
  ASSERT_EQ(server.heldBackAnswersSent("/app/"), 0) << "the machine was too slow to tell";
  EXPECT_FALSE(runner->pushClient()->hasKeys()) << "the launch work ran before the first load";
  ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  EXPECT_TRUE(waitUntil([&] { return runner->pushClient()->hasKeys(); }));
}

}  // namespace
}  // namespace vorka::testing
