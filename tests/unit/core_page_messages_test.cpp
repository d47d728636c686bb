// Who may post page messages to the app, and what each sender hears.
#include <gtest/gtest.h>

#include <algorithm>

#include "web/bridge.h"
#include "web/own_pages.h"

#include "tests/fake/fake_app.h"
#include "web/page_messages.h"

namespace vorka {
namespace {

using platform::PageMessageAnswer;
using platform::SecurityOrigin;

// Posts page messages through a fake view and checks which origins reach a registered handler,
// what comes back and what is logged. Handlers are registered on process.web.pageMessages before
// connectScene() makes the view, whose configuration must then list their names. Scheme, host and
// port decide together whether a sender is the app's own, so a table of near misses drives the
// first test. The last test looks at the injected script instead, which has to carry an own-origin
// check of its own.
struct PageMessageCase {
  const char* name;
  SecurityOrigin origin;
  // True expects the echoed value and an empty log; false expects a SecurityError, a handler that
  // never ran and exactly one log line.
  bool own;
};

class PageMessageOrigins : public ::testing::TestWithParam<PageMessageCase>,
                           public fake::FakeApp {};

TEST_P(PageMessageOrigins, ReachTheHandlerFromTheAppsOwnPagesAloneAndAreRefusedElsewhere) {
  const auto& c = GetParam();
  std::vector<std::string> bodies;
  // Echoing the body shows two things at once: it arrived unchanged, and the reply found its way
  // back.
  process.web.pageMessages.handle("test.echo", [&](const std::string& body, auto reply) {
    bodies.push_back(body);
    reply(PageMessageAnswer::value(body));
  });
  auto host = connectScene();
  auto& view = viewOf(*host);
  const auto answer = view.postPageMessage("test.echo", R"({"n":1})", c.origin);

  // The answer is there as soon as the post returns, with no queue to run. ASSERT stops the test
  // before an empty optional is dereferenced.
  ASSERT_TRUE(answer);
  if (c.own) {
    EXPECT_EQ(*answer, PageMessageAnswer::value(R"({"n":1})"));
    EXPECT_EQ(bodies, std::vector<std::string>{R"({"n":1})"});
    EXPECT_TRUE(fake.systemLog.lines.empty());
  } else {
    ASSERT_TRUE(answer->error);
    EXPECT_EQ(answer->error->name, "SecurityError");
    EXPECT_TRUE(bodies.empty());
    EXPECT_EQ(
        fake.systemLog.lines,
        std::vector<std::string>{std::string(web::kForeignPageMessageLogPrefix) +
                                 "test.echo from " + c.origin.protocol + "://" + c.origin.host +
                                 (c.origin.port ? ":" + std::to_string(c.origin.port) : "")});
  }
}

// The start address is https://chat.vorka.example/app/.
INSTANTIATE_TEST_SUITE_P(
    Senders, PageMessageOrigins,
    ::testing::Values(
        PageMessageCase{"StartOrigin", {"https", "chat.vorka.example", 0}, true},
        PageMessageCase{"StartOriginDefaultPortNamed", {"https", "chat.vorka.example", 443}, true},
        PageMessageCase{"InAppCopy", {"vorka-app", "webapp", 0}, true},
        PageMessageCase{"OtherHost", {"https", "evil.example", 0}, false},
        PageMessageCase{"SubdomainOfTheStart", {"https", "x.chat.vorka.example", 0}, false},
        PageMessageCase{"PlainHttpOfTheStartHost", {"http", "chat.vorka.example", 0}, false},
        PageMessageCase{"OtherPort", {"https", "chat.vorka.example", 8443}, false},
        PageMessageCase{"LocalFile", {"file", "", 0}, false},
        PageMessageCase{"BlankOrErrorPage", {"about", "", 0}, false},
        PageMessageCase{"OtherHostOnTheAppScheme", {"vorka-app", "elsewhere", 0}, false},
        PageMessageCase{"NoOrigin", {"", "", 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PageMessages : ::testing::Test, fake::FakeApp {};

TEST_F(PageMessages, TheViewTakesTheHandledNamesAndAnUnknownOrForgottenOneIsNotAnsweredByAHandler) {
  process.web.pageMessages.handle(
      "b.second", [](const std::string&, auto reply) { reply(PageMessageAnswer::value("2")); });
  // Lets its reply go without calling it, which is what the AbortError below depends on.
  process.web.pageMessages.handle("a.first", [](const std::string&, auto) {});
  auto host = connectScene();
  auto& view = viewOf(*host);
  const auto& names = view.configuration.pageMessageHandlers;
  // A count of exactly 1 catches a missing name as well as one listed twice, and leaves the order
  // open.
  EXPECT_EQ(std::count(names.begin(), names.end(), "a.first"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "b.second"), 1);

  const SecurityOrigin own{"https", "chat.vorka.example", 0};
  EXPECT_EQ(view.postPageMessage("b.second", "null", own), PageMessageAnswer::value("2"));
  // Sent from an own origin, so the refusal can only be about the name: NotSupportedError, not the
  // SecurityError a foreign page gets.
  const auto unknown = view.postPageMessage("c.third", "null", own);
  ASSERT_TRUE(unknown && unknown->error);
  EXPECT_EQ(unknown->error->name, "NotSupportedError");
  // A handler that drops its reply still answers the page, once.
  const auto dropped = view.postPageMessage("a.first", "null", own);
  ASSERT_TRUE(dropped && dropped->error);
  EXPECT_EQ(dropped->error->name, "AbortError");
}

TEST_F(PageMessages, TheOwnPageScriptGoesIntoMainFrameDocumentsBehindTheOwnOriginCheck) {
  auto host = connectScene();
  const auto& scripts = viewOf(*host).configuration.userScripts;
  // Built from the process's own origins rather than written out, so the search follows them when
  // the start address changes.
  const std::string check = web::ownDocumentCheck(web::ownDocumentOrigins(process.web));
  const auto own = std::find_if(scripts.begin(), scripts.end(), [&](const auto& s) {
    return s.source.find(check) != std::string::npos;
  });
  ASSERT_NE(own, scripts.end());
  EXPECT_TRUE(own->forMainFrameOnly);
  EXPECT_EQ(own->injectionTime, platform::UserScriptInjectionTime::AtDocumentStart);
}

}  // namespace
}  // namespace vorka
