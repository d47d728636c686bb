/*
 * Turns GLib's asynchronous calls into bounded waits for tests: each operation's callback sets a
 * flag, and the caller runs the main context through waitUntil until that flag holds or time is
 * up. Callbacks are delivered while the context is iterated, so nothing arrives between waits.
 * What a callback writes to must outlive it, which is arranged in three ways: waitForProgram does
 * not return before its callback ran, the bus call and stop() share heap state with theirs, and
 * the helper's line reads are cancelled before the object goes.
 */
#include "tests/support/glib_support.h"

#include <gtest/gtest.h>

namespace vorka::testing {

ProgramOutput waitForProgram(GSubprocess* process, double seconds) {
  struct Pending {
    bool done = false;
    gchar* out = nullptr;
    gchar* err = nullptr;
  } pending;
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        auto* p = static_cast<Pending*>(data);
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &p->out, &p->err,
                                             nullptr);
        p->done = true;
      },
      &pending);
  // The record lives on this stack: the callback must have run before we go.
  if (!waitUntil([&] { return pending.done; }, seconds)) {
    // Killing the program closes its pipes, which lets the pending communicate call finish; the
    // loop after it blocks until the callback has written its last to `pending`.
    ADD_FAILURE() << "the program did not leave by itself";
    g_subprocess_force_exit(process);
    while (!pending.done) g_main_context_iteration(nullptr, TRUE);
  }
  glib::GCharPtr out(pending.out), err(pending.err);
  // GLib allows asking how a process ended only once a wait on it has returned. The exit status is
  // meaningful only for a normal exit, so after a signal `status` stays -1.
  g_subprocess_wait(process, nullptr, nullptr);
  ProgramOutput output;
  output.exited = g_subprocess_get_if_exited(process);
  if (output.exited) output.status = g_subprocess_get_exit_status(process);
  output.out = out ? out.get() : "";
  output.err = err ? err.get() : "";
  return output;
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
  GMainContext* context = g_main_context_get_thread_default();
  bool expired = false;
  // One timer for the whole wait: it both bounds it and wakes the loop, so
  // the condition is looked at again at least that often without spinning.
  glib::GSourcePtr limit(g_timeout_source_new(static_cast<guint>(seconds * 1000)));
  g_source_set_callback(
      limit.get(),
      [](gpointer flag) noexcept -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(limit.get(), context);
  // An iteration that may block sleeps until some source is ready. This 50 ms tick wakes it, so a
  // condition changed by something other than a source of this context is still noticed soon.
  glib::GSourcePtr tick(g_timeout_source_new(50));
  g_source_set_callback(
      tick.get(), [](gpointer) noexcept -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
      nullptr);
  g_source_attach(tick.get(), context);
  // Looked at before any iteration: a condition that already holds returns without dispatching a
  // single source.
  bool held = done();
  while (!held && !expired) {
    g_main_context_iteration(context, TRUE);
    held = done();
  }
  // The context keeps its own reference to an attached source, so both must be destroyed
  // explicitly; `limit` would otherwise fire later and write to `expired` on a stack frame that is
  // gone.
  g_source_destroy(tick.get());
  g_source_destroy(limit.get());
  return held;
}

void runPendingSources() {
  GMainContext* context = g_main_context_get_thread_default();
  while (g_main_context_iteration(context, FALSE)) {
  }
}

glib::GVariantPtr callOnBus(GDBusConnection* bus, const std::string& name, const char* path,
                            const char* interface, const char* method, GVariant* parameters,
                            const char* replyType, int timeoutMs) {
  struct Call {
    bool done = false;
    glib::GVariantPtr reply;
    std::string error;
  };
  // Shared with the callback: it may come after a wait that gave up.
  auto call = std::make_shared<Call>();
  g_dbus_connection_call(
      bus, name.c_str(), path, interface, method, parameters,
      replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        // Takes over the heap-allocated shared_ptr passed as user data, so this callback's share
        // of the record is released when it returns.
        std::unique_ptr<std::shared_ptr<Call>> held(static_cast<std::shared_ptr<Call>*>(data));
        auto& c = **held;
        glib::GErrorHolder error;
        c.reply.reset(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        c.error = error.message();
        c.done = true;
      },
      new std::shared_ptr<Call>(call));
  // Five seconds more than the bus call's own timeout (20000 ms gives 25 s), so a silent service
  // is normally reported through the call's error rather than by this wait.
  EXPECT_TRUE(waitUntil([&] { return call->done; }, timeoutMs / 1000.0 + 5))
      << method << " never answered";
  EXPECT_TRUE(call->reply) << method << " on " << name << ": " << call->error;
  return std::move(call->reply);
}

glib::GVariantPtr callOnSessionBus(const std::string& name, const char* path, const char* interface,
                                   const char* method, GVariant* parameters,
                                   const char* replyType) {
  auto bus = glib::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return callOnBus(bus.get(), name, path, interface, method, parameters, replyType);
}

// Failure messages name argv.at(1), so `argv` needs at least two entries: the program that runs
// and the helper it runs.
HelperProcess::HelperProcess(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  glib::GErrorHolder error;
  process_ = glib::adopt(g_subprocess_newv(
      args.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDIN_PIPE),
      error.out()));
  EXPECT_TRUE(process_) << "could not start " << argv.at(1) << ": " << error.message();
  if (!process_) return;
  lines_ = glib::adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
  cancellable_ = glib::adopt(g_cancellable_new());
  g_data_input_stream_read_line_async(lines_.get(), G_PRIORITY_DEFAULT, cancellable_.get(), onLine,
                                      this);
  waitUntil([&] { return ready_ || ended_; });
  EXPECT_TRUE(ready_) << argv.at(1) << " did not get READY";
}

void HelperProcess::onLine(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  glib::GErrorHolder error;
  glib::GCharPtr line(g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result,
                                                                nullptr, error.out()));
  // Cancelled: the helper object is gone or stopped reading.
  if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<HelperProcess*>(data);
  if (!line) {
    self->ended_ = true;
    return;
  }
  // Lines before READY are skipped by queueing another read; after READY no further read is
  // started. A null line, from end of stream or a read error, counts as ended.
  self->ready_ = g_strcmp0(line.get(), "READY") == 0;
  if (!self->ready_)
    g_data_input_stream_read_line_async(self->lines_.get(), G_PRIORITY_DEFAULT,
                                        self->cancellable_.get(), onLine, self);
}

bool HelperProcess::stop() {
  // Nothing was started, or an earlier stop() already reset the process; this makes the destructor
  // harmless after an explicit stop().
  if (!process_) return true;
  // The pending read carries `this`. Cancelling makes onLine return before it touches the object.
  g_cancellable_cancel(cancellable_.get());
  g_output_stream_close(g_subprocess_get_stdin_pipe(process_.get()), nullptr, nullptr);
  auto exited = std::make_shared<bool>(false);
  g_subprocess_wait_async(
      process_.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        **flag = true;
      },
      new std::shared_ptr<bool>(exited));
  const bool onItsOwn = waitUntil([&] { return *exited; }, 5);
  if (!onItsOwn) {
    g_subprocess_force_exit(process_.get());
    g_subprocess_wait(process_.get(), nullptr, nullptr);
  }
  process_.reset();
  return onItsOwn;
}

}  // namespace vorka::testing
