#pragma once

// What push tests share: the test's fake push distributor on the private
// session bus, and a log that records the app's lines.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/gtk/glib_ptr.h"
#include "platform/system.h"
#include "tests/integration/fixture.h"

namespace vorka::testing {

/// A fake UnifiedPush distributor the test starts; it leaves with the test.
class FakeDistributor {
 public:
  /// `name` follows "org.unifiedpush.Distributor."; `args` are further options
  /// of the fake ("--version", "1", …).
  explicit FakeDistributor(const std::string& name, const std::vector<std::string>& args = {}) {
    std::vector<const char*> argv{VORKA_TEST_PYTHON, VORKA_FAKE_DISTRIBUTOR, name.c_str(),
                                  "--exit-on-stdin-eof"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    gtk::GErrorHolder error;
    process_ =
        gtk::adopt(g_subprocess_newv(argv.data(),
                                     static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                   G_SUBPROCESS_FLAGS_STDIN_PIPE),
                                     error.out()));
    EXPECT_TRUE(process_) << error.message();
    if (!process_) return;
    // Wait for its READY line.
    GInputStream* out = g_subprocess_get_stdout_pipe(process_.get());
    auto lines = gtk::adopt(g_data_input_stream_new(out));
    GCharPtrLine line(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(line && std::string(line.get()) == "READY") << "the fake distributor did not start";
    busName_ = "org.unifiedpush.Distributor." + name;
  }
  ~FakeDistributor() {
    if (process_) {
      g_subprocess_force_exit(process_.get());
      g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
  }

  /// Calls a method of the fake's control interface.
  gtk::GVariantPtr control(const char* method, GVariant* parameters) {
    auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    gtk::GErrorHolder error;
    gtk::GVariantPtr reply(g_dbus_connection_call_sync(
        bus, busName_.c_str(), "/org/vorka/test", "org.vorka.test.FakeDistributor", method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error.out()));
    g_object_unref(bus);
    EXPECT_TRUE(reply) << method << ": " << error.message();
    return reply;
  }

  /// The fake's record of what reached it, as JSON text.
  std::string log() {
    auto reply = control("GetLog", nullptr);
    if (!reply) return {};
    const char* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return text;
  }

 private:
  using GCharPtrLine = gtk::GCharPtr;
  gtk::GObjectPtr<GSubprocess> process_;
  std::string busName_;
};

/// The app's log lines, in order.
class RecordingLog final : public platform::Log {
 public:
  std::vector<std::string> lines;
  void write(const std::string& line) override { lines.push_back(line); }
  [[nodiscard]] std::vector<std::string> startingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
};

}  // namespace vorka::testing
