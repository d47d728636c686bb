// Reading a decrypted push payload: what the notification shows.
#include "app/notification_content.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorka::app {
namespace {

// The largest plaintext a Web Push message can carry.
constexpr std::size_t kLargestPayload = 3993;

// Checks parseNotificationContent by feeding it raw payload text and comparing the title, body,
// badge, silent flag, link and tag it returns. A table covers the two JSON shapes it reads, plus
// payloads that fit neither; those come back with the app's name as title and the payload text as
// body. A second test gives it thousands of unclosed brackets, which must end in that same
// fallback. The tests share no state, and the parser gets everything it needs as arguments.
TEST(NotificationContent, ParsesEachPayloadShape) {
  // The fallback title. The rows spell it out again as "Vorka", so changing it here means changing
  // them too.
  constexpr std::string_view kApp = "Vorka";
  struct Case {
    const char* name;
    std::string_view payload;
    // Filled by position: title, body, badge, silent, navigate, tag. Title and body are both text,
    // as are navigate and tag, so a swap within either pair would still compile.
    NotificationContent expected;
  };
  // The declarative shape needs both web_push equal to 8030 and an object under notification. With
  // web_push 1, the nested title "Ana" is ignored and the whole payload becomes the body. Once the
  // shape is accepted, wrong-typed fields fall back one by one: title 7 gives the app's name and
  // body {} gives an empty body, not the raw JSON. A plain object needs a string title or body to
  // count, so {"title":5} is shown as text.
  const Case cases[] = {
      {"declarative, all fields",
       R"({"web_push":8030,"notification":{"title":"Ana","body":"Lunch?",)"
       R"("navigate":"https://chat.example/#/room/7","silent":true,"lang":"en"},"app_badge":3})",
       {"Ana", "Lunch?", 3, true, "https://chat.example/#/room/7", std::nullopt}},
      {"declarative, tag",
       R"({"web_push":8030,"notification":{"title":"Ana","tag":"room-7"}})",
       {"Ana", "", std::nullopt, false, std::nullopt, "room-7"}},
      {"declarative, badge inside notification",
       R"({"web_push":8030,"notification":{"title":"Ana","app_badge":7}})",
       {"Ana", "", 7, false, std::nullopt, std::nullopt}},
      {"declarative, top-level badge wins",
       R"({"web_push":8030,"notification":{"title":"Ana","app_badge":7},"app_badge":2})",
       {"Ana", "", 2, false, std::nullopt, std::nullopt}},
      {"declarative, zero badge clears it",
       R"({"web_push":8030,"notification":{"title":"Ana"},"app_badge":0})",
       {"Ana", "", 0, false, std::nullopt, std::nullopt}},
      {"declarative, missing title",
       R"({"web_push":8030,"notification":{"body":"Lunch?"}})",
       {"Vorka", "Lunch?", std::nullopt, false, std::nullopt, std::nullopt}},
      {"declarative, wrong-typed fields",
       R"({"web_push":8030,"notification":{"title":7,"body":{},"navigate":1,"silent":"true"},)"
       R"("app_badge":"3"})",
       {"Vorka", "", std::nullopt, false, std::nullopt, std::nullopt}},
      {"declarative, negative badge",
       R"({"web_push":8030,"notification":{"title":"Ana","app_badge":4},"app_badge":-1})",
       {"Ana", "", 4, false, std::nullopt, std::nullopt}},
      {"declarative, fractional badge",
       R"({"web_push":8030,"notification":{"title":"Ana"},"app_badge":2.5})",
       {"Ana", "", std::nullopt, false, std::nullopt, std::nullopt}},
      {"declarative, notification not an object",
       R"({"web_push":8030,"notification":"Ana","title":"x"})",
       {"Vorka", R"({"web_push":8030,"notification":"Ana","title":"x"})", std::nullopt, false,
        std::nullopt, std::nullopt}},
      {"other web_push value is not declarative",
       R"({"web_push":1,"notification":{"title":"Ana"}})",
       {"Vorka", R"({"web_push":1,"notification":{"title":"Ana"}})", std::nullopt, false,
        std::nullopt, std::nullopt}},
      {"plain object",
       R"({"title":"Ana","body":"Lunch?","badge":2})",
       {"Ana", "Lunch?", 2, false, std::nullopt, std::nullopt}},
      {"plain, tag",
       R"({"title":"Ana","tag":"room-7"})",
       {"Ana", "", std::nullopt, false, std::nullopt, "room-7"}},
      {"plain, non-string tag",
       R"({"title":"Ana","tag":7})",
       {"Ana", "", std::nullopt, false, std::nullopt, std::nullopt}},
      {"plain, body only",
       R"({"body":"Lunch?"})",
       {"Vorka", "Lunch?", std::nullopt, false, std::nullopt, std::nullopt}},
      {"plain, empty title",
       R"({"title":"","body":"Lunch?"})",
       {"Vorka", "Lunch?", std::nullopt, false, std::nullopt, std::nullopt}},
      {"plain, wrong-typed body and badge",
       R"({"title":"Ana","body":5,"badge":"2"})",
       {"Ana", "", std::nullopt, false, std::nullopt, std::nullopt}},
      {"plain, negative badge",
       R"({"title":"Ana","badge":-3})",
       {"Ana", "", std::nullopt, false, std::nullopt, std::nullopt}},
      {"plain, float badge",
       R"({"title":"Ana","badge":1e3})",
       {"Ana", "", std::nullopt, false, std::nullopt, std::nullopt}},
      {"plain, largest badge",
       R"({"title":"Ana","badge":9223372036854775807})",
       {"Ana", "", 9223372036854775807, false, std::nullopt, std::nullopt}},
      {"plain, badge past int64",
       R"({"title":"Ana","badge":9223372036854775808})",
       {"Ana", "", std::nullopt, false, std::nullopt, std::nullopt}},
      {"text",
       "See you at 8",
       {"Vorka", "See you at 8", std::nullopt, false, std::nullopt, std::nullopt}},
      {"empty", "", {"Vorka", "", std::nullopt, false, std::nullopt, std::nullopt}},
      {"bad JSON",
       R"({"title":"Ana")",
       {"Vorka", R"({"title":"Ana")", std::nullopt, false, std::nullopt, std::nullopt}},
      {"JSON array", "[1,2]", {"Vorka", "[1,2]", std::nullopt, false, std::nullopt, std::nullopt}},
      {"JSON string",
       R"("hi")",
       {"Vorka", R"("hi")", std::nullopt, false, std::nullopt, std::nullopt}},
      {"JSON null", "null", {"Vorka", "null", std::nullopt, false, std::nullopt, std::nullopt}},
      {"object of another shape",
       R"({"foo":"bar"})",
       {"Vorka", R"({"foo":"bar"})", std::nullopt, false, std::nullopt, std::nullopt}},
      {"object with a non-string title only",
       R"({"title":5})",
       {"Vorka", R"({"title":5})", std::nullopt, false, std::nullopt, std::nullopt}},
      {"valid UTF-8 text is kept",
       "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8d\x89",
       {"Vorka", "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8d\x89", std::nullopt, false, std::nullopt,
        std::nullopt}},
      {"invalid UTF-8 text",
       "caf\xe9!",
       {"Vorka", "caf\xef\xbf\xbd!", std::nullopt, false, std::nullopt, std::nullopt}},
      {"invalid UTF-8 inside JSON",
       "{\"title\":\"\xff\"}",
       {"Vorka", "{\"title\":\"\xef\xbf\xbd\"}", std::nullopt, false, std::nullopt, std::nullopt}},
      {"overlong UTF-8",
       "\xc0\xaf|\xe0\x80\xaf|\xf0\x80\x80\xaf",
       {"Vorka",
        "\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|"
        "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
        std::nullopt, false, std::nullopt, std::nullopt}},
      {"UTF-16 surrogates and code points past U+10FFFF",
       "\xed\xa0\x80|\xf4\x90\x80\x80|\xf5\x80\x80\x80",
       {"Vorka",
        "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|"
        "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
        std::nullopt, false, std::nullopt, std::nullopt}},
      {"UTF-8 cut at the end",
       "ab\xe2\x82",
       {"Vorka", "ab\xef\xbf\xbd\xef\xbf\xbd", std::nullopt, false, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message; without it, every row would report the same line.
    SCOPED_TRACE(c.name);
    const NotificationContent content = parseNotificationContent(c.payload, kApp);
    EXPECT_EQ(content.title, c.expected.title);
    // Bytes that aren't valid UTF-8 are replaced one for one with U+FFFD: "ab" followed by the
    // cut-off pair e2 82 ends in two of them. Bad bytes inside JSON also rule out reading it as an
    // object, so the repaired text becomes the body.
    EXPECT_EQ(content.body, c.expected.body);
    // Zero differs from no badge: 0 must arrive as a value, while a fraction, a string or a
    // negative gives nullopt. An unusable top-level badge doesn't hide the nested one, so -1
    // outside and 4 inside gives 4. 9223372036854775807 still fits int64; one more gives nullopt.
    EXPECT_EQ(content.badge, c.expected.badge);
    // Only a JSON true counts; the string "true" leaves it false.
    EXPECT_EQ(content.silent, c.expected.silent);
    EXPECT_EQ(content.navigate, c.expected.navigate);
    EXPECT_EQ(content.tag, c.expected.tag);
  }
}

// Each bracket opens another array, so a parser that recursed once per level would go 3993 calls
// deep here.
TEST(NotificationContent, SurvivesDeeplyNestedJson) {
  // Parentheses choose the count-and-character constructor; braces would ask for a list of
  // characters.
  const std::string payload(kLargestPayload, '[');
  const NotificationContent content = parseNotificationContent(payload, "Vorka");
  EXPECT_EQ(content.title, "Vorka");
  // The body is the full payload, neither shortened nor emptied when parsing fails.
  EXPECT_EQ(content.body, payload);
}

}  // namespace
}  // namespace vorka::app
