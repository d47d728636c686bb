// vorka-dev-distributor: a UnifiedPush distributor for development and demos.
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "support/glib/glib_ptr.h"
#include "tools/dev-distributor/distributor.h"

namespace {

// Handed to the distributor as its log and also called directly when the loop is about to end.
// Prints one line for each call, stamped with the local time of day.
void logLine(const std::string& line) {
  const vorka::glib::GDateTimePtr now(g_date_time_new_now_local());
  vorka::glib::GCharPtr stamp(g_date_time_format(now.get(), "%H:%M:%S"));
  std::printf("%s vorka-dev-distributor: %s\n", stamp.get(), line.c_str());
  // Standard output is block buffered when it goes to a pipe or a file, so without the flush a
  // line could stay unseen until much later.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gchar* name = nullptr;
  gchar* stateDir = nullptr;
  // -1 stands for "not given", because 0 is a port the user may ask for.
  gint port = -1;
  gboolean plainHttp = FALSE;
  gboolean version = FALSE;
  GOptionEntry entries[] = {
      {"name", 0, 0, G_OPTION_ARG_STRING, &name,
       "Own org.unifiedpush.Distributor.NAME (default: vorkadev)", "NAME"},
      {"state-dir", 0, 0, G_OPTION_ARG_FILENAME, &stateDir,
       "Keep registrations and the certificate in DIR (default: "
       "$XDG_STATE_HOME/vorka-dev-distributor)",
       "DIR"},
      {"port", 0, 0, G_OPTION_ARG_INT, &port,
       "Serve push endpoints on 127.0.0.1:PORT (default: the last run's, so endpoints stay "
       "valid; a free one the first time)",
       "PORT"},
      {"http", 0, 0, G_OPTION_ARG_NONE, &plainHttp, "Serve plain HTTP instead of HTTPS", nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version and leave", nullptr},
      {}};
  vorka::glib::GOptionContextPtr owner(g_option_context_new(nullptr));
  GOptionContext* context = owner.get();
  g_option_context_set_summary(
      context,
      "A UnifiedPush distributor for development and demos, not for production: it hands apps "
      "on the session bus push endpoints on this machine's loopback address only, so a chat "
      "backend running here can send them Web Push messages.\n\nReal users install the "
      "UnifiedPush distributor of their desktop instead.");
  g_option_context_set_description(
      context,
      "Endpoints are https://127.0.0.1:PORT/up/<id> (RFC 8030); senders trust the self-signed "
      "certificate it makes at first start in the state folder (for Node.js: "
      "NODE_EXTRA_CA_CERTS=<state folder>/certificate.pem). A body, when there is one, must be "
      "aes128gcm (RFC 8291), at most 4096 bytes; a TTL header is required, a Topic replaces "
      "the waiting message of that topic (RFC 8030); apps that registered a VAPID key get only "
      "messages signed with it (RFC 8292). Apps register under a bus name they own.");
  g_option_context_add_main_entries(context, entries, nullptr);
  vorka::glib::GErrorHolder error;
  // Parsing removes the options it knows from argv and lowers argc, so the check for argc > 1
  // below finds only leftover words.
  if (!g_option_context_parse(context, &argc, &argv, error.out())) {
    std::cerr << "vorka-dev-distributor: " << error.message() << " (see --help)\n";
    return 2;
  }
  // GLib allocates the strings it stores for these options. The two owners free them on every
  // return from here on, while the raw pointers stay usable for the tests below.
  const vorka::glib::GCharPtr nameOwner(name);
  const vorka::glib::GCharPtr stateDirOwner(stateDir);
  if (version) {
    std::cout << "vorka-dev-distributor " << VORKA_VERSION << "\n";
    return 0;
  }
  // With --port 70000 the program leaves with 2, as for a stray word; 0 and 65535 both pass.
  if (argc > 1 || (port != -1 && (port < 0 || port > 65535))) {
    std::cerr << "vorka-dev-distributor: unexpected arguments (see --help)\n";
    return 2;
  }

  vorka::devdistributor::Options options;
  // An option that was not given leaves the default in Options alone; the same goes for the port.
  if (name) options.name = name;
  options.stateDir =
      stateDir ? stateDir : std::string(g_get_user_state_dir()) + "/vorka-dev-distributor";
  if (port != -1) options.port = port;
  options.plainHttp = plainHttp;

  vorka::glib::GMainLoopPtr loopOwner(g_main_loop_new(nullptr, FALSE));
  GMainLoop* loop = loopOwner.get();
  int status = 0;
  {
    // The inner block destroys the distributor before the loop and `status`, both of which its
    // callback refers to.
    vorka::devdistributor::Distributor distributor(options, &logLine);
    std::string why;
    // The callback may run long after start has returned, so it captures only things declared
    // outside this block. It sets the exit status before stopping the loop, which makes the
    // program end with 1 instead of 0.
    if (!distributor.start(why, [&](const std::string& lost) {
          logLine(lost + "; leaving");
          status = 1;
          g_main_loop_quit(loop);
        })) {
      std::cerr << "vorka-dev-distributor: " << why << "\n";
      return 1;
    }
    // Captures nothing, so that it converts to the plain function pointer GLib wants; the loop
    // comes in as the data pointer. GLib calls it from the main loop, not inside the signal
    // handler, so ordinary calls are allowed here.
    auto quit = [](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
  }
  return status;
}
