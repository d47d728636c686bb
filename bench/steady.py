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
          process tree per minute, resident memory growth over the window,
          animation frames the page was given per second;
  idle    a page doing nothing, window visible: CPU-seconds per minute and
          context switches per second of the UI process, all its threads
          (each one a wake-up or a preemption);
  typing  the busy chat with a text field: keys sent 500 ms apart through
          the X server's test extension; from the moment a key was sent to
          its keydown in the page, and to the start of the second animation
          frame after it (the first frame that can hold the typed letter);
          both clocks are the machine's wall clock, as the page reads it to
          within about a millisecond.

Prints per mode the medians of every program and the medians of the paired
per-round ratios against each yardstick, with their spread, and the load
average. A benchmark, not a test: it exits 0 whatever the figures, and 1
only when it could not measure.

Standard library only (plus libX11 and libXtst for the typing mode).
"""

import argparse
import ctypes
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

import startup

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
MODES = ("busy", "idle", "typing")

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


def build_pages():
    return {
        "/busy": ("text/html; charset=utf-8", _BUSY.encode()),
        "/typing": ("text/html; charset=utf-8", _BUSY.encode()),
        "/idle": ("text/html; charset=utf-8", _IDLE.encode()),
    }


# ---- The process tree's counters ----------------------------------------------


def counters_of(pid):
    """(CPU ticks, voluntary and involuntary context switches, resident bytes)
    of `pid`, every thread of it counted, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    fields = stat[stat.rfind(b")") + 2 :].split()
    ticks = int(fields[11]) + int(fields[12])  # utime + stime, all threads
    switches = [0, 0]
    for thread in threads:
        try:
            with open(f"/proc/{pid}/task/{thread}/status", "rb") as f:
                status = f.read()
        except OSError:
            continue  # ended meanwhile
        for line in status.splitlines():
            if line.startswith(b"voluntary_ctxt_switches:"):
                switches[0] += int(line.split()[1])
            elif line.startswith(b"nonvoluntary_ctxt_switches:"):
                switches[1] += int(line.split()[1])
    rss = startup.resident_of(pid) or 0
    return ticks, switches[0], switches[1], rss


def snapshot(root):
    table = startup.ProcessTable().refresh()
    found = {}
    for pid in table.tree(root):
        c = counters_of(pid)
        if c:
            found[(pid, table.known[pid][1])] = c
    return found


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
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise OSError(f"cannot open display {display}")
        self.code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(b"a"))
        # No window manager: the keyboard goes where the pointer is.
        self.xtst.XTestFakeMotionEvent(self.display, -1, 60, 60, 0)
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
    result = {"program": name, "mode": mode}
    try:
        if not wait_for(lambda: os.path.exists(stamp), options.timeout):
            result["failure"] = "never started"
            return result
        root, _, env_root, display = startup.read_stamp(stamp)
        if not wait_for(lambda: "load" in server.marks_of(token), options.timeout):
            result["failure"] = "the page never loaded"
            return result
        time.sleep(options.settle)  # let the start's own work end first
        for pid, ticks in snapshot(root):
            started[pid] = ticks
        before = snapshot(root)
        began = time.monotonic()
        began_ns = time.monotonic_ns()
        keys = []
        if mode == "typing":
            keyboard = Keyboard(display)
            try:
                for _ in range(options.keys):
                    keys.append(keyboard.press())
                    time.sleep(options.key_gap)
            finally:
                keyboard.close()
            time.sleep(1.0)  # the last key's frames
        else:
            time.sleep(options.seconds)
        elapsed = time.monotonic() - began
        ended_ns = time.monotonic_ns()
        after = snapshot(root)
        for pid, ticks in after:
            started[pid] = ticks
        ticks = sum(c[0] - before.get(k, (0,))[0] for k, c in after.items())
        result["cpu_per_min"] = ticks / CLOCK_TICKS / elapsed * 60
        result["rss_growth"] = (sum(c[3] for c in after.values())
                                - sum(c[3] for c in before.values())) / (1024 * 1024)
        ui_before = next((c for (pid, _), c in before.items() if pid == root), None)
        ui_after = next((c for (pid, _), c in after.items() if pid == root), None)
        if ui_before and ui_after:
            switches = (ui_after[1] + ui_after[2]) - (ui_before[1] + ui_before[2])
            result["switches_per_s"] = switches / elapsed
            result["involuntary_per_s"] = (ui_after[2] - ui_before[2]) / elapsed
        marks = server.marks_of(token)
        ticks_seen = sorted((v[0], int(v[2].get("frames", "0")))
                            for k, v in marks.items() if k.startswith("tick-"))
        window = [t for t in ticks_seen if began_ns <= t[0] <= ended_ns]
        if len(window) >= 2:
            result["frames_per_s"] = ((window[-1][1] - window[0][1])
                                      / ((window[-1][0] - window[0][0]) / 1e9))
        if mode == "typing":
            down, painted = [], []
            for i, sent in enumerate(keys, start=1):
                k, p = marks.get(f"key-{i}"), marks.get(f"paint-{i}")
                if k:
                    down.append(float(k[2]["epoch"]) - sent)
                if p:
                    painted.append(float(p[2]["epoch"]) - sent)
            result["keys_seen"] = len(down)
            if down:
                result["keydown_ms"] = statistics.median(down)
                result["keydown_p90_ms"] = percentile(down, 0.9)
            if painted:
                result["paint_ms"] = statistics.median(painted)
        return result
    finally:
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
             ("frames_per_s", "frames per second given to the page")],
    "idle": [("cpu_per_min", "CPU-seconds per minute, tree"),
             ("switches_per_s", "context switches per second, UI"),
             ("involuntary_per_s", "of them involuntary, per second")],
    "typing": [("keydown_ms", "key sent -> keydown, median [ms]"),
               ("keydown_p90_ms", "key sent -> keydown, p90 [ms]"),
               ("paint_ms", "key sent -> its frame, median [ms]"),
               ("cpu_per_min", "CPU-seconds per minute, tree")],
}


def report(results, names, options):
    app, yards = names[0], names[1:]
    print()
    print(f"load average (1, 5, 15 min): {options.loadavg_before} before, "
          f"{startup.loadavg_text()} after")
    print("ratio: median of the paired per-round ratios app / yardstick, with min-max")
    for mode in options.modes:
        print(f"\n{mode}:")
        head = f"  {'figure':36} {app[:16]:>16}"
        for y in yards:
            head += f" | {y[:28]:>28} {'ratio':>6} {'min-max':>13}"
        print(head)
        for key, label in FIGURES[mode]:
            def of(name):
                return {r["round"]: r[key] for r in results
                        if r["program"] == name and r["mode"] == mode and key in r}
            mine = of(app)
            row = f"  {label:36} {fmt(mine):>16}"
            for y in yards:
                theirs = of(y)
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
    return f"{statistics.median(values):.2f}"


# ---- Main ----------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(
        description="After start-up: a busy chat, an idle window and typing, the app against "
        "bare windows and a Chromium app window.")
    parser.add_argument("app", help="the app's binary (started with VORKA_URL set)")
    parser.add_argument("bare", help="the bare window's binary (bench/bare_webview.cpp)")
    parser.add_argument("--modes", default=",".join(MODES), help="busy, idle, typing (all)")
    parser.add_argument("-n", "--rounds", type=int, default=3, help="rounds of each mode (3)")
    parser.add_argument("--seconds", type=float, default=60,
                        help="length of the busy and idle windows (60)")
    parser.add_argument("--settle", type=float, default=5,
                        help="seconds after the load before measuring (5)")
    parser.add_argument("--keys", type=int, default=40, help="keys sent in the typing mode (40)")
    parser.add_argument("--key-gap", type=float, default=0.5, help="seconds between keys (0.5)")
    parser.add_argument("--timeout", type=float, default=120,
                        help="seconds a page may take to load (120)")
    parser.add_argument("--chromium", default="auto",
                        help="a Chromium binary for an app window yardstick; 'none' leaves it "
                        "out (auto: chromium on the PATH)")
    options = parser.parse_args()
    options.modes = [m for m in options.modes.split(",") if m]
    if any(m not in MODES for m in options.modes) or options.rounds < 1:
        parser.error("modes among " + ", ".join(MODES) + ", at least one round")

    bare = os.path.abspath(options.bare)
    programs = {
        os.path.basename(options.app): [os.path.abspath(options.app)],
        "bare, default path": [bare, "{url}"],
        "bare, same path": [bare, "--same-path-as-app", "{url}"],
    }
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

    server = startup.PageServer(build_pages())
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
