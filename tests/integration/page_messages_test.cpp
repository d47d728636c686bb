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
    other.serve("/other/", kPage);
  }
  /// Another origin on the same site: the engine keeps its pages in the
  /// chat's web process, so a navigation between them swaps no process.
  std::string otherOrigin(const std::string& path) { return other.url(path); }
  std::vector<std::string> refusals() {
    return log.startingWith(web::kForeignPageMessageLogPrefix);
  }

  RecordingLog log;
  LoopbackServer server;
  LoopbackServer other;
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

  // The chat's own page is on its way, slowly, through a redirect: the view
  // already names it, and the document that posts is still the other one.
  server.serve("/chat/",
               LoopbackServer::Response{
                   200, "text/html; charset=utf-8", kPage, {}, std::chrono::milliseconds(3000)});
  other.serve("/redirect", LoopbackServer::Response{
                               302, "text/html", "", {{"Location", server.url("/chat/")}}, {}});
  evaluate(R"(setInterval(() => post("test.echo", "2"), 50);
              location.href = "/redirect"; 0)");
  ASSERT_TRUE(waitUntil([&] { return currentUri() == server.url("/chat/"); }));
  // Heard while the view names the chat.
  const auto before = refusals().size();
  ASSERT_TRUE(waitUntil([&] { return refusals().size() > before; }));
  ASSERT_TRUE(waitForLoadOf(server.url("/chat/")));
  EXPECT_TRUE(bodies.empty());
  const std::string from = std::string(web::kForeignPageMessageLogPrefix) +
                           "test.echo from http://127.0.0.1:" + std::to_string(other.port());
  for (const auto& line : refusals()) EXPECT_EQ(line, from);
}

}  // namespace
}  // namespace vorka::testing
