// The app's texts: one table, every entry Simplified Chinese where it is
// prose, the fixed ones word for word, and what the core hands the platform
// to show taken from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content_host.h"
#include "tests/fake/fake_app.h"
#include "web/page_commands.h"
#include "web/texts.h"

namespace vorka {
namespace {

using web::Text;
using web::text;

/// The code points of UTF-8 `s`; a broken sequence gives U+FFFD.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3 : 4;
    if (i + length > s.size()) {
      out.push_back(0xFFFD);
      break;
    }
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

bool isHan(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

/// The runs of Latin letters in `s`.
std::vector<std::string> latinWords(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

/// What the prose may hold in Latin letters: names a user types or reads as
/// they are (the program, its environment variables and options, the bus,
/// the virtual display's command) and the error page's markup.
const std::set<std::string> kLatinTokens = {
    "Vorka", "vorka",        "VORKA",   "URL",     "UNIFIEDPUSH", "DISTRIBUTOR", "D",   "Bus",
    "help",  "gapplication", "service", "DISPLAY", "WAYLAND",     "xvfb",        "run", "a",
    "h",     "style",        "font",    "family",  "apple",       "system",
};

/// Why `entry` is not Chinese prose; empty when it is.
std::string notChineseProse(std::string_view entry) {
  if (entry.empty()) return "empty";
  const auto points = codePoints(entry);
  if (std::find(points.begin(), points.end(), 0xFFFD) != points.end()) return "not UTF-8";
  if (std::none_of(points.begin(), points.end(), isHan)) return "no Chinese character";
  for (const auto& word : latinWords(entry))
    if (!kLatinTokens.count(word)) return "the word \"" + word + "\"";
  return {};
}

TEST(Texts, EveryEntryIsChineseProseUnlessItIsANameOnTheShortList) {
  for (const auto& entry : web::kTexts) {
    SCOPED_TRACE(static_cast<int>(entry.id));
    const bool name = std::find(std::begin(web::kTextsNotProse), std::end(web::kTextsNotProse),
                                entry.id) != std::end(web::kTextsNotProse);
    if (name) {
      EXPECT_FALSE(entry.text.empty());
      continue;
    }
    EXPECT_EQ(notChineseProse(entry.text), "") << entry.text;
  }
}

TEST(Texts, TheCheckCatchesEnglish) {
  EXPECT_EQ(notChineseProse("Download finished"), "no Chinese character");
  EXPECT_EQ(notChineseProse("下载 finished"), "the word \"finished\"");
  EXPECT_EQ(notChineseProse(""), "empty");
  EXPECT_EQ(notChineseProse("下载完成"), "");
}

// Texts the app has always worded so, which pages and their users know.
TEST(Texts, TheFixedOnesStayWordForWord) {
  EXPECT_EQ(text(Text::DialogOk), "好");
  EXPECT_EQ(text(Text::DialogCancel), "取消");
  EXPECT_EQ(text(Text::DialogConfirm), "确定");
  EXPECT_EQ(text(Text::ErrorPage), "<h2 style='font-family:-apple-system'>无法连接服务器</h2>");
  EXPECT_EQ(text(Text::AppName), "Vorka");
}

TEST(Texts, FillsTheirPlacesInOrder) {
  EXPECT_EQ(web::textWith(Text::MediaQuestion, {"https://a.example", "你的摄像头"}),
            "https://a.example 想要使用你的摄像头");
  EXPECT_EQ(web::textWith(Text::FindMatches, {"6"}), "共 6 处匹配");
  // A place without a value is left out; a value with braces is not a place.
  EXPECT_EQ(web::textWith(Text::MediaQuestion, {"{}"}), "{} 想要使用");
  EXPECT_EQ(web::textWith(Text::DialogOk, {"x"}), "好");
}

// The in-app copy is the web application's page and comes with it; the
// placeholder the app ships says everything in Chinese too.
TEST(Texts, TheShippedInAppCopySaysEverythingInChinese) {
  std::ifstream file(VORKA_IN_APP_COPY);
  ASSERT_TRUE(file) << "no in-app copy";
  std::stringstream read;
  read << file.rdbuf();
  const std::string html = read.str();
  std::size_t elements = 0;
  for (const std::string tag : {"h1", "p"}) {
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    for (auto at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
      const auto end = html.find(close, at);
      ASSERT_NE(end, std::string::npos) << html.substr(at, 40);
      // What a reader sees of it: its text without the code it quotes.
      std::string seen;
      int inCode = 0;
      bool inTag = false;
      for (auto i = at + open.size(); i < end; ++i) {
        if (html.compare(i, 6, "<code>") == 0) ++inCode;
        if (html.compare(i, 7, "</code>") == 0) --inCode;
        if (html[i] == '<') inTag = true;
        if (!inTag && inCode == 0) seen += html[i];
        if (html[i] == '>') inTag = false;
      }
      SCOPED_TRACE(seen);
      // The README and its section's name are as the README writes them.
      std::string prose = seen;
      for (const std::string name : {"README", "Configuration"})
        for (auto n = prose.find(name); n != std::string::npos; n = prose.find(name))
          prose.erase(n, name.size());
      EXPECT_EQ(notChineseProse(prose), "");
      ++elements;
    }
  }
  EXPECT_GE(elements, 4u) << "the copy's headings and paragraphs were not found";
}

// ---- What the core hands the platform ---------------------------------------------

struct Shown : ::testing::Test, fake::FakeApp {
  std::unique_ptr<platform::ContentHost> host;

  void SetUp() override {
    fake.bundle.resources["webapp"] = "/b/webapp";
    host = connectScene();
  }
};

TEST_F(Shown, TheFindBarAndTheMenuButtonAreWordedByTheTable) {
  const auto& configuration = viewOf(*host).configuration;
  EXPECT_EQ(configuration.findFieldText, text(Text::FindField));
  EXPECT_EQ(configuration.findPreviousText, text(Text::FindPrevious));
  EXPECT_EQ(configuration.findNextText, text(Text::FindNext));
  ASSERT_TRUE(configuration.findMatchesText);
  EXPECT_EQ(configuration.findMatchesText(0), text(Text::FindNoMatches));
  EXPECT_EQ(configuration.findMatchesText(3), web::textWith(Text::FindMatches, {"3"}));
  EXPECT_EQ(vorka.body().menuName, text(Text::MainMenu));
}

TEST_F(Shown, TheMenusCommandsAreWordedByTheTable) {
  const std::vector<std::pair<std::string, Text>> expected{
      {web::kZoomOutCommand, Text::ZoomOut}, {web::kZoomResetCommand, Text::ZoomReset},
      {web::kZoomInCommand, Text::ZoomIn},   {web::kFindCommand, Text::Find},
      {web::kReloadCommand, Text::Reload},   {web::kPrintCommand, Text::Print},
  };
  std::size_t seen = 0;
  for (const auto& section : host->commands(platform::FormFactor::Desktop)) {
    for (const auto& command : section) {
      SCOPED_TRACE(command.name);
      const auto it = std::find_if(expected.begin(), expected.end(),
                                   [&](const auto& e) { return e.first == command.name; });
      ASSERT_NE(it, expected.end());
      EXPECT_EQ(command.title, text(it->second));
      ++seen;
    }
  }
  EXPECT_EQ(seen, expected.size()) << "a command of the desktop's menu is not worded here";
}

TEST_F(Shown, TheProgramsTextsAreWordedByTheTable) {
  const platform::ProgramTexts texts = vorka.programTexts();
  EXPECT_EQ(texts.helpSummary, text(Text::HelpSummary));
  EXPECT_EQ(texts.helpDescription, web::textWith(Text::HelpDescription, {fake::kStart}));
  EXPECT_THAT(texts.helpDescription, ::testing::HasSubstr(fake::kStart));
  EXPECT_EQ(texts.versionOption, text(Text::HelpVersionOption));
  EXPECT_EQ(texts.noDisplay, text(Text::NoDisplay));
  EXPECT_EQ(texts.messageSound, text(Text::MessageSound));
  ASSERT_TRUE(texts.unexpectedArgument);
  EXPECT_EQ(texts.unexpectedArgument("surplus"),
            web::textWith(Text::UnexpectedArgument, {"surplus"}));
  EXPECT_EQ(vorka.displayName(), text(Text::AppName));
}

}  // namespace
}  // namespace vorka
