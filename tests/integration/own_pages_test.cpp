// Which documents are the app's own on the real engine: the in-app copy on
// the app's own scheme (reading its own files and nothing else), a dropped
// file that never replaces the chat, a local file page that is no own page,
// and a push subscription that a page of another site never receives, not
// even while a redirect to the chat is under way.
#include <nlohmann/json.hpp>

#include <fstream>

#include "tests/integration/push_support.h"
#include "tests/integration/shown_dialog.h"

namespace vorka::testing {
namespace {

// Keeps every token it is handed, and says what it sees of the app.
constexpr const char* kTokenPage = R"(<!doctype html><meta charset="utf-8"><script>
    window.tokens = [];
    window.vorkaSetPushToken = (t) => window.tokens.push(t);
    window.seen = [window.__vorkaNativeBack, window.VORKA_PLATFORM];
    window.marker = 1;
  </script><p>page</p>)";

// Asks for the camera and keeps the outcome.
constexpr const char* kCapture = R"(<script>
    window.results = [];
    function capture() {
      navigator.mediaDevices.getUserMedia({video: true}).then(
          s => window.results.push("stream"), e => window.results.push(e.name));
    }
  </script>)";

class OwnPages : public AppFixture {
 protected:
  void write(const std::string& path, const std::string& text) {
    gtk::GCharPtr dir(g_path_get_dirname(path.c_str()));
    g_mkdir_with_parents(dir.get(), 0700);
    std::ofstream(path) << text;
  }

  /// A bundle of the test's own: an in-app copy with a few files, and a
  /// secret beside it that no page may read.
  void makeBundle() {
    const std::string bundle = root + "/bundle";
    write(bundle + "/webapp/index.html", std::string(kTokenPage) + R"(<script>
        async function get(path) {
          try {
            const r = await fetch(path);
            return r.status + " " + r.headers.get("content-type") + " " + (await r.text()).trim();
          } catch (e) { return "failed"; }
        }
      </script>)");
    write(bundle + "/webapp/data.json", R"({"ok":1})");
    write(bundle + "/webapp/sub/style.css", "p{}");
    write(bundle + "/secret.txt", "secret");
    symlink((bundle + "/secret.txt").c_str(), (bundle + "/webapp/link.txt").c_str());
    options.bundleDir = bundle;
  }

  /// Runs the page's tasks queued so far, and the app's: when this returns,
  /// the token call queued before it has been evaluated in the page.
  void settle() {
    bool done = false;
    runner->platform().mainQueue.async([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    evaluate("0");
  }

  /// The app's questions on screen (the camera question among them).
  static int questions() { return static_cast<int>(dialog::shownDialogs().size()); }

  std::vector<std::string> tokens() {
    const auto json = evaluate("window.tokens");
    if (!json || *json == "null") return {};
    return nlohmann::json::parse(*json).get<std::vector<std::string>>();
  }
};

TEST_F(OwnPages, TheInAppCopyHasItsOwnOriginGetsTheGlobalsAndTheTokenAndReadsOnlyItsOwnFiles) {
  makeBundle();
  launch("https://bad host/app/");
  ASSERT_TRUE(waitForLoadOf("vorka-app://webapp/index.html"));
  EXPECT_EQ(evaluate("window.seen"), R"([true,"ios"])");
  EXPECT_EQ(evaluate("window.location.protocol + '//' + window.location.host"),
            R"("vorka-app://webapp")");
  EXPECT_EQ(evaluate("window.isSecureContext"), "true");

  process->pushToken = "tok-1";
  process->injectPushToken();
  EXPECT_TRUE(waitForValue("window.tokens", R"(["tok-1"])"));

  const std::vector<std::pair<std::string, std::string>> reads = {
      {"data.json", R"(200 application/json {"ok":1})"},
      {"sub/style.css", "200 text/css p{}"},
      {"vorka-app://webapp/sub/../data.json", R"(200 application/json {"ok":1})"},
      {"../secret.txt", "failed"},
      {"sub%2f..%2f..%2fsecret.txt", "failed"},
      {"%2e%2e/secret.txt", "failed"},
      {"link.txt", "failed"},
      {"missing.txt", "failed"},
      {"vorka-app://elsewhere/data.json", "failed"},
      {"file://" + root + "/bundle/secret.txt", "failed"},
  };
  for (const auto& [path, expected] : reads) {
    evaluate("window.got = undefined; get('" + path + "').then(v => window.got = v); 0");
    EXPECT_TRUE(waitForValue("window.got", nlohmann::json(expected).dump())) << path;
  }
}

// Every way a page of another site could read the in-app copy or tell which
// files it holds, each answer under its own name once all have come.
constexpr const char* kCopyProbe = R"(<!doctype html><p id="p">probe</p><script>
    const base = "vorka-app://webapp/";
    const results = {};
    function put(name, value) {
      results[name] = value;
      if (Object.keys(results).length < 6) return;
      window.results = results;
      if (parent !== window) parent.postMessage(results, "*");
    }
    try {
      const x = new XMLHttpRequest();
      x.open("GET", base + "data.json", false);
      x.send();
      put("sync XHR", x.status + " " + x.responseText);
    } catch (e) { put("sync XHR", "refused"); }
    fetch(base + "data.json", {mode: "no-cors"}).then(
        () => put("no-cors fetch", "answered"), () => put("no-cors fetch", "refused"));
    const script = document.createElement("script");
    script.onload = () => put("script", "ran " + window.probeRan);
    script.onerror = () => put("script", "refused");
    script.src = base + "probe.js";
    document.head.append(script);
    const image = new Image();
    image.onload = () => put("image", "loaded");
    image.onerror = () => put("image", "refused");
    image.src = base + "pixel.svg";
    const style = document.createElement("link");
    style.rel = "stylesheet";
    style.onload = () => put("style", getComputedStyle(document.getElementById("p")).color);
    style.onerror = () => put("style", "refused");
    style.href = base + "probe.css";
    document.head.append(style);
    // A worker's script import is a synchronous load of its own.
    const worker = new Worker(URL.createObjectURL(new Blob([`
        try { importScripts("${base}probe.js"); postMessage("ran " + self.probeRan); }
        catch (e) { postMessage("refused"); }`])));
    worker.onmessage = (e) => put("worker import", e.data);
  </script>)";

TEST_F(OwnPages, NoPageOfAnotherSiteReadsTheInAppCopyTopLevelOrInAFrameOfIt) {
  makeBundle();
  const std::string bundle = root + "/bundle";
  write(bundle + "/webapp/probe.js", "self.probeRan = 'copy';");
  write(bundle + "/webapp/probe.css", "p { color: rgb(1, 2, 3) }");
  write(bundle + "/webapp/pixel.svg",
        "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>");
  LoopbackServer other;
  other.serve("/probe", kCopyProbe);
  launch("https://bad host/app/");
  ASSERT_TRUE(waitForLoadOf("vorka-app://webapp/index.html"));

  const std::string refused =
      R"({"image":"refused","no-cors fetch":"refused","script":"refused","style":"refused",)"
      R"("sync XHR":"refused","worker import":"refused"})";
  // Inside the copy, a frame of the other site.
  evaluate(R"(addEventListener("message", e => window.fromFrame = e.data);
              const f = document.createElement("iframe");
              f.src = ")" +
           other.url("/probe") + R"(";
              document.body.append(f); 0)");
  EXPECT_TRUE(waitForValue("window.fromFrame", refused)) << *evaluate("window.fromFrame");

  // The copy's own document reads all of it, the same ways.
  evaluate(std::string("document.open(); document.write(") + nlohmann::json(kCopyProbe).dump() +
           "); document.close(); 0");
  EXPECT_TRUE(waitForValue(
      "window.results",
      R"json({"image":"loaded","no-cors fetch":"answered","script":"ran copy",)json"
      R"json("style":"rgb(1, 2, 3)","sync XHR":"200 {\"ok\":1}","worker import":"ran copy"})json"))
      << *evaluate("window.results");

  // The other site's page in the view itself, as a script navigation leaves it.
  webkit_web_view_load_uri(webView(), other.url("/probe").c_str());
  ASSERT_TRUE(waitForLoadOf(other.url("/probe")));
  EXPECT_TRUE(waitForValue("window.results", refused)) << *evaluate("window.results");
}

TEST_F(OwnPages, TheCopyIsServedUnderItsOwnHostAsWrittenOnly) {
  options.webViewOptions.mockCaptureDevices = true;
  makeBundle();
  write(root + "/bundle/webapp/capture.html", std::string(kTokenPage) + kCapture);
  launch("https://bad host/app/");
  ASSERT_TRUE(waitForLoadOf("vorka-app://webapp/index.html"));
  for (const char* uri : {"vorka-app://WEBAPP/capture.html", "vorka-app://WebApp/capture.html"}) {
    webkit_web_view_load_uri(webView(), uri);
    EXPECT_TRUE(waitForFailedLoadOf(uri)) << uri;
  }
  // The copy under its own host asks nobody, as before.
  webkit_web_view_load_uri(webView(), "vorka-app://webapp/capture.html");
  ASSERT_TRUE(waitForLoadOf("vorka-app://webapp/capture.html"));
  evaluate("capture(); 0");
  EXPECT_TRUE(waitForValue("window.results", R"(["stream"])"));
  EXPECT_EQ(questions(), 0);
}

TEST_F(OwnPages, ADroppedFileNeverReplacesTheChat) {
  LoopbackServer server;
  server.serve("/app/", kTokenPage);
  server.serve("/dropped-ran", "ran");
  const std::string dropped = root + "/Downloads/page.html";
  write(dropped, "<!doctype html><img src='" + server.url("/dropped-ran") + "'>");
  launch(server.url("/app/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  evaluate("window.marker = 2");

  // What the engine does with a file dropped where the page takes no drop:
  // a main-frame load of its address, which the page did not ask for.
  std::vector<std::string> started;
  g_signal_connect(webView(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_STARTED) return;
                     const char* uri = webkit_web_view_get_uri(view);
                     static_cast<std::vector<std::string>*>(data)->push_back(uri ? uri : "");
                   }),
                   &started);
  const std::string uri = "file://" + dropped;
  webkit_web_view_load_uri(webView(), uri.c_str());
  // A later navigation of the page's own: the dropped file would have
  // started loading before it.
  server.serve("/next", "<!doctype html><p>next</p>");
  EXPECT_EQ(evaluate("window.marker"), "2") << "the page and its state stay";
  evaluate("location.href = '/next'");
  ASSERT_TRUE(waitForLoadOf(server.url("/next")));
  for (const auto& uri : started) EXPECT_EQ(uri.rfind("file:", 0), std::string::npos) << uri;
  EXPECT_TRUE(server.requestsFor("/dropped-ran").empty());
}

TEST_F(OwnPages, ALocalFilePageIsNoOwnPageForTheTokenOrTheCamera) {
  options.webViewOptions.mockCaptureDevices = true;
  const std::string page = root + "/page.html";
  write(page, std::string(kTokenPage) + kCapture);
  // The only way a file page shows now: a start address that names one.
  launch("file://" + page);
  ASSERT_TRUE(waitForLoadOf("file://"));
  process->pushToken = "secret-subscription";
  process->injectPushToken();
  settle();
  EXPECT_EQ(evaluate("window.tokens"), "[]");

  evaluate("capture(); 0");
  EXPECT_TRUE(waitUntil([&] { return questions() == 1; })) << "the user is asked";
  EXPECT_EQ(evaluate("window.results"), "[]") << "and the page waits for the answer";
}

// A page of another site navigates to its own address, which redirects to a
// slow page of the chat. While the redirect is under way the view's address
// already names the chat, but the other site's document is still the one
// shown and running, and a new endpoint arrives just then.
TEST_F(OwnPages, ASubscriptionArrivingDuringARedirectToTheChatNeverReachesTheOtherSite) {
  RecordingLog log;
  options.log = &log;
  FakeDistributor distributor("fake", {"--endpoint-base", "https://push.example.test/up"});
  LoopbackServer chat;
  LoopbackServer other;
  chat.serve("/app/", kTokenPage);
  chat.serve("/slow",
             LoopbackServer::Response{200, "text/html", kTokenPage, {}, std::chrono::seconds(3)});
  other.serve("/page", kTokenPage);
  other.serve("/redirect", LoopbackServer::Response{
                               302, "text/html", "", {{"Location", chat.url("/slow")}}, {}});
  launch(chat.url("/app/"));
  ASSERT_TRUE(waitForLoadOf(chat.url("/app/")));
  ASSERT_TRUE(waitUntil([&] { return tokens().size() == 1; }));

  webkit_web_view_load_uri(webView(), other.url("/page").c_str());
  ASSERT_TRUE(waitForLoadOf(other.url("/page")));
  EXPECT_EQ(tokens().size(), 0u) << "a finished load of another site hands it nothing";
  evaluate("location.href = '/redirect'; 0");
  ASSERT_TRUE(waitUntil([&] { return !chat.requestsFor("/slow").empty(); }));
  ASSERT_EQ(currentUri(), chat.url("/slow")) << "the race needs the view to name the chat";

  distributor.control("SendNewEndpoint",
                      g_variant_new("(ss)", runner->pushClient()->connectorToken().c_str(),
                                    "https://push.example.test/moved/1"));
  settle();
  // Still the other site's document, which ran the call and got nothing.
  ASSERT_EQ(evaluate("window.location.port"), "\"" + std::to_string(other.port()) + "\"");
  EXPECT_EQ(evaluate("window.tokens"), "[]");

  ASSERT_TRUE(waitForLoadOf(chat.url("/slow")));
  ASSERT_TRUE(waitUntil([&] { return tokens().size() == 1; }));
  EXPECT_EQ(nlohmann::json::parse(tokens()[0])["endpoint"], "https://push.example.test/moved/1");
}

}  // namespace
}  // namespace vorka::testing
