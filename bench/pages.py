"""The benchmark's pages, generated: the same bytes on every run.

  full     a chat-like start page with what such a page loads: about 300 KB
           of script in two files, 60 KB of styles, 170 KB of images, and a
           DOM built partly by the script;
  minimal  one short paragraph;
  chat     5,000 messages built by script, which then scrolls the document
           down one step per frame and counts the frames it was given;
  list     the same as a chat application lays it out: the messages in a
           list that scrolls inside an `overflow: auto` element, not the
           document, scrolled the same way;
  list-small  that list with 500 messages;
  list-large  that list with 50,000 messages (slow to load: not run unless
           asked for).

Every page reports its marks to /mark (see MARKS_SCRIPT); the server stamps
their arrival. Standard library only.
"""

import random
import struct
import zlib

# Reported by every page, first thing in its <head>. Each report carries the
# page's own clock (performance.now(), from the start of the navigation), so
# that a mark the page learns of late (the first contentful paint comes
# through an observer) can be placed on the driver's clock too.
MARKS_SCRIPT = """
<script>
(() => {
  const run = new URLSearchParams(location.search).get("run") || "";
  const mark = (name, t, extra) => {
    const q = "run=" + encodeURIComponent(run) + "&name=" + name + "&t=" + t.toFixed(2) +
              (extra || "");
    fetch("/mark?" + q, { cache: "no-store", keepalive: true }).catch(() => {});
  };
  window.__benchMark = mark;
  document.addEventListener("DOMContentLoaded", () => {
    mark("dcl", performance.now());
    // The first frame that holds the DOM: the second animation frame after
    // DOMContentLoaded starts once the first has been drawn.
    requestAnimationFrame(() => requestAnimationFrame(() => mark("frame", performance.now())));
  });
  addEventListener("load", () => mark("load", performance.now()));
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries())
        if (e.name === "first-contentful-paint") mark("fcp", e.startTime);
    }).observe({ type: "paint", buffered: true });
  } catch (e) {}
})();
</script>
"""

HEAD = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
""" + MARKS_SCRIPT


def _png(width, height, seed):
    """A PNG of noisy colour bands: noise so that it keeps its size when
    compressed, bands so that a wrong rendering shows."""
    rng = random.Random(seed)
    rows = []
    for y in range(height):
        base = (y * 255 // max(1, height - 1), (seed * 40) % 256, 255 - y * 255 // max(1, height - 1))
        row = bytearray([0])
        for _ in range(width):
            row += bytes((c + rng.randrange(-40, 40)) % 256 for c in base)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def _styles(target):
    rng = random.Random(7)
    parts = ["""
body { margin: 0; font: 15px/1.4 sans-serif; background: #f5f4f0; color: #222; }
header { position: sticky; top: 0; padding: 12px 16px; background: #2d6cdf; color: #fff;
         font-weight: bold; }
.conv { display: flex; gap: 10px; padding: 8px 12px; border-bottom: 1px solid #ddd; }
.conv img { width: 40px; height: 40px; border-radius: 20px; flex: none; }
.conv b { display: block; } .conv span { color: #777; font-size: 13px; }
.gallery { display: grid; grid-template-columns: repeat(2, 1fr); gap: 6px; padding: 8px; }
.gallery img { width: 100%; height: 90px; object-fit: cover; }
"""]
    size = len(parts[0])
    i = 0
    while size < target:
        # Rules the page never matches, as a real style sheet carries many.
        rule = (f".c{i} .x{rng.randrange(10**6)} > .y{i} {{ color: #{rng.randrange(16**6):06x}; "
                f"margin: {rng.randrange(20)}px {rng.randrange(20)}px; "
                f"border: 1px solid #{rng.randrange(16**6):06x}; }}\n")
        parts.append(rule)
        size += len(rule)
        i += 1
    return "".join(parts).encode()


def _script(target, seed, builds_dom):
    """Script of about `target` bytes: many small functions, most of them
    called once at start, as a bundled web app does; the first file builds
    the conversation list."""
    rng = random.Random(seed)
    parts = []
    if builds_dom:
        parts.append("""
const names = ["Ada", "Bo", "Cy", "Di", "Ed", "Flo", "Gus", "Hal"];
function buildList() {
  const list = document.getElementById("list");
  for (let i = 0; i < 60; i++) {
    const row = document.createElement("div");
    row.className = "conv";
    const img = document.createElement("img");
    img.src = "/img/a" + (i % 4) + ".png";
    img.alt = "";
    const text = document.createElement("div");
    const who = document.createElement("b");
    who.textContent = names[i % names.length] + " " + i;
    const last = document.createElement("span");
    last.textContent = "Last message in conversation " + i + ": " + "lorem ipsum ".repeat(i % 5 + 1);
    text.append(who, last);
    row.append(img, text);
    list.append(row);
  }
}
document.addEventListener("DOMContentLoaded", buildList);
""")
    size = sum(map(len, parts))
    i = 0
    calls = []
    while size < target:
        body = "\n".join(
            f"  acc = (acc * {rng.randrange(3, 97)} + {rng.randrange(10**6)}) % 1000003;"
            f" s += String.fromCharCode(97 + acc % 26);" for _ in range(6))
        fn = (f"function f{seed}_{i}(seed) {{\n  let acc = seed | 0, s = '';\n{body}\n"
              f"  return {{ acc, s, tag: 'module-{seed}-{i}' }};\n}}\n")
        parts.append(fn)
        if i % 3 == 0:
            calls.append(f"f{seed}_{i}({i})")
        size += len(fn)
        i += 1
    parts.append("window.__init" + str(seed) + " = [" + ",".join(calls) + "].length;\n")
    return "".join(parts).encode()


def build():
    """{path: (content type, bytes)} of every page and asset."""
    files = {}
    for i in range(4):
        files[f"/img/a{i}.png"] = ("image/png", _png(40, 40, i + 1))
    gallery = []
    for i in range(4):
        files[f"/img/g{i}.png"] = ("image/png", _png(200, 62, i + 11))
        gallery.append(f'<img src="/img/g{i}.png" alt="">')
    files["/app.css"] = ("text/css", _styles(60 * 1024))
    files["/vendor.js"] = ("text/javascript", _script(150 * 1024, 2, False))
    files["/app.js"] = ("text/javascript", _script(150 * 1024, 1, True))

    full = HEAD.replace("{title}", "Conversations") + """<link rel="stylesheet" href="/app.css">
<script src="/vendor.js"></script>
<script src="/app.js"></script>
</head>
<body>
<header>Conversations</header>
<div class="gallery">""" + "".join(gallery) + """</div>
<div id="list"></div>
</body>
</html>
"""
    files["/full"] = ("text/html; charset=utf-8", full.encode())

    minimal = HEAD.replace("{title}", "Minimal") + """</head>
<body><p>Hello.</p></body>
</html>
"""
    files["/minimal"] = ("text/html; charset=utf-8", minimal.encode())

    files["/chat"] = ("text/html; charset=utf-8", _chat(5000, in_list=False))
    files["/list"] = ("text/html; charset=utf-8", _chat(5000, in_list=True))
    files["/list-small"] = ("text/html; charset=utf-8", _chat(500, in_list=True))
    files["/list-large"] = ("text/html; charset=utf-8", _chat(50000, in_list=True))
    return files


def _chat(count, in_list, delay_ms=500, duration_ms=2000, scripted=True):
    """`count` messages built by script; `delay_ms` after the load the page
    scrolls a step per frame for `duration_ms` and reports the frames it was
    given. In a list, the scrolling element is the list, as in a chat
    application. Not `scripted`, the page leaves the scrolling to the user
    (the mouse wheel) and reports every second from its load the frames it
    has been given and how far the list has been scrolled."""
    list_style = """
html, body { height: 100%; }
body { display: flex; flex-direction: column; }
#log { flex: 1; overflow: auto; }
""" if in_list else ""
    scroller = "log" if in_list else "document.scrollingElement"
    page = HEAD.replace("{title}", "Chat") + """<style>
body { margin: 0; font: 15px/1.4 sans-serif; background: #fff; color: #222; }
.m { margin: 6px 10px; padding: 6px 10px; border-radius: 10px; background: #e8eefc;
     max-width: 75%; }
.m.me { margin-left: auto; background: #d6f5d6; }
""" + list_style + """</style>
</head>
<body>
<div id="log"></div>
<script>
  const log = document.getElementById("log");
  const words = "the of and to in is you that it he was for on are as with his they at".split(" ");
  const frag = document.createDocumentFragment();
  for (let i = 0; i < """ + str(count) + """; i++) {
    const m = document.createElement("div");
    m.className = i % 3 ? "m" : "m me";
    let text = "";
    for (let w = 0; w < 4 + (i * 7) % 23; w++) text += words[(i * 13 + w * 5) % words.length] + " ";
    m.textContent = i + ": " + text;
    frag.append(m);
  }
  log.append(frag);
  // After the load, scroll down a step per frame for two seconds and count
  // the frames the engine gave the page.
  addEventListener("load", () => {
    if (!""" + ("true" if scripted else "false") + """) {
      const scroller = """ + scroller + """;
      let frames = 0, second = 0;
      const frame = () => { frames++; requestAnimationFrame(frame); };
      requestAnimationFrame(frame);
      setInterval(() => window.__benchMark("tick-" + (++second), performance.now(),
                                           "&frames=" + frames + "&top=" + scroller.scrollTop),
                  1000);
      return;
    }
    setTimeout(() => {
      const scroller = """ + scroller + """;
      let frames = 0;
      const start = performance.now();
      const step = (now) => {
        frames++;
        scroller.scrollTop += 40;
        if (now - start < """ + str(duration_ms) + """) requestAnimationFrame(step);
        else window.__benchMark("scrolled", performance.now(), "&frames=" + frames +
                                "&ms=" + (now - start).toFixed(1));
      };
      window.__benchMark("scrolling", performance.now());
      requestAnimationFrame(step);
    }, """ + str(delay_ms) + """);
  });
</script>
</body>
</html>
"""
    return page.encode()


PAGES = ("full", "minimal", "chat", "list", "list-small", "list-large")
# What a run measures unless asked for more.
DEFAULT_PAGES = ("full", "minimal", "chat", "list")
# The pages that scroll themselves and report their frames.
SCROLLING = ("chat", "list", "list-small", "list-large")


def sizes(files):
    """Bytes of each content type over all files."""
    kinds = {}
    for kind, body in files.values():
        kinds[kind] = kinds.get(kind, 0) + len(body)
    return kinds
