// The window's rules in the core: which screens are a phone's, how a window
// opens on each, and the window state remembered across restarts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/window_rules.h"
#include "tests/fake/fake_app.h"

namespace vorka {
namespace {

using app::FormFactor;
using platform::WindowState;
using platform::WindowStyle;

TEST(FormFactor, ThePhoneShellATouchOnlySeatOrASmallScreenOfPhoneSizeDecides) {
  // The values in a screen are width and height in pixels, whether the phone shell runs, the
  // physical size in millimetres, and whether the seat is touch-only. Those left out keep their
  // defaults.
  struct Case {
    const char* name;
    app::ScreenFacts screen;
    FormFactor expected;
  };
  // The shorter side decides by pixels: 599 is a phone, 600 is not. A known physical size can
  // overrule that: 960 by 540 is below the limit, yet 294 by 165 mm makes it a desktop. With one
  // side 0 the size counts as unknown and the pixels decide again. Touch-only works the other way:
  // 720 by 1440 is over the limit, but at 65 by 130 mm it is a phone. The phone shell outranks all
  // of these.
  const Case cases[] = {
      {"phone portrait", {360, 720, false}, FormFactor::Phone},
      {"phone landscape", {720, 360, false}, FormFactor::Phone},
      {"just below the limit", {599, 1200, false}, FormFactor::Phone},
      {"at the limit", {600, 1024, false}, FormFactor::Desktop},
      {"small laptop", {1366, 768, false}, FormFactor::Desktop},
      {"desktop", {1920, 1080, false}, FormFactor::Desktop},
      {"phone shell on a big external screen", {1920, 1080, true}, FormFactor::Phone},
      {"phone shell, monitor of unknown size", {0, 0, true}, FormFactor::Phone},
      {"unknown monitor size", {0, 0, false}, FormFactor::Desktop},
      {"one side unknown", {0, 360, false}, FormFactor::Desktop},
      {"phone of known size (6.1 inches)", {390, 844, false, 64, 139}, FormFactor::Phone},
      {"13-inch laptop at a scale of 2", {960, 540, false, 294, 165}, FormFactor::Desktop},
      {"10-inch tablet at a scale of 2", {400, 640, false, 135, 216}, FormFactor::Desktop},
      {"8-inch screen, phone-sized in pixels", {540, 960, false, 100, 178}, FormFactor::Phone},
      {"a physical size of only one side", {960, 540, false, 294, 0}, FormFactor::Phone},
      {"phone shell on a laptop's screen", {960, 540, true, 294, 165}, FormFactor::Phone},
      // A seat with a touch screen and no pointer.
      {"touched only, phone at a scale of 1", {720, 1440, false, 65, 130, true}, FormFactor::Phone},
      {"a mouse on that phone", {720, 1440, false, 65, 130, false}, FormFactor::Desktop},
      {"touched only, 10-inch tablet", {800, 1280, false, 135, 216, true}, FormFactor::Desktop},
      {"touched only, size unknown", {720, 1440, false, 0, 0, true}, FormFactor::Desktop},
      {"touched only, phone-sized pixels", {360, 720, false, 0, 0, true}, FormFactor::Phone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::formFactorOf(c.screen), c.expected);
  }
}

TEST(WindowState, WhatIsWrittenIsReadBack) {
  // One state of each kind, so the maximised flag has to survive the round trip both ways.
  for (const app::WindowState state :
       {app::WindowState{700, 650, false}, app::WindowState{1920, 1080, true}}) {
    EXPECT_EQ(app::parseWindowState(app::formatWindowState(state)), state);
  }
}

TEST(WindowState, ADamagedFileReadsAsNone) {
  // Beyond broken syntax, each of the object entries has a single flaw: a missing height, a string
  // or a fraction for a number, a size too small, too large or negative, or a maximised state that
  // is not a boolean.
  const std::string_view damaged[] = {
      "",
      "{",
      "[700, 650]",
      R"({"width":700})",
      R"({"width":"700","height":650})",
      R"({"width":700.5,"height":650})",
      R"({"width":99,"height":650})",
      R"({"width":700,"height":40000})",
      R"({"width":-700,"height":650})",
      R"({"width":700,"height":650,"maximized":"yes"})",
  };
  for (const auto text : damaged) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(app::parseWindowState(text));
  }
  // The JSON in front is valid and trailing spaces are harmless in JSON, so length is the only
  // ground for refusing it. The same text without padding is read further down.
  const std::string padded =
      R"({"width":700,"height":650})" + std::string(app::kWindowStateMaxSize, ' ');
  EXPECT_FALSE(app::parseWindowState(padded)) << "longer than any file the app writes";
  EXPECT_EQ(app::parseWindowState(R"({"width":700,"height":650})"),
            (app::WindowState{700, 650, false}))
      << "an older file without the maximised state";
}

// ---- The window group: how windows open and what they keep ----------------------

struct WindowGroup : ::testing::Test, fake::FakeApp {
  platform::WindowGroup group = vorka.body();
  static constexpr platform::ScreenFacts kDesktop{1920, 1080, false};
  static constexpr platform::ScreenFacts kPhone{360, 720, false};
  // Puts the file straight into the store without leaving a "state.write" entry in the log, so
  // tests can still check that the app itself wrote nothing.
  void remember(const std::string& text) {
    fake.stateStore.files[std::string(app::kWindowStateFile)] = text;
  }
};

TEST_F(WindowGroup, ADesktopWindowOpensWithWhatTheLastOneClosedWith) {
  EXPECT_EQ(group.style(kDesktop), (WindowStyle{FormFactor::Desktop, {480, 800, false}}))
      << "nothing remembered: the default size";

  group.windowWillClose(FormFactor::Desktop, {800, 640, true});
  EXPECT_TRUE(fake.log.contains("state.write window.json"));
  // Asks a newly made group, so the state has to come from the store and not from the group that
  // saw the window close.
  EXPECT_EQ(vorka.body().style(kDesktop), (WindowStyle{FormFactor::Desktop, {800, 640, true}}));

  // The last entry is well-formed JSON whose sizes are too small. All three give the default, and
  // the same group must notice each new file, so style() cannot rely on a state read earlier.
  for (const char* damaged : {"{\"width\":70", "", R"({"width":50,"height":50})"}) {
    SCOPED_TRACE(damaged);
    remember(damaged);
    EXPECT_EQ(group.style(kDesktop).opening, app::kDefaultWindowState);
  }
}

// Maximised: the shell's area between its panels; the screen's size only
// where nothing maximises it.
TEST_F(WindowGroup, APhoneWindowTakesTheShellsAreaAndKeepsNothing) {
  remember(app::formatWindowState({800, 640, true}));
  EXPECT_EQ(group.style(kPhone), (WindowStyle{FormFactor::Phone, {360, 720, true}}))
      << "the desktop's remembered size is not a phone's";
  // The phone shell makes even a large screen a phone's, so the window gets that screen's full
  // size and opens maximised.
  EXPECT_EQ(group.style({1920, 1080, true}), (WindowStyle{FormFactor::Phone, {1920, 1080, true}}));

  // A phone window's close must not be written, or its 360 by 720 would become the next desktop
  // window's size.
  group.windowWillClose(FormFactor::Phone, {360, 720, false});
  EXPECT_FALSE(fake.log.contains("state.write window.json"));
  EXPECT_EQ(group.style(kDesktop).opening, (WindowState{800, 640, true}))
      << "the desktop's state is still there for its next window";
}

// The default or a size kept on a larger screen never opens larger than the
// screen at hand, with room left for the desktop's panels.
TEST_F(WindowGroup, ADesktopWindowFitsTheScreenItOpensOn) {
  // An empty remembered means no file at all, which leads to the default size.
  struct Case {
    const char* name;
    std::optional<WindowState> remembered;
    app::ScreenFacts screen;
    WindowState expected;
  };
  // The height is limited to the screen's less 96 pixels: 800 gives 704 and 768 gives 672, while
  // 1080 leaves 984 and the default 800 stays. The width may fill the screen, so 2400 becomes
  // 1366. The maximised flag passes through unchanged, and a screen of size 0 by 0 sets no limit.
  const Case cases[] = {
      {"default on an 800-pixel-high screen", std::nullopt, {1280, 800, false}, {480, 704, false}},
      {"default on a 768-pixel-high laptop", std::nullopt, {1366, 768, false}, {480, 672, false}},
      {"default with room to spare", std::nullopt, {1920, 1080, false}, {480, 800, false}},
      {"kept on a larger screen",
       WindowState{2400, 1300, true},
       {1366, 768, false},
       {1366, 672, true}},
      {"screen of unknown size",
       WindowState{2400, 1300, false},
       {0, 0, false},
       {2400, 1300, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a file remembered by an earlier case would still be there for one that expects
    // none.
    fake.stateStore.files.clear();
    if (c.remembered) remember(app::formatWindowState(*c.remembered));
    EXPECT_EQ(group.style(c.screen), (WindowStyle{FormFactor::Desktop, c.expected}));
  }
}

TEST_F(WindowGroup, AWindowWithoutASizeKeepsTheLastState) {
  remember(app::formatWindowState({700, 650, false}));
  // A width of 0 or below is enough to drop the whole report, even with a valid height of 650 or
  // the maximised flag set. Writing it would replace a good state with one that cannot be read
  // back.
  group.windowWillClose(FormFactor::Desktop, {0, 0, true});
  group.windowWillClose(FormFactor::Desktop, {-1, 650, false});
  EXPECT_FALSE(fake.log.contains("state.write window.json"));
  EXPECT_EQ(group.style(kDesktop).opening, (WindowState{700, 650, false}));
}

}  // namespace
}  // namespace vorka
