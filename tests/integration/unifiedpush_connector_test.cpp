// The UnifiedPush connector against fake_distributor.py on a private session
// bus (run through tests/support/test-env). Every wait is bounded and ends on
// the event it waits for. Built twice: once with the activation case alone
// (VORKA_ACTIVATION_TESTS), for a bus where a distributor is installed, and
// once with every other case.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/gtk/unifiedpush/unifiedpush_connector.h"
#include "support/glib/glib_ptr.h"
#include "tests/support/glib_support.h"

namespace vorka::gtk {
namespace {

using namespace std::chrono_literals;

// SetUp owns this name on the bus and hands it to the connector, and RegistrationTest checks that
// the fake received it as the registering service. The three uses have to stay the same string.
constexpr const char* kAppId = "org.vorka.test.PushApp";
constexpr const char* kDescription = "Vorka chat";
constexpr const char* kToken = "3f1c2a9e-5d7b-4c61-9a0e-2b8f6d4e7c10";
constexpr const char* kControlPath = "/org/vorka/test";
constexpr const char* kControlInterface = "org.vorka.test.FakeDistributor";
// The default limit of spinUntil. It is longer than the 5000 ms timeout makeConnector gives a
// connector by default, so a registration that times out still reports its failure before the test
// stops waiting.
constexpr auto kWait = 10s;

// Tests start a fake by its short name, such as "alpha", but calls on the bus and the connector's
// distributor() use the full name built here.
std::string distributorName(const std::string& name) {
  return UnifiedPushConnector::kDistributorPrefix + name;
}

// A variable that is set but empty counts as unset. The fallback must not be null, as it is turned
// into a std::string.
std::string fromEnv(const char* name, const char* fallback) {
  const char* value = g_getenv(name);
  return value && *value ? value : fallback;
}

// Byte i is (i * 37 + 11) mod 256, so the data starts 11, 48, 85. Because 37 is odd, all 256
// values appear before the pattern repeats, zero included, so a payload cut at a zero byte,
// shifted or treated as text would not compare equal. The activation build has no caller, hence
// maybe_unused.
[[maybe_unused]] std::vector<std::uint8_t> bytesOfSize(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 37 + 11) % 256);
  return bytes;
}

/// An endpoint URL of exactly `size` bytes.
[[maybe_unused]] std::string endpointOfSize(std::size_t size) {
  // The prefix is 29 bytes long and the rest is filled with 'a', so a size of 100 adds 71 of them.
  // A size under 29 would cut the prefix itself and no longer give a usable URL.
  std::string url = "https://push.example.test/up/";
  url.resize(size, 'a');
  return url;
}

// Keeps what each callback delivered in a list or counter of its own, so a test can wait for one
// kind of call and then check that the other kinds did not happen.
struct RecordingListener final : UnifiedPushConnector::Listener {
  struct Message {
    std::vector<std::uint8_t> bytes;
    std::string id;
  };
  std::vector<std::string> endpoints;
  std::vector<std::string> failures;
  std::vector<std::string> badEndpoints;
  std::vector<Message> messages;
  std::vector<std::string> refused;
  int unregistered = 0;

  void onNewEndpoint(std::string endpoint) override { endpoints.push_back(std::move(endpoint)); }
  void onRegistrationFailed(std::string description) override {
    failures.push_back(std::move(description));
  }
  // A count and not a flag, so that a second report of the same unregistration shows up:
  // UnregisterTest still expects 1 at its very end.
  void onUnregistered() override { ++unregistered; }
  void onMessage(std::vector<std::uint8_t> message, std::string messageId) override {
    messages.push_back({std::move(message), std::move(messageId)});
  }
  void onBadEndpoint(std::string description) override {
    badEndpoints.push_back(std::move(description));
  }
  void onRefusedMessage(std::string description) override {
    refused.push_back(std::move(description));
  }
};

using Event = std::map<std::string, std::string>;

// Gives each test its own main context, bus connection and application name, plus helpers to start
// fakes and drive them. Callbacks run while a helper iterates the context on the test's own
// thread, so the recorded state needs no lock, but nothing arrives unless the test waits or calls.
class UnifiedPushConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context has to be the thread's default before the connection, the signal subscription
    // and the name request are made, because GDBus delivers callbacks to the context that was the
    // default at that moment. Made later, they would go to a context the test does not run.
    context_.reset(g_main_context_new());
    g_main_context_push_thread_default(context_.get());

    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr) << "run this test through tests/support/test-env";
    GErrorHolder error;
    // A connection of the test's own instead of the process-wide shared one, so TearDown can close
    // it and the next test starts with a new one. The message bus flag makes GDBus say Hello to
    // the bus, without which the connection has no unique name and could not own kAppId.
    bus_ = adopt(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    ASSERT_TRUE(bus_) << error.message();

    // Subscribed before a fake can be started, so no Event signal is missed. The sender is left
    // open because several fakes may run at once; onFakeEvent takes the fake's name from the
    // signal's own arguments.
    eventSubscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, kControlInterface, "Event", kControlPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &UnifiedPushConnectorTest::onFakeEvent, this, nullptr);

    // The two handlers turn the outcome into nameState_: 0 while undecided, 1 once the name is
    // owned, -1 when it was not obtained or was lost. The wait below ends on either answer, so a
    // name that is already taken fails at once and not after ten seconds.
    ownerId_ = g_bus_own_name_on_connection(
        bus_.get(), kAppId, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer state) { *static_cast<int*>(state) = 1; },
        [](GDBusConnection*, const gchar*, gpointer state) { *static_cast<int*>(state) = -1; },
        &nameState_, nullptr);
    ASSERT_TRUE(spinUntil([&] { return nameState_ != 0; })) << "owning " << kAppId;
    ASSERT_EQ(nameState_, 1) << "could not own " << kAppId;
  }

  // Also runs when an ASSERT in SetUp has failed, so the name and the connection are checked
  // before use. The order matters: stopFakes still needs the open connection to see names vanish,
  // and the context goes last because the steps before it may queue work on it.
  void TearDown() override {
    stopFakes();
    if (ownerId_) g_bus_unown_name(ownerId_);
    if (bus_) {
      // The subscription is made right after the connection is known to exist, so a non-null bus_
      // is enough to know that this id is valid.
      g_dbus_connection_signal_unsubscribe(bus_.get(), eventSubscription_);
      g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
      bus_.reset();
    }
    // Runs what unsubscribing, giving up the name and closing have queued, while the fixture those
    // callbacks point to still exists. It does not block: the loop ends as soon as nothing is
    // ready.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    // Must match the push in SetUp and come before the reference is dropped, since a context can
    // be popped only while it is the thread's default.
    g_main_context_pop_thread_default(context_.get());
    context_.reset();
  }

  /// Runs the test's main context until `done` holds or `limit` has passed.
  bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait) {
    // waitUntil takes seconds as a double, so the default limit becomes 10.0 and a limit of 1500ms
    // would become 1.5.
    return testing::waitUntil(done, std::chrono::duration<double>(limit).count());
  }

  /// Starts fake_distributor.py as org.unifiedpush.Distributor.<name> and
  /// waits for its READY line. Returns its bus name.
  std::string startFake(const std::string& name, const std::vector<std::string>& options = {}) {
    // The environment variable wins over the macro of the same name that was set at build time, so
    // another interpreter or script can be used without rebuilding.
    const std::string python = fromEnv("VORKA_TEST_PYTHON", VORKA_TEST_PYTHON);
    const std::string script = fromEnv("VORKA_FAKE_DISTRIBUTOR", VORKA_FAKE_DISTRIBUTOR);
    std::vector<std::string> argv = {python, script, name, "--exit-on-stdin-eof"};
    argv.insert(argv.end(), options.begin(), options.end());
    // Stored before it is known to be ready, so that stopFakes also ends a fake that never got
    // that far. The reference is good only until the next emplace_back, which may move the
    // vector's elements.
    auto& fake = fakes_.emplace_back(
        Fake{distributorName(name), std::make_unique<testing::HelperProcess>(argv)});
    // An empty name means the fake did not start. Tests assert on it right away, since the later
    // calls would have nobody to go to.
    if (!fake.process->ready()) return {};
    return distributorName(name);
  }

  /// Ends every fake and waits until the bus has dropped its name, so the
  /// next test starts from an empty bus.
  void stopFakes() {
    for (auto& fake : fakes_) {
      // Closing its stdin ends it (--exit-on-stdin-eof).
      EXPECT_TRUE(fake.process->stop()) << fake.busName << " did not exit";
      bool vanished = false;
      // GDBus calls the vanished handler also when the name has no owner at the time the watch
      // starts. It therefore makes no difference whether the bus drops the name before or after
      // this line.
      const guint watch = g_bus_watch_name_on_connection(
          bus_.get(), fake.busName.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
          [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
          &vanished, nullptr);
      EXPECT_TRUE(spinUntil([&] { return vanished; })) << fake.busName << " is still on the bus";
      // The watch holds a pointer to the local flag, so it has to end before the flag goes out of
      // scope.
      g_bus_unwatch_name(watch);
    }
    fakes_.clear();
  }

  /// Calls the fake's test-control interface and waits for its answer.
  GVariantPtr callFake(const std::string& busName, const char* method, GVariant* parameters,
                       const char* replyType) {
    // The last argument limits the call to five seconds. Callers take a null result as a call that
    // failed and return an empty value of their own.
    return testing::callOnBus(bus_.get(), busName, kControlPath, kControlInterface, method,
                              parameters, replyType, 5000);
  }

  /// Makes the fake send Message; returns its JSON rendering of the
  /// connector's answer ("null" for version 1, which has none).
  std::string sendMessage(const std::string& busName, const std::string& token,
                          const std::vector<std::uint8_t>& message, const std::string& id) {
    // The bytes are copied into the variant, one byte per element. The new array is floating and
    // "@ay" below takes it over, so it must not be released here.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.data(), message.size(), 1);
    auto reply = callFake(busName, "SendMessage",
                          g_variant_new("(s@ays)", token.c_str(), bytes, id.c_str()), "(s)");
    if (!reply) return {};
    // "&s" lends a pointer into the reply and does not copy. The returned std::string is built
    // from it before the reply is released, which is what keeps this correct; the same goes for
    // fakeLog.
    const gchar* answer = nullptr;
    g_variant_get(reply.get(), "(&s)", &answer);
    return answer;
  }

  // Returns nothing about the outcome. A test that needs the effect waits for it on listener_,
  // under endpoints or badEndpoints.
  void sendNewEndpoint(const std::string& busName, const std::string& token,
                       const std::string& endpoint) {
    callFake(busName, "SendNewEndpoint", g_variant_new("(ss)", token.c_str(), endpoint.c_str()),
             "()");
  }

  void sendUnregistered(const std::string& busName, const std::string& token) {
    callFake(busName, "SendUnregistered", g_variant_new("(s)", token.c_str()), "()");
  }

  /// The events of `kind` in the fake's log, oldest first.
  std::vector<Event> fakeEvents(const std::string& busName, const std::string& kind) {
    // Asks the fake for its whole log and filters it here, so events from before the call are
    // included. A call without a reply gives an empty list, just as a log without such events
    // does, which is why many checks print fakeLog beside the result.
    std::vector<Event> found;
    auto reply = callFake(busName, "GetEvents", nullptr, "(aa{ss})");
    if (!reply) return found;
    // The reply is a tuple holding one array of string dictionaries: child 0 is the array and each
    // of its children is one event.
    GVariantPtr list(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
      GVariantPtr dict(g_variant_get_child_value(list.get(), i));
      Event event;
      GVariantIter iter;
      const gchar* key = nullptr;
      const gchar* value = nullptr;
      // This iterator lives on the stack and needs no freeing, unlike the one g_variant_get
      // allocates in onFakeEvent. Its keys and values are borrowed from dict and copied into the
      // map before dict is released.
      g_variant_iter_init(&iter, dict.get());
      while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) event[key] = value;
      // operator[] yields an empty string for an event without a kind, so such an event is skipped
      // and does not throw.
      if (event["kind"] == kind) found.push_back(std::move(event));
    }
    return found;
  }

  /// The fake's whole log, for failure messages.
  std::string fakeLog(const std::string& busName) {
    auto reply = callFake(busName, "GetLog", nullptr, "(s)");
    if (!reply) return {};
    const gchar* log = nullptr;
    g_variant_get(reply.get(), "(&s)", &log);
    return log;
  }

  // Tests keep the connector as a local, so it is destroyed before TearDown closes the connection
  // it was given. An absent choice leaves the pick of a distributor to the connector.
  std::unique_ptr<UnifiedPushConnector> makeConnector(
      std::optional<std::string> choice = std::nullopt,
      std::chrono::milliseconds timeout = 5000ms) {
    return std::make_unique<UnifiedPushConnector>(bus_.get(), kAppId, kDescription, listener_,
                                                  std::move(choice), timeout);
  }

  /// Registers and waits for the first endpoint (or a failure).
  bool registerAndWaitForEndpoint(UnifiedPushConnector& connector,
                                  std::optional<std::string> vapid = std::nullopt) {
    // Remembers how many endpoints were there already, because UnregisterTest registers twice.
    // With one endpoint from the first time, the second call waits for two and is not satisfied by
    // the old one.
    const auto before = listener_.endpoints.size();
    connector.registerApp(kToken, std::move(vapid));
    // A failure ends the wait as well, so a refused registration is reported at once and not after
    // the full limit.
    spinUntil([&] { return listener_.endpoints.size() > before || !listener_.failures.empty(); });
    // The text after << is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(listener_.failures.empty()) << listener_.failures.front();
    return listener_.endpoints.size() > before;
  }

  // Looks at events the fakes announced by signal, where fakeEvents asks for the log. Signals
  // received earlier in the test count too, so the event may come before this call. Each event
  // must carry a "kind": at() throws if it is missing.
  bool waitForFakeEvent(const std::string& busName, const std::string& kind) {
    return spinUntil([&] {
      for (const auto& [from, event] : signalledEvents_) {
        if (from == busName && event.at("kind") == kind) return true;
      }
      return false;
    });
  }

  RecordingListener listener_;

 private:
  struct Fake {
    std::string busName;
    std::unique_ptr<testing::HelperProcess> process;
  };

  static void onFakeEvent(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer self) {
    const gchar* from = nullptr;
    GVariantIter* iter = nullptr;
    // The name is borrowed from the signal's parameters and is copied when the event is stored,
    // but the iterator is allocated for the caller and has to be freed below.
    g_variant_get(parameters, "(&sa{ss})", &from, &iter);
    Event event;
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_next(iter, "{&s&s}", &key, &value)) event[key] = value;
    g_variant_iter_free(iter);
    static_cast<UnifiedPushConnectorTest*>(self)->signalledEvents_.emplace_back(from, event);
  }

  GMainContextPtr context_;
  GObjectPtr<GDBusConnection> bus_;
  guint ownerId_ = 0;
  guint eventSubscription_ = 0;
  int nameState_ = 0;
  std::vector<Fake> fakes_;
  std::vector<std::pair<std::string, Event>> signalledEvents_;
};

#ifndef VORKA_ACTIVATION_TESTS

constexpr const char* kVapid =
    "BEl62iUYgUivxIkv69yViEuiBIa-Ib9-SkvMeAtA3LFgDzkrxZJjSgSnfckjBJuBkr3qBUYIHBQFLXYp5Nksh8U";

// --- Registering -------------------------------------------------------------

struct VersionCase {
  const char* served;  // what the fake offers: "1", "2" or "both"
  int spoken;          // what the connector should speak
};

class RegistrationTest : public UnifiedPushConnectorTest,
                         public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RegistrationTest, TheDistributorsEndpointReachesTheListener) {
  const auto [served, spoken] = GetParam();
  const auto fake =
      startFake("alpha", {"--version", served, "--endpoint-base", "https://alpha.example.test/up"});
  ASSERT_FALSE(fake.empty());
  auto connector = makeConnector();

  ASSERT_TRUE(registerAndWaitForEndpoint(*connector, kVapid));

  ASSERT_EQ(listener_.endpoints.size(), 1u);
  // rfind with position 0 can match only at the very start, so this means "begins with". The rest
  // of the URL is left open because the fake chooses it.
  EXPECT_EQ(listener_.endpoints[0].rfind("https://alpha.example.test/up/", 0), 0u)
      << listener_.endpoints[0];
  EXPECT_EQ(connector->distributor(), fake);
  EXPECT_EQ(connector->protocolVersion(), spoken);

  const auto registrations = fakeEvents(fake, "register");
  ASSERT_EQ(registrations.size(), 1u) << fakeLog(fake);
  const auto& registration = registrations[0];
  EXPECT_EQ(registration.at("version"), std::to_string(spoken));
  EXPECT_EQ(registration.at("token"), kToken);
  EXPECT_EQ(registration.at("service"), kAppId);
  EXPECT_EQ(registration.at("description"), kDescription);
  if (spoken == 2) {
    // The count guard makes a missing key fail as a comparison with an empty string, where at()
    // alone would throw and end the test without a useful message.
    EXPECT_EQ(registration.count("vapid") ? registration.at("vapid") : "", kVapid);
  } else {
    EXPECT_EQ(registration.count("vapid"), 0u) << "version 1 has no VAPID key";
  }
}

// A distributor that serves both versions must be spoken to in version 2; the other two cases
// leave no choice.
INSTANTIATE_TEST_SUITE_P(Versions, RegistrationTest,
                         ::testing::Values(VersionCase{"2", 2}, VersionCase{"1", 1},
                                           VersionCase{"both", 2}),
                         [](const auto& info) {
                           return std::string("served_") + info.param.served;
                         });

struct ChoiceCase {
  const char* label;
  // No value and an empty string both mean that nothing was chosen. A choice may be the short
  // name, such as "beta", or the full bus name.
  std::optional<std::string> choice;
  const char* expected;  // "alpha" or "beta"
};

class DistributorChoiceTest : public UnifiedPushConnectorTest,
                              public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(DistributorChoiceTest, RegistersWithTheChosenOrFirstSortedDistributor) {
  const auto& param = GetParam();
  // Started in reverse order, so the bus's order is not the sorted one.
  const auto beta = startFake("beta", {"--endpoint-base", "https://beta.example.test/up"});
  const auto alpha = startFake("alpha", {"--endpoint-base", "https://alpha.example.test/up"});
  ASSERT_FALSE(alpha.empty() || beta.empty());
  auto connector = makeConnector(param.choice);

  ASSERT_TRUE(registerAndWaitForEndpoint(*connector));

  const std::string expected = param.expected;
  // A full bus name, while expected is the short one. Expecting "alpha" makes this beta's name,
  // and the last check then shows that beta was not asked to register at all.
  const std::string other = expected == "alpha" ? beta : alpha;
  EXPECT_EQ(connector->distributor(), distributorName(expected));
  EXPECT_EQ(listener_.endpoints[0].rfind("https://" + expected + ".example.test/up/", 0), 0u)
      << listener_.endpoints[0];
  EXPECT_EQ(fakeEvents(distributorName(expected), "register").size(), 1u);
  EXPECT_TRUE(fakeEvents(other, "register").empty()) << fakeLog(other);
}

INSTANTIATE_TEST_SUITE_P(Choices, DistributorChoiceTest,
                         ::testing::Values(ChoiceCase{"none", std::nullopt, "alpha"},
                                           ChoiceCase{"empty_means_none", std::string(), "alpha"},
                                           ChoiceCase{"suffix", std::string("beta"), "beta"},
                                           ChoiceCase{"full_name", distributorName("beta"),
                                                      "beta"}),
                         [](const auto& info) { return std::string(info.param.label); });

struct FailureCase {
  const char* label;
  std::vector<std::string> fakeOptions;  // empty: no distributor at all
  std::optional<std::string> choice;
  std::chrono::milliseconds timeout;
  std::vector<std::string> mentions;  // the description must contain each
};

class RegistrationFailureTest : public UnifiedPushConnectorTest,
                                public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RegistrationFailureTest, TellsTheListenerWhy) {
  const auto& param = GetParam();
  if (!param.fakeOptions.empty()) {
    // The first entry is the fake's name and the rest are its options: {"alpha", "--silent"}
    // becomes startFake("alpha", {"--silent"}). The begin() + 1 relies on the list not being
    // empty, which the condition above ensures.
    std::vector<std::string> options(param.fakeOptions.begin() + 1, param.fakeOptions.end());
    ASSERT_FALSE(startFake(param.fakeOptions[0], options).empty());
  }
  auto connector = makeConnector(param.choice, param.timeout);

  // Called directly, since registerAndWaitForEndpoint treats a failure as an error of the test and
  // here the failure is what is wanted.
  connector->registerApp(kToken, kVapid);
  ASSERT_TRUE(spinUntil([&] { return !listener_.failures.empty(); }));

  ASSERT_EQ(listener_.failures.size(), 1u);
  for (const auto& needle : param.mentions) {
    EXPECT_NE(listener_.failures[0].find(needle), std::string::npos)
        << "\"" << listener_.failures[0] << "\" does not mention \"" << needle << "\"";
  }
  EXPECT_TRUE(listener_.endpoints.empty());
}

// In chosen_distributor_missing, alpha is running but gamma was chosen: the connector must fail
// and name both, not quietly turn to alpha. The silent case uses a timeout of 1000 ms to stay
// short, and the same figure has to appear in the description.
INSTANTIATE_TEST_SUITE_P(
    Failures, RegistrationFailureTest,
    ::testing::Values(FailureCase{"no_distributor",
                                  {},
                                  std::nullopt,
                                  5000ms,
                                  {"No UnifiedPush distributor is installed",
                                   "Install a UnifiedPush distributor"}},
                      FailureCase{"chosen_distributor_missing",
                                  {"alpha"},
                                  std::string("gamma"),
                                  5000ms,
                                  {distributorName("gamma"), "neither running nor installed",
                                   distributorName("alpha")}},
                      FailureCase{"refused_v2",
                                  {"alpha", "--refuse", "ACTION_REQUIRED"},
                                  std::nullopt,
                                  5000ms,
                                  {distributorName("alpha"), "refused", "ACTION_REQUIRED"}},
                      FailureCase{"refused_v1",
                                  {"alpha", "--version", "1", "--refuse", "too many apps"},
                                  std::nullopt,
                                  5000ms,
                                  {distributorName("alpha"), "refused", "too many apps"}},
                      FailureCase{"silent",
                                  {"alpha", "--silent"},
                                  std::nullopt,
                                  1000ms,
                                  {distributorName("alpha"), "timed out", "1000 ms"}},
                      FailureCase{"bus_error",
                                  {"alpha", "--error-reply", "push server unreachable"},
                                  std::nullopt,
                                  5000ms,
                                  {distributorName("alpha"), "push server unreachable"}}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Calls from the distributor ----------------------------------------------

class ProtocolTest : public UnifiedPushConnectorTest,
                     public ::testing::WithParamInterface<const char*> {};

TEST_P(ProtocolTest, CallsForAnotherTokenAreIgnored) {
  const std::string version = GetParam();
  const auto fake = startFake("alpha", {"--version", version});
  ASSERT_FALSE(fake.empty());
  auto connector = makeConnector();
  ASSERT_TRUE(registerAndWaitForEndpoint(*connector));

  const std::string stranger = "not-our-token";
  sendNewEndpoint(fake, stranger, "https://elsewhere.example.test/up/x");
  const auto answer = sendMessage(fake, stranger, {1, 2, 3}, "m-stranger");
  sendUnregistered(fake, stranger);
  // The distributor's calls arrive in order: once this one is through, the
  // ones above have been handled.
  sendNewEndpoint(fake, kToken, "https://push.example.test/up/rotated");
  // Registering gave the first endpoint and the rotated one is the second. Had the stranger's
  // endpoint been let through, it would stand at index 1 and the comparison below would fail.
  ASSERT_TRUE(spinUntil([&] { return listener_.endpoints.size() == 2; }));

  EXPECT_EQ(listener_.endpoints[1], "https://push.example.test/up/rotated");
  EXPECT_TRUE(listener_.messages.empty());
  EXPECT_EQ(listener_.unregistered, 0);
  EXPECT_TRUE(listener_.badEndpoints.empty());
  // Version 1 has no answer to a message, so there is something to compare only in version 2.
  if (version == "2") {
    EXPECT_EQ(answer, "{}") << "nothing to acknowledge for a stranger's message";
  }
  EXPECT_TRUE(fakeEvents(fake, "ack").empty()) << fakeLog(fake);
  // The refused message is said, by its size, never by its token.
  ASSERT_EQ(listener_.refused.size(), 1u);
  EXPECT_NE(listener_.refused[0].find("3 bytes"), std::string::npos) << listener_.refused[0];
  EXPECT_EQ(listener_.refused[0].find(stranger), std::string::npos) << listener_.refused[0];
}

TEST_P(ProtocolTest, AnExpectedTokenIsHeardBeforeRegistering) {
  const auto fake = startFake("alpha", {"--version", GetParam()});
  ASSERT_FALSE(fake.empty());
  {
    // An earlier run registered the token.
    auto earlier = makeConnector();
    // The fake now knows the token and can send to it. The block then destroys this connector
    // before the next one is made, so the two never serve on the same connection together.
    ASSERT_TRUE(registerAndWaitForEndpoint(*earlier));
  }
  auto connector = makeConnector();
  // Here the connector listens without having called registerApp, so expectToken is its only
  // source for the token. A message for a token it does not know is refused, as the test above
  // shows.
  ASSERT_TRUE(connector->serve());
  connector->expectToken(kToken);
  sendMessage(fake, kToken, {7, 8, 9}, "m-early");
  // Ends on a refusal too, so the wrong outcome fails at the next check without using up the
  // limit.
  ASSERT_TRUE(spinUntil([&] { return !listener_.messages.empty() || !listener_.refused.empty(); }));
  ASSERT_EQ(listener_.messages.size(), 1u);
  EXPECT_EQ(listener_.messages[0].bytes, (std::vector<std::uint8_t>{7, 8, 9}));
  EXPECT_TRUE(listener_.refused.empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, ProtocolTest, ::testing::Values("1", "2"),
                         [](const auto& info) { return std::string("v") + info.param; });

struct MessageCase {
  const char* label;
  const char* version;
  std::size_t size;
  const char* id;
  // True only for version 2 with a message id: version 1 has no acknowledgement, and an empty id
  // leaves nothing to acknowledge.
  bool acknowledged;
};

class MessageTest : public UnifiedPushConnectorTest,
                    public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTest, ReachesTheListenerIntactAndIsAcknowledgedInVersion2) {
  const auto& param = GetParam();
  const auto fake = startFake("alpha", {"--version", param.version});
  ASSERT_FALSE(fake.empty());
  auto connector = makeConnector();
  ASSERT_TRUE(registerAndWaitForEndpoint(*connector));

  const auto payload = bytesOfSize(param.size);
  sendMessage(fake, kToken, payload, param.id);
  ASSERT_TRUE(spinUntil([&] { return !listener_.messages.empty(); }));

  ASSERT_EQ(listener_.messages.size(), 1u);
  EXPECT_EQ(listener_.messages[0].bytes, payload);
  EXPECT_EQ(listener_.messages[0].id, param.id);
  std::vector<std::string> acks;
  for (const auto& ack : fakeEvents(fake, "ack")) acks.push_back(ack.at("id"));
  // Compares the whole list, so a missing acknowledgement, a repeated one and one with the wrong
  // id all fail.
  EXPECT_EQ(acks,
            param.acknowledged ? std::vector<std::string>{param.id} : std::vector<std::string>{})
      << fakeLog(fake);
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageTest,
                         ::testing::Values(MessageCase{"v2", "2", 300, "m-1", true},
                                           // Over the 4096 bytes a push message may have: the
                                           // decryption refuses it, not the connector.
                                           MessageCase{"v2_oversized", "2", 5000, "m-big", true},
                                           MessageCase{"v2_without_id", "2", 40, "", false},
                                           MessageCase{"v1", "1", 300, "m-1", false}),
                         [](const auto& info) { return std::string(info.param.label); });

struct EndpointCase {
  const char* label;
  const char* version;
  std::string endpoint;
  bool accepted;
};

class EndpointTest : public UnifiedPushConnectorTest,
                     public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(EndpointTest, OnlyUsableEndpointsReachTheListener) {
  const auto& param = GetParam();
  const auto fake = startFake("alpha", {"--version", param.version});
  ASSERT_FALSE(fake.empty());
  auto connector = makeConnector();
  ASSERT_TRUE(registerAndWaitForEndpoint(*connector));

  sendNewEndpoint(fake, kToken, param.endpoint);
  // Registering already delivered one endpoint, so a second one means accepted and an entry in
  // badEndpoints means refused. Either ends the wait, and the checks below decide whether it was
  // the right one.
  ASSERT_TRUE(spinUntil(
      [&] { return listener_.endpoints.size() == 2 || !listener_.badEndpoints.empty(); }));

  if (param.accepted) {
    EXPECT_TRUE(listener_.badEndpoints.empty());
    ASSERT_EQ(listener_.endpoints.size(), 2u);
    EXPECT_EQ(listener_.endpoints[1], param.endpoint);
  } else {
    EXPECT_EQ(listener_.endpoints.size(), 1u);
    ASSERT_EQ(listener_.badEndpoints.size(), 1u);
    EXPECT_NE(listener_.badEndpoints[0].find(fake), std::string::npos) << listener_.badEndpoints[0];
  }
}

// The limit is tested from both sides: exactly kMaxEndpointBytes is accepted and one byte more is
// refused. The last case is a well-formed URL that is refused for its scheme.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, EndpointTest,
    ::testing::Values(EndpointCase{"empty_v2", "2", "", false},
                      EndpointCase{"empty_v1", "1", "", false},
                      EndpointCase{"over_1000_bytes", "2",
                                   endpointOfSize(UnifiedPushConnector::kMaxEndpointBytes + 1),
                                   false},
                      EndpointCase{"exactly_1000_bytes", "2",
                                   endpointOfSize(UnifiedPushConnector::kMaxEndpointBytes), true},
                      EndpointCase{"not_a_url", "2", "not_an_url", false},
                      EndpointCase{"not_http", "1", "ftp://push.example.test/up/x", false}),
    [](const auto& info) { return std::string(info.param.label); });

struct UnregisterCase {
  const char* label;
  const char* version;
  bool byApp;  // unregisterApp(), or the distributor on its own
};

class UnregisterTest : public UnifiedPushConnectorTest,
                       public ::testing::WithParamInterface<UnregisterCase> {};

TEST_P(UnregisterTest, EndsTheRegistrationUntilTheAppRegistersAgain) {
  const auto& param = GetParam();
  const auto fake = startFake("alpha", {"--version", param.version});
  ASSERT_FALSE(fake.empty());
  auto connector = makeConnector();
  ASSERT_TRUE(registerAndWaitForEndpoint(*connector));

  if (param.byApp) {
    connector->unregisterApp();
  } else {
    sendUnregistered(fake, kToken);
  }
  // Both ways of ending a registration arrive as the same callback. What tells them apart is the
  // fake's log, which the next block checks when the app was the one to unregister.
  ASSERT_TRUE(spinUntil([&] { return listener_.unregistered == 1; }));
  if (param.byApp) {
    const auto unregistrations = fakeEvents(fake, "unregister");
    ASSERT_EQ(unregistrations.size(), 1u) << fakeLog(fake);
    EXPECT_EQ(unregistrations[0].at("token"), kToken);
    EXPECT_EQ(unregistrations[0].at("version"), param.version);
  }

  // The token is dead now; registering again brings it back. The message is
  // sent before the new endpoint, so it has been handled by the time that
  // arrives.
  sendMessage(fake, kToken, {7, 7, 7}, "m-late");
  // Waits for a second endpoint on top of the one from the first registration. Its arrival also
  // marks the point where the late message must have been dealt with.
  ASSERT_TRUE(registerAndWaitForEndpoint(*connector));
  EXPECT_TRUE(listener_.messages.empty());
  EXPECT_TRUE(fakeEvents(fake, "ack").empty()) << fakeLog(fake);

  sendMessage(fake, kToken, {8}, "m-after");
  ASSERT_TRUE(spinUntil([&] { return !listener_.messages.empty(); }));
  EXPECT_EQ(listener_.messages[0].id, "m-after");
  // Still 1 from the first part: neither the late message nor the new registration may report
  // another unregistration.
  EXPECT_EQ(listener_.unregistered, 1);
}

INSTANTIATE_TEST_SUITE_P(Unregistering, UnregisterTest,
                         ::testing::Values(UnregisterCase{"by_app_v2", "2", true},
                                           UnregisterCase{"by_app_v1", "1", true},
                                           UnregisterCase{"by_distributor_v2", "2", false},
                                           UnregisterCase{"by_distributor_v1", "1", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- Lifetime ----------------------------------------------------------------

TEST_F(UnifiedPushConnectorTest, AnswersAfterItIsDestroyedReachNobody) {
  // With this option the fake holds back its answer to Register, which leaves a call pending for
  // the connector to be destroyed under.
  const auto fake = startFake("alpha", {"--silent"});
  ASSERT_FALSE(fake.empty());
  auto connector = makeConnector();
  connector->registerApp(kToken, std::nullopt);
  // Without this wait the connector could be gone before the fake has received the call, and there
  // would be no late answer to test.
  ASSERT_TRUE(waitForFakeEvent(fake, "register"));

  connector.reset();
  // The fake now answers the Register call and sends the endpoint; both are
  // through by the time this control call returns.
  callFake(fake, "ReleaseRegistrations", nullptr, "()");
  // Called for the extra round trip to the fake; the text it returns is not used.
  fakeLog(fake);

  EXPECT_TRUE(listener_.failures.empty()) << listener_.failures.front();
  EXPECT_TRUE(listener_.endpoints.empty());
}

#else

// --- Activation --------------------------------------------------------------

// Run with a bus where the fake "activated" is installed but not running.
using UnifiedPushActivationTest = UnifiedPushConnectorTest;

TEST_F(UnifiedPushActivationTest, AnInstalledDistributorCountsAndIsStartedWhenPicked) {
  ASSERT_NE(g_getenv("VORKA_TEST_DBUS_SERVICES"), nullptr)
      << "needs the test service files: run it through ctest";
  // A running one that sorts after the installed one, so the installed one
  // only wins if installed names count and the names are sorted.
  const auto running = startFake("zulu");
  ASSERT_FALSE(running.empty());
  // Twice the usual timeout, because the bus has to start the picked distributor's process before
  // it can answer.
  auto connector = makeConnector(std::nullopt, 10s);

  ASSERT_TRUE(registerAndWaitForEndpoint(*connector));

  EXPECT_EQ(connector->distributor(), distributorName("activated"));
  EXPECT_EQ(listener_.endpoints[0].rfind("https://activated.example.test/up/", 0), 0u)
      << listener_.endpoints[0];
  // This fake was started by the bus and not through startFake, so there is no returned name to
  // use and it is asked under its full name. The log must hold a single registration, and the
  // running "zulu" must have none.
  EXPECT_EQ(fakeEvents(distributorName("activated"), "register").size(), 1u);
  EXPECT_TRUE(fakeEvents(running, "register").empty());
}

#endif

}  // namespace
}  // namespace vorka::gtk
