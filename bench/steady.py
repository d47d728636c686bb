#!/usr/bin/env python3
"""After start-up: what a busy chat, an idle window and typing cost.

Starts the app and its yardsticks — the bare window on the engine's default
path, the same window drawing the way the app's CPU path does, and, where
one is installed, a Chromium app window — in turns, each run in its own
tests/support/test-env (as startup.py does), and measures, once the page has
loaded and settled:

  busy    a chat laid out as chat applications do (5,000 messages in a list
          that scrolls inside an `overflow: auto` element), one message
          appended every 100 ms and kept in view: CPU-seconds of the whole
          process tree per minute, resident memory growth over the window
          (the tree, and per process: UI, web, network, sampled every
          --memory-interval seconds, with the rate after the first minute),
          animation frames the page was given per second;
  idle    a page doing nothing, window visible: CPU-seconds per minute and
          context switches per second of the UI process, all its threads
          (each one a wake-up or a preemption);
  typing  the busy chat with a text field: keys sent 500 ms apart through
          the X server's test extension; from the moment a key was sent to
          its keydown in the page, and to the start of the second animation
          frame after it (the first frame that can hold the typed letter);
          both clocks are the machine's wall clock, as the page reads it to
          within about a millisecond; and to the window's next update on
          the screen after the keydown;
  scroll  the chat list of pages.py scrolling itself a step per animation
          frame for a few seconds: frames given to the page, window updates
          on the screen meanwhile, CPU; scroll-large the same with 50,000
          messages (only when named);
  wheel   the same list scrolled by the mouse wheel through the test
          extension: frames, screen updates and pixels scrolled per second.

Screen updates come from the X server's damage extension (ScreenUpdates).

Prints per mode the medians of every program and the medians of the paired
per-round ratios against each yardstick, with their spread, and the load
average. A benchmark, not a test: it exits 0 whatever the figures, and 1
only when it could not measure.

Standard library only (plus libX11 and libXtst for the typing mode).
"""

import argparse
import ctypes
import os
import select
import shutil
import subprocess
import statistics
import sys
import tempfile
import threading
import time

import startup

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
MODES = ("busy", "idle", "typing", "scroll", "scroll-large", "wheel")
# What a run measures unless asked for more: the large list takes a minute
# or more to load.
DEFAULT_MODES = ("busy", "idle", "typing", "scroll", "wheel")
# The list pages that scroll themselves, and their messages.
SCROLLING = {"scroll": 5000, "scroll-large": 50000}

# ---- Pages ---------------------------------------------------------------------

_BUSY = startup.pages.HEAD.replace("{title}", "Busy chat") + """<style>
html, body { height: 100%; margin: 0; }
body { display: flex; flex-direction: column; font: 15px/1.4 sans-serif; color: #222; }
#log { flex: 1; overflow: auto; }
.m { margin: 6px 10px; padding: 6px 10px; border-radius: 10px; background: #e8eefc;
     max-width: 75%; }
.m.me { margin-left: auto; background: #d6f5d6; }
input { margin: 8px; font: inherit; padding: 6px; }
</style>
</head>
<body>
<div id="log"></div>
<input id="draft" autocomplete="off">
<script>
  const log = document.getElementById("log");
  const draft = document.getElementById("draft");
  const words = "the of and to in is you that it he was for on are as with his they at".split(" ");
  let count = 0;
  const message = () => {
    const m = document.createElement("div");
    const i = count++;
    m.className = i % 3 ? "m" : "m me";
    let text = "";
    for (let w = 0; w < 4 + (i * 7) % 23; w++) text += words[(i * 13 + w * 5) % words.length] + " ";
    m.textContent = i + ": " + text;
    return m;
  };
  const frag = document.createDocumentFragment();
  for (let i = 0; i < 5000; i++) frag.append(message());
  log.append(frag);
  log.scrollTop = log.scrollHeight;
  let frames = 0;
  const frame = () => { frames++; requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  addEventListener("load", () => {
    draft.focus();
    setInterval(() => {
      log.append(message());
      log.scrollTop = log.scrollHeight;
    }, 100);
    let second = 0;
    setInterval(() => window.__benchMark("tick-" + (++second), performance.now(),
                                         "&frames=" + frames), 1000);
  });
  let keys = 0;
  draft.addEventListener("keydown", () => {
    const n = ++keys;
    const at = performance.timeOrigin + performance.now();
    window.__benchMark("key-" + n, performance.now(), "&epoch=" + at.toFixed(2));
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const painted = performance.timeOrigin + performance.now();
      window.__benchMark("paint-" + n, performance.now(), "&epoch=" + painted.toFixed(2));
    }));
  });
</script>
</body>
</html>
"""

_IDLE = startup.pages.HEAD.replace("{title}", "Idle") + """</head>
<body><p>Nothing happens here.</p></body>
</html>
"""


def build_pages(options):
    files = {
        "/busy": ("text/html; charset=utf-8", _BUSY.encode()),
        "/typing": ("text/html; charset=utf-8", _BUSY.encode()),
        "/idle": ("text/html; charset=utf-8", _IDLE.encode()),
    }
    # The chat list of startup.py, scrolled once the start has settled, for
    # longer than there.
    for mode, count in SCROLLING.items():
        files["/" + mode] = ("text/html; charset=utf-8",
                             startup.pages._chat(count, True, round(options.settle * 1000),
                                                 round(options.scroll_seconds * 1000)))
    files["/wheel"] = ("text/html; charset=utf-8", startup.pages._chat(5000, True, scripted=False))
    return files


# ---- The process tree's counters ----------------------------------------------


def _thread_switches(pid):
    """{thread id: (name, voluntary, involuntary context switches)} of `pid`."""
    found = {}
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for thread in threads:
        try:
            with open(f"/proc/{pid}/task/{thread}/status", "rb") as f:
                status = f.read()
        except OSError:
            continue  # ended meanwhile
        name, counts = "", [0, 0]
        for line in status.splitlines():
            if line.startswith(b"Name:"):
                name = line.split(b":", 1)[1].strip().decode(errors="replace")
            elif line.startswith(b"voluntary_ctxt_switches:"):
                counts[0] = int(line.split()[1])
            elif line.startswith(b"nonvoluntary_ctxt_switches:"):
                counts[1] = int(line.split()[1])
        found[thread] = (name, counts[0], counts[1])
    return found


def _ticks_of(pid):
    """utime + stime of `pid`, its threads gone or alive, or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rfind(b")") + 2 :].split()
    return int(fields[11]) + int(fields[12])


class TreeCounters:
    """CPU time and context switches of a process tree over a window.

    The kernel keeps a thread's context switches only while the thread
    lives, so totals read at the two ends of a window lose every thread that
    ended within it (the engine ends some of its own a few seconds after a
    load) and can even come out negative. Sampled every `interval` instead:
    each sample adds what every thread did since the one before, a thread
    that is new in a sample counts whole (it began in the window), and one
    that ends loses at most one interval. CPU time is read per process,
    whose figure keeps its ended threads' time."""

    def __init__(self, root, interval=0.25):
        self.root = root
        self.interval = interval
        self.table = startup.ProcessTable()
        self.ticks = {}  # (pid, start ticks) -> (role, first ticks, last ticks)
        self.threads = {}  # (pid, start ticks, thread id) -> (voluntary, involuntary)
        self.switches = {}  # (role, thread name) -> [voluntary, involuntary]
        self.first = True
        self.stop = threading.Event()
        self.worker = None

    def role(self, pid, comm):
        return "UI" if pid == self.root else comm

    def sample(self):
        self.table.refresh()
        for pid in self.table.tree(self.root):
            _, start, comm = self.table.known[pid]
            key, role = (pid, start), self.role(pid, comm)
            ticks = _ticks_of(pid)
            if ticks is not None:
                if key in self.ticks:
                    self.ticks[key] = (role, self.ticks[key][1], ticks)
                else:  # a process born in the window counts whole
                    self.ticks[key] = (role, ticks if self.first else 0, ticks)
            for thread, (name, voluntary, involuntary) in _thread_switches(pid).items():
                tkey = (pid, start, thread)
                before = self.threads.get(tkey)
                if before is None:
                    before = (voluntary, involuntary) if self.first else (0, 0)
                self.threads[tkey] = (voluntary, involuntary)
                counts = self.switches.setdefault((role, name), [0, 0])
                counts[0] += voluntary - before[0]
                counts[1] += involuntary - before[1]
        self.first = False

    def start(self):
        self.sample()
        self.began = time.monotonic()

        def run():
            while not self.stop.wait(self.interval):
                self.sample()

        self.worker = threading.Thread(target=run, daemon=True)
        self.worker.start()

    def finish(self):
        self.stop.set()
        self.worker.join()
        self.sample()
        self.elapsed = time.monotonic() - self.began
        return self.elapsed

    def cpu_seconds(self, role=None):
        return sum(last - first for r, first, last in self.ticks.values()
                   if role is None or r == role) / CLOCK_TICKS

    def switches_of(self, role):
        """(voluntary, involuntary) of every thread of the processes in `role`."""
        counts = [c for (r, _), c in self.switches.items() if r == role]
        return sum(c[0] for c in counts), sum(c[1] for c in counts)

    def busiest(self, role, count=4):
        """The threads of `role` with the most switches: [(name, per second)]."""
        ranked = sorted(((sum(c), name) for (r, name), c in self.switches.items() if r == role),
                        reverse=True)
        return [(name, n / self.elapsed) for n, name in ranked[:count] if n > 0]


def resident_of_tree(root):
    table = startup.ProcessTable().refresh()
    return sum(startup.resident_of(pid) or 0 for pid in table.tree(root))


# The engine's helper processes by their command names (the kernel keeps 15
# characters of them); everything else in the tree (sandbox helpers, a
# Chromium's many processes) is "other".
ROLES = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}
MEMORY_ROLES = ("UI", "web", "network", "other")


def memory_by_role(root):
    """{role: (Rss, anonymous resident memory) in bytes} of the tree: the UI
    process (the root), the web and network processes and the rest. The
    anonymous part is what the processes allocated (heaps, arenas, shared
    memory of the page's tiles aside); the rest of Rss is mapped files, which
    grow as a program first touches more of its libraries."""
    table = startup.ProcessTable().refresh()
    found = {role: [0, 0] for role in MEMORY_ROLES}
    for pid in table.tree(root):
        role = "UI" if pid == root else ROLES.get(table.known[pid][2], "other")
        try:
            with open(f"/proc/{pid}/smaps_rollup", "rb") as f:
                rollup = f.read()
        except OSError:
            continue
        for line in rollup.splitlines():
            if line.startswith(b"Rss:"):
                found[role][0] += int(line.split()[1]) * 1024
            elif line.startswith(b"Anonymous:"):
                found[role][1] += int(line.split()[1]) * 1024
    return {role: tuple(v) for role, v in found.items()}


class MemoryTimeline:
    """memory_by_role every `interval` seconds over a window, to tell a
    steady growth from a step (the first minute's caches): the growth over
    the whole window and its rate after the first `after` seconds."""

    def __init__(self, root, interval, after=60.0):
        self.root = root
        self.interval = interval
        self.after = after
        self.samples = []  # (seconds into the window, memory_by_role)

    def sample(self, began):
        self.samples.append((time.monotonic() - began, memory_by_role(self.root)))

    def run(self, seconds):
        began = time.monotonic()
        self.sample(began)
        while True:
            left = seconds - (time.monotonic() - began)
            if left <= 0:
                break
            time.sleep(min(self.interval, left))
            self.sample(began)

    def figures(self):
        """{figure: MiB or MiB per minute} for the result."""
        if len(self.samples) < 2:
            return {}
        found = {}
        first, last = self.samples[0], self.samples[-1]
        # The sample nearest `after` seconds in, where the late rate starts.
        late = min(self.samples, key=lambda s: abs(s[0] - self.after))
        for role in MEMORY_ROLES:
            if not any(s[1][role][0] for s in self.samples):
                continue
            found[f"rss_growth_{role}"] = (last[1][role][0] - first[1][role][0]) / 2**20
            found[f"anon_growth_{role}"] = (last[1][role][1] - first[1][role][1]) / 2**20
            if last[0] - late[0] >= self.interval:
                found[f"rss_late_{role}"] = ((last[1][role][0] - late[1][role][0]) / 2**20
                                             / ((last[0] - late[0]) / 60))
        found["rss_growth_tree"] = sum(found.get(f"rss_growth_{r}", 0) for r in MEMORY_ROLES)
        return found

    def series(self, role):
        """The role's Rss over the window, MiB relative to the first sample."""
        base = self.samples[0][1][role][0]
        return " ".join(f"{(s[1][role][0] - base) / 2**20:+.1f}" for s in self.samples)


# ---- What reaches the screen ---------------------------------------------------


class ScreenUpdates:
    """The times the X server saw the program's window drawn to, from its
    damage extension: what reached the screen, where the page's animation
    frames only say what the engine gave the page. Each report is taken
    back at once, so a new one means new drawing; a frame drawn in several
    requests that this thread reads in between counts more than once."""

    REPORT_NON_EMPTY = 3

    def __init__(self, display, window):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.damage_lib = ctypes.CDLL("libXdamage.so.1")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XFlush", "XPending", "XConnectionNumber", "XCloseDisplay"):
            getattr(self.x11, name).argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.damage_lib.XDamageQueryExtension.argtypes = [ctypes.c_void_p,
                                                          ctypes.POINTER(ctypes.c_int),
                                                          ctypes.POINTER(ctypes.c_int)]
        self.damage_lib.XDamageCreate.restype = ctypes.c_ulong
        self.damage_lib.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.damage_lib.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                    ctypes.c_ulong, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise OSError(f"cannot open display {display}")
        base, error = ctypes.c_int(), ctypes.c_int()
        if not self.damage_lib.XDamageQueryExtension(self.display, ctypes.byref(base),
                                                     ctypes.byref(error)):
            raise OSError("the X server has no damage extension")
        self.notify = base.value  # XDamageNotify is the extension's first event
        self.damage = self.damage_lib.XDamageCreate(self.display, window, self.REPORT_NON_EMPTY)
        self.x11.XFlush(self.display)
        self.times = []  # (monotonic ns, wall-clock ms) of every report
        self.stop = threading.Event()
        self.worker = threading.Thread(target=self.run, daemon=True)
        self.worker.start()

    def run(self):
        event = ctypes.create_string_buffer(192)  # sizeof(XEvent)
        fd = self.x11.XConnectionNumber(self.display)
        while not self.stop.is_set():
            if not self.x11.XPending(self.display):
                select.select([fd], [], [], 0.1)
                continue
            self.x11.XNextEvent(self.display, event)
            if ctypes.c_int.from_buffer(event).value == self.notify:
                self.times.append((time.monotonic_ns(), time.time_ns() / 1e6))
                self.damage_lib.XDamageSubtract(self.display, self.damage, 0, 0)
                self.x11.XFlush(self.display)

    def close(self):
        if self.stop.is_set():
            return
        self.stop.set()
        self.worker.join()
        self.x11.XCloseDisplay(self.display)

    def between(self, first_ns, last_ns):
        return sum(first_ns <= t <= last_ns for t, _ in self.times)

    def first_after(self, wall_ms):
        """The wall-clock time of the first update after `wall_ms`, or None."""
        return next((w for _, w in self.times if w > wall_ms), None)


def watch_screen(display):
    """ScreenUpdates of the program's window, or None where it cannot be had."""
    try:
        window = startup.program_window(display)
        return ScreenUpdates(display, int(window, 16)) if window else None
    except (OSError, subprocess.SubprocessError) as error:
        print(f"steady.py: no screen updates: {error}", file=sys.stderr)
        return None


# ---- Keys through the X server's test extension ------------------------------


class Keyboard:
    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise OSError(f"cannot open display {display}")
        self.code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(b"a"))
        # No window manager: the keyboard goes where the pointer is. Over
        # the page, below the header bar.
        self.xtst.XTestFakeMotionEvent(self.display, -1, 200, 300, 0)
        self.x11.XFlush(self.display)

    def wheel_down(self):
        """One notch of the mouse wheel, down, where the pointer is."""
        self.xtst.XTestFakeButtonEvent(self.display, 5, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 5, 0, 0)
        self.x11.XFlush(self.display)

    def press(self):
        """Sends one key; returns the wall-clock time in ms it left."""
        self.xtst.XTestFakeKeyEvent(self.display, self.code, 1, 0)
        self.x11.XFlush(self.display)
        sent = time.time_ns() / 1e6
        self.xtst.XTestFakeKeyEvent(self.display, self.code, 0, 0)
        self.x11.XFlush(self.display)
        return sent

    def close(self):
        self.x11.XCloseDisplay(self.display)


# ---- One run -------------------------------------------------------------------


def wait_for(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.02)
    return None


def run_once(name, argv, mode, server, token, work, options):
    """A dict of the run's figures, or {"failure": why}."""
    url = server.url(mode, token)
    stamp = os.path.join(work, f"stamp-{token}")
    log_path = os.path.join(work, f"log-{token}")
    profile = os.path.join(work, f"profile-{token}")
    proc = startup.start_program(argv, url, stamp, profile, log_path)
    root = None
    env_root = None
    started = {}
    screen = None
    result = {"program": name, "mode": mode}
    try:
        if not wait_for(lambda: os.path.exists(stamp), options.timeout):
            result["failure"] = "never started"
            return result
        root, _, env_root, display = startup.read_stamp(stamp)
        if not wait_for(lambda: "load" in server.marks_of(token), options.timeout):
            result["failure"] = "the page never loaded"
            return result
        screen = watch_screen(display)
        scrolling = mode in SCROLLING
        if scrolling:
            # The page starts its scroll a settle time after its load.
            if not wait_for(lambda: "scrolling" in server.marks_of(token), options.settle + 30):
                result["failure"] = "the page never began to scroll"
                return result
        else:
            time.sleep(options.settle)  # let the start's own work end first
        table = startup.ProcessTable().refresh()
        for pid in table.tree(root):
            started[pid] = table.known[pid][1]
        counters = TreeCounters(root)
        rss_before = resident_of_tree(root)
        counters.start()
        began_ns = time.monotonic_ns()
        keys = []
        try:
            if mode == "typing":
                keyboard = Keyboard(display)
                try:
                    for _ in range(options.keys):
                        keys.append(keyboard.press())
                        time.sleep(options.key_gap)
                finally:
                    keyboard.close()
                time.sleep(1.0)  # the last key's frames
            elif mode == "wheel":
                keyboard = Keyboard(display)
                try:
                    deadline = time.monotonic() + options.scroll_seconds
                    while time.monotonic() < deadline:
                        keyboard.wheel_down()
                        time.sleep(options.wheel_gap)
                finally:
                    keyboard.close()
            elif scrolling:
                wait_for(lambda: "scrolled" in server.marks_of(token),
                         options.scroll_seconds + 30)
            elif mode == "busy":
                timeline = MemoryTimeline(root, options.memory_interval)
                timeline.run(options.seconds)
            else:
                time.sleep(options.seconds)
        finally:
            elapsed = counters.finish()
        ended_ns = time.monotonic_ns()
        if screen:
            screen.close()
        rss_after = resident_of_tree(root)
        table = startup.ProcessTable().refresh()
        for pid in table.tree(root):
            started[pid] = table.known[pid][1]
        result["cpu_per_min"] = counters.cpu_seconds() / elapsed * 60
        result["rss_growth"] = (rss_after - rss_before) / (1024 * 1024)
        if mode == "busy":
            result.update(timeline.figures())
            result["ui_rss_series"] = timeline.series("UI")
            result["web_rss_series"] = timeline.series("web")
        voluntary, involuntary = counters.switches_of("UI")
        result["switches_per_s"] = (voluntary + involuntary) / elapsed
        result["involuntary_per_s"] = involuntary / elapsed
        result["ui_cpu_per_min"] = counters.cpu_seconds("UI") / elapsed * 60
        web = counters.switches_of("WebKitWebProces")
        result["web_switches_per_s"] = sum(web) / elapsed
        result["busiest_ui_threads"] = ", ".join(
            f"{name} {n:.1f}/s" for name, n in counters.busiest("UI"))
        marks = server.marks_of(token)
        ticks_seen = sorted((v[0], int(v[2].get("frames", "0")))
                            for k, v in marks.items() if k.startswith("tick-"))
        window = [t for t in ticks_seen if began_ns <= t[0] <= ended_ns]
        if len(window) >= 2:
            result["frames_per_s"] = ((window[-1][1] - window[0][1])
                                      / ((window[-1][0] - window[0][0]) / 1e9))
        tops = sorted((v[0], int(v[2].get("top", "-1"))) for k, v in marks.items()
                      if k.startswith("tick-") and began_ns <= v[0] <= ended_ns)
        if mode == "wheel" and len(tops) >= 2:
            result["scrolled_px_per_s"] = ((tops[-1][1] - tops[0][1])
                                           / ((tops[-1][0] - tops[0][0]) / 1e9))
        if scrolling:
            if "scrolled" not in marks:
                result["failure"] = "the scroll never ended"
                return result
            extra = marks["scrolled"][2]
            result["frames"] = int(extra.get("frames", "0"))
            result["frames_per_s"] = result["frames"] / (float(extra.get("ms", "nan")) / 1000)
            if screen:
                first, last = marks["scrolling"][0], marks["scrolled"][0]
                result["screen_updates"] = screen.between(first, last)
                result["screen_per_s"] = result["screen_updates"] / ((last - first) / 1e9)
        elif screen:
            result["screen_per_s"] = screen.between(began_ns, ended_ns) / elapsed
        if mode == "typing":
            down, painted, on_screen = [], [], []
            for i, sent in enumerate(keys, start=1):
                k, p = marks.get(f"key-{i}"), marks.get(f"paint-{i}")
                if k:
                    down.append(float(k[2]["epoch"]) - sent)
                if p:
                    painted.append(float(p[2]["epoch"]) - sent)
                if k and screen:
                    shown = screen.first_after(float(k[2]["epoch"]))
                    if shown is not None:
                        on_screen.append(shown - sent)
            result["keys_seen"] = len(down)
            if down:
                result["keydown_ms"] = statistics.median(down)
                result["keydown_p90_ms"] = percentile(down, 0.9)
            if painted:
                result["paint_ms"] = statistics.median(painted)
            if on_screen:
                result["screen_ms"] = statistics.median(on_screen)
        return result
    finally:
        if screen:
            screen.close()
        startup.stop_run(proc, root, started)
        shutil.rmtree(profile, ignore_errors=True)
        if env_root and os.path.basename(env_root).startswith("vorka-test."):
            shutil.rmtree(env_root, ignore_errors=True)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


# ---- Report --------------------------------------------------------------------

FIGURES = {
    "busy": [("cpu_per_min", "CPU-seconds per minute, tree"),
             ("rss_growth", "Rss growth over the window [MiB]"),
             ("rss_growth_UI", "  of it the UI process [MiB]"),
             ("rss_growth_web", "  the web process [MiB]"),
             ("rss_growth_network", "  the network process [MiB]"),
             ("rss_growth_other", "  the rest of the tree [MiB]"),
             ("anon_growth_UI", "anonymous growth, UI process [MiB]"),
             ("anon_growth_web", "anonymous growth, web process [MiB]"),
             ("rss_late_UI", "after the 1st minute, UI [MiB/min]"),
             ("rss_late_web", "after the 1st minute, web [MiB/min]"),
             ("rss_late_network", "after the 1st minute, net [MiB/min]"),
             ("frames_per_s", "frames per second given to the page"),
             ("screen_per_s", "window updates per second on the screen")],
    "idle": [("cpu_per_min", "CPU-seconds per minute, tree"),
             ("ui_cpu_per_min", "CPU-seconds per minute, UI process"),
             ("switches_per_s", "context switches per second, UI"),
             ("involuntary_per_s", "of them involuntary, per second"),
             ("web_switches_per_s", "context switches per second, web"),
             ("screen_per_s", "window updates per second on the screen")],
    "scroll": [("frames", "frames given to the page in the scroll"),
               ("frames_per_s", "of them per second"),
               ("screen_updates", "window updates on the screen meanwhile"),
               ("cpu_per_min", "CPU-seconds per minute, tree"),
               ("ui_cpu_per_min", "CPU-seconds per minute, UI process")],
    "typing": [("keydown_ms", "key sent -> keydown, median [ms]"),
               ("keydown_p90_ms", "key sent -> keydown, p90 [ms]"),
               ("paint_ms", "key sent -> its frame, median [ms]"),
               ("screen_ms", "key sent -> next window update, median"),
               ("cpu_per_min", "CPU-seconds per minute, tree")],
}
FIGURES["scroll-large"] = FIGURES["scroll"]
DIFFERENCES = {key for key, _ in FIGURES["busy"] if "growth" in key or "late" in key}
for _key, _label in list(FIGURES["busy"]):
    if _key in DIFFERENCES:
        FIGURES["busy"][FIGURES["busy"].index((_key, _label))] = (_key, _label + " *")
FIGURES["wheel"] = [("frames_per_s", "frames per second given to the page"),
                    ("screen_per_s", "window updates per second on the screen"),
                    ("scrolled_px_per_s", "pixels scrolled per second"),
                    ("cpu_per_min", "CPU-seconds per minute, tree")]


def report(results, names, options):
    app, yards = names[0], names[1:]
    print()
    print(f"load average (1, 5, 15 min): {options.loadavg_before} before, "
          f"{startup.loadavg_text()} after")
    print("ratio: median of the paired per-round ratios app / yardstick, with min-max; "
          "for memory growth (*) the paired differences app - yardstick; program columns: "
          "median (min..max)")
    for mode in options.modes:
        print(f"\n{mode}:")
        head = f"  {'figure':36} {app[:24]:>24}"
        for y in yards:
            head += f" | {y[:28]:>28} {'ratio':>6} {'min-max':>13}"
        print(head)
        for key, label in FIGURES[mode]:
            def of(name):
                return {r["round"]: r[key] for r in results
                        if r["program"] == name and r["mode"] == mode and key in r}
            mine = of(app)
            row = f"  {label:36} {fmt(mine):>24}"
            # Growths near zero make ratios meaningless: their paired
            # differences, app - yardstick, instead.
            difference = key in DIFFERENCES
            for y in yards:
                theirs = of(y)
                if difference:
                    q = [mine[i] - theirs[i] for i in mine if i in theirs]
                else:
                    q = [mine[i] / theirs[i] for i in mine if i in theirs and theirs[i]]
                spread = f"{min(q):.2f}-{max(q):.2f}" if q else ""
                ratio = f"{statistics.median(q):6.2f}" if q else f"{'n/a':>6}"
                row += f" | {fmt(theirs):>28} {ratio} {spread:>13}"
            print(row)
    for r in results:
        if "failure" in r:
            print(f"{r['program']} {r['mode']} round {r['round'] + 1}: FAILED: {r['failure']}")
        elif r["mode"] == "typing" and r.get("keys_seen", 0) < options.keys:
            print(f"{r['program']} typing round {r['round'] + 1}: {r.get('keys_seen', 0)} of "
                  f"{options.keys} keys reached the page")


def fmt(by_round):
    if not by_round:
        return "n/a"
    values = list(by_round.values())
    if len(values) == 1:
        return f"{values[0]:.2f}"
    return f"{statistics.median(values):.2f} ({min(values):.1f}..{max(values):.1f})"


# ---- Main ----------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(
        description="After start-up: a busy chat, an idle window, typing and scrolling, the "
        "app against bare windows and a Chromium app window.")
    parser.add_argument("app", help="the app's binary (started with VORKA_URL set)")
    parser.add_argument("bare", help="the bare window's binary (bench/bare_webview.cpp)")
    parser.add_argument("--modes", default=",".join(DEFAULT_MODES),
                        help="among " + ", ".join(MODES) + " (" + ",".join(DEFAULT_MODES) + ")")
    parser.add_argument("--scroll-seconds", type=float, default=4,
                        help="length of the scripted scroll and of the wheel's (4)")
    parser.add_argument("--wheel-gap", type=float, default=0.016,
                        help="seconds between two notches of the wheel (0.016)")
    parser.add_argument("-n", "--rounds", type=int, default=3, help="rounds of each mode (3)")
    parser.add_argument("--seconds", type=float, default=60,
                        help="length of the busy and idle windows (60)")
    parser.add_argument("--memory-interval", type=float, default=10,
                        help="seconds between two samples of each process's memory in the "
                        "busy mode (10)")
    parser.add_argument("--settle", type=float, default=5,
                        help="seconds after the load before measuring (5)")
    parser.add_argument("--keys", type=int, default=40, help="keys sent in the typing mode (40)")
    parser.add_argument("--key-gap", type=float, default=0.5, help="seconds between keys (0.5)")
    parser.add_argument("--timeout", type=float, default=120,
                        help="seconds a page may take to load (120)")
    parser.add_argument("--also", action="append", default=[], metavar="PROGRAM",
                        help="another build of the app, or a script that starts it otherwise "
                        "(with `exec`), started like the app and compared with it; again for "
                        "more")
    parser.add_argument("--bare-windows", choices=("both", "default", "same", "none"),
                        default="both",
                        help="which bare windows to run: on the engine's default path, on the "
                        "app's, both (the default), none")
    parser.add_argument("--chromium", default="auto",
                        help="a Chromium binary for an app window yardstick; 'none' leaves it "
                        "out (auto: chromium on the PATH)")
    options = parser.parse_args()
    options.modes = [m for m in options.modes.split(",") if m]
    if any(m not in MODES for m in options.modes) or options.rounds < 1:
        parser.error("modes among " + ", ".join(MODES) + ", at least one round")

    bare = os.path.abspath(options.bare)
    programs = {os.path.basename(options.app): [os.path.abspath(options.app)]}
    for other in options.also:
        programs[os.path.basename(other)] = [os.path.abspath(other)]
    if options.bare_windows in ("both", "default"):
        programs["bare, default path"] = [bare, "{url}"]
    if options.bare_windows in ("both", "same"):
        programs["bare, same path"] = [bare, "--same-path-as-app", "{url}"]
    if len(programs) < 2:
        parser.error("nothing to compare the app with")
    chromium = shutil.which("chromium") if options.chromium == "auto" else (
        None if options.chromium == "none" else options.chromium)
    if chromium:
        # Its own profile in the run's XDG folders; as root it cannot sandbox.
        programs["chromium app window"] = [chromium, "--app={url}", "--no-first-run",
                                           "--no-default-browser-check", "--password-store=basic",
                                           "--window-size=480,800"] + (
            ["--no-sandbox"] if os.geteuid() == 0 else [])
    names = list(programs)
    options.loadavg_before = startup.loadavg_text()

    server = startup.PageServer(build_pages(options))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    results = []
    token = 0
    try:
        with tempfile.TemporaryDirectory(prefix="vorka-steady-") as work:
            for round_index in range(options.rounds):
                for mode in options.modes:
                    turn = round_index % len(names)
                    for name in names[turn:] + names[:turn]:
                        r = run_once(name, programs[name], mode, server, str(token), work,
                                     options)
                        token += 1
                        r["round"] = round_index
                        shown = {k: (f"{v:.2f}" if isinstance(v, float) else v)
                                 for k, v in r.items() if k not in ("program", "mode", "round")}
                        print(f"round {round_index + 1} {mode:7} {name:22} {shown}", flush=True)
                        results.append(r)
    except KeyboardInterrupt:
        print("steady.py: interrupted", file=sys.stderr)
        return 130
    finally:
        server.shutdown()
    report(results, names, options)
    if not any("failure" not in r for r in results if r["program"] == names[0]):
        print("steady.py: the app never loaded the page: nothing to compare", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
