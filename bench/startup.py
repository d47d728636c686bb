#!/usr/bin/env python3
"""Start-up benchmark: the app against a bare web view window.

Runs the app and the bare window (bench/bare_webview.cpp) in turn, each run
in its own tests/support/test-env (its own X display, session bus and fresh
XDG folders, so a fresh web profile), against the same small page served by
a loopback HTTP server of this script. For every run it measures

  * the time from the program's start (taken just before its exec) to the
    page's first finished load, which the page reports by requesting
    /loaded on its load event; this server timestamps that request;
  * the peak memory of the program's whole process tree (UI process, web
    process, network process and any other descendant), sampled from /proc
    every 20 ms until the page has loaded and a settle time has passed: the
    largest sum over the tree of Pss (smaps_rollup), or of the resident set
    for a process whose smaps_rollup cannot be read. Pss is dear to read, so
    until the load it is read every 100 ms and the resident set in between.

Then prints both figures side by side with their ratio and the verdict
against the goal. A benchmark, not a test: it exits 0 whatever the figures,
and 1 only when it could not measure.

Standard library only.
"""

import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_ENV = os.path.normpath(os.path.join(HERE, os.pardir, "tests", "support", "test-env"))
PAGE = os.path.join(HERE, "page.html")

# The goal: the app costs at most this much more than the bare window, on
# both figures (median against median).
GOAL = 1.05

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
STAMP_FLAG = "--exec-stamped"


# ---- Inside the test environment ---------------------------------------------


def exec_stamped(stamp, argv):
    """Writes this process's id, the start time and the test environment's
    folder to `stamp`, then becomes the program. The exec keeps the id, so
    the driver knows the program's process and when it started."""
    start = time.monotonic_ns()
    partial = stamp + ".partial"
    with open(partial, "w", encoding="utf-8") as out:
        out.write(f"{os.getpid()}\n{start}\n{os.environ.get('VORKA_TEST_ROOT', '')}\n")
    os.rename(partial, stamp)
    try:
        os.execv(argv[0], argv)
    except OSError as error:
        print(f"startup.py: cannot start {argv[0]}: {error}", file=sys.stderr)
        return 127


# ---- The page server -------------------------------------------------------------


class PageServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, page):
        super().__init__(("127.0.0.1", 0), PageHandler)
        self.page = page
        self.lock = threading.Lock()
        self.loaded = {}  # run token -> monotonic ns of its first /loaded

    def url(self, token):
        return f"http://127.0.0.1:{self.server_address[1]}/?run={token}"

    def loaded_at(self, token):
        with self.lock:
            return self.loaded.get(token)


class PageHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        now = time.monotonic_ns()
        path, _, query = self.path.partition("?")
        if path == "/loaded":
            token = dict(p.partition("=")[::2] for p in query.split("&")).get("run", "")
            with self.server.lock:
                self.server.loaded.setdefault(token, now)
            self.reply(204, b"", None)
        elif path == "/":
            self.reply(200, self.server.page, "text/html; charset=utf-8")
        else:
            self.reply(404, b"", None)

    def reply(self, status, body, content_type):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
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


# ---- One run -------------------------------------------------------------------


class Run:
    def __init__(self, program, index):
        self.program = program
        self.index = index
        self.time_ms = None
        self.pss = 0  # peak of the tree's Pss sum
        self.rss = 0  # peak of the tree's Rss sum
        self.processes = 0
        self.at_peak = []  # (command name, pss, rss) of each process at the Pss peak
        self.rss_fallback = False
        # Web engine processes of other programs running meanwhile: they
        # share the engine's libraries, which lowers this tree's Pss.
        self.strangers = 0
        self.failure = None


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


def read_stamp(stamp):
    """(pid, start in monotonic ns, test environment folder) from `stamp`."""
    with open(stamp, encoding="utf-8") as f:
        pid_text, start_text, root = (f.read().split("\n") + [""] * 3)[:3]
    return int(pid_text), int(start_text), root


def run_once(run, argv, server, token, work, options):
    url = server.url(token)
    stamp = os.path.join(work, f"stamp-{token}")
    log_path = os.path.join(work, f"log-{token}")
    env = dict(os.environ)
    env["VORKA_URL"] = url  # the app's start address; the bare window takes it as argument
    command = [TEST_ENV, sys.executable, os.path.abspath(__file__), STAMP_FLAG, stamp]
    command += [a.replace("{url}", url) for a in argv]
    with open(log_path, "wb") as log:
        env_proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=log, start_new_session=True)
    sampler = TreeSampler(run)
    start_ns = None
    env_root = None
    stop_at = None
    last_pss = None
    deadline = time.monotonic() + options.timeout
    interval = options.interval / 1000
    pss_interval = options.pss_interval / 1000
    try:
        next_tick = time.monotonic()
        while True:
            now = time.monotonic()
            if sampler.root is None and os.path.exists(stamp):
                sampler.root, start_ns, env_root = read_stamp(stamp)
            if sampler.root is not None:
                # Until the page has loaded, Pss is read less often than the
                # resident set: reading it costs the start being timed.
                with_pss = (stop_at is not None or last_pss is None
                            or now - last_pss >= pss_interval - interval / 2)
                sampler.sample(with_pss)
                if with_pss:
                    last_pss = now
            if stop_at is None:
                loaded_ns = server.loaded_at(token)
                if loaded_ns is not None and start_ns is not None:
                    run.time_ms = (loaded_ns - start_ns) / 1e6
                    stop_at = time.monotonic() + options.settle
            elif time.monotonic() >= stop_at:
                break
            if env_proc.poll() is not None:
                run.failure = f"exited with status {env_proc.returncode} before the run was over"
                break
            if time.monotonic() > deadline:
                run.failure = f"the page did not report its load within {options.timeout:g} s"
                break
            next_tick += interval
            pause = next_tick - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            else:
                next_tick = time.monotonic()
    finally:
        if sampler.root is None and os.path.exists(stamp):
            sampler.root, _, env_root = read_stamp(stamp)
        stop_run(env_proc, sampler.root, sampler.started)
        # A web process that outlives its UI process by a moment can write
        # its caches after the test environment has removed its folder.
        if env_root and os.path.basename(env_root).startswith("vorka-test."):
            shutil.rmtree(env_root, ignore_errors=True)
    if run.failure:
        with open(log_path, "rb") as f:
            tail = f.read().decode(errors="replace").splitlines()[-15:]
        run.failure += "".join("\n      | " + line for line in tail)
    return run


# ---- Report --------------------------------------------------------------------


def mib(value):
    return value / (1024 * 1024)


def summary(values, digits):
    if not values:
        return "n/a"
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")


def ratio(a, b):
    if not a or not b or not statistics.median(b):
        return None
    return statistics.median(a) / statistics.median(b)


def run_line(run, total):
    label = "warm-up" if run.index < 0 else f"run {run.index + 1}/{total}"
    if run.failure:
        return f"{label:11} {run.program:26} FAILED: {run.failure}"
    return (f"{label:11} {run.program:26} {run.time_ms:6.0f} ms  {mib(run.pss):6.1f} MiB Pss"
            f"  {mib(run.rss):6.1f} MiB Rss  {run.processes} processes")


def peak_breakdown(run):
    by_name = {}
    for comm, pss, rss in run.at_peak:
        total = by_name.setdefault(comm, [0, 0, 0])
        total[0] += 1
        total[1] += pss
        total[2] += rss
    ordered = sorted(by_name.items(), key=lambda item: -item[1][1])
    return "".join(f"\n{'':12}{count} x {comm:16} {mib(pss):6.1f} MiB Pss  {mib(rss):6.1f} MiB Rss"
                   for comm, (count, pss, rss) in ordered)


def report(runs, names, options, url):
    app, bare = names
    ok = {n: [r for r in runs if r.program == n and not r.failure] for n in names}
    failed = {n: sum(1 for r in runs if r.program == n and r.failure) for n in names}
    figures = [
        ("time to loaded page [ms]", lambda r: r.time_ms, 0),
        ("peak memory, Pss [MiB]", lambda r: mib(r.pss), 1),
    ]
    references = [
        ("  for reference: Rss [MiB]", lambda r: mib(r.rss), 1),
        ("  processes in the tree", lambda r: r.processes, 0),
    ]
    print()
    print(f"Start-up of {app} against {bare}: {options.runs} runs each, alternating, each in "
          f"its own test environment")
    print(f"Page {url}; memory sampled every {options.interval:g} ms (Pss every "
          f"{options.pss_interval:g} ms until the load), {options.settle:g} s settle")
    print()
    head = (f"{'':28} {app + ' median (min-max)':>28} {bare + ' median (min-max)':>28}"
            f" {'ratio':>8}")
    print(head)
    print("-" * len(head))
    ratios = []
    for label, value, digits in figures + references:
        a = [value(r) for r in ok[app]]
        b = [value(r) for r in ok[bare]]
        q = ratio(a, b)
        if (label, value, digits) in figures:
            ratios.append(q)
        shown = f"{q:.3f}x" if q is not None else "n/a"
        print(f"{label:28} {summary(a, digits):>28} {summary(b, digits):>28} {shown:>8}")
    print()
    for n in names:
        if failed[n]:
            print(f"{n}: {failed[n]} of {options.runs} runs failed and are left out")
        if any(r.rss_fallback for r in ok[n]):
            print(f"{n}: the Pss of some processes could not be read; their Rss was counted")
        shared = sum(1 for r in ok[n] if r.strangers)
        if shared:
            print(f"{n}: {shared} of {len(ok[n])} runs had other programs' web engine processes "
                  f"beside them, which lowers Pss; compare Rss, or run again on a quiet machine")
    print(f"ratio: {app}'s median over the bare window's")
    print(f"Goal: {app} within {GOAL:.2f}x of the bare window on both figures "
          f"(time to loaded page and peak memory, median against median)")
    if any(q is None for q in ratios):
        print("Verdict: n/a (a program has no successful run)")
        return
    over = [f"{what} {q:.3f}x" for what, q in zip(("time", "memory"), ratios) if q > GOAL]
    print("Verdict: PASS" if not over else "Verdict: OVER (" + ", ".join(over) + ")")


# ---- Main ----------------------------------------------------------------------


def main():
    if len(sys.argv) > 2 and sys.argv[1] == STAMP_FLAG:
        return exec_stamped(sys.argv[2], sys.argv[3:])

    parser = argparse.ArgumentParser(
        description="Start-up time and peak memory of the app against a bare web view window.")
    parser.add_argument("app", help="the app's binary (started with VORKA_URL set)")
    parser.add_argument("bare", help="the bare window's binary (given the address as argument)")
    parser.add_argument("-n", "--runs", type=int, default=10, help="measured runs of each (10)")
    parser.add_argument("--warmup", type=int, default=1,
                        help="unmeasured runs of each first, to warm the file cache (1)")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds of sampling after the page has loaded (1)")
    parser.add_argument("--interval", type=float, default=20.0,
                        help="milliseconds between memory samples (20)")
    parser.add_argument("--pss-interval", type=float, default=100.0,
                        help="milliseconds between Pss readings until the page has loaded; "
                        "between them the resident set is read (100)")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds a run may take to load the page (60)")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="show each run's processes at its memory peak")
    options = parser.parse_args()
    if options.runs < 1 or options.warmup < 0 or options.settle < 0 or options.interval <= 0:
        parser.error("--runs must be at least 1, --interval positive, the others not negative")
    options.pss_interval = max(options.pss_interval, options.interval)

    for path in (options.app, options.bare, TEST_ENV):
        if not os.access(path, os.X_OK):
            print(f"startup.py: cannot run {path}", file=sys.stderr)
            return 1
    with open(PAGE, "rb") as f:
        page = f.read()
    programs = {
        os.path.basename(options.app): [os.path.abspath(options.app)],
        os.path.basename(options.bare): [os.path.abspath(options.bare), "{url}"],
    }
    names = list(programs)
    if len(names) != 2:
        print("startup.py: the two programs need different file names", file=sys.stderr)
        return 1

    # The server thread timestamps the page's report: it should not wait long
    # for the sampling thread to hand over the interpreter.
    sys.setswitchinterval(0.0005)
    server = PageServer(page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    runs = []
    try:
        with tempfile.TemporaryDirectory(prefix="vorka-bench-") as work:
            plan = [(i, n) for i in range(-options.warmup, options.runs) for n in names]
            for token, (index, name) in enumerate(plan):
                run = run_once(Run(name, index), programs[name], server, str(token), work,
                               options)
                line = run_line(run, options.runs)
                if options.verbose and not run.failure:
                    line += peak_breakdown(run)
                print(line, flush=True)
                if index >= 0:
                    runs.append(run)
    except KeyboardInterrupt:
        print("startup.py: interrupted", file=sys.stderr)
        return 130
    finally:
        server.shutdown()

    report(runs, names, options, server.url("<n>"))
    if any(not any(r.program == n and not r.failure for r in runs) for n in names):
        print("startup.py: a program never loaded the page: nothing to compare", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
