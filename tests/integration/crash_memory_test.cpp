// The UI process across crashes of the web process: each crash is reloaded,
// and nothing of it stays behind in the UI process.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORKA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORKA_TEST_ASAN 1
#endif
#endif

#ifdef VORKA_TEST_ASAN
// The sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" void __sanitizer_purge_allocator();
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vorka::testing {
namespace {

/// Hands freed memory back to the system, so that resident memory shows
/// what is still held. The address sanitizer's allocator keeps freed blocks
/// in a quarantine (up to 256 MB) first: it is drained here too.
void releaseFreedMemory() {
#ifdef VORKA_TEST_ASAN
  __sanitizer_purge_allocator();
#else
  malloc_trim(0);
#endif
}

/// Bytes the allocator has handed out and not had back.
std::size_t heapInUse() {
#ifdef VORKA_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

/// Resident memory of this process, in KiB.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

/// The engine's web processes under this one (the engine may start them
/// inside a sandbox helper, so they are grandchildren).
std::vector<pid_t> webProcesses() {
  struct Entry {
    pid_t pid;
    pid_t parent;
    std::string comm;
  };
  std::vector<Entry> all;
  GDir* dir = g_dir_open("/proc", 0, nullptr);
  while (const char* name = g_dir_read_name(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(name));
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    all.push_back({pid, parent, text.substr(open + 1, close - open - 1)});
  }
  g_dir_close(dir);
  std::vector<pid_t> ours{getpid()}, out;
  for (std::size_t i = 0; i < ours.size(); ++i)
    for (const auto& e : all)
      if (e.parent == ours[i]) {
        ours.push_back(e.pid);
        if (e.comm.rfind("WebKitWebProces", 0) == 0) out.push_back(e.pid);
      }
  return out;
}

class CrashMemory : public AppFixture {};

TEST_F(CrashMemory, TwentyWebProcessKillsLeaveTheUiProcessFlat) {
  LoopbackServer server;
  server.serve("/app/", "<!doctype html><p>chat</p><script>window.marker = 1</script>");
  launch(server.url("/app/"));
  ASSERT_TRUE(waitForLoadOf(server.url("/app/")));
  // The spelling dictionary is read a moment after the first load, and kept.
  ASSERT_TRUE(waitUntil([&] { return runner->webViews().spellingSetUp(); }));

  std::vector<long> rss;
  std::vector<std::size_t> heap;
  for (int i = 1; i <= 20; ++i) {
    const auto pids = webProcesses();
    ASSERT_EQ(pids.size(), 1u);
    // Far enough apart that every crash is reloaded, never given up on.
    clock.time += 120;
    kill(pids[0], SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/app/").size() == 1u + i; }));
    ASSERT_TRUE(waitForValue("window.marker", "1"));
    releaseFreedMemory();
    rss.push_back(residentKiB());
    heap.push_back(heapInUse());
    std::printf("kill %2d: resident %ld KiB, heap in use %zu KiB\n", i, rss.back(),
                heap.back() / 1024);
  }
  // The first few crashes warm caches up (one of them takes about 3 MB, once);
  // from then on nothing may pile up. Each crash used to keep about 1.5 MB:
  // 22 MB over the last 15.
  constexpr std::size_t kWarm = 4;
  const long residentGrowth = rss.back() - rss[kWarm];
  const long heapGrowth =
      static_cast<long>(heap.back() / 1024) - static_cast<long>(heap[kWarm] / 1024);
  EXPECT_LT(heapGrowth, 4 * 1024) << "heap in use grew by " << heapGrowth << " KiB";
  EXPECT_LT(residentGrowth, 6 * 1024) << "resident memory grew by " << residentGrowth << " KiB";
  // The swipe gesture is back once the page has loaded again (its script
  // runs before the load has finished).
  EXPECT_TRUE(waitUntil([&] {
    return webkit_settings_get_enable_back_forward_navigation_gestures(
        webkit_web_view_get_settings(webView()));
  })) << "the swipe gesture stayed off";
}

}  // namespace
}  // namespace vorka::testing
