// A start page that cannot be shown never leaves the window blank, and the
// chat comes back by itself: a certificate the engine refuses and a server
// that never answers bring up the in-app copy, the copy tries the start page
// again when the network comes back or the app returns to the foreground,
// and a web process that keeps dying stays on the copy.
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "platform/notification_center.h"
#include "tests/integration/fixture.h"

namespace vorka::testing {
namespace {

constexpr const char* kCopy = "vorka-app://webapp/index.html";

constexpr const char* kChatPage = R"(<!doctype html><script>
    window.tokens = [];
    window.vorkaSetPushToken = (t) => window.tokens.push(t);
  </script><p>chat</p>)";

/// A certificate of its own for 127.0.0.1, signed by itself, as PEM text
/// with its key.
std::string selfSignedPem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(out.get(), cert.get());
  PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

/// An HTTP server on a port the test names: the chat service coming back.
class ServerOnPort {
 public:
  ServerOnPort(int port, const std::string& page, GTlsCertificate* certificate = nullptr) {
    server_ =
        certificate
            ? gtk::adopt(SOUP_SERVER(soup_server_new("tls-certificate", certificate, nullptr)))
            : gtk::adopt(SOUP_SERVER(soup_server_new(nullptr, nullptr)));
    page_ = page;
    soup_server_add_handler(
        server_.get(), nullptr,
        +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) noexcept {
          auto* s = static_cast<ServerOnPort*>(self);
          ++s->requests;
          soup_server_message_set_status(msg, 200, nullptr);
          soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, s->page_.data(),
                                           s->page_.size());
        },
        this, nullptr);
    gtk::GErrorHolder error;
    const auto flags = static_cast<SoupServerListenOptions>(
        SOUP_SERVER_LISTEN_IPV4_ONLY | (certificate ? SOUP_SERVER_LISTEN_HTTPS : 0));
    EXPECT_TRUE(
        soup_server_listen_local(server_.get(), static_cast<guint>(port), flags, error.out()))
        << error.message();
  }
  ~ServerOnPort() {
    soup_server_remove_handler(server_.get(), nullptr);
    soup_server_disconnect(server_.get());
  }
  int requests = 0;

 private:
  gtk::GObjectPtr<SoupServer> server_;
  std::string page_;
};

class StartFailure : public AppFixture {
 protected:
  int finishedCopies() const {
    return static_cast<int>(std::count(finishedLoads.begin(), finishedLoads.end(), kCopy));
  }
  /// The desktop's network monitor reports the network gone and back.
  static void networkComesBack() {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    g_signal_emit_by_name(monitor, "network-changed", FALSE);
    g_signal_emit_by_name(monitor, "network-changed", TRUE);
  }
  void returnToForeground() {
    runner->platform().notificationCenter.post(platform::kApplicationDidBecomeActiveNotification);
  }
};

// ---- The engine giving up -----------------------------------------------------------

// The engine reports a refused certificate now as a TLS error, now as a
// cancellation with nothing after it: every launch must end on the copy.
class SelfSignedStartPage : public StartFailure, public ::testing::WithParamInterface<int> {};

TEST_P(SelfSignedStartPage, ShowsTheInAppCopy) {
  gtk::GErrorHolder error;
  const auto pem = selfSignedPem();
  auto certificate = gtk::adopt(g_tls_certificate_new_from_pem(pem.c_str(), -1, error.out()));
  ASSERT_TRUE(certificate) << error.message();
  const int port = refusedPort();
  ServerOnPort server(port, kChatPage, certificate.get());
  const std::string start = "https://127.0.0.1:" + std::to_string(port) + "/app/";
  launch(start);
  ASSERT_TRUE(waitForLoadOf(kCopy, 30));
  EXPECT_EQ(currentUri(), kCopy);
  EXPECT_EQ(evaluate("window.tokens"), "null") << "the chat page never showed";
}

INSTANTIATE_TEST_SUITE_P(Launches, SelfSignedStartPage, ::testing::Range(0, 10));

TEST_F(StartFailure, AServerThatNeverAnswersGivesWayToTheInAppCopy) {
  // Connections are accepted (the kernel completes them) and never answered:
  // the engine gives up on the secure connection after some seconds, and
  // reports it as a cancellation with nothing after it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 16), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  launch("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/app/");
  // The engine's own give-up is what brings up the copy, well before the
  // app's 60-second limit would.
  EXPECT_TRUE(waitForLoadOf(kCopy, 45));
  close(fd);
}

// Ports the engine never connects to (those of other protocols): it drops
// the load without a failure and commits an empty document in its place. The
// start page is as unreachable as one whose server is down, and for good.
class BlockedPortStartPage : public StartFailure, public ::testing::WithParamInterface<int> {};

TEST_P(BlockedPortStartPage, ShowsTheInAppCopyAndIsNotTriedAgain) {
  const std::string start = "http://127.0.0.1:" + std::to_string(GetParam()) + "/";
  g_setenv("VORKA_URL", start.c_str(), TRUE);
  launch("https://bad host/app/");
  ASSERT_TRUE(waitForLoadOf(kCopy));
  EXPECT_EQ(currentUri(), kCopy);
  evaluate("window.state = 'typed'");

  networkComesBack();
  clock.time += 1000;
  returnToForeground();
  ASSERT_TRUE(waitForQueuedTasks());
  const auto tries = std::count_if(loadEvents.begin(), loadEvents.end(), [&](const LoadEvent& e) {
    return e.kind == LoadEvent::Kind::Started && e.uri == start;
  });
  EXPECT_EQ(tries, 1) << "only the first load";
  EXPECT_EQ(currentUri(), kCopy);
  EXPECT_EQ(evaluate("window.state"), R"("typed")");
}

INSTANTIATE_TEST_SUITE_P(Ports, BlockedPortStartPage, ::testing::Values(1, 6000),
                         [](const auto& info) { return std::to_string(info.param); });

// A start page that redirects to where nothing can be shown (a port the
// engine never connects to, a host that is down) failed as much as one that
// cannot be reached itself: it ends on the copy, not on an empty window.
struct Redirect {
  const char* name;
  /// The redirect's target; a port of 0 is one on which nothing listens.
  int port;
};

class RedirectedStartPage : public StartFailure, public ::testing::WithParamInterface<Redirect> {};

TEST_P(RedirectedStartPage, ShowsTheInAppCopy) {
  LoopbackServer server;
  const int port = GetParam().port ? GetParam().port : refusedPort();
  const std::string target = "http://127.0.0.1:" + std::to_string(port) + "/";
  server.serve("/app/", LoopbackServer::Response{302, "text/html", "", {{"Location", target}}, {}});
  launch(server.url("/app/"));
  ASSERT_TRUE(waitForLoadOf(kCopy));
  EXPECT_EQ(currentUri(), kCopy);
  EXPECT_EQ(server.requestsFor("/app/").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Targets, RedirectedStartPage,
                         ::testing::Values(Redirect{"BlockedPort1", 1},
                                           Redirect{"BlockedPort6000", 6000},
                                           Redirect{"HostDown", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Trying the start page again ----------------------------------------------------

struct Return {
  const char* name;
  bool network;  // else: a return to the foreground
};

class TheChatComesBack : public StartFailure, public ::testing::WithParamInterface<Return> {};

TEST_P(TheChatComesBack, WhenTheServerIsUpAgainAndTheAppIsToldSo) {
  const int port = refusedPort();
  const std::string start = "http://127.0.0.1:" + std::to_string(port) + "/app/";
  launch(start);
  ASSERT_TRUE(waitForLoadOf(kCopy));
  process->pushToken = "tok-1";

  ServerOnPort server(port, kChatPage);
  clock.time += 1;
  if (GetParam().network)
    networkComesBack();
  else
    returnToForeground();
  ASSERT_TRUE(waitForLoadOf(start));
  EXPECT_EQ(server.requests, 1);
  EXPECT_TRUE(waitForValue("window.tokens", R"(["tok-1"])"));
}

INSTANTIATE_TEST_SUITE_P(Ways, TheChatComesBack,
                         ::testing::Values(Return{"NetworkAvailable", true},
                                           Return{"Foreground", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartFailure, ATryAgainstADeadServerLeavesTheCopyAsItIsAndBacksOff) {
  const int port = refusedPort();
  const std::string start = "http://127.0.0.1:" + std::to_string(port) + "/app/";
  launch(start);
  ASSERT_TRUE(waitForLoadOf(kCopy));
  evaluate("window.state = 'typed'");
  const auto loads = finishedLoads.size();

  networkComesBack();
  // The engine reports "finished" for the failed try too.
  ASSERT_TRUE(waitUntil([&] { return finishedLoads.size() == loads + 1; }));
  EXPECT_EQ(evaluate("location.href"), "\"" + std::string(kCopy) + "\"");
  EXPECT_EQ(evaluate("window.state"), R"("typed")") << "the copy was neither reloaded nor replaced";

  // A return soon after is within the back-off: the copy is resumed, as a
  // page is when it is not reloaded, and no try starts.
  evaluate("window.resumes = 0; window.vorkaResume = () => ++window.resumes; 0");
  clock.time += 5;
  returnToForeground();
  EXPECT_TRUE(waitForValue("window.resumes", "1"));

  ServerOnPort server(port, kChatPage);
  clock.time += 6;
  returnToForeground();
  EXPECT_TRUE(waitForLoadOf(start)) << "the back-off is over and the chat is back";
  EXPECT_EQ(server.requests, 1);
}

// ---- A web process that keeps dying ---------------------------------------------------

TEST_F(StartFailure, OnceTheCrashGuardHasTrippedFurtherDeathsKeepTheCopy) {
  LoopbackServer server;
  server.serve("/app/", kChatPage);
  launch(server.url("/app/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  for (std::size_t i = 2; i <= 3; ++i) {
    webkit_web_view_terminate_web_process(webView());
    ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == i; }));
    ASSERT_TRUE(waitForValue("window.tokens", "[]"));
  }
  webkit_web_view_terminate_web_process(webView());
  ASSERT_TRUE(waitForLoadOf(kCopy));
  EXPECT_EQ(server.requestsFor("/app/").size(), 3u);

  clock.time += 30;
  webkit_web_view_terminate_web_process(webView());
  ASSERT_TRUE(waitUntil([&] { return finishedCopies() == 2; }));
  EXPECT_EQ(server.requestsFor("/app/").size(), 3u) << "the chat was not loaded again";
}

}  // namespace
}  // namespace vorka::testing
