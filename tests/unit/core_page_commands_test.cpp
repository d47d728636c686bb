// What the user asks of the page from the window: the zoom's steps, bounds
// and file, the commands a window offers on each screen, and what each does
// to the view, the reload that leaves the minute alone included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/content_host.h"
#include "tests/fake/fake_app.h"
#include "web/page_commands.h"
#include "web/web_view.h"

namespace vorka {
namespace {

using fake::FakeWebEngineView;
using fake::kStart;
using platform::FormFactor;
using platform::LoadErrorKind;

TEST(Zoom, StepsThroughItsLevelsAndStopsAtTheBounds) {
  struct Case {
    double from;
    double in;
    double out;
  };
  const Case cases[] = {
      {1.0, 1.1, 0.9},
      {1.1, 1.25, 1.0},
      {0.9, 1.0, 0.8},
      {0.5, 0.67, 0.5},
      {3.0, 3.0, 2.5},
      {2.5, 3.0, 2.0},
      {0.67, 0.75, 0.5},
      // A level between two (an older file's): the next one either way.
      {1.3, 1.5, 1.25},
      {0.55, 0.67, 0.5},
      // A level read back a hair off is still that level.
      {1.0999999, 1.25, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(web::zoomedIn(c.from), c.in);
    EXPECT_EQ(web::zoomedOut(c.from), c.out);
  }
  // Every level is reached from 1.0 one step at a time, up and down.
  std::vector<double> up{1.0}, down{1.0};
  while (web::zoomedIn(up.back()) != up.back()) up.push_back(web::zoomedIn(up.back()));
  while (web::zoomedOut(down.back()) != down.back()) down.push_back(web::zoomedOut(down.back()));
  EXPECT_EQ(up.size() + down.size() - 1, std::size(web::kZoomLevels));
}

TEST(Zoom, TheFileReadsBackAndADamagedOneReadsAsNone) {
  for (const double zoom : {0.5, 0.67, 1.25, 3.0})
    EXPECT_EQ(web::parseZoomState(web::formatZoomState(zoom)), zoom);
  EXPECT_EQ(web::parseZoomState(R"({"zoom":1.3})"), 1.3) << "between levels, within bounds";
  const std::string damaged[] = {
      "",
      "{",
      "1.25",
      R"({"zoom":"1.25"})",
      R"({"level":1.25})",
      R"({"zoom":0.2})",
      R"({"zoom":12})",
      R"({"zoom":-1})",
      R"({"zoom":null})",
      std::string(R"({"zoom":1.25,"x":")") + std::string(5000, 'x') + "\"}",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(web::parseZoomState(text));
  }
}

TEST(FindBar, SaysHowManyMatches) {
  EXPECT_EQ(web::findMatchesText(0), "无匹配");
  EXPECT_EQ(web::findMatchesText(1), "共 1 处匹配");
  EXPECT_EQ(web::findMatchesText(6), "共 6 处匹配");
}

/// "name keys… [menu]" for each command, a section ending in "--".
std::vector<std::string> describe(const std::vector<platform::ContentCommandSection>& sections) {
  std::vector<std::string> out;
  for (const auto& section : sections) {
    for (const auto& c : section) {
      std::string line = c.name;
      for (const auto& key : c.keys) line += " " + key;
      if (c.controlScroll) line += c.controlScroll > 0 ? " wheel-up" : " wheel-down";
      if (c.inMenu) line += " [" + c.title + "]";
      out.push_back(line);
    }
    out.emplace_back("--");
  }
  return out;
}

TEST(CommandList, ADesktopHasThemAllInItsMenuAPhoneFindAndReloadAndNoPrinting) {
  EXPECT_THAT(
      describe(web::commandsFor(FormFactor::Desktop)),
      ::testing::ElementsAre("zoom-out <Control>minus <Control>KP_Subtract wheel-down [缩小]",
                             "zoom-reset <Control>0 <Control>KP_0 [原始大小]",
                             "zoom-in <Control>plus <Control>equal <Control>KP_Add wheel-up [放大]",
                             "--", "find <Control>f [查找…]", "reload F5 <Control>r [重新加载]",
                             "print <Control>p [打印…]", "--"));
  // A phone's menu is the page's context menu: find and reload; the zoom
  // keys work with a keyboard attached.
  EXPECT_THAT(describe(web::commandsFor(FormFactor::Phone)),
              ::testing::ElementsAre(
                  "find <Control>f [查找…]", "reload F5 <Control>r [重新加载]", "--",
                  "zoom-out <Control>minus <Control>KP_Subtract wheel-down",
                  "zoom-reset <Control>0 <Control>KP_0",
                  "zoom-in <Control>plus <Control>equal <Control>KP_Add wheel-up", "--"));
}

// ---- What the commands do -------------------------------------------------------------

struct Commands : ::testing::Test, fake::FakeApp {
  std::unique_ptr<platform::ContentHost> host;
  std::vector<platform::ContentCommandSection> sections;

  void open(FormFactor form = FormFactor::Desktop) {
    fake.bundle.resources["webapp"] = "/b/webapp";
    host = connectScene();
    sections = host->commands(form);
    fake.log.calls.clear();
  }
  FakeWebEngineView& view() { return viewOf(*host); }
  web::WebView::Coordinator& coordinator() {
    return *std::static_pointer_cast<web::WebView::Coordinator>(host->coordinator());
  }
  /// Runs the command as the window's key or menu item does.
  void run(const std::string& name) {
    for (auto& section : sections)
      for (auto& c : section)
        if (c.name == name) {
          ASSERT_TRUE(c.perform) << name;
          c.perform();
          return;
        }
    FAIL() << "no command " << name;
  }
  std::optional<double> keptZoom() {
    const auto it = fake.stateStore.files.find(std::string(web::kZoomStateFile));
    if (it == fake.stateStore.files.end()) return std::nullopt;
    return web::parseZoomState(it->second);
  }
};

TEST_F(Commands, ZoomChangesTheViewAndIsKept) {
  open();
  run("zoom-in");
  run("zoom-in");
  EXPECT_EQ(view().pageZoom, 1.25);
  EXPECT_EQ(keptZoom(), 1.25);
  run("zoom-out");
  EXPECT_EQ(view().pageZoom, 1.1);
  run("zoom-reset");
  EXPECT_EQ(view().pageZoom, 1.0);
  EXPECT_EQ(keptZoom(), 1.0);
  EXPECT_THAT(fake.log.calls,
              ::testing::ElementsAre("view1.setPageZoom 1.100000", "state.write zoom.json",
                                     "view1.setPageZoom 1.250000", "state.write zoom.json",
                                     "view1.setPageZoom 1.100000", "state.write zoom.json",
                                     "view1.setPageZoom 1.000000", "state.write zoom.json"));
  // At the page's own size, back to it again changes nothing.
  fake.log.calls.clear();
  run("zoom-reset");
  EXPECT_THAT(fake.log.calls, ::testing::IsEmpty());
  // At a bound, a step beyond it changes nothing either.
  for (int i = 0; i < 20; ++i) run("zoom-out");
  EXPECT_EQ(view().pageZoom, 0.5);
  fake.log.calls.clear();
  run("zoom-out");
  EXPECT_THAT(fake.log.calls, ::testing::IsEmpty());
}

TEST_F(Commands, TheNextViewStartsAtTheKeptZoomBeforeItsFirstLoad) {
  fake.stateStore.files[std::string(web::kZoomStateFile)] = web::formatZoomState(1.5);
  fake.log.calls.clear();
  fake.bundle.resources["webapp"] = "/b/webapp";
  host = connectScene();
  const auto zoomed = fake.log.indexOf("view1.setPageZoom 1.500000");
  ASSERT_GE(zoomed, 0);
  EXPECT_LT(zoomed, fake.log.indexOf(std::string("view1.loadRequest ") + kStart));
  EXPECT_EQ(coordinator().pageZoom, 1.5);
  sections = host->commands(FormFactor::Desktop);
  run("zoom-in");
  EXPECT_EQ(view().pageZoom, 1.75) << "the steps go on from the kept zoom";
}

TEST_F(Commands, ADamagedOrMissingZoomFileLeavesThePageAtItsOwnSize) {
  for (const char* text : {"{", R"({"zoom":40})", R"({"zoom":1.0})"}) {
    SCOPED_TRACE(text);
    fake.stateStore.files[std::string(web::kZoomStateFile)] = text;
    fake.log.calls.clear();
    auto other = connectScene();
    for (const auto& call : fake.log.calls)
      EXPECT_THAT(call, ::testing::Not(::testing::HasSubstr(".setPageZoom")));
    EXPECT_EQ(viewOf(*other).pageZoom, 1.0);
  }
}

TEST_F(Commands, FindAndPrintGoToTheView) {
  open();
  run("find");
  run("print");
  EXPECT_THAT(fake.log.calls, ::testing::ElementsAre("view1.presentFindNavigator", "view1.print"));
}

TEST_F(Commands, AReloadLoadsThePageAgainAndLeavesTheMinuteAlone) {
  open();
  view().currentUrl = kStart;
  view().finish();
  const auto lastLoad = coordinator().lastLoad;
  fake.clock.time += 50;
  fake.log.calls.clear();
  run("reload");
  EXPECT_THAT(fake.log.calls, ::testing::ElementsAre("view1.reload"));
  EXPECT_EQ(coordinator().lastLoad, lastLoad);
  // The minute still counts from the app's own load: a return 11 s later
  // reloads from the server.
  fake.clock.time += 11;
  fake.log.calls.clear();
  fake.notificationCenter.post(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(fake.log.contains("view1.reloadFromOrigin"));
}

TEST_F(Commands, AReloadWhileTheCopyStandsInTriesTheChatAtOnce) {
  open();
  view().currentUrl = kStart;
  view().failProvisional(LoadErrorKind::CannotReach);
  view().finish();  // the in-app copy
  // A return tried the chat, which failed: the back-off holds a return off.
  fake.notificationCenter.post(platform::kApplicationDidBecomeActiveNotification);
  view().failProvisional(LoadErrorKind::CannotReach);
  fake.log.calls.clear();
  fake.notificationCenter.post(platform::kApplicationDidBecomeActiveNotification);
  ASSERT_FALSE(fake.log.contains(std::string("view1.loadRequest ") + kStart));

  run("reload");
  EXPECT_EQ(fake.log.count(std::string("view1.loadRequest ") + kStart), 1u)
      << "the user's reload waits for no back-off";
  EXPECT_FALSE(fake.log.contains("view1.reload")) << "not the copy again";
  run("reload");
  EXPECT_EQ(fake.log.count(std::string("view1.loadRequest ") + kStart), 1u) << "one try at a time";
  view().finish();  // the chat page
  run("reload");
  EXPECT_TRUE(fake.log.contains("view1.reload"));
}

TEST_F(Commands, DoNothingOnceTheViewHasGone) {
  open();
  host.reset();
  fake.log.calls.clear();
  for (const char* name : {"zoom-in", "find", "reload", "print"}) run(name);
  EXPECT_THAT(fake.log.calls, ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorka
