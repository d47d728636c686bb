// What a page may ask of the app, bounded: how much of a dialog's text is
// shown, a page that keeps dialogs coming, and links that would start the
// browser without the user or too often.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake/fake_app.h"
#include "web/page_limits.h"
#include "web/web_view.h"

namespace vorka {
namespace {

using fake::FakeViewController;
using fake::FakeWebEngineView;
using platform::AlertActionStyle;
using platform::AlertController;
using platform::NavigationActionPolicy;
using platform::NavigationType;
using ::testing::ElementsAre;

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string lines(std::size_t count) {
  std::string out;
  for (std::size_t i = 1; i <= count; ++i) out += (i > 1 ? "\n" : "") + std::to_string(i);
  return out;
}

// ---- The text a dialog shows -------------------------------------------------------

struct TextCase {
  const char* name;
  std::string text;
  std::string shown;
};

class DialogText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DialogText, IsThePagesTextWithinTheBoundsAndCutWithAnEllipsisBeyond) {
  EXPECT_EQ(web::boundedDialogText(GetParam().text), GetParam().shown);
}

constexpr std::size_t kMax = web::kDialogTextMaxCharacters;
const std::string kAcute = "\xCC\x81";          // U+0301, a combining accent
const std::string kZwj = "\xE2\x80\x8D";        // U+200D, joins emoji
const std::string kWoman = "\xF0\x9F\x91\xA9";  // U+1F469
// Seven characters, one cluster: woman, man, girl, boy, joined.
const std::string kFamily =
    kWoman + kZwj + "\xF0\x9F\x91\xA8" + kZwj + "\xF0\x9F\x91\xA7" + kZwj + "\xF0\x9F\x91\xA6";

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogText,
    ::testing::Values(
        TextCase{"Empty", "", ""}, TextCase{"Short", "你好 <b>x</b>", "你好 <b>x</b>"},
        TextCase{"AtTheCharacterBound", repeat("a", kMax), repeat("a", kMax)},
        TextCase{"OneCharacterTooMany", repeat("a", kMax + 1), repeat("a", kMax) + "…"},
        // Characters, not bytes: a Chinese text is cut after as many
        // characters, never inside one.
        TextCase{"WideCharactersCountOnce", repeat("字", kMax), repeat("字", kMax)},
        TextCase{"WideCharactersCutWhole", repeat("字", kMax + 1), repeat("字", kMax) + "…"},
        TextCase{"AtTheLineBound", lines(40), lines(40)},
        TextCase{"AFinalLineBreakIsKept", lines(40) + "\n", lines(40) + "\n"},
        TextCase{"OneLineTooMany", lines(41), lines(40) + "…"},
        TextCase{"EmptyLinesCount", repeat("\n", 100), repeat("\n", 39) + "…"},
        TextCase{"CarriageReturnAndLineFeedAreOneBreak", repeat("x\r\n", 41),
                 repeat("x\r\n", 39) + "x…"},
        TextCase{"AMegabyteOfText", repeat("x", 1 << 20), repeat("x", kMax) + "…"},
        TextCase{"HundredThousandLines", lines(100'000), lines(40) + "…"},
        // What a reader sees as one character costs as many as it holds.
        TextCase{"AccentsCountAsCharacters", repeat("e" + kAcute, kMax / 2),
                 repeat("e" + kAcute, kMax / 2)},
        TextCase{"ACutNeverSplitsALetterFromItsAccent", repeat("a", kMax - 1) + "e" + kAcute,
                 repeat("a", kMax - 1) + "…"},
        TextCase{"ACutNeverSplitsAnEmojiSequence", repeat("a", kMax - 3) + kFamily,
                 repeat("a", kMax - 3) + "…"},
        TextCase{"AnEmojiSequenceIsKeptWhole", kFamily + kFamily, kFamily + kFamily},
        // A cluster keeps its first 32 characters, the rest of the text
        // goes on.
        TextCase{"AtTheClusterBound", "a" + repeat(kAcute, 31) + "b",
                 "a" + repeat(kAcute, 31) + "b"},
        TextCase{"ALetterWithThousandsOfAccents", "a" + repeat(kAcute, 3000) + "b",
                 "a" + repeat(kAcute, 31) + "b"},
        TextCase{"EveryLongClusterIsCut", repeat("e" + repeat(kAcute, 40) + " ", 3),
                 repeat("e" + repeat(kAcute, 31) + " ", 3)},
        TextCase{"AccentsWithoutALetter", repeat(kAcute, 3000), repeat(kAcute, 32)},
        TextCase{"AJoinedSequenceThousandsLong", repeat(kWoman + kZwj, 1500),
                 repeat(kWoman + kZwj, 16)},
        // Bytes that are no UTF-8 count one character each.
        TextCase{"IllFormedBytes", std::string(kMax + 5, '\x80'), std::string(kMax, '\x80') + "…"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The text a prompt's field starts with ------------------------------------------

class FieldText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FieldText, IsThePagesTextWithinTheBoundsAndItsBeginningBeyond) {
  EXPECT_EQ(web::boundedFieldText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldText,
    ::testing::Values(
        TextCase{"Empty", "", ""}, TextCase{"Short", "小明 <b>x</b>", "小明 <b>x</b>"},
        TextCase{"AtTheCharacterBound", repeat("a", kMax), repeat("a", kMax)},
        // No ellipsis: accepted untouched, the field answers a beginning of
        // the page's own text.
        TextCase{"OneCharacterTooMany", repeat("a", kMax + 1), repeat("a", kMax)},
        TextCase{"WideCharactersCutWhole", repeat("字", kMax + 1), repeat("字", kMax)},
        TextCase{"AMegabyteOfText", repeat("x", 1 << 20), repeat("x", kMax)},
        // One line is shown, whatever breaks the text holds: only its
        // characters count.
        TextCase{"LinesAreNotCounted", lines(100), lines(100)},
        TextCase{"EmptyLinesCountAsCharacters", repeat("\n", kMax + 1), repeat("\n", kMax)},
        TextCase{"ACutNeverSplitsCarriageReturnAndLineFeed", "x" + repeat("x\r\n", kMax / 3),
                 "x" + repeat("x\r\n", kMax / 3 - 1) + "x"},
        TextCase{"ACutNeverSplitsALetterFromItsAccent", repeat("a", kMax - 1) + "e" + kAcute,
                 repeat("a", kMax - 1)},
        TextCase{"ACutNeverSplitsAnEmojiSequence", repeat("a", kMax - 3) + kFamily,
                 repeat("a", kMax - 3)},
        TextCase{"ALetterWithThousandsOfAccents", "a" + repeat(kAcute, 3000) + "b",
                 "a" + repeat(kAcute, 31) + "b"},
        TextCase{"AJoinedSequenceThousandsLong", repeat(kWoman + kZwj, 1500),
                 repeat(kWoman + kZwj, 16)},
        TextCase{"IllFormedBytes", std::string(kMax + 5, '\x80'), std::string(kMax, '\x80')}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A page that keeps dialogs coming ------------------------------------------------

enum class Kind { Alert, Confirm, Prompt };

/// What the page was answered; first, so it outlives the dialogs that may
/// still answer as they go.
struct Answers {
  std::vector<std::string> answers;
};

struct LoopWorld : Answers, fake::FakeApp {
  std::shared_ptr<FakeViewController> root = std::make_shared<FakeViewController>(fake.log, "root");
  std::unique_ptr<platform::ContentHost> host;

  LoopWorld() {
    auto window = std::make_shared<fake::FakeWindow>();
    window->key = true;
    window->root = root;
    auto scene = std::make_shared<fake::FakeWindowScene>();
    scene->windowList = {window};
    fake.application.scenes = {scene};
    host = connectScene();
  }
  FakeWebEngineView& view() { return viewOf(*host); }
  std::shared_ptr<platform::UIDelegate> delegate() { return view().uiDelegate.lock(); }

  void ask(Kind kind, const std::string& message) {
    auto* out = &answers;
    switch (kind) {
      case Kind::Alert:
        delegate()->runJavaScriptAlertPanel(
            view(), message, {}, platform::AlertCompletion([out] { out->push_back("done"); }));
        break;
      case Kind::Confirm:
        delegate()->runJavaScriptConfirmPanel(
            view(), message, {},
            platform::ConfirmCompletion([out](bool ok) { out->push_back(ok ? "true" : "false"); },
                                        true));
        break;
      case Kind::Prompt:
        delegate()->runJavaScriptTextInputPanel(
            view(), message, std::string("默认"), {},
            platform::PromptCompletion(
                [out](const std::optional<std::string>& t) { out->push_back(t ? *t : "null"); },
                std::string("fallback")));
        break;
    }
  }
  /// The dialog shown last, or null when it was answered without being shown.
  std::shared_ptr<AlertController> lastShown(std::size_t before) {
    return root->dialogs.size() > before ? root->dialogs.back() : nullptr;
  }
  static std::vector<std::string> titles(const AlertController& dialog) {
    std::vector<std::string> out;
    for (const auto& action : dialog.actions()) out.push_back(action.title);
    return out;
  }
  /// `count` dialogs of `kind`, each answered through its first button at
  /// once.
  void loop(Kind kind, int count, double secondsBetween = 0.1) {
    for (int i = 0; i < count; ++i) {
      const auto before = root->dialogs.size();
      ask(kind, "第" + std::to_string(i) + "个");
      if (auto dialog = lastShown(before)) dialog->tap(0);
      fake.clock.time += secondsBetween;
    }
  }
};

struct LoopCase {
  const char* name;
  Kind kind;
  std::vector<std::string> buttons;
  /// What each dialog answers once the page's dialogs are stopped.
  std::string cancelled;
};

class DialogLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DialogLoop, OffersToStopAfterThreeInARowAndThenAnswersLikeCancelUntilANewDocument) {
  const auto& c = GetParam();
  LoopWorld world;
  world.loop(c.kind, 3);
  for (const auto& dialog : world.root->dialogs)
    EXPECT_EQ(LoopWorld::titles(*dialog), c.buttons) << "no offer within the first three";

  world.ask(c.kind, "第四个");
  ASSERT_EQ(world.root->dialogs.size(), 4u);
  auto fourth = world.root->dialogs.back();
  auto withStop = c.buttons;
  withStop.emplace_back("阻止此网页显示更多对话框");
  EXPECT_EQ(LoopWorld::titles(*fourth), withStop);
  EXPECT_EQ(fourth->actions().back().style, AlertActionStyle::Destructive);
  // Closing it another way is not a choice to stop.
  EXPECT_NE(fourth->dismissActionIndex(), fourth->actions().size() - 1);

  world.answers.clear();
  fourth->tap(fourth->actions().size() - 1);
  EXPECT_THAT(world.answers, ElementsAre(c.cancelled)) << "the stop button answers like cancel";

  // From now on nothing is shown, and each is answered before the call
  // returns, also much later.
  world.fake.log.calls.clear();
  world.fake.clock.time += 3600;
  world.ask(c.kind, "又来");
  world.ask(Kind::Alert, "又来");
  EXPECT_THAT(world.answers, ElementsAre(c.cancelled, c.cancelled, "done"));
  EXPECT_EQ(world.root->dialogs.size(), 4u);
  EXPECT_TRUE(world.fake.log.calls.empty());

  // A reload, or any new document, may show dialogs again.
  world.view().commit();
  world.ask(c.kind, "重新加载后");
  ASSERT_EQ(world.root->dialogs.size(), 5u);
  EXPECT_EQ(LoopWorld::titles(*world.root->dialogs.back()), c.buttons);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DialogLoop,
    ::testing::Values(LoopCase{"Alert", Kind::Alert, {"好"}, "done"},
                      LoopCase{"Confirm", Kind::Confirm, {"取消", "确定"}, "false"},
                      LoopCase{"Prompt", Kind::Prompt, {"取消", "确定"}, "null"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialogLoop, TheOfferStaysWhileTheRunGoesOnAndTheOtherButtonsAnswerAsBefore) {
  LoopWorld world;
  world.loop(Kind::Confirm, 3);
  for (int i = 0; i < 3; ++i) {
    world.answers.clear();
    world.ask(Kind::Confirm, "还要");
    auto dialog = world.root->dialogs.back();
    ASSERT_EQ(dialog->actions().size(), 3u) << "dialog " << i;
    dialog->tap(1);
    EXPECT_THAT(world.answers, ElementsAre("true"));
  }
  // Closed without a button it answers like cancel, and the page may go on.
  world.answers.clear();
  world.ask(Kind::Confirm, "关掉");
  world.root->dialogs.back()->dismiss();
  world.ask(Kind::Confirm, "还在");
  world.root->dialogs.back()->tap(1);
  EXPECT_THAT(world.answers, ElementsAre("false", "true"));
}

TEST(DialogLoop, DialogsWithPausesBetweenThemAreNeverOfferedToStop) {
  LoopWorld world;
  // The pause counts from the answer: a user who takes long to answer does
  // not make a run, a page that asks again at once does.
  world.loop(Kind::Alert, 10, web::kDialogRunGap + 0.5);
  for (const auto& dialog : world.root->dialogs) EXPECT_EQ(dialog->actions().size(), 1u);

  world.fake.clock.time -= 600;  // the clock set back starts a new run too
  world.loop(Kind::Alert, 3);
  for (const auto& dialog : world.root->dialogs) EXPECT_EQ(dialog->actions().size(), 1u);
}

TEST(DialogLoop, EachKindShowsTheBoundedText) {
  for (const auto kind : {Kind::Alert, Kind::Confirm, Kind::Prompt}) {
    LoopWorld world;
    world.ask(kind, repeat("很长", 1 << 18));
    ASSERT_EQ(world.root->dialogs.size(), 1u);
    EXPECT_EQ(world.root->dialogs[0]->message(),
              repeat("很长", web::kDialogTextMaxCharacters / 2) + "…");
  }
}

// ---- Links that would start the browser -----------------------------------------------

struct HandOffs : ::testing::Test, fake::FakeApp {
  std::unique_ptr<platform::ContentHost> host = connectScene();
  FakeWebEngineView& view() { return viewOf(*host); }
  /// Each tap is a press of its own.
  std::optional<NavigationActionPolicy> follow(const std::string& url, bool tapped) {
    if (tapped) ++presses;
    return view()
        .decide(platform::NavigationAction{url, NavigationType::LinkActivated, tapped, presses})
        .policy;
  }
  std::uint64_t presses = 0;
};

TEST_F(HandOffs, UntappedLinksAreRefusedWithOneLogLineAndThePageStays) {
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(follow("https://spam.example/" + std::to_string(i), false),
              NavigationActionPolicy::Cancel);
  EXPECT_TRUE(fake.application.openedUrls.empty());
  ASSERT_EQ(fake.systemLog.lines.size(), 1u);
  EXPECT_THAT(fake.systemLog.lines[0], ::testing::HasSubstr("did not tap"));

  // A tap right after still opens.
  EXPECT_EQ(follow("https://news.example/", true), NavigationActionPolicy::Cancel);
  EXPECT_THAT(fake.application.openedUrls, ElementsAre("https://news.example/"));
}

TEST_F(HandOffs, OneTapOpensOnlyTheFirstLinkItsHandlerFollows) {
  // The engine marks all of them as the user's: they start while the tap is
  // handled.
  ++presses;
  for (const char* url :
       {"https://news.example/first", "https://ads.example/1", "https://ads.example/2"})
    view().decide(platform::NavigationAction{url, NavigationType::LinkActivated, true, presses});
  // Nor does a gesture the engine reports before any press count.
  view().decide(
      platform::NavigationAction{"https://ads.example/3", NavigationType::LinkActivated, true, 0});
  EXPECT_THAT(fake.application.openedUrls, ElementsAre("https://news.example/first"));
  // The next press opens again.
  follow("https://news.example/second", true);
  EXPECT_THAT(fake.application.openedUrls,
              ElementsAre("https://news.example/first", "https://news.example/second"));
}

TEST_F(HandOffs, TapsOpenAtMostThreeInASecond) {
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(follow("https://news.example/" + std::to_string(i), true),
              NavigationActionPolicy::Cancel);
    fake.clock.time += 0.03;  // 25 taps in three quarters of a second
  }
  EXPECT_THAT(
      fake.application.openedUrls,
      ElementsAre("https://news.example/0", "https://news.example/1", "https://news.example/2"));
  ASSERT_EQ(fake.systemLog.lines.size(), 1u);
  EXPECT_THAT(fake.systemLog.lines[0], ::testing::HasSubstr("too many"));

  // The window slides: a second after the first of them, one more may go.
  fake.clock.time = 1'000'000.0 + web::kHandOffWindow;
  follow("https://news.example/later", true);
  follow("https://news.example/refused", true);
  EXPECT_EQ(fake.application.openedUrls.size(), 4u);
  EXPECT_EQ(fake.application.openedUrls.back(), "https://news.example/later");
  EXPECT_EQ(fake.systemLog.lines.size(), 1u) << "logged once";
}

}  // namespace
}  // namespace vorka
