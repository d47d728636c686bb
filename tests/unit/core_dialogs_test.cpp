// The page's script dialogs as the core builds and answers them, where they
// are shown, and which camera and microphone requests the app grants itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fake/fake_app.h"
#include "web/page_limits.h"
#include "web/web_view.h"

namespace vorka {
namespace {

using fake::FakePlatform;
using fake::FakeViewController;
using fake::FakeWebEngineView;
using fake::FakeWindow;
using fake::FakeWindowScene;
using fake::kStart;
using platform::AlertActionStyle;
using platform::AlertController;
using platform::PermissionDecision;
using platform::SecurityOrigin;
using ::testing::ElementsAre;

// Selects which coordinator panel DialogWorld::ask() runs, and with it the completion type that
// records the answer.
enum class Kind { Alert, Confirm, Prompt };

/// What the page was answered, as the page would see it: "done" for an
/// alert, true/false for a confirm, a quoted text or null for a prompt.
struct PageAnswers {
  // A list rather than a single value, so that a missing answer and a second one both fail an
  // ElementsAre with one element.
  std::vector<std::string> answers;
};

/// What the engine's answer-once handles answer when they are dropped
/// unanswered: on purpose not what the core answers itself, so a test can
/// tell the two apart.
constexpr bool kConfirmFallback = true;
// Shows up as "fallback" in the record, where a cancelled prompt records null; likewise a dropped
// confirm records true and a cancelled one false. An alert has no value to differ in and records
// "done" either way.
constexpr const char* kPromptFallback = "fallback";

/// The web container and its coordinator on the fake platform; the
/// application has no scenes until a test gives it some.
struct DialogWorld {
  explicit DialogWorld(std::string startURL = kStart)
      : container{fake.platform, std::move(startURL), {}, [] {}} {}

  // Declaration order is construction order: the container is built from `fake.platform`, the
  // coordinator from the container, and the view writes to `fake.log`. Moving `fake` down would
  // hand the others an object that does not exist yet.
  FakePlatform fake;
  web::WebContainer container;
  std::shared_ptr<web::WebView::Coordinator> coordinator =
      std::make_shared<web::WebView::Coordinator>(container);
  FakeWebEngineView view{fake.log, "view", {}};

  /// One window scene with one key window whose root content is returned.
  std::shared_ptr<FakeViewController> keyWindowRoot() {
    // The name is the prefix of this controller's log entries, which is why tests expect
    // "root.present animated". The scene list is replaced, not extended, so a second call leaves
    // one scene.
    auto root = std::make_shared<FakeViewController>(fake.log, "root");
    auto window = std::make_shared<FakeWindow>();
    window->key = true;
    window->root = root;
    auto scene = std::make_shared<FakeWindowScene>();
    scene->windowList = {window};
    fake.application.scenes = {scene};
    return root;
  }

  /// Runs the page's dialog of `kind`; its answers go to the returned record.
  std::shared_ptr<PageAnswers> ask(Kind kind, const std::string& message,
                                   const std::optional<std::string>& defaultText = std::nullopt) {
    // Shared with the completion because an answer may come long after this function returned,
    // even while the dialog is being destroyed.
    auto record = std::make_shared<PageAnswers>();
    const platform::FrameInfo frame{};
    switch (kind) {
      case Kind::Alert:
        coordinator->runJavaScriptAlertPanel(
            view, message, frame,
            platform::AlertCompletion([record] { record->answers.push_back("done"); }));
        break;
      case Kind::Confirm:
        coordinator->runJavaScriptConfirmPanel(
            view, message, frame,
            platform::ConfirmCompletion(
                [record](bool ok) { record->answers.push_back(ok ? "true" : "false"); },
                kConfirmFallback));
        break;
      case Kind::Prompt:
        coordinator->runJavaScriptTextInputPanel(
            view, message, defaultText, frame,
            platform::PromptCompletion(
                [record](const std::optional<std::string>& text) {
                  // The added quotes keep an empty text ("\"\"") apart from no text at all (null),
                  // and a typed word null apart from a cancelled prompt.
                  record->answers.push_back(text ? "\"" + *text + "\"" : "null");
                },
                std::string(kPromptFallback)));
        break;
    }
    return record;
  }
};

// ---- Shape ------------------------------------------------------------------

struct ShapeCase {
  // The buttons are listed in the order the dialog must hold them, each with its style; `fields`
  // is the number of text fields.
  const char* name;
  Kind kind;
  std::vector<std::pair<std::string, AlertActionStyle>> buttons;
  std::size_t fields;
};

class ScriptDialogShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ScriptDialogShape, IsAnUntitledAlertWithThePagesTextAndItsButtonsInOrder) {
  const auto& c = GetParam();
  DialogWorld world;
  auto root = world.keyWindowRoot();
  // Markup characters and line breaks are the page's text, not formatting.
  const std::string message = "<b>x</b> & <i>\n第二行";

  // The default text is given for each kind, but ask() forwards it for a prompt only; the alert
  // and confirm rows therefore expect no field.
  auto page = world.ask(c.kind, message, "默认");

  EXPECT_THAT(world.fake.log.calls, ElementsAre("root.present animated"));
  ASSERT_EQ(root->dialogs.size(), 1u);
  const AlertController& dialog = *root->dialogs[0];
  EXPECT_EQ(dialog.title(), std::nullopt);
  EXPECT_EQ(dialog.message(), message);
  EXPECT_EQ(dialog.preferredStyle(), platform::AlertControllerStyle::Alert);
  std::vector<std::pair<std::string, AlertActionStyle>> buttons;
  for (const auto& action : dialog.actions()) buttons.emplace_back(action.title, action.style);
  EXPECT_EQ(buttons, c.buttons);
  // An assertion, not an expectation, so that a wrong count ends the test before the field is
  // indexed.
  ASSERT_EQ(dialog.textFields().size(), c.fields);
  if (c.fields == 1) {
    EXPECT_EQ(dialog.textFields()[0].text, "默认");
  }
  EXPECT_FALSE(dialog.answered());
  EXPECT_TRUE(page->answers.empty()) << "the page waits until the dialog is answered";
}

// The order matters beyond looks: in confirm and prompt the cancelling button is index 0 and the
// confirming one index 1, and the answer tests below tap by index. An alert has its one button at
// index 0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ScriptDialogShape,
    ::testing::Values(
        ShapeCase{"Alert", Kind::Alert, {{"好", AlertActionStyle::Default}}, 0},
        ShapeCase{"Confirm",
                  Kind::Confirm,
                  {{"取消", AlertActionStyle::Cancel}, {"确定", AlertActionStyle::Default}},
                  0},
        ShapeCase{"Prompt",
                  Kind::Prompt,
                  {{"取消", AlertActionStyle::Cancel}, {"确定", AlertActionStyle::Default}},
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Answers ----------------------------------------------------------------

/// How the platform ends a shown dialog.
enum class End { TapFirst, TapSecond, Dismiss };

// How one kind of dialog is ended and the one answer the page must then have, written as ask()
// records it.
struct AnswerCase {
  const char* name;
  Kind kind;
  End end;
  std::string answer;
};

class ScriptDialogAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ScriptDialogAnswer, ReachesThePageExactlyOnce) {
  const auto& c = GetParam();
  DialogWorld world;
  auto root = world.keyWindowRoot();
  auto page = world.ask(c.kind, "问题", "默认");
  ASSERT_EQ(root->dialogs.size(), 1u);
  // Weak, so that the test does not keep the dialog alive itself; whether it still exists after
  // the answer is up to its real owners, and lock() below copes with both.
  std::weak_ptr<AlertController> dialog = root->dialogs[0];

  switch (c.end) {
    case End::TapFirst:
      root->dialogs[0]->tap(0);
      break;
    case End::TapSecond:
      root->dialogs[0]->tap(1);
      break;
    case End::Dismiss:
      root->dialogs[0]->dismiss();
      break;
  }
  EXPECT_THAT(page->answers, ElementsAre(c.answer));

  // Whatever the platform does afterwards, the page has had its one answer.
  if (auto again = dialog.lock()) {
    again->tap(0);
    again->tap(1);
    again->dismiss();
  }
  // Drops the references the fake still holds. If the engine's handle answered again while being
  // destroyed, the record would now have two entries and the check after this would fail.
  root->dialogs.clear();
  EXPECT_THAT(page->answers, ElementsAre(c.answer));
}

// Closing a dialog counts as cancelling it: false for a confirm, null for a prompt, and done for
// an alert, which has nothing to refuse. ConfirmOk, for instance, taps index 1, the completion
// gets true, and the record holds the single entry "true".
INSTANTIATE_TEST_SUITE_P(
    Ends, ScriptDialogAnswer,
    ::testing::Values(AnswerCase{"AlertOk", Kind::Alert, End::TapFirst, "done"},
                      AnswerCase{"AlertClosed", Kind::Alert, End::Dismiss, "done"},
                      AnswerCase{"ConfirmCancel", Kind::Confirm, End::TapFirst, "false"},
                      AnswerCase{"ConfirmOk", Kind::Confirm, End::TapSecond, "true"},
                      AnswerCase{"ConfirmClosed", Kind::Confirm, End::Dismiss, "false"},
                      AnswerCase{"PromptCancel", Kind::Prompt, End::TapFirst, "null"},
                      AnswerCase{"PromptOk", Kind::Prompt, End::TapSecond, "\"默认\""},
                      AnswerCase{"PromptClosed", Kind::Prompt, End::Dismiss, "null"}),
    [](const auto& info) { return std::string(info.param.name); });

// A platform that loses a dialog without answering it (its window went, say)
// still answers the page once: the engine's handle answers as it goes, with
// its own default.
TEST(ScriptDialogDropped, AnswersThePageOnceWithTheEnginesDefault) {
  // The expected values are the handles' fallbacks, not the core's answers. A confirm gives true
  // here, though closing the same dialog gives false, so a pass shows that the core did not answer
  // on its way out.
  for (const auto& [kind, answer] : std::vector<std::pair<Kind, std::string>>{
           {Kind::Alert, "done"}, {Kind::Confirm, "true"}, {Kind::Prompt, "\"fallback\""}}) {
    SCOPED_TRACE(answer);
    DialogWorld world;
    auto root = world.keyWindowRoot();
    auto page = world.ask(kind, "问题", "默认");
    ASSERT_EQ(root->dialogs.size(), 1u);
    std::weak_ptr<AlertController> dialog = root->dialogs[0];
    EXPECT_TRUE(page->answers.empty());
    // Removes the last owner. The dialog goes, its button handlers go with it, and the unanswered
    // completion they held answers with its fallback.
    root->dialogs.clear();
    EXPECT_TRUE(dialog.expired()) << "nothing but the platform holds the dialog";
    EXPECT_THAT(page->answers, ElementsAre(answer));
  }
}

// ---- The prompt's field -------------------------------------------------------

enum class Button { Ok, Cancel, Closed };

// One prompt: the page's default text, what the user does to it, and how the dialog ends.
struct PromptCase {
  const char* name;
  // No value means the page gave no default, which is not the same as an empty one: left untouched
  // and confirmed, the first answers null and the second an empty text.
  std::optional<std::string> defaultText;
  /// What the user leaves in the field; nothing: the field is not touched.
  std::optional<std::string> typed;
  // Ok and Cancel are taps on index 1 and 0; Closed ends the dialog without a button.
  Button button;
  std::string answer;
};

class PromptField : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptField, StartsWithTheDefaultTextAndAnswersWhatItHoldsWhenTapped) {
  const auto& c = GetParam();
  DialogWorld world;
  auto root = world.keyWindowRoot();
  auto page = world.ask(Kind::Prompt, "你的名字？", c.defaultText);
  ASSERT_EQ(root->dialogs.size(), 1u);
  AlertController& dialog = *root->dialogs[0];
  ASSERT_EQ(dialog.textFields().size(), 1u);
  // Compares the optionals, so a missing default must stay missing in the field and not turn into
  // an empty string.
  EXPECT_EQ(dialog.textFields()[0].text, c.defaultText);

  // The platform copies the field's text into the dialog before the button's
  // handler runs.
  if (c.typed) dialog.textFields()[0].text = c.typed;
  switch (c.button) {
    case Button::Ok:
      dialog.tap(1);
      break;
    case Button::Cancel:
      dialog.tap(0);
      break;
    case Button::Closed:
      dialog.dismiss();
      break;
  }
  EXPECT_THAT(page->answers, ElementsAre(c.answer));
}

// With Ok the answer is whatever the field holds at that moment, so clearing 小明 answers an empty
// text and not the default. With Cancel or Closed the field does not matter: 小红 typed over 小明
// still answers null.
INSTANTIATE_TEST_SUITE_P(
    Cases, PromptField,
    ::testing::Values(
        PromptCase{"DefaultKept", "小明", std::nullopt, Button::Ok, "\"小明\""},
        PromptCase{"DefaultEdited", "小明", "小红", Button::Ok, "\"小红\""},
        PromptCase{"DefaultCleared", "小明", "", Button::Ok, "\"\""},
        PromptCase{"EmptyDefaultKept", "", std::nullopt, Button::Ok, "\"\""},
        PromptCase{"NoDefaultTyped", std::nullopt, "abc", Button::Ok, "\"abc\""},
        // A field that holds nothing answers nothing; a platform that copies an
        // empty entry hands over "" instead.
        PromptCase{"NoDefaultUntouched", std::nullopt, std::nullopt, Button::Ok, "null"},
        PromptCase{"CancelledAfterTyping", "小明", "小红", Button::Cancel, "null"},
        PromptCase{"CancelledUntouched", "小明", std::nullopt, Button::Cancel, "null"},
        PromptCase{"ClosedAfterTyping", std::nullopt, "abc", Button::Closed, "null"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two separate limits apply to a page's default text: one on its characters, and one on the code
// points within a single visible character, which stops one letter from carrying thousands of
// accents. Text set in the field afterwards is under neither.
TEST(PromptField, StartsWithTheDefaultTextBoundedAndAnswersWhatTheUserTypesWhole) {
  auto repeat = [](const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string acute = "\xCC\x81";  // U+0301, a combining accent
  // Each piece is two characters, so half the limit in pieces fills it exactly, provided the limit
  // is even. The first default below repeats the piece as many times as the limit, making it twice
  // too long.
  const std::string cut = repeat("很长", web::kDialogTextMaxCharacters / 2);
  // The second pair is one visible character of 3001 code points, an "a" and 3000 accents. The "a"
  // counts towards the cluster limit, hence the minus one in the expected text.
  for (const auto& [defaultText, shown] : std::vector<std::pair<std::string, std::string>>{
           {repeat("很长", web::kDialogTextMaxCharacters), cut},
           {"a" + repeat(acute, 3000),
            "a" + repeat(acute, web::kDialogTextMaxClusterCharacters - 1)},
       }) {
    DialogWorld world;
    auto root = world.keyWindowRoot();
    auto page = world.ask(Kind::Prompt, "你的名字？", defaultText);
    ASSERT_EQ(root->dialogs.size(), 1u);
    AlertController& dialog = *root->dialogs[0];
    ASSERT_EQ(dialog.textFields().size(), 1u);
    EXPECT_EQ(dialog.textFields()[0].text, shown);
    dialog.tap(1);
    // Confirming untouched answers the shortened text, the same as the user was shown, and not the
    // page's full default.
    EXPECT_THAT(page->answers, ElementsAre("\"" + shown + "\""));
  }

  // What the user puts in the field is theirs: answered as it is.
  DialogWorld world;
  auto root = world.keyWindowRoot();
  auto page = world.ask(Kind::Prompt, "你的名字？", std::string("小明"));
  ASSERT_EQ(root->dialogs.size(), 1u);
  // 4096 pieces, 8192 characters, written straight into the field as the platform would do it;
  // they must come back uncut.
  root->dialogs[0]->textFields()[0].text = repeat("很长", 1 << 12);
  root->dialogs[0]->tap(1);
  EXPECT_THAT(page->answers, ElementsAre("\"" + repeat("很长", 1 << 12) + "\""));
}

// ---- Where a dialog is shown ----------------------------------------------------------

struct WindowShape {
  // Rows fill these fields by position: {true, false} is a key window without a root, and {false,
  // true, true} is a null entry, for which the first two values are not used.
  bool key = false;
  bool hasRoot = true;
  /// A null entry in the scene's window list.
  bool null = false;
};

// With `windowScene` false a scene of another type is added and `windows` is ignored.
struct SceneShape {
  bool windowScene = true;
  std::vector<WindowShape> windows;
};

// A whole scene layout and the single controller, if any, that must receive the dialog.
struct TopCase {
  const char* name;
  std::vector<SceneShape> scenes;
  /// How many dialogs every root already presents, one over the other.
  int chain = 0;
  /// Where the dialog lands ("s<scene>w<window>", "+<n>" for the n-th
  /// presented one), or empty when it is shown nowhere.
  std::string shownOn;
};

class PresentOnTop : public ::testing::TestWithParam<TopCase> {};

TEST_P(PresentOnTop, ShowsOverTheTopmostContentOfTheFirstKeyWindow) {
  const auto& c = GetParam();
  FakePlatform fake;
  // Collects each controller the layout creates, roots and presented ones alike, so that the end
  // of the test can also check that the dialog landed nowhere else.
  std::vector<std::shared_ptr<FakeViewController>> controllers;
  for (std::size_t s = 0; s < c.scenes.size(); ++s) {
    if (!c.scenes[s].windowScene) {
      fake.application.scenes.push_back(std::make_shared<fake::FakeOtherScene>());
      continue;
    }
    auto scene = std::make_shared<FakeWindowScene>();
    for (std::size_t w = 0; w < c.scenes[s].windows.size(); ++w) {
      const auto& shape = c.scenes[s].windows[w];
      if (shape.null) {
        scene->windowList.push_back(nullptr);
        continue;
      }
      auto window = std::make_shared<FakeWindow>();
      window->key = shape.key;
      if (shape.hasRoot) {
        const std::string name = "s" + std::to_string(s) + "w" + std::to_string(w);
        auto root = std::make_shared<FakeViewController>(fake.log, name);
        controllers.push_back(root);
        window->root = root;
        // Builds a linked chain: each new controller becomes the `presented` one of the controller
        // before it. A chain of 2 gives s0w0, then s0w0+1, then s0w0+2, and the last is the
        // topmost.
        auto under = root;
        for (int n = 1; n <= c.chain; ++n) {
          auto presented =
              std::make_shared<FakeViewController>(fake.log, name + "+" + std::to_string(n));
          controllers.push_back(presented);
          under->presented = presented;
          under = presented;
        }
      }
      scene->windowList.push_back(window);
    }
    fake.application.scenes.push_back(scene);
  }
  auto dialog =
      std::make_shared<AlertController>(std::nullopt, "m", platform::AlertControllerStyle::Alert);

  // Called directly, without a coordinator, so the return value can be checked: true exactly when
  // a controller received the dialog.
  const bool shown = web::presentOnTop(fake.application, dialog);

  EXPECT_EQ(shown, !c.shownOn.empty());
  for (const auto& controller : controllers) {
    if (controller->name == c.shownOn) {
      ASSERT_EQ(controller->dialogs.size(), 1u) << controller->name;
      EXPECT_EQ(controller->dialogs[0], dialog);
    } else {
      EXPECT_TRUE(controller->dialogs.empty()) << controller->name;
    }
  }
  if (shown) {
    // The log is shared by all controllers, so one entry means there was a single presentation in
    // the whole layout.
    EXPECT_THAT(fake.log.calls, ElementsAre(c.shownOn + ".present animated"));
  } else {
    EXPECT_TRUE(fake.log.calls.empty());
  }
}

// KeyWindowInALaterScene traced: scene 0 is not a window scene, the window of scene 1 is not key,
// and in scene 2 window 0 is not key but window 1 is. Its root already presents one controller, so
// the dialog goes to s2w1+1. In TheFirstKeyWindowWins both scenes have a key window, and scene 0
// decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresentOnTop,
    ::testing::Values(
        TopCase{"NoScenes", {}, 0, ""},
        TopCase{"OnlyANonWindowScene", {SceneShape{false, {}}}, 0, ""},
        TopCase{"NoKeyWindow", {SceneShape{true, {{false, true}, {false, true}}}}, 0, ""},
        TopCase{"KeyWindowWithoutRoot", {SceneShape{true, {{true, false}}}}, 0, ""},
        TopCase{"KeyWindowRoot", {SceneShape{true, {{true, true}}}}, 0, "s0w0"},
        TopCase{"OverTheLastOfAChainOfTwo", {SceneShape{true, {{true, true}}}}, 2, "s0w0+2"},
        TopCase{"KeyWindowInALaterScene",
                {SceneShape{false, {}}, SceneShape{true, {{false, true}}},
                 SceneShape{true, {{false, true}, {true, true}}}},
                1,
                "s2w1+1"},
        TopCase{"NullWindowsAreSkipped",
                {SceneShape{true, {{false, true, true}, {true, true}}}},
                0,
                "s0w1"},
        TopCase{"TheFirstKeyWindowWins",
                {SceneShape{true, {{true, true}}}, SceneShape{true, {{true, true}}}},
                0,
                "s0w0"},
        // The first key window decides, even when it has nothing to show on.
        TopCase{"AKeyWindowWithoutRootIsNotPassedOver",
                {SceneShape{true, {{true, false}, {true, true}}}},
                0,
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer expected for each kind when there is no place to show its dialog.
struct NowhereCase {
  const char* name;
  Kind kind;
  std::string answer;
};

class NothingToPresentOn : public ::testing::TestWithParam<NowhereCase> {};

// Runs each kind twice: with no scenes at all, and with a window that has root content but is not
// key. The second shows that having content is not enough.
TEST_P(NothingToPresentOn, AnswersThePageAtOnceAsCancelled) {
  const auto& c = GetParam();
  for (const bool withUnkeyedWindow : {false, true}) {
    SCOPED_TRACE(withUnkeyedWindow ? "a window that is not key" : "no scenes");
    DialogWorld world;
    if (withUnkeyedWindow) {
      world.keyWindowRoot();
      // The application and the scene keep base-class pointers; the casts get back to the fakes
      // that keyWindowRoot() put there, so that the key flag can be cleared.
      auto scene = std::static_pointer_cast<FakeWindowScene>(world.fake.application.scenes[0]);
      std::static_pointer_cast<FakeWindow>(scene->windowList[0])->key = false;
    }
    auto page = world.ask(c.kind, "问题", "默认");
    // Answered before the call returned, by the core itself (not by the
    // handle's default), with nothing shown.
    EXPECT_THAT(page->answers, ElementsAre(c.answer));
    EXPECT_TRUE(world.fake.log.calls.empty());
  }
}

// Same answers as for a closed dialog. Confirm is the telling row: the core's own refusal gives
// false, while a handle dropped unanswered would have given true.
INSTANTIATE_TEST_SUITE_P(Kinds, NothingToPresentOn,
                         ::testing::Values(NowhereCase{"Alert", Kind::Alert, "done"},
                                           NowhereCase{"Confirm", Kind::Confirm, "false"},
                                           NowhereCase{"Prompt", Kind::Prompt, "null"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Camera and microphone ----------------------------------------------------------

struct OriginCase {
  // A start address, an optional override of it, and the origin of the page that asks for the
  // devices.
  const char* name;
  std::string builtIn;
  std::optional<std::string> override;
  SecurityOrigin origin;
  /// Granted at once; else the user is asked.
  bool own;
};

class MediaCaptureOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(MediaCaptureOrigin, IsGrantedForTheAppsOwnPagesAndAskedAboutOtherwise) {
  const auto& c = GetParam();
  // First, so it outlives a question still up at the end, which answers as
  // it goes.
  std::vector<PermissionDecision> decisions;
  DialogWorld world(c.builtIn);
  // Set after the container was built, and the override rows still expect it to count, so the
  // address in effect has to be looked up when the request comes and not stored at construction.
  if (c.override) world.fake.environment.variables["VORKA_URL"] = *c.override;
  auto root = world.keyWindowRoot();

  // The handler's fallback is Prompt, which is neither answer the core gives. A request that was
  // dropped instead of decided can therefore not pass for a grant.
  world.coordinator->requestMediaCapturePermission(
      world.view, c.origin, platform::FrameInfo{}, platform::MediaCaptureType::CameraAndMicrophone,
      platform::PermissionDecisionHandler(
          [&decisions](PermissionDecision d) { decisions.push_back(d); },
          PermissionDecision::Prompt));

  if (c.own) {
    // Decided before the call returned, with no question.
    EXPECT_THAT(decisions, ElementsAre(PermissionDecision::Grant));
    EXPECT_TRUE(world.fake.log.calls.empty());
  } else {
    EXPECT_TRUE(decisions.empty()) << "waits for the user";
    EXPECT_EQ(root->dialogs.size(), 1u);
  }
}

// Plain http on a port that is not the default, so rows can vary scheme and port one at a time
// against it.
constexpr const char* kOverride = "http://127.0.0.1:8080/chat/";
// Port 0 stands for the scheme's default: the rows expect this origin and the same one with port
// 443 to be treated alike.
const SecurityOrigin kChat{"https", "chat.vorka.example", 0};

// Scheme, host and port must all match the address in effect, after letter case is levelled and
// default ports are filled in. So https on 443 matches the built-in address and 8443 does not. A
// valid override replaces the built-in host rather than adding to it. The host must be equal as a
// whole, so neither a subdomain nor a longer name that starts with it passes. The in-app copy is
// granted under each start address, even when none parses.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaCaptureOrigin,
    ::testing::Values(
        OriginCase{"BuiltInHost", kStart, std::nullopt, kChat, true},
        OriginCase{"OverrideHost", kStart, kOverride, {"http", "127.0.0.1", 8080}, true},
        OriginCase{"BuiltInHostWhileOverridden", kStart, kOverride, kChat, false},
        OriginCase{"UnparsableOverrideLeavesTheBuiltInHost", kStart, "not a url", kChat, true},
        OriginCase{"OriginNamesTheDefaultPort",
                   kStart,
                   std::nullopt,
                   {"https", "chat.vorka.example", 443},
                   true},
        OriginCase{"StartAddressNamesTheDefaultPort", "https://chat.vorka.example:443/app/",
                   std::nullopt, kChat, true},
        OriginCase{"OverrideWithoutPortMeansItsDefault",
                   kStart,
                   "http://127.0.0.1/chat/",
                   {"http", "127.0.0.1", 0},
                   true},
        OriginCase{
            "DifferentPort", kStart, std::nullopt, {"https", "chat.vorka.example", 8443}, false},
        OriginCase{"OverrideOnAnotherPort", kStart, kOverride, {"http", "127.0.0.1", 8081}, false},
        OriginCase{"UpperCaseHostAndScheme",
                   kStart,
                   std::nullopt,
                   {"HTTPS", "Chat.VORKA.example", 0},
                   true},
        OriginCase{"UpperCaseStartAddress", "HTTPS://CHAT.Vorka.Example/app/", std::nullopt, kChat,
                   true},
        OriginCase{
            "HttpOfTheHttpsHost", kStart, std::nullopt, {"http", "chat.vorka.example", 0}, false},
        OriginCase{
            "HttpsOfTheHttpOverride", kStart, kOverride, {"https", "127.0.0.1", 8080}, false},
        OriginCase{"SubdomainOfTheHost",
                   kStart,
                   std::nullopt,
                   {"https", "evil.chat.vorka.example", 0},
                   false},
        OriginCase{"HostWithTheChatHostAsPrefix",
                   kStart,
                   std::nullopt,
                   {"https", "chat.vorka.example.evil", 0},
                   false},
        OriginCase{"NoOriginAtAll", kStart, std::nullopt, {"", "", 0}, false},
        OriginCase{"LocalFile", kStart, std::nullopt, {"file", "", 0}, false},
        OriginCase{"LocalFileWhileOverridden", kStart, kOverride, {"FILE", "", 0}, false},
        OriginCase{"LocalFileUnderAFileOverride",
                   kStart,
                   "file:///srv/chat/index.html",
                   {"file", "", 0},
                   false},
        OriginCase{"InAppCopy", kStart, std::nullopt, {"vorka-app", "webapp", 0}, true},
        OriginCase{
            "InAppCopySchemeInCapitals", kStart, kOverride, {"VORKA-APP", "webapp", 0}, true},
        // The engine keeps the host of the app's scheme as written: another
        // spelling is another origin, which the copy's scheme never serves.
        OriginCase{
            "InAppCopyHostInCapitals", kStart, std::nullopt, {"vorka-app", "WEBAPP", 0}, false},
        OriginCase{
            "InAppCopyHostInMixedCase", kStart, kOverride, {"vorka-app", "WebApp", 0}, false},
        OriginCase{
            "AppSchemeOfAnotherHost", kStart, std::nullopt, {"vorka-app", "elsewhere", 0}, false},
        OriginCase{"NeitherAddressParsesTheHost", "https://bad host/app/", "not a url", kChat,
                   false},
        OriginCase{"NeitherAddressParsesTheInAppCopy",
                   "https://bad host/app/",
                   "not a url",
                   {"vorka-app", "webapp", 0},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The question for other pages --------------------------------------------------

struct QuestionCase {
  // Origin and devices of one request, with the full sentence the user must read.
  const char* name;
  SecurityOrigin origin;
  platform::MediaCaptureType type;
  std::string text;
};

class MediaQuestion : public ::testing::TestWithParam<QuestionCase> {};

// Each origin is asked about three times, each in a fresh world, because a question can be
// answered once: refused, allowed, and closed without a choice.
TEST_P(MediaQuestion, NamesTheOriginAndTheDevicesAndAnswersWithTheUsersChoice) {
  const auto& c = GetParam();
  for (const auto& [end, decision] :
       std::vector<std::pair<End, PermissionDecision>>{{End::TapFirst, PermissionDecision::Deny},
                                                       {End::TapSecond, PermissionDecision::Grant},
                                                       {End::Dismiss, PermissionDecision::Deny}}) {
    DialogWorld world;
    auto root = world.keyWindowRoot();
    std::vector<PermissionDecision> decisions;
    world.coordinator->requestMediaCapturePermission(
        world.view, c.origin, platform::FrameInfo{}, c.type,
        platform::PermissionDecisionHandler(
            [&decisions](PermissionDecision d) { decisions.push_back(d); },
            PermissionDecision::Prompt));
    ASSERT_EQ(root->dialogs.size(), 1u);
    const auto& question = *root->dialogs[0];
    EXPECT_EQ(question.title(), std::nullopt);
    EXPECT_EQ(question.message(), c.text);
    std::vector<std::pair<std::string, AlertActionStyle>> buttons;
    for (const auto& action : question.actions()) buttons.emplace_back(action.title, action.style);
    // Refusing is index 0 with the cancel style and allowing is index 1, the same order as in the
    // script dialogs, so the End values mean the same taps here.
    EXPECT_THAT(
        buttons,
        ElementsAre(std::pair<std::string, AlertActionStyle>{"拒绝", AlertActionStyle::Cancel},
                    std::pair<std::string, AlertActionStyle>{"允许", AlertActionStyle::Default}));
    // Checked before the tap, so the decision seen afterwards can only come from the user's
    // action.
    EXPECT_TRUE(decisions.empty());
    if (end == End::TapFirst) root->dialogs[0]->tap(0);
    if (end == End::TapSecond) root->dialogs[0]->tap(1);
    if (end == End::Dismiss) root->dialogs[0]->dismiss();
    // Closing the question denies. Prompt, the handler's fallback, would fail this check, so the
    // core must decide by itself on each of the three ends.
    EXPECT_THAT(decisions, ElementsAre(decision));
  }
}

// The sentence is the origin followed by the devices. Port 0 is left out of the origin while 8080
// is written. An origin without a host, such as that of a data page, has no name worth showing,
// and 此网页 takes its place.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaQuestion,
    ::testing::Values(QuestionCase{"Camera",
                                   {"https", "meet.example.org", 0},
                                   platform::MediaCaptureType::Camera,
                                   "https://meet.example.org 想要使用你的摄像头"},
                      QuestionCase{"MicrophoneOnAPort",
                                   {"http", "127.0.0.1", 8080},
                                   platform::MediaCaptureType::Microphone,
                                   "http://127.0.0.1:8080 想要使用你的麦克风"},
                      QuestionCase{"BothWithoutAHost",
                                   {"data", "", 0},
                                   platform::MediaCaptureType::CameraAndMicrophone,
                                   "此网页 想要使用你的摄像头和麦克风"}),
    [](const auto& info) { return std::string(info.param.name); });

// The world has no scenes here, so the question cannot be shown. The request must be refused
// before the call returns; a result of Prompt would mean that the handler was merely dropped.
TEST(MediaQuestionNowhere, DeniesAtOnceWithNothingToShowItOn) {
  DialogWorld world;
  std::vector<PermissionDecision> decisions;
  world.coordinator->requestMediaCapturePermission(
      world.view, {"https", "meet.example.org", 0}, platform::FrameInfo{},
      platform::MediaCaptureType::Camera,
      platform::PermissionDecisionHandler(
          [&decisions](PermissionDecision d) { decisions.push_back(d); },
          PermissionDecision::Prompt));
  EXPECT_THAT(decisions, ElementsAre(PermissionDecision::Deny));
}

}  // namespace
}  // namespace vorka
