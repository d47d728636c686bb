// The development push distributor against the app's own UnifiedPush
// connector on a private session bus, with the npm web-push library as the
// sender over HTTPS (the distributor's certificate trusted).
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "backends/gtk/unifiedpush/unifiedpush_connector.h"
#include "tests/integration/dev_support.h"
#include "tests/integration/push_support.h"
#include "webpush/base64url.h"
#include "webpush/keys.h"
#include "webpush/message.h"

namespace vorka::testing {
namespace {

// Drives the distributor from both of its sides, the session bus and the push port. A typical test
// starts it, registers the app's connector under a bus name the fixture owns, posts to the
// endpoint that came back, and waits for the message to reach the recorder, where it is decrypted
// with the fixture's own keys. The distributor's log lines and its registrations.json serve as
// further evidence. Two helper clients cover what the connector and the sender library do not: one
// speaks the older bus interface from a connection of its own, the other writes raw bytes to the
// port. Much arrives by callback, so a test waits for the effect of one step before it takes the
// next.
constexpr const char* kAppId = "org.vorka.DevDistributorTest";
// The one token the fixture registers with. Tests that drop the connector and build another use it
// again, so that messages queued under the old registration still find their receiver.
constexpr const char* kToken = "dev-distributor-test-token";
// The chat backend's VAPID key pair, and another one.
const nlohmann::json kVapid = {
    {"publicKey",
     "BGHOZSIPKykNuWGlCo-DT9u1U6x60D28NHvSVDx_9bAoLZEYbkjiQp2vA8eNBRoqCInQYV016bWopblkGKIek0E"},
    {"privateKey", "v3h-78tRoiS_oGp0uKPXHo-Eb4g2ET085yvOlq7FlB1"}};
// A complete pair that signs properly but is not the one the app registered with. That separates a
// wrong sender, answered with 403, from a missing or malformed signature, answered with 401.
const nlohmann::json kOtherVapid = {
    {"publicKey",
     "BGczfFfD4fAi8mBED4R133nbrWjk36ZrPESaLWUkLtINywKCHLSxC7IwvDBXnlvWt0BfPlQt1zlRBSLr8CajLHI"},
    {"privateKey", "pBglpHlOhVPH5CcAhOJyH2INyGs1e5QHVQfVSd_7yYW"}};

// Keeps what the connector reports in the order it came, for the tests to poll. Nothing here is
// cleared during a test, so sizes only grow, and a test can tell new arrivals by comparing a size
// with an earlier one.
class Recorder final : public gtk::UnifiedPushConnector::Listener {
 public:
  std::vector<std::string> endpoints;
  // Holds failed registrations and bad endpoints alike. Since it is never emptied, one entry makes
  // each later registerApp() of the same test fail as well.
  std::vector<std::string> failures;
  // The bytes as the connector passed them on, still encrypted; decrypted() turns one into text.
  std::vector<std::vector<std::uint8_t>> messages;
  int unregistered = 0;
  void onNewEndpoint(std::string endpoint) override { endpoints.push_back(std::move(endpoint)); }
  void onRegistrationFailed(std::string description) override {
    failures.push_back(std::move(description));
  }
  void onUnregistered() override { ++unregistered; }
  void onMessage(std::vector<std::uint8_t> message, std::string) override {
    messages.push_back(std::move(message));
  }
  void onBadEndpoint(std::string description) override { failures.push_back(description); }
};

// A file that cannot be opened gives an empty string, just as an empty file does, so a comparison
// with expected text fails instead of the read itself.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Owns what the tests share: the bus connection with the app's name on it, the distributor, the
// connector and the keys of the imagined page. The name and the connector sit on the same
// connection, which matters because the distributor refuses a registration from a connection that
// does not own the name.
class DevDistributorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* testRoot = g_getenv("VORKA_TEST_ROOT");
    ASSERT_NE(testRoot, nullptr) << "run integration tests through tests/support/test-env";
    stateDir = std::string(testRoot) + "/dev-distributor";
    bus = gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(bus);
    // The request is answered later, through the main context: nameState goes from 0 to 1 when the
    // name is ours and to -1 when it is refused or lost.
    ownerId = g_bus_own_name_on_connection(
        bus.get(), kAppId, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer state) { *static_cast<int*>(state) = 1; },
        [](GDBusConnection*, const gchar*, gpointer state) { *static_cast<int*>(state) = -1; },
        &nameState, nullptr);
    // Waiting for any answer, not just for success, lets a refused name end the wait at once; the
    // next assertion then reports it.
    ASSERT_TRUE(waitUntil([&] { return nameState != 0; }));
    ASSERT_EQ(nameState, 1);
  }
  // Runs even when SetUp() stopped half way, so each step copes with what was never made. The
  // connector goes first, while the bus name and the distributor it talks to are still there.
  void TearDown() override {
    connector.reset();
    distributor.reset();
    // Zero means there is no name to give up, either because SetUp() did not get that far or
    // because the test released it itself.
    if (ownerId) g_bus_unown_name(ownerId);
  }

  // Each start uses the same state folder, so a second one finds the registrations of the first.
  // The new process is created before the assignment destroys the old one: a test that restarts
  // must call stop() first, or the newcomer meets a bus name that is still taken and leaves. Port
  // 0 asks for any free port; an empty list leaves the option out.
  void startDistributor(std::vector<std::string> extra = {"--port", "0"}) {
    distributor = std::make_unique<DevDistributor>(stateDir, std::move(extra));
    ASSERT_TRUE(distributor->ready());
  }
  /// Registers through the app's connector, and returns the subscription a
  /// page would be handed for the endpoint.
  std::string registerApp(std::optional<std::string> vapid = kVapid["publicKey"]) {
    // Made on first use and then kept, so registering twice goes through the same connector. After
    // a test has reset it, the next call builds a fresh one.
    if (!connector)
      connector = std::make_unique<gtk::UnifiedPushConnector>(bus.get(), kAppId, "Vorka test",
                                                              recorder, "vorkadev");
    // Earlier endpoints stay in the recorder, so only growth shows that this call was answered. On
    // a second registration the count is 1 here, and the wait ends at 2.
    const auto before = recorder.endpoints.size();
    connector->registerApp(kToken, vapid);
    // A reported failure ends the wait too, so a refusal shows up at once with its reason and not
    // as a time-out.
    EXPECT_TRUE(waitUntil([&] {
      return recorder.endpoints.size() > before || !recorder.failures.empty();
    })) << distributor->allLines();
    // The streamed part is evaluated only when the check fails, and then the list has a first
    // element; on success front() is not reached.
    EXPECT_TRUE(recorder.failures.empty()) << recorder.failures.front();
    // A function that returns a value cannot use ASSERT, so the empty string stands for failure.
    // Callers check it and stop there, before they would read an endpoint that never came.
    if (recorder.endpoints.size() <= before) return {};
    return webpush::subscriptionJson(recorder.endpoints.back(), keys.publicKey(), auth);
  }
  // Needs a running distributor, since its certificate is what lets the sender accept the HTTPS
  // connection.
  PushAnswer post(const nlohmann::json& request, const std::string& subscription) {
    return postPush(request, subscription, distributor->certificate());
  }
  // Gives a text in each case: the message, the reason it could not be decrypted, or a mark that
  // there is no such message. A failed comparison then shows what went wrong, and a missing
  // message does not become an out-of-range access.
  std::string decrypted(std::size_t index) {
    if (index >= recorder.messages.size()) return "<none>";
    auto result = webpush::decrypt(recorder.messages[index], keys, auth);
    return result.ok() ? std::string(result.text()) : std::string(result.errorText());
  }

  std::string stateDir;
  gtk::GObjectPtr<GDBusConnection> bus;
  // Tests that let the app go away swap this for 0 as they release the name, which keeps
  // TearDown() from releasing it a second time.
  guint ownerId = 0;
  int nameState = 0;
  std::unique_ptr<DevDistributor> distributor;
  // The connector calls back into this object, so it is declared first: members are destroyed in
  // reverse order, and the recorder outlives the connector.
  Recorder recorder;
  std::unique_ptr<gtk::UnifiedPushConnector> connector;
  // Made anew for each test and fixed within it. Subscriptions handed out before and after a
  // second registration carry the same keys, so a message sent to either can be decrypted.
  webpush::KeyPair keys = webpush::KeyPair::generate();
  std::vector<std::uint8_t> auth = webpush::randomAuthSecret();
};

TEST_F(DevDistributorTest, ARegisteredAppGetsSignedMessagesUntilItUnregisters) {
  startDistributor();
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  const auto endpoint = recorder.endpoints.back();
  // rfind with position 0 looks at the start of the string alone, so 0 means the endpoint begins
  // with this text.
  EXPECT_EQ(endpoint.rfind("https://127.0.0.1:", 0), 0u) << endpoint;
  EXPECT_GE(distributor->waitForLine(std::string("registered: ") + kAppId), 0);
  EXPECT_EQ(g_file_test(distributor->certificate().c_str(), G_FILE_TEST_EXISTS), TRUE);

  auto answer = post({{"payload", "hello from the backend"}, {"vapid", kVapid}}, subscription);
  EXPECT_EQ(answer.status, 201) << answer.body;
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() == 1; }));
  EXPECT_EQ(decrypted(0), "hello from the backend");
  EXPECT_GE(distributor->waitForLine("delivered message"), 0);

  connector->unregisterApp();
  // The push that follows has to meet a registration that is already gone. Posting before the app
  // was told could still find the old endpoint and be accepted.
  ASSERT_TRUE(waitUntil([&] { return recorder.unregistered == 1; })) << distributor->allLines();
  answer = post({{"payload", "too late"}, {"vapid", kVapid}}, subscription);
  EXPECT_EQ(answer.status, 404) << answer.body;
  EXPECT_EQ(recorder.messages.size(), 1u);
}

TEST_F(DevDistributorTest, BadPushesAreAnsweredClearlyAndTheNextGoodOneStillArrives) {
  startDistributor();
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  auto otherEndpoint = nlohmann::json::parse(subscription);
  // One more character at the end keeps host and port right and spoils only the last part of the
  // path, so the request reaches the distributor and fails there for its endpoint.
  otherEndpoint["endpoint"] = otherEndpoint["endpoint"].get<std::string>() + "x";
  // A body that is an aes128gcm message as far as its header goes.
  std::string looksRight(16, 's');
  // After the 16 bytes above come 4 more, then one length byte of 0x41, which is 65, then the 65
  // bytes it announces and 40 of content: 16 + 4 + 1 + 65 + 40 = 126. The explicit length 4 is
  // needed because the literal begins with a zero byte, at which a plain C string would end.
  looksRight +=
      std::string("\x00\x00\x10\x00", 4) + '\x41' + std::string(65, 'k') + std::string(40, 'c');
  // The request for the sender is JSON, so a raw body travels in it as base64 text.
  auto base64 = [](const std::string& bytes) {
    gtk::GCharPtr text(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return std::string(text.get());
  };
  // Each case spoils one thing in a request that is otherwise meant to pass, so the status can be
  // traced to it. The oversized body, for instance, is filled up by 4097 - 126 = 3971 bytes, just
  // one byte past the limit.
  struct Case {
    const char* what;
    nlohmann::json request;
    std::string subscription;
    int status;
  } cases[] = {
      {"an unknown endpoint", {{"payload", "x"}, {"vapid", kVapid}}, otherEndpoint.dump(), 404},
      {"a body over 4096 bytes",
       {{"rawBody", base64(looksRight + std::string(4097 - looksRight.size(), 'c'))},
        {"vapid", kVapid}},
       subscription,
       413},
      {"no VAPID header", {{"payload", "x"}}, subscription, 401},
      {"a VAPID header that is not one",
       {{"payload", "x"}, {"headers", {{"Authorization", "vapid t=abc, k=def"}}}},
       subscription,
       401},
      {"another sender's VAPID key", {{"payload", "x"}, {"vapid", kOtherVapid}}, subscription, 403},
      {"a garbled body", {{"rawBody", base64("garbled")}, {"vapid", kVapid}}, subscription, 400},
      {"no Content-Encoding",
       {{"rawBody", base64(looksRight)}, {"vapid", kVapid}, {"omit", {"Content-Encoding"}}},
       subscription,
       415},
      {"no TTL",
       {{"rawBody", base64(looksRight)}, {"vapid", kVapid}, {"omit", {"TTL"}}},
       subscription,
       400},
      {"an unknown Urgency",
       {{"rawBody", base64(looksRight)}, {"vapid", kVapid}, {"headers", {{"Urgency", "now!"}}}},
       subscription,
       400},
  };
  // The cases share one running distributor and one registration, so a bad push that upset either
  // would show in the cases after it or in the good push at the end.
  for (const auto& c : cases) {
    const auto answer = post(c.request, c.subscription);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_FALSE(answer.body.empty()) << c.what << ": the answer says why";
  }
  // Urgency and TTL of a sender that sets them are taken.
  const auto good = post({{"payload", "the good one"},
                          {"vapid", kVapid},
                          {"headers", {{"Urgency", "low"}, {"TTL", "30"}}}},
                         subscription);
  EXPECT_EQ(good.status, 201) << good.body;
  ASSERT_TRUE(waitUntil([&] { return !recorder.messages.empty(); }));
  // The good one came last; none of the refused ones reached the app.
  EXPECT_GE(distributor->waitForLine("delivered message"), 0);
  // The wait above is content with one message or more; this exact count is what rules out that a
  // refused push got through as well.
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(decrypted(0), "the good one");
}

TEST_F(DevDistributorTest, AnAppWithoutAVapidKeyTakesUnsignedMessages) {
  startDistributor();
  // With no key on record the distributor has nothing to check a signature against. The same
  // unsigned push is answered with 401 when the app registered with a key.
  const auto subscription = registerApp(std::nullopt);
  ASSERT_FALSE(subscription.empty());
  const auto answer = post({{"payload", "unsigned"}}, subscription);
  EXPECT_EQ(answer.status, 201) << answer.body;
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() == 1; }));
  EXPECT_EQ(decrypted(0), "unsigned");
}

TEST_F(DevDistributorTest, AfterARestartTheEndpointStaysAndStillDelivers) {
  startDistributor();
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  const auto endpoint = recorder.endpoints.back();
  // The old process must be gone before the next start, which claims the same bus name and the
  // same port.
  distributor->stop();

  // Without --port: the port of the last run.
  startDistributor({});
  // Uses the subscription from before the restart, so a 201 shows that both the port and the
  // registration were read back from the state folder.
  auto answer = post({{"payload", "after the restart"}, {"vapid", kVapid}}, subscription);
  EXPECT_EQ(answer.status, 201) << answer.body;
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() == 1; })) << distributor->allLines();
  EXPECT_EQ(decrypted(0), "after the restart");
  registerApp();
  EXPECT_EQ(recorder.endpoints.back(), endpoint) << "registering again keeps the endpoint";

  GStatBuf info{};
  ASSERT_EQ(g_stat((stateDir + "/registrations.json").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others. The file holds the registration tokens.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DevDistributorTest, ASecondCopyLeavesAndTheFirstKeepsItsEndpoints) {
  startDistributor();
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  // Taken as a whole, to compare after the second copy has come and gone: a rewrite that changed
  // so much as one port or endpoint would show.
  const auto state = readFile(stateDir + "/registrations.json");
  {
    // Given the same state folder on purpose. The block ends its life before the file is read
    // again, so nothing it does on the way out escapes the comparison.
    DevDistributor second(stateDir, {"--port", "0"});
    EXPECT_GE(second.waitForLine("is owned by another program; leaving"), 0);
    EXPECT_TRUE(waitUntil([&] { return second.exited(); }));
  }
  EXPECT_EQ(readFile(stateDir + "/registrations.json"), state);
  const auto answer = post({{"payload", "still here"}, {"vapid", kVapid}}, subscription);
  EXPECT_EQ(answer.status, 201) << answer.body;
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() == 1; }));
  EXPECT_EQ(decrypted(0), "still here");
}

TEST_F(DevDistributorTest, ADamagedStateFileIsSetAsideUnderAFreeNameAndNeverOverwritten) {
  g_mkdir_with_parents(stateDir.c_str(), 0700);
  const std::string file = stateDir + "/registrations.json";
  // Takes the first name the distributor would choose, so it has to move on to the next number,
  // and this older file must come through unchanged.
  g_file_set_contents((file + ".damaged-1").c_str(), "an earlier one", -1, nullptr);
  // Breaks off inside a string, so it cannot be parsed as JSON. It has to be in place before the
  // start, when the state is read.
  g_file_set_contents(file.c_str(), "{\"format\": 1, \"port\": \"garbled", -1, nullptr);
  startDistributor();
  EXPECT_GE(distributor->waitForLine("damaged; moved it to " + file + ".damaged-2"), 0);
  EXPECT_EQ(readFile(file + ".damaged-1"), "an earlier one");
  EXPECT_EQ(readFile(file + ".damaged-2"), "{\"format\": 1, \"port\": \"garbled");
  // And it serves as new.
  EXPECT_FALSE(registerApp().empty());
}

/// Calls the distributor on the bus and returns the error, or "" on success.
std::string callDistributor(const char* interface, const char* method, GVariant* parameters) {
  struct Call {
    bool done = false;
    std::string error;
  } call;
  auto bus = gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // An asynchronous call with a loop around the main context, so callbacks meant for this process
  // are still served while the answer is pending. The call takes over a floating `parameters`, so
  // each value can be sent just once.
  g_dbus_connection_call(
      bus.get(), "org.unifiedpush.Distributor.vorkadev", "/org/unifiedpush/Distributor", interface,
      method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Call*>(data);
        gtk::GErrorHolder error;
        gtk::GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        c->error = error.message();
        c->done = true;
      },
      &call);
  // The flag lives on this stack: the callback must have run before we go.
  while (!call.done) g_main_context_iteration(nullptr, TRUE);
  return call.error;
}

// A call that fails leaves the answer at FALSE, so an error on the bus reads the same as a name
// without an owner.
bool nameHasOwner(GDBusConnection* bus, const char* name) {
  gtk::GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

TEST_F(DevDistributorTest, MalformedRegistrationsAreRefusedWithAReasonAndChangeNothing) {
  startDistributor();
  // Builds the one dictionary argument of the newer interface. The builder takes over the floating
  // values, and g_variant_new() uses up the builder in turn, so neither needs to be freed here.
  auto dict = [](std::initializer_list<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    for (const auto& [key, value] : entries) g_variant_builder_add(&b, "{sv}", key, value);
    return g_variant_new("(a{sv})", &b);
  };
  struct Case {
    const char* what;
    GVariant* parameters;
    // A piece of the error that names the culprit. A call that was accepted returns an empty
    // error, in which the piece is not found, so an unexpected success fails the case too.
    const char* inTheError;
  } cases[] = {
      {"no token", dict({{"service", g_variant_new_string(kAppId)}}), "token"},
      {"a token that is a number",
       dict({{"service", g_variant_new_string(kAppId)}, {"token", g_variant_new_int32(4)}}),
       "strings"},
      {"a service that is no bus name",
       dict(
           {{"service", g_variant_new_string("not a name")}, {"token", g_variant_new_string("t")}}),
       "service"},
      {"a VAPID key that is none",
       dict({{"service", g_variant_new_string(kAppId)},
             {"token", g_variant_new_string("t")},
             {"vapid", g_variant_new_string("AAAA")}}),
       "vapid"},
      {"arguments of the other version", g_variant_new("(sss)", kAppId, "t", "d"), "Type"},
  };
  for (const auto& c : cases) {
    const auto error = callDistributor("org.unifiedpush.Distributor2", "Register", c.parameters);
    EXPECT_NE(error.find(c.inTheError), std::string::npos) << c.what << ": " << error;
  }
  // An Unregister for a token nobody has is a log line, and no harm.
  callDistributor("org.unifiedpush.Distributor1", "Unregister", g_variant_new("(s)", "nobody"));
  EXPECT_GE(distributor->waitForLine("for a token nobody registered"), 0);
  // Compares the text as it stands in the file, spacing included: a list that is present but
  // empty, so that none of the refused calls left an entry behind.
  EXPECT_NE(readFile(stateDir + "/registrations.json").find("\"registrations\": []"),
            std::string::npos);
  // The distributor still serves.
  EXPECT_FALSE(registerApp().empty());
}

/// An app whose connector knows only the older interface, Connector1: it
/// records the calls it gets, by method name.
class OlderConnector {
 public:
  static constexpr const char* kName = "org.vorka.DevDistributorTest.Older";
  OlderConnector() {
    gtk::GErrorHolder error;
    // Opens a connection of its own, where g_bus_get_sync() would return the one the fixture
    // already shares. The bus therefore sees a different client, which the ownership test depends
    // on. The message bus flag makes it introduce itself to the bus, without which it could own no
    // name.
    connection_ = gtk::adopt(g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    EXPECT_TRUE(connection_) << error.message();
    node_.reset(g_dbus_node_info_new_for_xml(R"(<node><interface name="org.unifiedpush.Connector1">
        <method name="Message"><arg type="s"/><arg type="ay"/><arg type="s"/></method>
        <method name="NewEndpoint"><arg type="s"/><arg type="s"/></method>
        <method name="Unregistered"><arg type="s"/></method></interface></node>)",
                                             nullptr));
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          // The arguments are kept as printed text without type annotations, so a call for the
          // token old-token begins with ('old-token', and can be checked as a string.
          static_cast<OlderConnector*>(self)->calls.emplace_back(
              method, gtk::GCharPtr(g_variant_print(parameters, FALSE)).get());
          // Each method gets an empty reply, since a caller left without one would count the
          // delivery as failed once its time-out passed.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is put up before the name is requested, so whoever sees the name on the bus also
    // finds the interface behind it.
    objectId_ =
        g_dbus_connection_register_object(connection_.get(), "/org/unifiedpush/Connector",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    ownerId_ = g_bus_own_name_on_connection(
        connection_.get(), kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer owned) { *static_cast<bool*>(owned) = true; },
        nullptr, &owned_, nullptr);
    EXPECT_TRUE(waitUntil([&] { return owned_; }));
  }
  /// Calls Distributor1.Register from this app's own bus connection.
  std::string registerAs(const char* service, const char* token) {
    gtk::GErrorHolder error;
    gtk::GVariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.unifiedpush.Distributor.vorkadev", "/org/unifiedpush/Distributor",
        "org.unifiedpush.Distributor1", "Register",
        g_variant_new("(sss)", service, token, "Old app"), G_VARIANT_TYPE("(ss)"),
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, error.out()));
    // The refusal comes back in the same string as the result, with a prefix, so a test can search
    // it for the reason.
    if (!reply) return std::string("error: ") + error.message();
    const gchar* result = nullptr;
    // The ampersand form borrows the text from the reply without copying it. Returning it as a
    // std::string makes the copy before the reply is released.
    g_variant_get(reply.get(), "(&s&s)", &result, nullptr);
    return result;
  }
  /// Calls Distributor1.Unregister from this app's own bus connection.
  void unregister(const char* token) {
    // The reply is dropped, error or not; what became of the call is read from the distributor's
    // log.
    gtk::GVariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.unifiedpush.Distributor.vorkadev", "/org/unifiedpush/Distributor",
        "org.unifiedpush.Distributor1", "Unregister", g_variant_new("(s)", token), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr));
  }
  // Undoes the constructor in reverse: the name goes first, then the object. Both were registered
  // with pointers into this instance, so neither may outlive it.
  ~OlderConnector() {
    g_bus_unown_name(ownerId_);
    g_dbus_connection_unregister_object(connection_.get(), objectId_);
  }
  /// (method, arguments as GVariant text)
  std::vector<std::pair<std::string, std::string>> calls;

 private:
  gtk::GObjectPtr<GDBusConnection> connection_;
  gtk::GDBusNodeInfoPtr node_;
  guint objectId_ = 0;
  guint ownerId_ = 0;
  bool owned_ = false;
};

TEST_F(DevDistributorTest, AnAppOnTheOlderInterfaceIsCalledBackOnIt) {
  startDistributor();
  OlderConnector app;
  EXPECT_EQ(app.registerAs(OlderConnector::kName, "old-token"), "NEW_ENDPOINT");
  ASSERT_TRUE(waitUntil([&] { return app.calls.size() == 1; }));
  EXPECT_EQ(app.calls[0].first, "NewEndpoint");
  const auto& args = app.calls[0].second;
  const auto start = args.find("https://");
  ASSERT_NE(start, std::string::npos) << args;
  const auto endpoint = args.substr(start, args.find('\'', start) - start);
  EXPECT_EQ(args.rfind("('old-token', ", 0), 0u) << args;

  const auto subscription = webpush::subscriptionJson(endpoint, keys.publicKey(), auth);
  const auto answer = post({{"payload", "the old way"}}, subscription);
  EXPECT_EQ(answer.status, 201) << answer.body;
  ASSERT_TRUE(waitUntil([&] { return app.calls.size() == 2; })) << distributor->allLines();
  EXPECT_EQ(app.calls[1].first, "Message");
  EXPECT_EQ(app.calls[1].second.rfind("('old-token', ", 0), 0u) << app.calls[1].second;
  EXPECT_GE(distributor->waitForLine("delivered message"), 0);
}

TEST_F(DevDistributorTest, AMessageForAnAppThatIsNotRunningWaitsForIt) {
  startDistributor();
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  // The app goes away (no service file starts it again here) …
  connector.reset();
  g_bus_unown_name(std::exchange(ownerId, 0));
  // Giving up a name takes effect on the bus a little later. A push sent before that could still
  // be aimed at the app, and the test would not show the waiting it is about.
  ASSERT_TRUE(waitUntil([&] { return !nameHasOwner(bus.get(), kAppId); }));
  auto answer = post({{"payload", "kept for you"}, {"vapid", kVapid}}, subscription);
  // The sender is told 201 although nobody can receive the message yet: acceptance means that the
  // distributor holds it, not that the app has it.
  EXPECT_EQ(answer.status, 201) << answer.body;
  EXPECT_GE(distributor->waitForLine("until the app can be reached"), 0);
  // … and comes back: the message is delivered once it owns its name again,
  // serving its connector by then, as an app does at start.
  connector = std::make_unique<gtk::UnifiedPushConnector>(bus.get(), kAppId, "Vorka test", recorder,
                                                          "vorkadev");
  ASSERT_TRUE(connector->serve());
  connector->registerApp(kToken, kVapid["publicKey"].get<std::string>());
  ownerId = g_bus_own_name_on_connection(bus.get(), kAppId, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                         nullptr, nullptr, nullptr);
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() == 1; })) << distributor->allLines();
  EXPECT_EQ(decrypted(0), "kept for you");
}

/// A raw client connection to the distributor's port, for what no sender
/// library would send: half a TLS hello, half a request, an endless body.
class RawClient {
 public:
  /// Connects to 127.0.0.1:`port`; with `tls`, shakes hands first
  /// (accepting the distributor's own certificate).
  RawClient(int port, bool tls) {
    auto client = gtk::adopt(g_socket_client_new());
    gtk::GErrorHolder error;
    socket_ = gtk::adopt(g_socket_client_connect_to_host(
        client.get(), "127.0.0.1", static_cast<guint16>(port), nullptr, error.out()));
    EXPECT_TRUE(socket_) << error.message();
    if (!socket_) return;
    // Takes a reference of its own, because socket_ and stream_ each release theirs on
    // destruction.
    stream_ = gtk::GObjectPtr<GIOStream>(G_IO_STREAM(g_object_ref(socket_.get())));
    if (!tls) return;
    auto connection = gtk::adopt(g_tls_client_connection_new(stream_.get(), nullptr, error.out()));
    EXPECT_TRUE(connection) << error.message();
    if (!connection) return;
    g_signal_connect(connection.get(), "accept-certificate",
                     G_CALLBACK(+[](GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    bool done = false;
    bool ok = false;
    struct Wait {
      bool* done;
      bool* ok;
    } wait{&done, &ok};
    g_tls_connection_handshake_async(
        G_TLS_CONNECTION(connection.get()), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          *w->ok = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr);
          *w->done = true;
        },
        &wait);
    // The flags live on this stack: the callback must have run before we go.
    while (!done) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(ok) << "the TLS handshake failed";
    // The connection's reference passes to stream_, which lets go of the plain socket stream. That
    // one stays alive, since the TLS connection holds the stream it runs over. From here on send()
    // and the reads go through TLS.
    stream_ = gtk::GObjectPtr<GIOStream>(G_IO_STREAM(connection.release()));
  }
  ~RawClient() {
    // A pending read still points at this object and its buffer. Cancelling merely asks for its
    // end, so the destructor keeps waiting until the callback has run and cleared reading_.
    if (reading_) {
      g_cancellable_cancel(cancel_.get());
      waitUntil([&] { return !reading_; }, 5);
    }
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(const std::string& bytes) {
    gtk::GErrorHolder error;
    EXPECT_TRUE(g_output_stream_write_all(g_io_stream_get_output_stream(stream_.get()),
                                          bytes.data(), bytes.size(), nullptr, nullptr,
                                          error.out()))
        << error.message();
  }
  /// Starts reading everything the distributor sends, until it closes.
  void startReading() {
    // Does nothing without a connection or while a read is under way: a GIO stream takes one
    // pending read at a time.
    if (!stream_ || reading_) return;
    reading_ = true;
    readNext();
  }
  /// What came so far, and whether the distributor has closed.
  [[nodiscard]] const std::string& received() const { return received_; }
  [[nodiscard]] bool closed() const { return closed_; }
  /// The status of the answer that came, 0 before one did.
  [[nodiscard]] int status() const {
    // Needs the 9 characters before the status and its 3 digits, 12 in all. From "HTTP/1.1 413" it
    // takes 413, while a first piece such as "HTTP/1.1 4" still counts as no answer and not as
    // status 4.
    if (received_.rfind("HTTP/1.1 ", 0) != 0 || received_.size() < 12) return 0;
    return std::atoi(received_.substr(9, 3).c_str());
  }

 private:
  // Each read starts the next from its own callback, so the chain lives on the main context and
  // received_ grows while a test waits for something else. The chain stops at the end of the
  // stream, on an error or once the client is being destroyed.
  void readNext() {
    g_input_stream_read_async(
        g_io_stream_get_input_stream(stream_.get()), buffer_, sizeof buffer_, G_PRIORITY_DEFAULT,
        cancel_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<RawClient*>(data);
          const auto n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
          if (n > 0 && !g_cancellable_is_cancelled(self->cancel_.get())) {
            self->received_.append(self->buffer_, static_cast<std::size_t>(n));
            self->readNext();
            return;
          }
          // Zero is an orderly end and a negative count an error, such as a connection reset; both
          // count as closed. Bytes that come in after a cancel end the chain without marking it
          // closed.
          self->closed_ = n <= 0;
          self->reading_ = false;
        },
        this);
  }

  gtk::GObjectPtr<GSocketConnection> socket_;
  gtk::GObjectPtr<GIOStream> stream_;
  gtk::GObjectPtr<GCancellable> cancel_ = gtk::adopt(g_cancellable_new());
  char buffer_[4096];
  std::string received_;
  bool reading_ = false;
  bool closed_ = false;
};

// Returns -1 both for an address that cannot be parsed and for one that names no port.
int portOf(const std::string& endpoint) {
  auto uri = g_uri_parse(endpoint.c_str(), G_URI_FLAGS_NONE, nullptr);
  const int port = uri ? g_uri_get_port(uri) : -1;
  if (uri) g_uri_unref(uri);
  return port;
}

std::string pathOf(const std::string& endpoint) { return endpoint.substr(endpoint.find("/up/")); }

TEST_F(DevDistributorTest, StalledClientsHoldUpNeitherARealPushNorTheirConnections) {
  startDistributor();
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  const int port = portOf(recorder.endpoints.back());
  // 80 clients send the first 3 bytes of a TLS hello and nothing more …
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 80; ++i) {
    stalled.push_back(std::make_unique<RawClient>(port, false));
    stalled.back()->send(std::string("\x16\x03\x01", 3));
    // Without a read under way the client would not notice that the distributor closed the
    // connection, and closed() would stay false.
    stalled.back()->startReading();
  }
  // … and one shakes hands and sends half a request.
  auto halfSent = std::make_unique<RawClient>(port, true);
  // Announces 100 bytes and sends 3, so the distributor is left waiting for 97 that do not come.
  halfSent->send("POST " + pathOf(recorder.endpoints.back()) +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nTTL: 60\r\nContent-Length: 100\r\n\r\nabc");
  halfSent->startReading();

  // A sender that means it still gets through, well within its time-out.
  const auto answer =
      post({{"payload", "past the crowd"}, {"vapid", kVapid}, {"timeoutMs", 5000}}, subscription);
  EXPECT_EQ(answer.status, 201) << answer.body;
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() == 1; })) << distributor->allLines();
  EXPECT_EQ(decrypted(0), "past the crowd");

  // None of the stalled ones is kept open for long.
  EXPECT_TRUE(waitUntil(
      [&] {
        return halfSent->closed() && std::all_of(stalled.begin(), stalled.end(),
                                                 [](const auto& c) { return c->closed(); });
      },
      30))
      << std::count_if(stalled.begin(), stalled.end(), [](const auto& c) { return !c->closed(); })
      << " of the stalled clients and " << (halfSent->closed() ? "not " : "")
      << "the half-sent request are still open";
}

TEST_F(DevDistributorTest, ABodyPastTheBoundIsRefusedBeforeItEnds) {
  startDistributor();
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  const int port = portOf(recorder.endpoints.back());
  const std::string up = pathOf(recorder.endpoints.back());
  const std::string head =
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nTTL: 60\r\nContent-Encoding: aes128gcm\r\n";
  std::string chunks;
  // Hexadecimal 1000 is 4096, so three chunks carry 12288 bytes, well past the 4096 a push may
  // have. The closing chunk of size 0 is left out, so the body has no end.
  for (int i = 0; i < 3; ++i) chunks += "1000\r\n" + std::string(4096, 'x') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      // Each leaves the body unfinished: the answer must not wait for it.
      {"a chunked body of no declared size",
       "POST " + up + head + "Transfer-Encoding: chunked\r\n\r\n" + chunks, 413},
      {"a declared gigabyte", "POST " + up + head + "Content-Length: 1073741824\r\n\r\nabc", 413},
      {"a gigabyte for an unknown path",
       "POST /elsewhere" + head + "Content-Length: 1073741824\r\n\r\nabc", 404},
      {"a chunked body for an unknown endpoint",
       "POST /up/nobody" + head + "Transfer-Encoding: chunked\r\n\r\n" + chunks, 404},
  };
  for (const auto& c : cases) {
    RawClient client(port, true);
    // Reading starts before the request goes out, so an answer that comes while the body is
    // unfinished is picked up, and so is the close after it.
    client.startReading();
    client.send(c.request);
    // A close without an answer ends the wait as well; the status is then 0 and the next check
    // fails with what was received.
    EXPECT_TRUE(waitUntil([&] { return client.status() != 0 || client.closed(); }))
        << c.what << ": no answer";
    EXPECT_EQ(client.status(), c.status) << c.what << ": " << client.received();
  }
  // The distributor still takes pushes.
  const auto answer = post({{"payload", "still fine"}, {"vapid", kVapid}}, subscription);
  EXPECT_EQ(answer.status, 201) << answer.body;
}

TEST_F(DevDistributorTest, AStateFileThatIsNotOursIsSetAsideAndTheStartGoesOn) {
  struct Case {
    const char* what;
    // Puts one unsuitable file at the given path. A failed ASSERT inside leaves just this
    // function, not the test, which then stops at the missing log line. A plain read of the first
    // two would not come to an end: a FIFO waits for a writer, and /dev/zero has no last byte.
    std::function<void(const std::string&)> make;
    const char* why;
  } cases[] = {
      {"a FIFO", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to /dev/zero",
       [](const std::string& f) { ASSERT_EQ(symlink("/dev/zero", f.c_str()), 0); },
       "not a regular file"},
      {"200 MB",
       [](const std::string& f) {
         // The temporary stream is closed at the end of this statement, so the brace is on disk
         // before truncate() stretches the file to 209715200 bytes, the rest of it zeros.
         std::ofstream(f) << "{";
         ASSERT_EQ(truncate(f.c_str(), 200 * 1024 * 1024), 0);
       },
       "larger than"},
      {"a VAPID key that is none",
       [](const std::string& f) {
         // Well-formed JSON whose one bad value is the key, so the contents must be checked beyond
         // parsing for this file to count as damaged.
         std::ofstream(f) << R"({"format": 1, "port": 0, "scheme": "https", "registrations": [)"
                          << R"({"id": "abc", "service": "org.vorka.Other", "token": "t",)"
                          << R"( "vapid": "not a key", "protocol": 2}]})";
       },
       "damaged"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, ending in -1, -2 and so on, so the files one case leaves cannot
    // affect the next.
    const std::string dir = stateDir + "-" + std::to_string(++n);
    ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0700), 0);
    const std::string file = dir + "/registrations.json";
    g_file_set_contents((file + ".damaged-1").c_str(), "an earlier one", -1, nullptr);
    c.make(file);
    // Local to the round, so it is gone before the next case starts a distributor under the same
    // bus name.
    DevDistributor d(dir, {"--port", "0"});
    ASSERT_TRUE(d.ready());
    const int line = d.waitForLine("moved it to " + file + ".damaged-2");
    ASSERT_GE(line, 0);
    // The reason must stand in the very line that reports the move, not just somewhere in the log.
    EXPECT_NE(d.lines()[line].find(c.why), std::string::npos) << d.lines()[line];
    EXPECT_EQ(readFile(file + ".damaged-1"), "an earlier one");
    EXPECT_NE(readFile(file).find("\"registrations\": []"), std::string::npos);
  }
}

TEST_F(DevDistributorTest, ATopicReplacesTheWaitingMessageOfThatTopic) {
  startDistributor();
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  connector.reset();
  g_bus_unown_name(std::exchange(ownerId, 0));
  ASSERT_TRUE(waitUntil([&] { return !nameHasOwner(bus.get(), kAppId); }));
  // The third post shares its topic with the first and replaces it while both wait. It joins at
  // the end and does not take over the old place, so what is left is lunch and then 2:0.
  const std::pair<const char*, const char*> posts[] = {
      {"the score is 1:0", "score"}, {"lunch?", nullptr}, {"the score is 2:0", "score"}};
  for (const auto& [text, topic] : posts) {
    nlohmann::json request = {{"payload", text}, {"vapid", kVapid}};
    if (topic) request["headers"] = {{"Topic", topic}};
    const auto answer = post(request, subscription);
    EXPECT_EQ(answer.status, 201) << answer.body;
  }
  EXPECT_GE(distributor->waitForLine("replaces message"), 0);
  const auto badTopic = post(
      {{"payload", "x"}, {"vapid", kVapid}, {"headers", {{"Topic", "no spaces"}}}}, subscription);
  EXPECT_EQ(badTopic.status, 400) << badTopic.body;

  connector = std::make_unique<gtk::UnifiedPushConnector>(bus.get(), kAppId, "Vorka test", recorder,
                                                          "vorkadev");
  // The token is made known before the connector serves and before the name is back, because the
  // waiting messages may come as soon as the distributor sees the name again.
  connector->expectToken(kToken);
  ASSERT_TRUE(connector->serve());
  ownerId = g_bus_own_name_on_connection(bus.get(), kAppId, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                         nullptr, nullptr, nullptr);
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() == 2; })) << distributor->allLines();
  EXPECT_EQ(decrypted(0), "lunch?");
  EXPECT_EQ(decrypted(1), "the score is 2:0");
  // Nothing more comes: the replaced one is gone (it would come before this).
  const auto last = post({{"payload", "the end"}, {"vapid", kVapid}}, subscription);
  EXPECT_EQ(last.status, 201) << last.body;
  // The wait accepts more than three, so a message too many fails the exact count below instead of
  // running into a time-out.
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() >= 3; }));
  EXPECT_EQ(recorder.messages.size(), 3u);
  EXPECT_EQ(decrypted(2), "the end");
}

TEST_F(DevDistributorTest, AMessageTheAppCouldNotTakeGoesOutBeforeTheNextOne) {
  startDistributor();
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  // The app keeps its name but serves no connector for a while.
  connector.reset();
  auto answer = post({{"payload", "first"}, {"vapid", kVapid}}, subscription);
  EXPECT_EQ(answer.status, 201) << answer.body;
  // The first attempt must have failed before the connector returns. Otherwise the message might
  // be delivered straight away, and the order of the two would prove nothing.
  ASSERT_GE(distributor->waitForLine("until the app can be reached"), 0);
  // The connector was reset, so this builds a new one. The bus name was kept the whole time, so
  // here the distributor sees no change of owner that could prompt it to deliver.
  ASSERT_FALSE(registerApp().empty());
  answer = post({{"payload", "second"}, {"vapid", kVapid}}, subscription);
  EXPECT_EQ(answer.status, 201) << answer.body;
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() == 2; })) << distributor->allLines();
  EXPECT_EQ(decrypted(0), "first");
  EXPECT_EQ(decrypted(1), "second");
}

TEST_F(DevDistributorTest, APushWithoutAPayloadIsDelivered) {
  startDistributor();
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  const auto answer = post({{"payload", ""}, {"vapid", kVapid}}, subscription);
  EXPECT_EQ(answer.status, 201) << answer.body;
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() == 1; })) << distributor->allLines();
  // Looks at the raw bytes and does not decrypt: a push without a payload has no encrypted body to
  // open.
  EXPECT_TRUE(recorder.messages[0].empty());
}

TEST_F(DevDistributorTest, OnlyTheOwnerOfANameRegistersAndUnregistersUnderIt) {
  startDistributor();
  // Another client on the bus: it owns a name of its own, not the app's.
  OlderConnector other;
  EXPECT_NE(other.registerAs(kAppId, "stolen").find("owned by another bus connection"),
            std::string::npos);
  EXPECT_NE(other.registerAs("org.vorka.NobodyHere", "t").find("not owned by anyone"),
            std::string::npos);
  // Checked before the permitted registrations below, which would fill the list and hide an entry
  // left by a refused one.
  EXPECT_NE(readFile(stateDir + "/registrations.json").find("\"registrations\": []"),
            std::string::npos);
  // Its own name it may register under, and the app under its own.
  EXPECT_EQ(other.registerAs(OlderConnector::kName, "mine"), "NEW_ENDPOINT");
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  // Nor does it drop the app's registration, even knowing its token.
  other.unregister(kToken);
  // Waits until the distributor has dealt with the foreign Unregister. A push sent earlier could
  // succeed simply because the call had not been handled yet.
  EXPECT_GE(distributor->waitForLine(std::string("ignored an Unregister from ")), 0);
  const auto answer = post({{"payload", "still registered"}, {"vapid", kVapid}}, subscription);
  EXPECT_EQ(answer.status, 201) << answer.body;
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() == 1; })) << distributor->allLines();
  EXPECT_EQ(recorder.unregistered, 0);
}

/// The text of `path`, or nothing.
std::string fileText(const std::string& path) {
  gchar* text = nullptr;
  // On failure there is no buffer to free and the result is empty. On success the buffer belongs
  // to the caller, hence the g_free() after the copy.
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return {};
  std::string out(text);
  g_free(text);
  return out;
}

TEST_F(DevDistributorTest, TheReadmesExamplesAreTheExampleFilesAndTheSenderDelivers) {
  // The README prints each example whole, so what it shows is what runs.
  const auto readme = fileText(VORKA_README);
  for (const char* name : {"page-subscribe.js", "send-push.js"}) {
    SCOPED_TRACE(name);
    const auto file = fileText(std::string(VORKA_EXAMPLES) + "/" + name);
    // Stops a missing or empty example here, since an empty text would match any empty code block
    // in the README.
    ASSERT_FALSE(file.empty());
    // The file must appear character for character inside a js code block. It has to end with a
    // newline, so that the closing fence starts a line of its own.
    EXPECT_NE(readme.find("```js\n" + file + "```\n"), std::string::npos);
  }

  startDistributor();
  const auto subscription = registerApp();
  ASSERT_FALSE(subscription.empty());
  const auto out = runNode({std::string(VORKA_EXAMPLES) + "/send-push.js", subscription},
                           distributor->certificate(),
                           {{"VAPID_PUBLIC_KEY", kVapid["publicKey"].get<std::string>()},
                            {"VAPID_PRIVATE_KEY", kVapid["privateKey"].get<std::string>()}});
  // Compares the whole output, so anything else the script printed would fail the test.
  EXPECT_EQ(out, "{\"status\":201}\n");
  ASSERT_TRUE(waitUntil([&] { return recorder.messages.size() == 1; }));
  // A comparison of text and not of parsed JSON: the order of the keys in the example counts too.
  EXPECT_EQ(decrypted(0),
            R"({"web_push":8030,"notification":{"title":"Anna","body":"Lunch?","tag":"room-7"},)"
            R"("app_badge":3})");
}

}  // namespace
}  // namespace vorka::testing
