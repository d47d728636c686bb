// The window's rules in the core: which screens are a phone's, and the
// remembered window state's file.
#include <gtest/gtest.h>

#include "app/window_rules.h"

namespace vorka {
namespace {

using app::FormFactor;

TEST(FormFactor, ThePhoneShellOrTheScreensShorterSideDecides) {
  struct Case {
    const char* name;
    app::ScreenFacts screen;
    FormFactor expected;
  };
  const Case cases[] = {
      {"phone portrait", {360, 720, {}}, FormFactor::Phone},
      {"phone landscape", {720, 360, {}}, FormFactor::Phone},
      {"just below the limit", {599, 1200, {}}, FormFactor::Phone},
      {"at the limit", {600, 1024, {}}, FormFactor::Desktop},
      {"small laptop", {1366, 768, {}}, FormFactor::Desktop},
      {"desktop", {1920, 1080, {"GNOME"}}, FormFactor::Desktop},
      {"phone shell on a big external screen", {1920, 1080, {"Phosh", "GNOME"}}, FormFactor::Phone},
      {"another phone shell", {1080, 1920, {"Lomiri"}}, FormFactor::Phone},
      {"unknown monitor size", {0, 0, {}}, FormFactor::Desktop},
      {"a name that merely contains a shell's",
       {360 * 3, 720 * 3, {"NotPhosh"}},
       FormFactor::Desktop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::formFactorOf(c.screen), c.expected);
  }
}

TEST(WindowState, WhatIsWrittenIsReadBack) {
  for (const app::WindowState state :
       {app::WindowState{700, 650, false}, app::WindowState{1920, 1080, true}}) {
    EXPECT_EQ(app::parseWindowState(app::formatWindowState(state)), state);
  }
}

TEST(WindowState, ADamagedFileReadsAsNone) {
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
  const std::string padded =
      R"({"width":700,"height":650})" + std::string(app::kWindowStateMaxSize, ' ');
  EXPECT_FALSE(app::parseWindowState(padded)) << "longer than any file the app writes";
  EXPECT_EQ(app::parseWindowState(R"({"width":700,"height":650})"),
            (app::WindowState{700, 650, false}))
      << "an older file without the maximised state";
}

}  // namespace
}  // namespace vorka
