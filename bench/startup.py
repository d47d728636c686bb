#!/usr/bin/env python3
"""Start-up benchmark: what a user waits for, the app against a bare window.

Runs the app and two bare windows (bench/bare_webview.cpp: the engine's
defaults and nothing else; and the same drawing the way the app's CPU path
does) in rotating rounds, each run in its own tests/support/test-env (its
own X display, with its socket in a private folder, its own session bus and
fresh XDG folders), on a warm profile (one the same program filled in a
launch just before: what users meet every day) and on a fresh one (the
first launch after install),
against generated pages (bench/pages.py) served by a loopback HTTP server
of this script. For every run it measures, from just before the program's
exec:

  * the page's marks arriving at the server: DOMContentLoaded, the first
    frame after it (second animation frame), the first contentful paint,
    and load;
  * the peak resident set and Pss of the program's whole process tree (UI,
    web and network processes, sandbox helpers), sampled every 20 ms until
    every mark has arrived and a settle time has passed;
  * on the chat and list pages, the frames the page was given during a scripted
    two-second scroll;
  * once per page, a screenshot of each program after the load, compared
    pixel by pixel.

Prints one table of medians and of the medians of the paired per-round
ratios (app / each bare window) with their spread, the machine's load
average, and a verdict on the goals (the screenshot check among them), and
saves every run as JSON (--save). A benchmark, not a test: it exits 0
whatever the figures, and 1 only when it could not measure.

Standard library only (plus xwd and xwdtopnm for the screenshots).
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import pages

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_ENV = os.path.normpath(os.path.join(HERE, os.pardir, "tests", "support", "test-env"))

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
STAMP_FLAG = "--exec-stamped"
MARKS = ("dcl", "frame", "fcp", "load")

# The yardsticks: the bare window on the engine's default path, and the same
# window drawing the way the app's CPU path does.
DEFAULT_PATH = "default path"
SAME_PATH = "same path"

# The goals, as ratios of the app to a yardstick: (yardstick, profile,
# figure) -> the most the ratio may be. On the start pages only.
GOALS = {
    (DEFAULT_PATH, "warm", "load"): 0.85,
    (SAME_PATH, "warm", "load"): 0.95,
    (DEFAULT_PATH, "warm", "frame"): 0.50,
    (DEFAULT_PATH, "warm", "rss"): 0.70,
    (DEFAULT_PATH, "fresh", "load"): 0.50,
    (DEFAULT_PATH, "fresh", "frame"): 0.50,
    (DEFAULT_PATH, "fresh", "rss"): 0.70,
}


# ---- Inside the test environment ---------------------------------------------


def exec_stamped(stamp, profile, url, argv):
    """Writes this process's id, the start time, the test environment's folder
    and display to `stamp`, then becomes the program. The exec keeps the id,
    so the driver knows the program's process and when it started. With a
    `profile` folder the program's XDG folders are there instead of the test
    environment's fresh ones. The app's start address is set here: the test
    environment clears the one of the machine's environment."""
    os.environ["VORKA_URL"] = url
    if profile != "-":
        for name in ("data", "config", "cache", "state"):
            os.makedirs(os.path.join(profile, name), exist_ok=True)
        os.environ.update(XDG_DATA_HOME=os.path.join(profile, "data"),
                          XDG_CONFIG_HOME=os.path.join(profile, "config"),
                          XDG_CACHE_HOME=os.path.join(profile, "cache"),
                          XDG_STATE_HOME=os.path.join(profile, "state"))
    start = time.monotonic_ns()
    partial = stamp + ".partial"
    with open(partial, "w", encoding="utf-8") as out:
        out.write(f"{os.getpid()}\n{start}\n{os.environ.get('VORKA_TEST_ROOT', '')}\n"
                  f"{os.environ.get('DISPLAY', '')}\n")
    os.rename(partial, stamp)
    try:
        os.execv(argv[0], argv)
    except OSError as error:
        print(f"startup.py: cannot start {argv[0]}: {error}", file=sys.stderr)
        return 127


# ---- The page server -------------------------------------------------------------


class PageServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, files):
        super().__init__(("127.0.0.1", 0), PageHandler)
        self.files = files
        self.lock = threading.Lock()
        self.marks = {}  # run token -> {mark: (arrival ns, page ms, extra)}

    def url(self, page, token):
        return f"http://127.0.0.1:{self.server_address[1]}/{page}?run={token}"

    def marks_of(self, token):
        with self.lock:
            return dict(self.marks.get(token, {}))


class PageHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        now = time.monotonic_ns()
        path, _, query = self.path.partition("?")
        if path == "/mark":
            fields = dict(p.partition("=")[::2] for p in query.split("&"))
            try:
                page_ms = float(fields.get("t", "nan"))
            except ValueError:
                page_ms = float("nan")
            with self.server.lock:
                self.server.marks.setdefault(fields.get("run", ""), {}).setdefault(
                    fields.get("name", ""), (now, page_ms, fields))
            self.reply(204, b"", None)
            return
        found = self.server.files.get(path)
        run = dict(p.partition("=")[::2] for p in query.split("&")).get("run")
        if found and run:
            # The page itself (its address is the run's own, so no profile
            # has it cached): when the program's first request for it came.
            with self.server.lock:
                self.server.marks.setdefault(run, {}).setdefault(
                    "request", (now, float("nan"), {}))
        if found:
            self.reply(200, found[1], found[0])
        else:
            self.reply(404, b"", None)

    def reply(self, status, body, content_type):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        # Cacheable, so that a warm profile has something to reuse.
        self.send_header("Cache-Control", "max-age=3600" if status == 200 else "no-store")
        self.end_headers()
        if body:
            self.wfile.write(body)

    def log_message(self, *args):
        pass


# ---- Process tree --------------------------------------------------------------


def read_stat(pid):
    """(parent pid, start time in clock ticks, command name, state) of `pid`,
    or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses: the fields after it
    # are counted from its last closing parenthesis.
    close = stat.rfind(b")")
    fields = stat[close + 2 :].split()
    if len(fields) < 20:
        return None
    comm = stat[stat.find(b"(") + 1 : close].decode(errors="replace")
    return int(fields[1]), int(fields[19]), comm, fields[0].decode()


class ProcessTable:
    """Every process on the machine with its parent, kept up to date cheaply:
    a refresh lists /proc and reads the stat of new processes only."""

    def __init__(self):
        self.known = {}  # pid -> (parent pid, start ticks, command name)

    def refresh(self):
        live = set()
        for name in os.listdir("/proc"):
            if name.isdigit():
                live.add(int(name))
        for pid in self.known.keys() - live:
            del self.known[pid]
        for pid in live - self.known.keys():
            stat = read_stat(pid)
            if stat:
                self.known[pid] = stat[:3]
        return self

    def tree(self, root):
        """The pids under `root`, `root` included."""
        children = {}
        for pid, (parent, _, _) in self.known.items():
            children.setdefault(parent, []).append(pid)
        tree, todo = [], [root] if root in self.known else []
        while todo:
            pid = todo.pop()
            tree.append(pid)
            todo.extend(children.get(pid, ()))
        return tree


def resident_of(pid):
    """The resident set of `pid` in bytes (cheap), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/statm", "rb") as f:
            return int(f.read().split()[1]) * PAGE_SIZE
    except (OSError, IndexError, ValueError):
        return None


def rollup_of(pid):
    """(pss, rss, pss_was_read) of `pid` in bytes, or None once it is gone.
    Reading smaps_rollup walks the process's page tables: several
    milliseconds for a few hundred megabytes."""
    try:
        with open(f"/proc/{pid}/smaps_rollup", "rb") as f:
            rollup = f.read()
    except (FileNotFoundError, ProcessLookupError):
        return None
    except OSError:
        rollup = None  # not ours to read: its resident set stands in
    if rollup is not None:
        pss = rss = None
        for line in rollup.splitlines():
            if line.startswith(b"Pss:"):
                pss = int(line.split()[1]) * 1024
            elif line.startswith(b"Rss:"):
                rss = int(line.split()[1]) * 1024
        if pss is not None and rss is not None:
            return pss, rss, True
        if not rollup:
            return 0, 0, True  # exiting: nothing mapped any more
    resident = resident_of(pid)
    return None if resident is None else (resident, resident, False)


# ---- Sampling ----------------------------------------------------------------


class TreeSampler:
    def __init__(self, run):
        self.run = run
        self.table = ProcessTable()
        self.root = None
        self.started = {}  # pid -> start ticks of every process seen in the tree

    def sample(self, with_pss):
        run = self.run
        tree = self.table.refresh().tree(self.root)
        pss_sum = rss_sum = 0
        parts = []
        for pid in tree:
            _, ticks, comm = self.table.known[pid]
            self.started.setdefault(pid, ticks)
            if with_pss:
                memory = rollup_of(pid)
                if memory is None:
                    continue
                pss, rss, read = memory
                run.rss_fallback |= not read
                pss_sum += pss
                parts.append((comm, pss, rss))
            else:
                rss = resident_of(pid)
                if rss is None:
                    continue
            rss_sum += rss
        run.rss = max(run.rss, rss_sum)
        run.processes = max(run.processes, len(tree))
        if with_pss and pss_sum > run.pss:
            run.pss = pss_sum
            run.at_peak = parts
        if with_pss:
            ours = set(tree)
            strangers = 0
            for pid, (_, _, comm) in self.table.known.items():
                if comm.startswith("WebKit") and pid not in ours:
                    stat = read_stat(pid)  # a zombie maps nothing
                    strangers += bool(stat and stat[3] != "Z")
            run.strangers = max(run.strangers, strangers)


def signal_tree(root, started, sig):
    """Sends `sig` to the live processes under `root` that are still the ones
    this run started (same start time)."""
    table = ProcessTable().refresh()
    for pid in table.tree(root):
        if started.get(pid) == table.known[pid][1]:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass


def survivors(started):
    """The processes of `started` still running; zombies left to whoever
    adopted them hold no memory and do not count."""
    left = []
    for pid, ticks in started.items():
        stat = read_stat(pid)
        if stat and stat[1] == ticks and stat[3] != "Z":
            left.append(pid)
    return left


def stop_run(env_proc, root, started):
    """Ends the program's tree, waits for its test environment to clean up
    after it (display and bus), and for every process of the tree to be gone,
    so the next run starts on a quiet machine."""
    if root is not None:
        signal_tree(root, started, signal.SIGTERM)
        try:
            env_proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            signal_tree(root, started, signal.SIGKILL)
    # Still running (or the program never said who it is): the test
    # environment and what it runs in the foreground form their own process
    # group. The environment cleans up on SIGTERM once its command has ended;
    # SIGKILL is the last resort.
    for sig in ([None] if root is not None else []) + [signal.SIGTERM, signal.SIGKILL]:
        if env_proc.poll() is not None:
            break
        if sig is not None:
            try:
                os.killpg(env_proc.pid, sig)
            except ProcessLookupError:
                pass
        try:
            env_proc.wait(timeout=10)
            break
        except subprocess.TimeoutExpired:
            pass
    # A child the program left behind is reparented away from the tree: it
    # is ended by the id and start time it was seen with.
    gentle_until = time.monotonic() + 2
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        left = survivors(started)
        if not left:
            return
        sig = signal.SIGTERM if time.monotonic() < gentle_until else signal.SIGKILL
        for pid in left:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        time.sleep(0.05)


# ---- One run -------------------------------------------------------------------


class Run:
    def __init__(self, program, page, round_index, warm):
        self.program = program
        self.page = page
        self.round = round_index  # < 0: warm-up, not counted
        self.warm = warm
        self.marks = {}  # mark -> ms from exec
        self.frames = None  # frames given to the scrolling chat page
        self.scroll_ms = None
        self.pss = 0  # peak of the tree's Pss sum
        self.rss = 0  # peak of the tree's Rss sum
        self.processes = 0
        self.at_peak = []  # (command name, pss, rss) of each process at the Pss peak
        self.rss_fallback = False
        # Web engine processes of other programs running meanwhile: they
        # share the engine's libraries, which lowers this tree's Pss.
        self.strangers = 0
        self.screenshot = None
        self.failure = None

    def record(self):
        return {k: v for k, v in vars(self).items() if k != "at_peak"} | {
            "at_peak": [list(p) for p in self.at_peak]}


def read_stamp(stamp):
    """(pid, start in monotonic ns, test environment folder, display)."""
    with open(stamp, encoding="utf-8") as f:
        pid_text, start_text, root, display = (f.read().split("\n") + [""] * 4)[:4]
    return int(pid_text), int(start_text), root, display


def to_exec_ms(marks, start_ns):
    """Each mark's time from exec. A mark is stamped on arrival; one the page
    learns of late (the first paint) is placed by the page's own clock, set
    against the driver's by the report that came quickest."""
    if not marks:
        return {}
    # The page's request carries no page clock (nan).
    offset = min((arrival - page_ms * 1e6 for arrival, page_ms, _ in marks.values()
                  if page_ms == page_ms), default=None)
    out = {}
    for name, (arrival, page_ms, _) in marks.items():
        if name == "fcp" and page_ms == page_ms and offset is not None:
            out[name] = (offset + page_ms * 1e6 - start_ns) / 1e6
        else:
            out[name] = (arrival - start_ns) / 1e6
    return out


def program_window(display):
    """The id of the largest window on the screen of `display` (the program's
    one window: there is no window manager), or None."""
    listing = subprocess.run(["xwininfo", "-root", "-children", "-display", display],
                             capture_output=True, timeout=20, check=True, text=True).stdout
    best = None
    for line in listing.splitlines():
        line = line.strip()
        if not line.startswith("0x"):
            continue
        geometry = line.split()[-2]  # WxH+X+Y
        size = geometry.split("+")[0].split("x")
        if len(size) == 2 and size[0].isdigit() and size[1].isdigit():
            area = int(size[0]) * int(size[1])
            if area > 1 and (best is None or area > best[0]):
                best = (area, line.split()[0])
    return best[1] if best else None


def screenshot(display, path):
    """The program's window on `display` as a binary PPM at `path`, or None.
    The window, not the screen: where the toolkit places it is not the
    engine's drawing. The X server also listens on an abstract socket, which
    the driver reaches from outside the run's private socket folder."""
    try:
        window = program_window(display)
        if window is None:
            return None
        xwd = subprocess.run(["xwd", "-id", window, "-silent", "-display", display],
                             capture_output=True, timeout=20, check=True).stdout
        ppm = subprocess.run(["xwdtopnm"], input=xwd, capture_output=True, timeout=20,
                             check=True).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    with open(path, "wb") as f:
        f.write(ppm)
    return path


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def compare_screens(a, b, tolerance, chrome):
    """The share of pixels whose colour differs by more than `tolerance` in a
    channel, below the top `chrome` rows of the window (its header bar, whose
    title and buttons are the program's, not the engine's drawing), or None
    when the sizes differ."""
    wa, ha, pa = read_ppm(a)
    wb, hb, pb = read_ppm(b)
    if (wa, ha) != (wb, hb) or len(pa) != len(pb) or ha <= chrome:
        return None
    differing = 0
    for i in range(chrome * wa * 3, len(pa), 3):
        if (abs(pa[i] - pb[i]) > tolerance or abs(pa[i + 1] - pb[i + 1]) > tolerance
                or abs(pa[i + 2] - pb[i + 2]) > tolerance):
            differing += 1
    return differing / (wa * (ha - chrome))


def start_program(argv, url, stamp, profile, log_path):
    """Starts `argv` (with "{url}" replaced by `url`; the app gets it as
    VORKA_URL) in its own test environment. Once the program runs, `stamp`
    holds its pid, start time, test environment and display (read_stamp)."""
    # Each run's X socket lives in a folder of its own: a program elsewhere
    # on the machine that clears the shared one cannot take the display from
    # a sandboxed web process halfway through.
    command = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
               'mount -t tmpfs -o mode=1777 x11 /tmp/.X11-unix && exec "$@"', "sh"]
    command += [TEST_ENV, sys.executable, os.path.abspath(__file__), STAMP_FLAG, stamp,
                profile or "-", url]
    command += [a.replace("{url}", url) for a in argv]
    # A screen with room for the app's default window as it is (480x800 and
    # the desktop's panels), so both programs draw the same size.
    env = dict(os.environ)
    env.setdefault("VORKA_TEST_SCREEN", "1280x1024")
    with open(log_path, "wb") as log:
        return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, start_new_session=True)


def run_once(run, argv, server, token, work, options, profile, shot):
    url = server.url(run.page, token)
    stamp = os.path.join(work, f"stamp-{token}")
    log_path = os.path.join(work, f"log-{token}")
    env_proc = start_program(argv, url, stamp, profile, log_path)
    sampler = TreeSampler(run)
    start_ns = None
    env_root = None
    display = None
    stop_at = None
    last_pss = None
    loaded_at = None
    deadline = time.monotonic() + options.timeout
    interval = options.interval / 1000
    pss_interval = options.pss_interval / 1000
    wanted = set(MARKS) | ({"scrolled"} if run.page in pages.SCROLLING else set())
    try:
        next_tick = time.monotonic()
        while True:
            now = time.monotonic()
            if sampler.root is None and os.path.exists(stamp):
                sampler.root, start_ns, env_root, display = read_stamp(stamp)
            if sampler.root is not None:
                # Until the page has loaded, Pss is read less often than the
                # resident set: reading it costs the start being timed.
                with_pss = (loaded_at is not None or last_pss is None
                            or now - last_pss >= pss_interval - interval / 2)
                sampler.sample(with_pss)
                if with_pss:
                    last_pss = now
            marks = server.marks_of(token)
            if loaded_at is None and "load" in marks:
                loaded_at = now
            if stop_at is None and loaded_at is not None:
                # Every mark, or the load and a long wait for the rest: the
                # first frame after DOMContentLoaded can come well after load.
                if wanted <= marks.keys() or now - loaded_at > options.mark_wait:
                    stop_at = now + options.settle
            elif stop_at is not None and now >= stop_at:
                break
            if env_proc.poll() is not None:
                run.failure = f"exited with status {env_proc.returncode} before the run was over"
                break
            if now > deadline:
                run.failure = f"the page did not report its load within {options.timeout:g} s"
                break
            next_tick += interval
            pause = next_tick - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            else:
                next_tick = time.monotonic()
        marks = server.marks_of(token)
        if start_ns is not None:
            run.marks = to_exec_ms(marks, start_ns)
        if "scrolled" in marks:
            extra = marks["scrolled"][2]
            run.frames = int(extra.get("frames", "0"))
            run.scroll_ms = float(extra.get("ms", "nan"))
            run.marks.pop("scrolled", None)
        run.marks.pop("scrolling", None)  # the scroll's start: not a start-up mark
        if shot and not run.failure and display:
            run.screenshot = screenshot(display, os.path.join(options.save_dir,
                                                              f"screen-{run.program}-{run.page}.ppm"))
    finally:
        if sampler.root is None and os.path.exists(stamp):
            sampler.root, _, env_root, _ = read_stamp(stamp)
        stop_run(env_proc, sampler.root, sampler.started)
        # A web process that outlives its UI process by a moment can write
        # its caches after the test environment has removed its folder.
        if env_root and os.path.basename(env_root).startswith("vorka-test."):
            shutil.rmtree(env_root, ignore_errors=True)
    if not run.failure and "load" not in run.marks:
        run.failure = "no load mark"
    if run.failure:
        with open(log_path, "rb") as f:
            tail = f.read().decode(errors="replace").splitlines()[-15:]
        run.failure += "".join("\n      | " + line for line in tail)
    return run


# ---- Report --------------------------------------------------------------------


def mib(value):
    return value / (1024 * 1024)


FIGURES = [
    # (key, label, value of a run, digits)
    ("request", "exec -> the page's request arrives [ms]", lambda r: r.marks.get("request"), 0),
    ("dcl", "exec -> DOMContentLoaded [ms]", lambda r: r.marks.get("dcl"), 0),
    ("frame", "exec -> first frame after DCL [ms]", lambda r: r.marks.get("frame"), 0),
    ("fcp", "exec -> first contentful paint [ms]", lambda r: r.marks.get("fcp"), 0),
    ("load", "exec -> load [ms]", lambda r: r.marks.get("load"), 0),
    ("rss", "peak Rss of the tree [MiB]", lambda r: mib(r.rss), 1),
    ("pss", "peak Pss of the tree [MiB]", lambda r: mib(r.pss), 1),
    ("frames", "frames in a 2 s scripted scroll", lambda r: r.frames, 0),
]


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def paired(runs, app, bare, page, warm, value):
    """Per round: the app's value over the bare window's, for the rounds in
    which both have one."""
    by_round = {}
    for r in runs:
        if r.page == page and r.warm == warm and not r.failure and r.round >= 0:
            v = value(r)
            if v is not None:
                by_round.setdefault(r.round, {})[r.program] = v
    return [d[app] / d[bare] for d in by_round.values() if app in d and bare in d and d[bare]]


def profiles(options):
    """The warm profile first: it is the launch users meet every day."""
    return ["warm", "fresh"] if options.warm else ["fresh"]


def loadavg_text():
    one, five, fifteen = os.getloadavg()
    return f"{one:.2f} {five:.2f} {fifteen:.2f}"


def report(runs, names, options, table_out):
    app, yards = names[0], names[1:]
    lines = []
    say = lines.append
    say("")
    say(f"{app} against {', '.join(yards)}: {options.rounds} rounds per page, the programs "
        f"taking turns, each run in its own test environment")
    say(f"ratio: median of the paired per-round ratios {app} / yardstick; spread: their "
        f"interquartile range and min-max")
    say(f"load average (1, 5, 15 min): {options.loadavg_before} before, {loadavg_text()} after")
    head = f"{'page':8} {'profile':7} {'figure':36} {app[:14] + ' median':>21}"
    for y in yards:
        head += f" | {options.yard_kind[y][:12] + ' median':>19} {'ratio':>7} {'IQR':>13} "
        head += f"{'min-max':>13} {'goal':>6}"
    say(head)
    say("-" * len(head))
    verdicts = []
    for page in options.pages:
        for profile in profiles(options):
            warm = profile == "warm"
            for key, label, value, digits in FIGURES:
                if key == "frames" and page not in pages.SCROLLING:
                    continue

                def values(name):
                    found = [value(r) for r in runs if r.program == name and r.page == page
                             and r.warm == warm and not r.failure and r.round >= 0]
                    return [v for v in found if v is not None]

                def median_text(found):
                    return f"{statistics.median(found):.{digits}f}" if found else "n/a"

                row = f"{page:8} {profile:7} {label:36} {median_text(values(app)):>21}"
                for y in yards:
                    q = paired(runs, app, y, page, warm, value)
                    if q:
                        m = statistics.median(q)
                        lo, hi = quartiles(q)
                        shown = f"{m:7.3f} {lo:6.3f}-{hi:<6.3f} {min(q):6.3f}-{max(q):<6.3f}"
                    else:
                        m = None
                        shown = f"{'n/a':>7} {'':13} {'':13}"
                    goal = (GOALS.get((options.yard_kind[y], profile, key))
                            if page in ("full", "minimal") else None)
                    if goal and m is not None:
                        verdicts.append((page, profile, options.yard_kind[y], key, m, goal))
                    goal_text = f"<={goal:.2f}" if goal else ""
                    row += f" | {median_text(values(y)):>19} {shown} {goal_text:>6}"
                say(row)
            say("")
    for n in names:
        failed = [r for r in runs if r.program == n and r.failure and r.round >= 0]
        if failed:
            say(f"{n}: {len(failed)} runs failed and are left out")
        if any(r.rss_fallback for r in runs if r.program == n and not r.failure):
            say(f"{n}: the Pss of some processes could not be read; their Rss was counted")
        shared = sum(1 for r in runs if r.program == n and not r.failure and r.strangers)
        if shared:
            say(f"{n}: {shared} runs had other programs' web engine processes beside them, "
                f"which lowers Pss; compare Rss")
    missing = [(r.program, r.page, m) for r in runs if not r.failure and r.round >= 0
               for m in MARKS if m not in r.marks]
    if missing:
        say(f"marks that never arrived: {len(missing)} (e.g. {missing[0]})")
    over = [f"{p}/{w} {k} {m:.3f}x {y} > {g:.2f}x" for p, w, y, k, m, g in verdicts if m > g]
    for (page, y), diff in options.screens.items():
        against = f"screenshots, {page} page, {app} against {y}"
        if diff is None:
            say(f"{against}: could not be compared")
            over.append(f"{page} screenshot against {y} not compared")
            continue
        ok = diff <= options.pixel_tolerance
        say(f"{against}: {diff * 100:.3f}% of pixels differ by more than "
            f"{options.channel_tolerance} in a channel "
            f"({'identical within' if ok else 'OVER'} {options.pixel_tolerance * 100:.2f}%)")
        if not ok:
            over.append(f"{page} screenshot against {y} differs in {diff * 100:.3f}% of pixels")
    if not verdicts:
        over.append("no figure to judge (no start page measured against a yardstick)")
    say("Goals: " + ("all met" if not over else "missed: " + "; ".join(over)))
    text = "\n".join(lines)
    print(text)
    if table_out:
        with open(table_out, "w", encoding="utf-8") as f:
            f.write(text + "\n")


# ---- Main ----------------------------------------------------------------------


def main():
    if len(sys.argv) > 5 and sys.argv[1] == STAMP_FLAG:
        return exec_stamped(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])

    parser = argparse.ArgumentParser(
        description="What a user waits for: the app against a bare web view window.")
    parser.add_argument("app", help="the app's binary (started with VORKA_URL set)")
    parser.add_argument("bare", help="the bare window's binary (given the address as argument)")
    parser.add_argument("--both-like-app", action="store_true",
                        help="start the second program like the app too (VORKA_URL, no "
                        "argument): to compare two builds of the app")
    parser.add_argument("-n", "--rounds", type=int, default=7,
                        help="measured rounds of each page; a round runs each program once (7)")
    parser.add_argument("--pages", default=",".join(pages.DEFAULT_PAGES),
                        help="comma-separated pages: " + ", ".join(pages.PAGES) + " ("
                        + ",".join(pages.DEFAULT_PAGES) + ")")
    parser.add_argument("--fresh-only", dest="warm", action="store_false",
                        help="measure fresh launches only; by default warm launches too, each "
                        "on a profile the same program filled in an unmeasured launch just "
                        "before (the headline: what users meet every day)")
    parser.add_argument("--no-same-path", dest="same_path", action="store_false",
                        help="leave out the bare window drawing on the app's CPU path")
    parser.add_argument("--warmup", type=int, default=1,
                        help="unmeasured rounds first, to warm the file cache (1)")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds of sampling after every mark has arrived (1)")
    parser.add_argument("--mark-wait", type=float, default=10.0,
                        help="seconds to wait after load for the other marks (10)")
    parser.add_argument("--interval", type=float, default=20.0,
                        help="milliseconds between memory samples (20)")
    parser.add_argument("--pss-interval", type=float, default=100.0,
                        help="milliseconds between Pss readings until the page has loaded; "
                        "between them the resident set is read (100)")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds a run may take to load the page (60)")
    parser.add_argument("--channel-tolerance", type=int, default=24,
                        help="colour difference per channel a pixel may have (24)")
    parser.add_argument("--pixel-tolerance", type=float, default=0.005,
                        help="share of pixels that may differ more (0.005)")
    parser.add_argument("--chrome-height", type=int, default=60,
                        help="rows at the top of each window left out of the screenshot "
                        "comparison: the header bar (60)")
    parser.add_argument("--save", default="bench-results",
                        help="folder for the raw runs, the table and the screenshots "
                        "(bench-results)")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="show each run's processes at its memory peak")
    options = parser.parse_args()
    options.pages = [p for p in options.pages.split(",") if p]
    if (options.rounds < 1 or options.warmup < 0 or options.settle < 0 or options.interval <= 0
            or any(p not in pages.PAGES for p in options.pages)):
        parser.error("--rounds must be at least 1, --interval positive, the others not negative, "
                     "pages among " + ", ".join(pages.PAGES))
    options.pss_interval = max(options.pss_interval, options.interval)

    for path in (options.app, options.bare, TEST_ENV):
        if not os.access(path, os.X_OK):
            print(f"startup.py: cannot run {path}", file=sys.stderr)
            return 1
    bare_name = os.path.basename(options.bare)
    programs = {
        os.path.basename(options.app): [os.path.abspath(options.app)],
        bare_name: [os.path.abspath(options.bare)] + ([] if options.both_like_app else ["{url}"]),
    }
    options.yard_kind = {bare_name: DEFAULT_PATH}
    if options.same_path and not options.both_like_app:
        programs[bare_name + "-cpu"] = [os.path.abspath(options.bare), "--same-path-as-app",
                                        "{url}"]
        options.yard_kind[bare_name + "-cpu"] = SAME_PATH
    names = list(programs)
    if len(names) != len(options.yard_kind) + 1:
        print("startup.py: the two programs need different file names", file=sys.stderr)
        return 1
    options.loadavg_before = loadavg_text()
    os.makedirs(options.save, exist_ok=True)
    options.save_dir = options.save
    options.screens = {}

    # The server thread stamps the page's marks: it should not wait long
    # for the sampling thread to hand over the interpreter.
    sys.setswitchinterval(0.0005)
    files = pages.build()
    server = PageServer(files)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    kinds = pages.sizes(files)
    print(f"full page: {kinds.get('text/javascript', 0) // 1024} KB script, "
          f"{kinds.get('text/css', 0) // 1024} KB styles, {kinds.get('image/png', 0) // 1024} KB "
          f"images; warm-up rounds {options.warmup}, settle {options.settle:g} s, memory every "
          f"{options.interval:g} ms (Pss every {options.pss_interval:g} ms until the load)",
          flush=True)
    runs = []
    token = 0
    try:
        with tempfile.TemporaryDirectory(prefix="vorka-bench-") as work:
            for round_index in range(-options.warmup, options.rounds):
                for page in options.pages:
                    # Turning which program goes first from round to round
                    # keeps a trend on the machine out of the ratios.
                    turn = round_index % len(names)
                    order = names[turn:] + names[:turn]
                    for name in order:
                        for warm in ([False, True] if options.warm else [False]):
                            profile = None
                            if warm:
                                profile = os.path.join(work, f"profile-{token}")
                                prime = Run(name, page, -1, True)
                                run_once(prime, programs[name], server, str(token), work,
                                         options, profile, False)
                                token += 1
                            shot = (round_index == 0 and not warm and page == "full")
                            run = run_once(Run(name, page, round_index, warm), programs[name],
                                           server, str(token), work, options, profile, shot)
                            token += 1
                            if profile:
                                shutil.rmtree(profile, ignore_errors=True)
                            line = run_line(run)
                            if options.verbose and not run.failure:
                                line += peak_breakdown(run)
                            print(line, flush=True)
                            runs.append(run)
    except KeyboardInterrupt:
        print("startup.py: interrupted", file=sys.stderr)
        return 130
    finally:
        server.shutdown()

    shots = {(r.program, r.page): r.screenshot for r in runs if r.screenshot}
    for page in options.pages:
        if page != "full":
            continue
        for y in names[1:]:
            a, b = shots.get((names[0], page)), shots.get((y, page))
            options.screens[(page, y)] = (compare_screens(a, b, options.channel_tolerance,
                                                          options.chrome_height)
                                          if a and b else None)
    with open(os.path.join(options.save, "runs.json"), "w", encoding="utf-8") as f:
        json.dump([r.record() for r in runs], f, indent=1)
    report(runs, names, options, os.path.join(options.save, "table.txt"))
    print(f"raw runs, table and screenshots in {options.save}/")
    if any(not any(r.program == n and not r.failure for r in runs) for n in names):
        print("startup.py: a program never loaded the page: nothing to compare", file=sys.stderr)
        return 1
    return 0


def run_line(run):
    label = ("warm-up" if run.round < 0 else f"round {run.round + 1}") + (" warm" if run.warm else "")
    if run.failure:
        return f"{label:14} {run.page:8} {run.program:26} FAILED: {run.failure}"
    marks = "  ".join(f"{m} {run.marks[m]:6.0f}" if m in run.marks else f"{m}    n/a"
                      for m in MARKS)
    frames = f"  {run.frames} frames" if run.frames is not None else ""
    return (f"{label:14} {run.page:8} {run.program:26} {marks} ms  Rss {mib(run.rss):6.1f}  "
            f"Pss {mib(run.pss):6.1f} MiB{frames}")


def peak_breakdown(run):
    by_name = {}
    for comm, pss, rss in run.at_peak:
        total = by_name.setdefault(comm, [0, 0, 0])
        total[0] += 1
        total[1] += pss
        total[2] += rss
    ordered = sorted(by_name.items(), key=lambda item: -item[1][1])
    return "".join(f"\n{'':15}{count} x {comm:16} {mib(pss):6.1f} MiB Pss  {mib(rss):6.1f} MiB Rss"
                   for comm, (count, pss, rss) in ordered)


if __name__ == "__main__":
    sys.exit(main())
