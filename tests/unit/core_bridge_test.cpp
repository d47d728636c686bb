// The texts the app and the page speak through.
#include <gtest/gtest.h>

#include "tests/fake/fake_app.h"
#include "web/bridge.h"
#include "web/own_pages.h"
#include "web/web_view.h"

namespace vorka::web {
namespace {

// Compared as whole strings because the page depends on these exact names. The `window.f &&
// window.f()` form makes a call do nothing on a page that has not defined the function.
TEST(BridgeTexts, AreExactlyTheContract) {
  EXPECT_EQ(kDocumentStartScript, "window.__vorkaNativeBack=true; window.VORKA_PLATFORM='ios';");
  EXPECT_EQ(kPauseCall, "window.vorkaPause && window.vorkaPause()");
  EXPECT_EQ(kResumeCall, "window.vorkaResume && window.vorkaResume()");
  EXPECT_EQ(tokenCall("abc"), "window.vorkaSetPushToken && window.vorkaSetPushToken('abc')");
}

// One token and the text expected between the apostrophes of the script's string literal.
struct TokenCase {
  const char* name;
  std::string token;
  std::string written;  // what stands between the quotes
};

class TokenCall : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenCall, WritesTheCleanedTokenIntoTheLiteral) {
  const auto& c = GetParam();
  EXPECT_EQ(tokenCall(c.token),
            "window.vorkaSetPushToken && window.vorkaSetPushToken('" + c.written + "')");
}

// Apostrophes are dropped, while backslashes, line feeds, carriage returns, U+2028 and U+2029 are
// escaped. For example a\'b loses its apostrophe and has its backslash doubled, giving a\\b. The
// neighbours U+2027 and U+202A stay, which pins the escaping to exactly those two separators. The
// NUL case passes its length, 5, since a plain literal would end at the NUL after three
// characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenCall,
    ::testing::Values(
        TokenCase{"Plain", "fcm:APA91b-xyz_09", "fcm:APA91b-xyz_09"}, TokenCase{"Empty", "", ""},
        TokenCase{"ApostrophesRemovedEverywhere", "'a'b''c'", "abc"},
        TokenCase{"OnlyApostrophes", "'''", ""}, TokenCase{"Backslash", "a\\b", "a\\\\b"},
        TokenCase{"BackslashBeforeRemovedApostrophe", "a\\'b", "a\\\\b"},
        TokenCase{"LineFeed", "a\nb", "a\\nb"}, TokenCase{"CarriageReturn", "a\rb", "a\\rb"},
        TokenCase{"LineSeparator", "a\u2028b", "a\\u2028b"},
        TokenCase{"ParagraphSeparator", "a\u2029b", "a\\u2029b"},
        TokenCase{"DoubleQuotesAndJson", R"({"endpoint":"https://p/x"})",
                  R"({"endpoint":"https://p/x"})"},
        TokenCase{"NonAscii", "令牌-ключ-🔔", "令牌-ключ-🔔"},
        TokenCase{"OtherU20xxLeftAlone", "a\u2027\u202Ab", "a\u2027\u202Ab"},
        TokenCase{"TabAndNulUnchanged", std::string("a\tb\0c", 5), std::string("a\tb\0c", 5)}),
    [](const auto& info) { return std::string(info.param.name); });

// The origins the token call compares with: as a document states its own.
struct OriginsCase {
  const char* name;
  std::optional<std::string> override;  // VORKA_URL
  std::vector<std::string> origins;
};

class OwnDocumentOrigins : public ::testing::TestWithParam<OriginsCase> {};

// Without an override the variable stays unset, so the container falls back to the built-in start
// address.
TEST_P(OwnDocumentOrigins, AreTheStartAddressInEffectAndTheInAppCopy) {
  const auto& c = GetParam();
  fake::FakePlatform fake;
  if (c.override) fake.environment.variables["VORKA_URL"] = *c.override;
  WebContainer container{fake.platform, fake::kStart, {}, [] {}};
  EXPECT_EQ(ownDocumentOrigins(container), c.origins);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnDocumentOrigins,
    ::testing::Values(
        OriginsCase{"BuiltIn", std::nullopt, {"https://chat.vorka.example", "vorka-app://webapp"}},
        OriginsCase{"OverrideWithPort",
                    "http://127.0.0.1:8080/app/",
                    {"http://127.0.0.1:8080", "vorka-app://webapp"}},
        OriginsCase{"DefaultPortAndCapitals",
                    "HTTPS://Chat.Example:443/x",
                    {"https://chat.example", "vorka-app://webapp"}},
        OriginsCase{"UnparsableOverride",
                    "not a url",
                    {"https://chat.vorka.example", "vorka-app://webapp"}},
        OriginsCase{
            "FileOverrideMakesNoFileOwn", "file:///srv/chat/index.html", {"vorka-app://webapp"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorka::web
