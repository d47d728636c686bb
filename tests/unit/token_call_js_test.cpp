// The token call on a real JavaScript engine: for many generated tokens,
// evaluating it with a recording hook delivers exactly the cleaned token, and
// nothing else in the text runs.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <random>
#include <string>
#include <vector>

#include "web/bridge.h"

namespace vorka::web {
namespace {

// Pieces tokens are made of: every character that means something inside a
// single-quoted script literal, the line terminators, control characters,
// non-ASCII text, and attempts to break out of the call.
const std::vector<std::string> kPieces = {"a",
                                          "Z",
                                          "0",
                                          "-",
                                          "_",
                                          ":",
                                          "=",
                                          "'",
                                          "\"",
                                          "`",
                                          "\\",
                                          "\\'",
                                          "\\\\",
                                          "\n",
                                          "\r",
                                          "\r\n",
                                          "\u2028",
                                          "\u2029",
                                          "\t",
                                          "\x01",
                                          "\x1f",
                                          "\x7f",
                                          std::string(1, '\0'),
                                          "é",
                                          "中文",
                                          "🔔",
                                          "\u200b",
                                          "${x}",
                                          "');window.escaped=1;//",
                                          "'+(window.escaped=2)+'",
                                          "</script>",
                                          "\\u0027",
                                          "\\x27",
                                          "\\n",
                                          "{\"endpoint\":\"https://p.example/x\"}"};

// Turns UTF-8 into the numbers the recording hook reports. The loop runs to the end of the string
// rather than to a NUL, so an embedded NUL becomes a 0 in the list and the rest is still read. A
// bell emoji gives the single value 128276, not two surrogates. The input must be valid UTF-8, as
// the pieces are.
std::vector<gunichar> codePoints(const std::string& utf8) {
  std::vector<gunichar> out;
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  while (p < end) {
    out.push_back(*p ? g_utf8_get_char(p) : 0);
    p = *p ? g_utf8_next_char(p) : p + 1;
  }
  return out;
}

std::string cleaned(const std::string& token) {
  std::string out;
  for (char c : token)
    if (c != '\'') out += c;
  return out;
}

// Gives each test a fresh engine context with a stand-alone window object and a hook that records
// what it is called with.
class TokenCallOnTheEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = jsc_context_new();
    // A bare engine has no window, so the global object plays its part. The hook stores code
    // points joined by commas instead of the text, because a result read back as a C string would
    // stop at a NUL. Array.from walks a string by code point, which matches codePoints above.
    evaluate(
        "var window = globalThis; window.escaped = 0; window.received = [];"
        "window.vorkaSetPushToken = function (t) {"
        "  window.received.push(Array.from(t).map(c => c.codePointAt(0)).join(','));"
        "};");
  }
  void TearDown() override { g_object_unref(context_); }

  // Runs a script and returns its result as text, or a text starting with "exception" when it
  // threw. The length is passed explicitly, so a NUL inside the script does not end it early.
  std::string evaluate(const std::string& script) {
    JSCValue* value =
        jsc_context_evaluate(context_, script.data(), static_cast<gssize>(script.size()));
    JSCException* exception = jsc_context_get_exception(context_);
    std::string result;
    if (exception) {
      result = std::string("exception: ") + jsc_exception_get_message(exception);
      // Cleared after the message has been copied, because the exception stays on the context and
      // the next evaluation would otherwise report it again.
      jsc_context_clear_exception(context_);
    } else if (value) {
      char* text = jsc_value_to_string(value);
      result = text ? text : "";
      g_free(text);
    }
    if (value) g_object_unref(value);
    return result;
  }

  JSCContext* context_ = nullptr;
};

TEST_F(TokenCallOnTheEngine, DeliversExactlyTheCleanedTokenAndRunsNothingElse) {
  std::mt19937 random(20261218);  // fixed: every run checks the same tokens
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 2000; ++round) {
    std::string token;
    // Rounds 99, 199 and so on up to 1999 use 2000 pieces; the others use 0 to 24, so the empty
    // token is covered too.
    const int pieces = round % 100 == 99 ? 2000 : length(random);  // now and then a long one
    for (int i = 0; i < pieces; ++i) token += kPieces[piece(random)];

    // Emptied each round so that the count of 1 below belongs to this token alone. The escaped
    // flag is left as it is: once set, the next check fails.
    evaluate("window.received = [];");
    const auto outcome = evaluate(tokenCall(token));
    // rfind with position 0 can only match at the start, so this is a prefix test.
    ASSERT_EQ(outcome.rfind("exception", 0), std::string::npos)
        << outcome << " for token of " << token.size() << " bytes";
    ASSERT_EQ(evaluate("String(window.received.length)"), "1");
    ASSERT_EQ(evaluate("window.escaped"), "0") << "something besides the call ran";

    // The separator depends on the text being empty, which holds only before the first number,
    // since each number adds at least one digit. For an empty token both sides are empty strings,
    // and the count above is what shows that the hook was called.
    std::string expected;
    for (gunichar c : codePoints(cleaned(token)))
      expected += (expected.empty() ? "" : ",") + std::to_string(c);
    ASSERT_EQ(evaluate("window.received[0]"), expected) << "round " << round;
  }
}

TEST_F(TokenCallOnTheEngine, APageWithoutTheHookSeesNoError) {
  evaluate("delete window.vorkaSetPushToken;");
  // The call evaluates to undefined when the hook is missing; a thrown error would have come back
  // as text starting with "exception".
  EXPECT_EQ(evaluate(tokenCall("tok")), "undefined");
}

// The guarded call decides in the document: only a document whose own
// location names one of the app's origins calls the hook.
struct DocumentCase {
  // Becomes part of the test's name, so it may hold only letters and digits.
  const char* name;
  // Written as a browser's location gives it, with the colon at the end.
  const char* protocol;
  // Includes the port where there is one. It is pasted into a quoted script literal as it stands,
  // so quotes and backslashes must already be escaped for the script.
  const char* host;
  bool delivered;
};

class OwnDocumentTokenCall : public TokenCallOnTheEngine,
                             public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(OwnDocumentTokenCall, CallsTheHookOnlyInTheAppsOwnDocuments) {
  const auto& c = GetParam();
  // In the quote-and-backslash case the C++ literal yields it\\\'s.example, which the script reads
  // as it\'s.example. That is the host of the last origin in the list below, so the two match only
  // if ownDocumentTokenCall escapes its origins correctly.
  evaluate(std::string("window.location = {protocol: '") + c.protocol + "', host: '" + c.host +
           "'}; window.received = [];");
  const auto outcome =
      evaluate(ownDocumentTokenCall({"https://chat.vorka.example", "http://127.0.0.1:8080",
                                     "vorka-app://webapp", "https://it\\'s.example"},
                                    "tok'en"));
  ASSERT_EQ(outcome.rfind("exception", 0), std::string::npos) << outcome;
  // A document that is not the app's own must end with no call and, by the check above, no
  // exception either.
  EXPECT_EQ(evaluate("String(window.received.length)"), c.delivered ? "1" : "0");
  if (c.delivered) {
    // The numbers spell "token"; the quote, which would be 39, is missing.
    EXPECT_EQ(evaluate("window.received[0]"), "116,111,107,101,110") << "the cleaned token";
  }
}

// The refused cases are near misses: the right host with another port, no port or another scheme,
// and hosts that merely start or end with the right one. They would be let through by a prefix or
// suffix match instead of a comparison of the whole origin.
INSTANTIATE_TEST_SUITE_P(
    Documents, OwnDocumentTokenCall,
    ::testing::Values(DocumentCase{"ChatPage", "https:", "chat.vorka.example", true},
                      DocumentCase{"Override", "http:", "127.0.0.1:8080", true},
                      DocumentCase{"InAppCopy", "vorka-app:", "webapp", true},
                      DocumentCase{"OriginWithQuoteAndBackslash", "https:", "it\\\\\\'s.example",
                                   true},
                      DocumentCase{"OtherPort", "http:", "127.0.0.1:8081", false},
                      DocumentCase{"OverrideHostWithoutPort", "http:", "127.0.0.1", false},
                      DocumentCase{"PlainHttpOfTheChat", "http:", "chat.vorka.example", false},
                      DocumentCase{"ChatHostAsPrefix", "https:", "chat.vorka.example.evil", false},
                      DocumentCase{"SubdomainOfTheChat", "https:", "x.chat.vorka.example", false},
                      DocumentCase{"LocalFile", "file:", "", false},
                      DocumentCase{"ErrorPage", "about:", "", false},
                      DocumentCase{"AppSchemeElsewhere", "vorka-app:", "other", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenCallOnTheEngine, WithNoOwnOriginsNoDocumentGetsTheToken) {
  // The same location as the ChatPage case, which does get the token, so only the empty list can
  // be what stops it here.
  evaluate("window.location = {protocol: 'https:', host: 'chat.vorka.example'};");
  evaluate(ownDocumentTokenCall({}, "tok"));
  EXPECT_EQ(evaluate("String(window.received.length)"), "0");
}

}  // namespace
}  // namespace vorka::web
