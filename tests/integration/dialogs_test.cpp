// The page's alert, confirm and prompt, and the camera and microphone
// question, as native dialogs on the real engine: what they show,
// what the page is answered, and what each is shown over.
#include <adwaita.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/integration/fixture.h"
#include "tests/integration/shown_dialog.h"
#include "tests/integration/window_manager.h"

namespace vorka::testing {
namespace {

// ---- Reading the screen -------------------------------------------------------------

using dialog::isShown;
using dialog::responseLabels;
using dialog::shownDialogs;
using dialog::str;

void eachDescendant(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    visit(child);
    eachDescendant(child, visit);
  }
}

/// The first widget of `type` in the dialog's extra child, or null.
GtkWidget* extraOfType(GtkWidget* dialog, GType type) {
  GtkWidget* extra = dialog::extraChild(dialog);
  GtkWidget* found = nullptr;
  if (extra)
    eachDescendant(extra, [&](GtkWidget* w) {
      if (!found && G_TYPE_CHECK_INSTANCE_TYPE(w, type)) found = w;
    });
  return found;
}

/// The label that shows the dialog's message (in a scrolled area above its
/// fields), or null.
GtkLabel* messageLabel(GtkWidget* dialog) {
  GtkWidget* label = extraOfType(dialog, GTK_TYPE_LABEL);
  return label ? GTK_LABEL(label) : nullptr;
}

std::string messageOf(GtkWidget* dialog) {
  GtkLabel* label = messageLabel(dialog);
  return label ? str(gtk_label_get_text(label)) : "";
}

/// Waits for the dialog whose message is `body` (for any, when empty) to be
/// on screen and returns it.
GtkWidget* waitForDialog(const std::string& body = "") {
  GtkWidget* found = nullptr;
  waitUntil([&] {
    found = nullptr;
    for (auto* dialog : shownDialogs())
      if (body.empty() || messageOf(dialog) == body) found = dialog;
    return found != nullptr && dialog::isDrawn(found);
  });
  if (!found) ADD_FAILURE() << "no dialog came up: " << body;
  return found;
}

/// The labels of the dialog's buttons as they sit in it.
std::vector<std::string> buttonLabels(GtkWidget* dialog) {
  std::vector<std::string> labels;
  eachDescendant(dialog, [&](GtkWidget* w) {
    // (The dialog holds a row and a column of its buttons and draws one.)
    if (GTK_IS_BUTTON(w) && gtk_widget_is_drawable(w))
      if (const char* label = gtk_button_get_label(GTK_BUTTON(w))) labels.emplace_back(label);
  });
  return labels;
}

GtkButton* buttonLabelled(GtkWidget* dialog, const std::string& label) {
  GtkButton* found = nullptr;
  eachDescendant(dialog, [&](GtkWidget* w) {
    if (GTK_IS_BUTTON(w) && str(gtk_button_get_label(GTK_BUTTON(w))) == label)
      found = GTK_BUTTON(w);
  });
  return found;
}

/// True when one of the dialog's labels shows `text` character for character.
bool showsPlainText(GtkWidget* dialog, const std::string& text) {
  bool found = false;
  eachDescendant(dialog, [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w) && gtk_widget_get_visible(w) && !gtk_label_get_use_markup(GTK_LABEL(w)) &&
        gtk_label_get_text(GTK_LABEL(w)) == text)
      found = true;
  });
  return found;
}

GtkEntry* entryOf(GtkWidget* dialog) {
  GtkWidget* entry = extraOfType(dialog, GTK_TYPE_ENTRY);
  return entry ? GTK_ENTRY(entry) : nullptr;
}

/// Runs the shortcut `widget` binds to Escape, if it binds one.
std::optional<bool> runEscapeShortcut(GtkWidget* widget) {
  auto controllers = gtk::adopt(gtk_widget_observe_controllers(widget));
  for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
    auto controller = gtk::adopt(G_OBJECT(g_list_model_get_item(controllers.get(), i)));
    if (!GTK_IS_SHORTCUT_CONTROLLER(controller.get())) continue;
    auto* shortcuts = G_LIST_MODEL(controller.get());
    for (guint j = 0; j < g_list_model_get_n_items(shortcuts); ++j) {
      auto shortcut = gtk::adopt(GTK_SHORTCUT(g_list_model_get_item(shortcuts, j)));
      GtkShortcutTrigger* trigger = gtk_shortcut_get_trigger(shortcut.get());
      if (!GTK_IS_KEYVAL_TRIGGER(trigger) ||
          gtk_keyval_trigger_get_keyval(GTK_KEYVAL_TRIGGER(trigger)) != GDK_KEY_Escape ||
          gtk_keyval_trigger_get_modifiers(GTK_KEYVAL_TRIGGER(trigger)) != 0)
        continue;
      return gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcut.get()),
                                          GTK_SHORTCUT_ACTION_EXCLUSIVE, widget,
                                          gtk_shortcut_get_arguments(shortcut.get()));
    }
  }
  return std::nullopt;
}

/// Does what the Escape key does in `dialog`: runs the shortcut bound to
/// Escape by the widget with the focus in it or the nearest widget above
/// that one, as a key press bubbles up. (A dialog inside a window binds it
/// below the dialog widget, in the sheet it draws: with the focus nowhere
/// yet, that one is looked for.) False when nothing is bound to it.
bool pressEscape(GtkWidget* dialog) {
  GtkRoot* root = gtk_widget_get_root(dialog);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (!focus || !gtk_widget_is_ancestor(focus, dialog)) {
    // Nearest to the dialog first.
    std::vector<GtkWidget*> level{dialog};
    while (!level.empty()) {
      std::vector<GtkWidget*> next;
      for (GtkWidget* w : level) {
        if (auto ran = runEscapeShortcut(w)) return *ran;
        for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
          next.push_back(c);
      }
      level = std::move(next);
    }
    return false;
  }
  for (GtkWidget* w = focus; w; w = gtk_widget_get_parent(w))
    if (auto ran = runEscapeShortcut(w)) return *ran;
  return false;
}

/// How a test ends a dialog.
struct Answer {
  enum class Way {
    Response,      // the dialog's response, by id
    Click,         // a click on the button with this label
    EnterInField,  // Enter in the text field
    Escape,        // the Escape key
    Close,         // closed without a button (the window manager's close button, a swipe)
  };
  Way way;
  std::string what;
};

void answer(GtkWidget* dialog, const Answer& how) {
  switch (how.way) {
    case Answer::Way::Response:
      dialog::respond(dialog, how.what);
      break;
    case Answer::Way::Click: {
      GtkButton* button = buttonLabelled(dialog, how.what);
      ASSERT_NE(button, nullptr) << how.what;
      g_signal_emit_by_name(button, "clicked");
      break;
    }
    case Answer::Way::EnterInField:
      ASSERT_NE(entryOf(dialog), nullptr);
      // Enter reaches the entry's text widget, which activates the default.
      g_signal_emit_by_name(gtk_editable_get_delegate(GTK_EDITABLE(entryOf(dialog))), "activate");
      break;
    case Answer::Way::Escape:
      ASSERT_TRUE(pressEscape(dialog)) << "Escape does nothing in the dialog";
      break;
    case Answer::Way::Close:
      dialog::close(dialog);
      break;
  }
}

// ---- The page ---------------------------------------------------------------------------

/// A page that runs its dialogs a turn after the test asks for them (a
/// script dialog holds the page until it is answered, so the test's own call
/// must have returned by then), and keeps every outcome in order.
constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><script>
  window.results = [];
  function later(f) { setTimeout(() => { window.results.push(f()); }, 0); }
  function capture(constraints) {
    navigator.mediaDevices.getUserMedia(constraints).then(
        s => window.results.push("stream:" + s.getTracks().map(t => t.kind).sort().join(",")),
        e => window.results.push(e.name));
  }
</script><p>chat</p>)";

class Dialogs : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The start address is the test's own server, never an override.
    g_unsetenv("VORKA_URL");
    options.webViewOptions.mockCaptureDevices = true;
    chat.serve("/app/", kPage);
    other.serve("/page.html", kPage);
  }

  /// Launches on the chat page of `chat`, the app's own origin.
  void launchChat() {
    launch(chat.url("/app/"));
    ASSERT_TRUE(waitForLoadOf(chat.url("/app/")));
  }

  /// Launches on the chat page, then goes to a page of another origin. (An
  /// override of the start address would make its own origin the app's.)
  void launchOnOtherOrigin() {
    launchChat();
    webkit_web_view_load_uri(webView(), other.url("/page.html").c_str());
    ASSERT_TRUE(waitForLoadOf(other.url("/page.html")));
  }

  /// Runs `script` in the page; false when it threw.
  bool run(const std::string& script) { return evaluate(script).has_value(); }

  GtkWindow* appWindow() { return scene().window(); }

  /// What the root content of the app's window presents, or null.
  std::shared_ptr<platform::ViewController> presented() {
    auto windows = scene().windows();
    if (windows.empty() || !windows[0]->rootViewController()) return nullptr;
    return windows[0]->rootViewController()->presentedViewController();
  }
  /// How many dialogs the window's root content presents, one over the other.
  int chainLength() {
    int n = 0;
    for (auto c = presented(); c; c = c->presentedViewController()) ++n;
    return n;
  }

  /// The origin as the question names it.
  std::string otherOrigin() { return "http://127.0.0.1:" + std::to_string(other.port()); }

  LoopbackServer chat;
  LoopbackServer other;
};

// ---- Script dialogs ----------------------------------------------------------------------

/// Markup characters and a line break: the page's text, shown as written.
constexpr const char* kMessage = "<b>删除</b> & <i>?\n第二行";
constexpr const char* kMessageLiteral = R"('<b>删除</b> & <i>?\n第二行')";

struct ScriptCase {
  const char* name;
  /// The page's call, with its message first.
  std::string call;
  std::vector<std::string> buttons;
  /// The default text the prompt's field starts with; nothing: no field.
  std::optional<std::string> field;
  /// Typed into the field before the dialog is answered.
  std::optional<std::string> typed;
  Answer answer;
  /// What the page got, as JSON.
  std::string result;
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class DialogsScript : public Dialogs, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(DialogsScript, ShowsThePagesTextAndButtonsAndAnswersThePage) {
  const auto& c = GetParam();
  launchChat();
  ASSERT_TRUE(run("later(() => " + c.call + "); 0"));

  GtkWidget* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog::heading(dialog), "");
  EXPECT_EQ(messageOf(dialog), kMessage);
  EXPECT_TRUE(showsPlainText(dialog, kMessage)) << "the message shows the text as written";
  EXPECT_EQ(buttonLabels(dialog), c.buttons);
  EXPECT_EQ(responseLabels(dialog), c.buttons);
  // The default button is the last one, the one that answers a close the
  // first.
  const auto last = std::to_string(c.buttons.size() - 1);
  EXPECT_EQ(dialog::defaultResponse(dialog), last);
  EXPECT_EQ(dialog::appearance(dialog, last.c_str()), ADW_RESPONSE_SUGGESTED);
  EXPECT_EQ(dialog::closeResponse(dialog), "0");
  EXPECT_EQ(dialog::shownOver(dialog), GTK_WIDGET(appWindow()));
  EXPECT_TRUE(dialog::isModal(dialog));
  EXPECT_EQ(chainLength(), 1);

  GtkEntry* entry = entryOf(dialog);
  ASSERT_EQ(entry != nullptr, c.field.has_value());
  if (entry) {
    EXPECT_EQ(str(gtk_editable_get_text(GTK_EDITABLE(entry))), *c.field);
    if (c.typed) gtk_editable_set_text(GTK_EDITABLE(entry), c.typed->c_str());
  }

  answer(dialog, c.answer);
  EXPECT_TRUE(waitForValue("window.results", "[" + c.result + "]"));
  EXPECT_TRUE(waitUntil([&] { return !isShown(dialog); })) << "the dialog stays up";
  EXPECT_EQ(chainLength(), 0);
  // Answered once: nothing more reaches the page afterwards.
  EXPECT_EQ(evaluate("window.results.length"), "1");
}

using Way = Answer::Way;
const std::vector<std::string> kOk{"好"};
const std::vector<std::string> kCancelConfirm{"取消", "确定"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogsScript,
    ::testing::Values(ScriptCase{"AlertOk",
                                 std::string("(alert(") + kMessageLiteral + "), 'alerted')",
                                 kOk,
                                 std::nullopt,
                                 std::nullopt,
                                 {Way::Click, "好"},
                                 R"("alerted")"},
                      ScriptCase{"AlertEscape",
                                 std::string("(alert(") + kMessageLiteral + "), 'alerted')",
                                 kOk,
                                 std::nullopt,
                                 std::nullopt,
                                 {Way::Escape, ""},
                                 R"("alerted")"},
                      ScriptCase{"ConfirmOk",
                                 std::string("confirm(") + kMessageLiteral + ")",
                                 kCancelConfirm,
                                 std::nullopt,
                                 std::nullopt,
                                 {Way::Click, "确定"},
                                 "true"},
                      ScriptCase{"ConfirmOkByResponse",
                                 std::string("confirm(") + kMessageLiteral + ")",
                                 kCancelConfirm,
                                 std::nullopt,
                                 std::nullopt,
                                 {Way::Response, "1"},
                                 "true"},
                      ScriptCase{"ConfirmCancel",
                                 std::string("confirm(") + kMessageLiteral + ")",
                                 kCancelConfirm,
                                 std::nullopt,
                                 std::nullopt,
                                 {Way::Click, "取消"},
                                 "false"},
                      ScriptCase{"ConfirmEscape",
                                 std::string("confirm(") + kMessageLiteral + ")",
                                 kCancelConfirm,
                                 std::nullopt,
                                 std::nullopt,
                                 {Way::Escape, ""},
                                 "false"},
                      ScriptCase{"ConfirmWindowClosed",
                                 std::string("confirm(") + kMessageLiteral + ")",
                                 kCancelConfirm,
                                 std::nullopt,
                                 std::nullopt,
                                 {Way::Close, ""},
                                 "false"},
                      ScriptCase{"PromptTyped",
                                 std::string("prompt(") + kMessageLiteral + ", '小明')",
                                 kCancelConfirm,
                                 "小明",
                                 "小红 & <i>",
                                 {Way::Click, "确定"},
                                 R"("小红 & <i>")"},
                      ScriptCase{"PromptDefaultKept",
                                 std::string("prompt(") + kMessageLiteral + ", '小明')",
                                 kCancelConfirm,
                                 "小明",
                                 std::nullopt,
                                 {Way::Response, "1"},
                                 R"("小明")"},
                      ScriptCase{"PromptWithoutDefaultUntouched",
                                 std::string("prompt(") + kMessageLiteral + ")",
                                 kCancelConfirm,
                                 "",
                                 std::nullopt,
                                 {Way::Click, "确定"},
                                 R"("")"},
                      ScriptCase{"PromptEnterInTheField",
                                 std::string("prompt(") + kMessageLiteral + ")",
                                 kCancelConfirm,
                                 "",
                                 "abc",
                                 {Way::EnterInField, ""},
                                 R"("abc")"},
                      ScriptCase{"PromptCancelledAfterTyping",
                                 std::string("prompt(") + kMessageLiteral + ", '小明')",
                                 kCancelConfirm,
                                 "小明",
                                 "小红",
                                 {Way::Click, "取消"},
                                 "null"},
                      ScriptCase{"PromptEscapeAfterTyping",
                                 std::string("prompt(") + kMessageLiteral + ", '小明')",
                                 kCancelConfirm,
                                 "小明",
                                 "小红",
                                 {Way::Escape, ""},
                                 "null"},
                      ScriptCase{"PromptWindowClosedAfterTyping",
                                 std::string("prompt(") + kMessageLiteral + ")",
                                 kCancelConfirm,
                                 "",
                                 "abc",
                                 {Way::Close, ""},
                                 "null"}),
    [](const auto& info) { return std::string(info.param.name); });

// Typed with the real keyboard, under a window manager as on a desktop: the
// prompt's field has the focus when it comes up, with its default text
// selected, so what is typed replaces it, and Return answers with it; in a
// dialog without a field, Return answers with the default button.
class DialogsTyped : public Dialogs {
 protected:
  void SetUp() override {
    const char* testRoot = g_getenv("VORKA_TEST_ROOT");
    ASSERT_NE(testRoot, nullptr) << "run integration tests through tests/support/test-env";
    ASSERT_TRUE(windowManager.start(testRoot)) << "the window manager never took the display";
    Dialogs::SetUp();
  }
  WindowManager windowManager;
};

TEST_F(DialogsTyped, WhatIsTypedIntoAPromptReachesThePageAndReturnAnswers) {
  launchChat();
  ASSERT_TRUE(run("later(() => prompt('名字', '小明')); 0"));
  GtkWidget* dialog = waitForDialog("名字");
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(waitUntil([&] { return dialog::hasFocus(dialog); }))
      << "the prompt never had the focus";
  GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(dialog));
  ASSERT_NE(entryOf(dialog), nullptr);
  EXPECT_TRUE(focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(entryOf(dialog))))
      << "the focus is on " << (focus ? G_OBJECT_TYPE_NAME(focus) : "nothing");
  // The keyboard's own keys, to the window that has the focus.
  ASSERT_TRUE(runCommand({"xdotool", "type", "--delay", "20", "Xiao Hong 42"}));
  ASSERT_TRUE(runCommand({"xdotool", "key", "Return"}));
  EXPECT_TRUE(waitForValue("window.results", R"(["Xiao Hong 42"])"));
  EXPECT_TRUE(waitUntil([&] { return shownDialogs().empty(); }));

  // A confirm has no field: Return answers it with its default button.
  ASSERT_TRUE(run("later(() => confirm('确定吗')); 0"));
  GtkWidget* confirm = waitForDialog("确定吗");
  ASSERT_NE(confirm, nullptr);
  ASSERT_TRUE(waitUntil([&] { return dialog::hasFocus(confirm); }));
  ASSERT_TRUE(runCommand({"xdotool", "key", "Return"}));
  EXPECT_TRUE(waitForValue("window.results", R"(["Xiao Hong 42",true])"));
}

// ---- Camera and microphone ----------------------------------------------------------------

struct CaptureCase {
  const char* name;
  std::string constraints;
  std::string tracks;
};
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class DialogsChatOriginCapture : public Dialogs,
                                 public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(DialogsChatOriginCapture, GetsTheDevicesWithoutAQuestion) {
  const auto& c = GetParam();
  launchChat();
  // The loopback address counts as secure, or the page would have no
  // devices to ask for.
  ASSERT_EQ(evaluate("window.isSecureContext"), "true");
  ASSERT_TRUE(run("capture(" + c.constraints + "); 0"));
  bool asked = false;
  EXPECT_TRUE(waitUntil([&] {
    asked = asked || !shownDialogs().empty();
    return evaluate("window.results.length") != "0";
  }));
  EXPECT_EQ(evaluate("window.results"), "[\"stream:" + c.tracks + "\"]");
  EXPECT_FALSE(asked);
  EXPECT_EQ(chainLength(), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, DialogsChatOriginCapture,
                         ::testing::Values(CaptureCase{"Camera", "{video: true}", "video"},
                                           CaptureCase{"Microphone", "{audio: true}", "audio"},
                                           CaptureCase{"Both", "{video: true, audio: true}",
                                                       "audio,video"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct QuestionCase {
  const char* name;
  std::string constraints;
  /// What the question says after the origin.
  std::string asks;
  Answer answer;
  std::string result;
};
void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }

class DialogsOtherOriginCapture : public Dialogs,
                                  public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(DialogsOtherOriginCapture, AsksAndThePageGetsTheAnswer) {
  const auto& c = GetParam();
  launchOnOtherOrigin();
  ASSERT_TRUE(run("capture(" + c.constraints + "); 0"));

  GtkWidget* question = waitForDialog();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(dialog::heading(question), "");
  EXPECT_EQ(messageOf(question), otherOrigin() + " " + c.asks);
  EXPECT_EQ(buttonLabels(question), (std::vector<std::string>{"拒绝", "允许"}));
  EXPECT_EQ(dialog::closeResponse(question), "0");
  EXPECT_EQ(dialog::shownOver(question), GTK_WIDGET(appWindow()));
  EXPECT_EQ(chainLength(), 1);
  // The page waits for the user.
  EXPECT_EQ(evaluate("window.results.length"), "0");

  answer(question, c.answer);
  EXPECT_TRUE(waitForValue("window.results", "[\"" + c.result + "\"]"));
  EXPECT_TRUE(waitUntil([&] { return !isShown(question); }));
  EXPECT_EQ(chainLength(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, DialogsOtherOriginCapture,
                         ::testing::Values(QuestionCase{"BothAllowed",
                                                        "{video: true, audio: true}",
                                                        "想要使用你的摄像头和麦克风",
                                                        {Way::Click, "允许"},
                                                        "stream:audio,video"},
                                           QuestionCase{"BothDenied",
                                                        "{video: true, audio: true}",
                                                        "想要使用你的摄像头和麦克风",
                                                        {Way::Click, "拒绝"},
                                                        "NotAllowedError"},
                                           QuestionCase{"CameraAllowed",
                                                        "{video: true}",
                                                        "想要使用你的摄像头",
                                                        {Way::Response, "1"},
                                                        "stream:video"},
                                           QuestionCase{"MicrophoneDenied",
                                                        "{audio: true}",
                                                        "想要使用你的麦克风",
                                                        {Way::Response, "0"},
                                                        "NotAllowedError"},
                                           QuestionCase{"ClosedWithEscape",
                                                        "{audio: true}",
                                                        "想要使用你的麦克风",
                                                        {Way::Escape, ""},
                                                        "NotAllowedError"},
                                           QuestionCase{"WindowClosed",
                                                        "{video: true}",
                                                        "想要使用你的摄像头",
                                                        {Way::Close, ""},
                                                        "NotAllowedError"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A phone's window ------------------------------------------------------------------

struct SizeCase {
  const char* name;
  int width;
  int height;
  /// A sheet along the bottom edge; else centred over the window.
  bool sheet;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class DialogsWindowSize : public Dialogs, public ::testing::WithParamInterface<SizeCase> {};

// On a window as narrow as a phone's screen a dialog is a sheet along the
// bottom edge, its buttons within reach of the thumb; over a wide window it
// is centred.
TEST_P(DialogsWindowSize, ADialogOnANarrowWindowIsASheetAtTheBottom) {
  if (!dialog::kAdaptive)
    GTEST_SKIP() << "libadwaita " << adw_get_major_version() << "." << adw_get_minor_version()
                 << " has no adaptive dialogs (alert dialogs came with 1.5): a dialog is a "
                    "window of its own, centred over the app's on any screen";
  const auto& c = GetParam();
  launchChat();
  gtk_window_set_default_size(appWindow(), c.width, c.height);
  // (The window's size includes its border of a few pixels.)
  ASSERT_TRUE(waitUntil([&] {
    return std::abs(gtk_widget_get_width(GTK_WIDGET(appWindow())) - c.width) <= 12 &&
           std::abs(gtk_widget_get_height(GTK_WIDGET(appWindow())) - c.height) <= 12;
  }));

  ASSERT_TRUE(run("later(() => confirm('在手机上')); 0"));
  GtkWidget* shown = waitForDialog("在手机上");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(dialog::windowOf(shown), appWindow()) << "the dialog sits inside the app's window";
  // (It takes its form once it has been given its size.)
  EXPECT_TRUE(waitUntil(
      [&] { return gtk_widget_has_css_class(shown, c.sheet ? "bottom-sheet" : "floating"); }));
  EXPECT_FALSE(gtk_widget_has_css_class(shown, c.sheet ? "floating" : "bottom-sheet"));

  // Where it sits once it has slid or faded in, in the area it is shown in.
  graphene_rect_t area{};
  ASSERT_TRUE(gtk_widget_compute_bounds(shown, GTK_WIDGET(appWindow()), &area));
  const float areaBottom = area.origin.y + area.size.height;
  auto bottomGap = [&] {
    const auto sheet = dialog::sheetBounds(shown);
    return areaBottom - (sheet.origin.y + sheet.size.height);
  };
  GtkButton* ok = buttonLabelled(shown, "确定");
  ASSERT_NE(ok, nullptr);
  graphene_rect_t button{};
  if (c.sheet) {
    EXPECT_TRUE(waitUntil([&] { return std::abs(bottomGap()) <= 1; }))
        << "the sheet stops " << bottomGap() << " px above the bottom edge";
    EXPECT_GE(dialog::sheetBounds(shown).size.width, area.size.width * 0.9F);
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(ok), GTK_WIDGET(appWindow()), &button));
    EXPECT_GT(button.origin.y, area.origin.y + area.size.height / 2)
        << "the buttons are in the lower half of the window";
  } else {
    EXPECT_TRUE(waitUntil([&] {
      const auto sheet = dialog::sheetBounds(shown);
      const float middle = sheet.origin.y + sheet.size.height / 2;
      return sheet.size.height > 0 &&
             std::abs(middle - (area.origin.y + area.size.height / 2)) <= 2;
    })) << "the dialog is not centred";
    EXPECT_GT(bottomGap(), 24);
  }

  answer(shown, {Way::Click, "确定"});
  EXPECT_TRUE(waitForValue("window.results", "[true]"));
  EXPECT_TRUE(waitUntil([&] { return !isShown(shown); }));
}

INSTANTIATE_TEST_SUITE_P(Windows, DialogsWindowSize,
                         ::testing::Values(SizeCase{"Phone", 360, 720, true},
                                           SizeCase{"Desktop", 1000, 700, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Dialogs over dialogs --------------------------------------------------------------------

// While the question has the focus the app's window is not the active one;
// a dialog the page raises then still comes up, over the question, and each
// answer takes the chain down by one.
TEST_F(Dialogs, ADialogRaisedWhileTheQuestionIsUpGoesOverIt) {
  launchOnOtherOrigin();
  ASSERT_TRUE(run("capture({video: true}); 0"));
  GtkWidget* question = waitForDialog();
  ASSERT_NE(question, nullptr);
  ASSERT_TRUE(waitUntil([&] { return dialog::hasFocus(question); }))
      << "the question never had the focus";
  EXPECT_FALSE(dialog::hasFocus(GTK_WIDGET(appWindow())));

  ASSERT_TRUE(run("later(() => confirm('在问题之上')); 0"));
  GtkWidget* over = waitForDialog("在问题之上");
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(dialog::shownOver(over), question);
  EXPECT_TRUE(dialog::isModal(over));
  EXPECT_EQ(chainLength(), 2);
  answer(over, {Way::Click, "确定"});
  ASSERT_TRUE(waitForValue("window.results", "[true]"));
  EXPECT_TRUE(waitUntil([&] { return !isShown(over); }));
  EXPECT_TRUE(isShown(question));
  EXPECT_EQ(chainLength(), 1);

  // The chain is down to the question again: the next one goes over it too.
  ASSERT_TRUE(run("later(() => (alert('又一个'), 'alerted')); 0"));
  GtkWidget* again = waitForDialog("又一个");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(dialog::shownOver(again), question);
  answer(again, {Way::Escape, ""});
  ASSERT_TRUE(waitForValue("window.results", R"([true,"alerted"])"));

  answer(question, {Way::Click, "允许"});
  ASSERT_TRUE(waitForValue("window.results", R"([true,"alerted","stream:video"])"));
  EXPECT_EQ(chainLength(), 0);

  // With nothing presented, a dialog goes over the window itself.
  ASSERT_TRUE(run("later(() => confirm('最后')); 0"));
  GtkWidget* last = waitForDialog("最后");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(dialog::shownOver(last), GTK_WIDGET(appWindow()));
  answer(last, {Way::Click, "取消"});
  EXPECT_TRUE(waitForValue("window.results", R"([true,"alerted","stream:video",false])"));
}

// Answering the question while a dialog is up over it (a program can, the
// user cannot) closes that one first, as cancelled; each is answered once.
TEST_F(Dialogs, AnsweringADialogUnderAnotherClosesTheOneOverItFirst) {
  launchOnOtherOrigin();
  ASSERT_TRUE(run("capture({audio: true}); 0"));
  GtkWidget* question = waitForDialog();
  ASSERT_NE(question, nullptr);
  ASSERT_TRUE(run("later(() => prompt('名字', '小明')); 0"));
  GtkWidget* over = waitForDialog("名字");
  ASSERT_NE(over, nullptr);
  ASSERT_EQ(dialog::shownOver(over), question);

  answer(question, {Way::Response, "1"});
  EXPECT_TRUE(waitForValue("window.results", R"([null,"stream:audio"])"));
  EXPECT_TRUE(waitUntil([&] { return shownDialogs().empty(); }));
  EXPECT_EQ(chainLength(), 0);
}

// The key window is the one the app had the focus in last: with the focus in
// some other window, a dialog the page raises still comes up over the app's
// window instead of being answered unseen.
TEST_F(Dialogs, ADialogComesUpWhileAnotherWindowHasTheFocus) {
  launchChat();
  ASSERT_TRUE(waitUntil([&] { return gtk_window_is_active(appWindow()); }));
  // Owned by GTK's window list until it is destroyed.
  std::unique_ptr<GtkWindow, decltype(&gtk_window_destroy)> elsewhere(GTK_WINDOW(gtk_window_new()),
                                                                      gtk_window_destroy);
  gtk_window_present(elsewhere.get());
  ASSERT_TRUE(waitUntil([&] { return gtk_window_is_active(elsewhere.get()); }));
  ASSERT_FALSE(gtk_window_is_active(appWindow()));

  ASSERT_TRUE(run("later(() => confirm('在后台')); 0"));
  GtkWidget* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog::shownOver(dialog), GTK_WIDGET(appWindow()));
  answer(dialog, {Way::Click, "确定"});
  EXPECT_TRUE(waitForValue("window.results", "[true]"));
}

// The user closes the app's window while dialogs are up over it: they go
// with it instead of staying over a window that is no longer there.
TEST_F(Dialogs, ClosingTheWindowClosesTheDialogsOverIt) {
  launchOnOtherOrigin();
  ASSERT_TRUE(run("capture({video: true}); 0"));
  GtkWidget* question = waitForDialog();
  ASSERT_NE(question, nullptr);
  ASSERT_TRUE(run("later(() => confirm('窗口要关了')); 0"));
  ASSERT_NE(waitForDialog("窗口要关了"), nullptr);

  gtk_window_close(appWindow());
  EXPECT_TRUE(waitUntil([&] { return shownDialogs().empty(); })) << "dialogs left over nothing";
}

// ---- Pages that would freeze the app or trap the user ------------------------------------

struct HugeCase {
  const char* name;
  /// A script expression for the page's text.
  std::string text;
};
void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.name; }

class DialogsHugeText : public Dialogs, public ::testing::WithParamInterface<HugeCase> {};

// Laid out whole, such a text kept the main loop busy for seconds to minutes
// and made a dialog far taller than the screen: the bounded wait below would
// run out, and the height would tell.
TEST_P(DialogsHugeText, ComesUpCutShortInAScrolledAreaThatFitsTheScreen) {
  launchChat();
  ASSERT_TRUE(run("later(() => confirm(" + GetParam().text + ")); 0"));
  GtkWidget* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  // (Zero-width spaces give the layout places to wrap a long run; they are
  // not the page's text.)
  std::string shown = messageOf(dialog);
  for (std::size_t at; (at = shown.find("\u200B")) != std::string::npos;) shown.erase(at, 3);
  EXPECT_LE(g_utf8_strlen(shown.c_str(), -1), 3001);
  EXPECT_TRUE(shown.ends_with("…"));

  // Drawn, and all of it on the screen, buttons included.
  ASSERT_TRUE(waitUntil([&] { return dialog::sheetBounds(dialog).size.height > 0; }));
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_surface(
                               gtk_widget_get_display(dialog),
                               gtk_native_get_surface(GTK_NATIVE(dialog::windowOf(dialog)))),
                           &screen);
  EXPECT_LE(dialog::sheetBounds(dialog).size.height, screen.height);
  EXPECT_NE(buttonLabelled(dialog, "确定"), nullptr);
  GtkWidget* scrolled = extraOfType(dialog, GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_NE(scrolled, nullptr);
  EXPECT_LE(gtk_widget_get_height(scrolled), screen.height / 2);

  // The window still answers: the page gets its answer at once.
  answer(dialog, {Way::Click, "确定"});
  EXPECT_TRUE(waitForValue("window.results", "[true]"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DialogsHugeText,
    ::testing::Values(HugeCase{"OneMegabyte", "'x'.repeat(1 << 20)"},
                      HugeCase{
                          "ThirtyThousandLines",
                          "Array.from({length: 30000}, (_, i) => '第' + i + '行').join('\\n')"},
                      HugeCase{"HundredThousandLines",
                               "Array.from({length: 100000}, (_, i) => 'line ' + i).join('\\n')"}),
    [](const auto& info) { return std::string(info.param.name); });

// A page that asks again as soon as it is answered: the fourth in a row
// offers to stop it, and once the user does, the rest of the loop is
// answered like cancel without a dialog, until the page is loaded again.
TEST_F(Dialogs, ALoopOfDialogsIsStoppedByTheUser) {
  launchChat();
  ASSERT_TRUE(run(R"(later(() => {
      for (let i = 0; i < 1000; i++) window.results.push(confirm('第' + i + '个'));
      return 'end';
    }); 0)"));
  for (int i = 0; i < 3; ++i) {
    GtkWidget* dialog = waitForDialog("第" + std::to_string(i) + "个");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(responseLabels(dialog), kCancelConfirm);
    answer(dialog, {Way::Click, "确定"});
  }
  GtkWidget* fourth = waitForDialog("第3个");
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(responseLabels(fourth),
            (std::vector<std::string>{"取消", "确定", "阻止此网页显示更多对话框"}));
  EXPECT_EQ(dialog::appearance(fourth, "2"), ADW_RESPONSE_DESTRUCTIVE);
  EXPECT_EQ(dialog::defaultResponse(fourth), "1");
  EXPECT_EQ(dialog::closeResponse(fourth), "0");
  answer(fourth, {Way::Click, "阻止此网页显示更多对话框"});

  // The loop runs to its end with no dialog shown.
  ASSERT_TRUE(waitForValue("window.results.length", "1001"));
  EXPECT_EQ(evaluate("window.results.slice(0, 5)"), "[true,true,true,false,false]");
  EXPECT_EQ(evaluate("window.results.filter(r => r === false).length"), "997");
  EXPECT_TRUE(shownDialogs().empty());

  // Loaded again, the page may show dialogs again.
  webkit_web_view_reload(webView());
  ASSERT_TRUE(waitUntil([&] { return chat.requestsFor("/app/").size() == 2; }));
  ASSERT_TRUE(waitForValue("window.results.length", "0"));
  ASSERT_TRUE(run("later(() => alert('又能显示了')); 0"));
  GtkWidget* again = waitForDialog("又能显示了");
  ASSERT_NE(again, nullptr);
  answer(again, {Way::Click, "好"});
  EXPECT_TRUE(waitForValue("window.results", "[null]"));
}

// The app goes while a dialog is up over its window: the dialog goes with
// it, and nothing is left to call back into what is gone.
TEST_F(Dialogs, ADialogGoesWithTheApp) {
  launchChat();
  ASSERT_TRUE(run("later(() => confirm('窗口要关了')); 0"));
  GtkWidget* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  auto watch = gtk::ref(G_OBJECT(dialog));

  runner.reset();
  process.reset();
  EXPECT_TRUE(waitUntil([&] { return shownDialogs().empty(); }));
  EXPECT_FALSE(dialog::isAttached(dialog));
  // Answered now, the dialog reaches nothing of ours: the sanitizer run of
  // this test fails if it does.
  dialog::respond(dialog, "1");
  dialog::close(dialog);
}

}  // namespace
}  // namespace vorka::testing
