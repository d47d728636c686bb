#pragma once

// What the tests of the development distributor and the demo share: helper
// programs whose log lines the test reads as they come, and a Web Push
// sender (the npm web-push library) that posts to a push endpoint.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "support/glib/glib_ptr.h"
#include "tests/integration/fixture.h"

namespace vorka::testing {

/// A program of ours the test runs (the distributor, the demo service);
/// every line it prints on stdout is kept, in order. It stops with the
/// object.
class LoggingProcess {
 public:
  LoggingProcess(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
    auto launcher = gtk::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    for (const auto& [name, value] : env)
      g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    gtk::GErrorHolder error;
    process_ = gtk::adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
    EXPECT_TRUE(process_) << args[0] << ": " << error.message();
    if (!process_) return;
    reader_ = std::make_shared<Reader>();
    reader_->stream =
        gtk::adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
    readNext(reader_);
    g_subprocess_wait_async(process_.get(), nullptr, &LoggingProcess::onExited,
                            new std::shared_ptr<Reader>(reader_));
  }
  ~LoggingProcess() { stop(); }
  LoggingProcess(const LoggingProcess&) = delete;
  LoggingProcess& operator=(const LoggingProcess&) = delete;

  /// Waits for a line that contains `text`, counting from line `from`.
  /// Returns its index, or -1.
  int waitForLine(const std::string& text, std::size_t from = 0, double seconds = 20) {
    int found = -1;
    waitUntil(
        [&] {
          for (std::size_t i = from; i < reader_->lines.size(); ++i)
            if (reader_->lines[i].find(text) != std::string::npos) found = static_cast<int>(i);
          return found >= 0 || (reader_->exited && reader_->eof);
        },
        seconds);
    if (found < 0) ADD_FAILURE() << "no line with \"" << text << "\" in:\n" << allLines();
    return found;
  }
  [[nodiscard]] const std::vector<std::string>& lines() const { return reader_->lines; }
  [[nodiscard]] std::string allLines() const {
    std::string all;
    for (const auto& l : reader_->lines) all += l + "\n";
    return all;
  }
  [[nodiscard]] bool exited() const { return reader_ && reader_->exited; }
  /// Ends it as a user would (SIGTERM) and waits until it is gone.
  void stop() {
    if (!process_) return;
    if (!reader_->exited) g_subprocess_send_signal(process_.get(), SIGTERM);
    if (!waitUntil([&] { return reader_->exited; }, 10)) {
      g_subprocess_force_exit(process_.get());
      waitUntil([&] { return reader_->exited; }, 10);
    }
    // What it printed last is read before the test looks.
    waitUntil([&] { return reader_->eof; }, 5);
    process_.reset();
  }

 private:
  struct Reader {
    gtk::GObjectPtr<GDataInputStream> stream;
    std::vector<std::string> lines;
    bool eof = false;
    bool exited = false;
  };
  static void readNext(const std::shared_ptr<Reader>& reader) {
    g_data_input_stream_read_line_async(
        reader->stream.get(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Reader>> reader(
              static_cast<std::shared_ptr<Reader>*>(data));
          gtk::GCharPtr line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source),
                                                                  result, nullptr, nullptr));
          if (!line) {
            (*reader)->eof = true;
            return;
          }
          (*reader)->lines.emplace_back(line.get());
          readNext(*reader);
        },
        new std::shared_ptr<Reader>(reader));
  }
  static void onExited(GObject*, GAsyncResult*, gpointer data) {
    std::unique_ptr<std::shared_ptr<Reader>> reader(static_cast<std::shared_ptr<Reader>*>(data));
    (*reader)->exited = true;
  }

  gtk::GObjectPtr<GSubprocess> process_;
  std::shared_ptr<Reader> reader_;
};

/// The development distributor, with its state in `stateDir`.
class DevDistributor : public LoggingProcess {
 public:
  explicit DevDistributor(const std::string& stateDir, std::vector<std::string> extra = {})
      : LoggingProcess(arguments(stateDir, std::move(extra))), stateDir_(stateDir) {}
  /// Waits until it serves on the bus; false when it never did.
  bool ready() { return waitForLine("; ready") >= 0; }
  [[nodiscard]] std::string certificate() const { return stateDir_ + "/certificate.pem"; }

 private:
  static std::vector<std::string> arguments(const std::string& stateDir,
                                            std::vector<std::string> extra) {
    std::vector<std::string> all{VORKA_DEV_DISTRIBUTOR, "--state-dir", stateDir};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
  std::string stateDir_;
};

/// Runs `node script args…` with the Web Push library on its path and
/// `certificate` trusted, on the main loop, and returns what it printed.
inline std::string runNode(const std::vector<std::string>& args, const std::string& certificate,
                           const std::vector<std::pair<std::string, std::string>>& env = {}) {
  auto launcher = gtk::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
  g_subprocess_launcher_setenv(launcher.get(), "NODE_PATH", VORKA_WEBPUSH_NODE_MODULES, TRUE);
  for (const auto& [name, value] : env)
    g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher.get(), "NODE_EXTRA_CA_CERTS", certificate.c_str(), TRUE);
  std::vector<const char*> argv{"node"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gtk::GErrorHolder error;
  auto process = gtk::adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
  EXPECT_TRUE(process) << error.message();
  if (!process) return {};
  return waitForProgram(process.get()).out;
}

/// What a push service answered a Web Push sender.
struct PushAnswer {
  int status = 0;
  std::string body;
};

/// Posts to the push endpoint of `subscription` with the npm web-push
/// library; `request` holds the further fields post.js reads.
inline PushAnswer postPush(nlohmann::json request, const std::string& subscription,
                           const std::string& certificate) {
  request["subscription"] = nlohmann::json::parse(subscription);
  const auto out = runNode({VORKA_WEBPUSH_POST, request.dump()}, certificate);
  auto answer = nlohmann::json::parse(out, nullptr, false);
  if (answer.is_discarded()) {
    ADD_FAILURE() << "the sender printed: " << out;
    return {};
  }
  return {answer.value("status", 0), answer.value("body", "")};
}

/// What an HTTP server answered.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

/// One HTTP request on the main loop, with the headers given (a "Host"
/// among them replaces the one of the address).
inline HttpAnswer httpCall(const std::string& method, const std::string& url,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           const std::string& body = {}) {
  auto session = gtk::adopt(soup_session_new());
  auto message = gtk::adopt(soup_message_new(method.c_str(), url.c_str()));
  EXPECT_TRUE(message) << url;
  if (!message) return {};
  SoupMessageHeaders* h = soup_message_get_request_headers(message.get());
  std::string type = "text/plain";
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      type = value;
    else
      soup_message_headers_replace(h, name.c_str(), value.c_str());
  }
  if (!body.empty() || method == "POST") {
    auto bytes = gtk::GBytesPtr(g_bytes_new(body.data(), body.size()));
    soup_message_set_request_body_from_bytes(message.get(), type.c_str(), bytes.get());
  }
  struct Call {
    bool done = false;
    gtk::GBytesPtr answer;
  } call;
  soup_session_send_and_read_async(
      session.get(), message.get(), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Call*>(data);
        c->answer.reset(soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr));
        c->done = true;
      },
      &call);
  // The call lives on this stack: the callback must have run before we go.
  while (!call.done) g_main_context_iteration(nullptr, TRUE);
  HttpAnswer answer{static_cast<int>(soup_message_get_status(message.get())), {}};
  if (call.answer) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(call.answer.get(), &size));
    answer.body.assign(data, size);
  }
  return answer;
}

}  // namespace vorka::testing
