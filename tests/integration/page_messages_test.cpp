// The page message channel on the real engine: who may post, and the origin
// the app hears, read in the sending document itself.
#include <nlohmann/json.hpp>

#include "tests/integration/fixture.h"
#include "web/page_messages.h"

namespace vorka::testing {
namespace {

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><script>
    window.answers = [];
    window.poster = window.__vorkaPageMessage;
    function post(handler, body) {
      window.poster(handler, body, (t) => window.answers.push("ok " + t),
                    (name, message) => window.answers.push(name));
    }
  </script><iframe id="frame" srcdoc="<p>frame</p>"></iframe><p>page</p>)";

class PageMessageChannel : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    options.log = &log;
    beforeWindow = [this](app::Process& p) {
      p.web.pageMessages.handle("test.echo", [this](const std::string& body, auto reply) {
        bodies.push_back(body);
        reply(platform::PageMessageAnswer::value(body));
      });
    };
    server.serve("/chat/", kPage);
    server.serve("/other/", kPage);
  }
  /// The same server under a name of another origin.
  std::string otherOrigin(const std::string& path) {
    return "http://localhost:" + std::to_string(server.port()) + path;
  }
  std::vector<std::string> refusals() {
    return log.startingWith(web::kForeignPageMessageLogPrefix);
  }

  RecordingLog log;
  LoopbackServer server;
  std::vector<std::string> bodies;
};

TEST_F(PageMessageChannel, TheAppsOwnPageHasNoPosterOfItsOwnAndNoFrameHasOne) {
  launch(server.url("/chat/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));
  // Taken by the app's own page script before the page's scripts ran.
  EXPECT_EQ(evaluate("typeof window.poster"), R"("undefined")");
  EXPECT_EQ(evaluate("typeof window.__vorkaPageMessage"), R"("undefined")");
  EXPECT_EQ(evaluate("typeof document.getElementById('frame').contentWindow.__vorkaPageMessage"),
            R"("undefined")");
}

TEST_F(PageMessageChannel, AnotherOriginIsRefusedWithItsOwnOriginNamedEvenWhileTheChatLoads) {
  launch(server.url("/chat/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));
  evaluate("location.href = " + nlohmann::json(otherOrigin("/other/")).dump() + "; 0");
  ASSERT_TRUE(waitForLoadOf(otherOrigin("/other/")));
  ASSERT_EQ(evaluate("typeof window.poster"), R"("function")");
  evaluate(R"(post("test.echo", "{\"n\":1}"); 0)");
  ASSERT_TRUE(waitForValue("window.answers", R"(["SecurityError"])"));
  EXPECT_TRUE(bodies.empty());

  // The chat's own page is on its way, slowly: the view already names it,
  // and the document that posts is still the other one.
  server.serve("/chat/",
               LoopbackServer::Response{
                   200, "text/html; charset=utf-8", kPage, {}, std::chrono::milliseconds(3000)});
  evaluate(R"(
              setTimeout(() => post("test.echo", "2"), 500);
              location.href = )" +
           nlohmann::json(server.url("/chat/")).dump() + "; 0");
  ASSERT_TRUE(waitUntil([&] { return currentUri() == server.url("/chat/"); }));
  ASSERT_TRUE(waitUntil([&] { return refusals().size() == 2; }));
  ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));
  EXPECT_TRUE(bodies.empty());
  const std::string from = std::string(web::kForeignPageMessageLogPrefix) +
                           "test.echo from http://localhost:" + std::to_string(server.port());
  EXPECT_EQ(refusals(), (std::vector<std::string>{from, from}));
}

}  // namespace
}  // namespace vorka::testing
