#!/usr/bin/env python3
"""Anonymous resident memory (RssAnon) of the application against a bare wx frame.

Usage (on a display, e.g. under xvfb-run):
    memory_bench.py BUILD_DIR [ROUNDS=3] [ITEMS=1000]

Each round reads RssAnon from /proc/PID/status of:
  - bench_empty_frame, 5 s after its start: a frame with a status bar, the same wx and GTK;
  - the application, idle, 5 s after its start, from a copy in a folder of its own;
  - bench_main_window memory ITEMS: the main window with ITEMS downloads queued (one running,
    the rest waiting), 5 s after every row has arrived in the list.
RssAnon leaves out the mapped libraries, which the two share, and counts the heap, stacks and
other private memory the program made.
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# The application checks for updates a few seconds after it starts; here every HTTPS request
# goes to a closed local port instead of the maker's site.
os.environ.update({"https_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
                   "no_proxy": "", "NO_PROXY": ""})

SETTLE_SECONDS = 5


def rss_anon_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    raise RuntimeError(f"no RssAnon for {pid}")


def has_mesa(pid):
    # Whether GDK's probe of OpenGL at display start left Mesa's software renderer loaded: its
    # private memory (some 8 MB, most of it LLVM's) counts in RssAnon.
    with open(f"/proc/{pid}/maps", encoding="ascii", errors="replace") as f:
        return "swrast_dri" in f.read()


def after_start(argv, cwd=None):
    process = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(SETTLE_SECONDS)
    if process.poll() is not None:
        sys.exit(f"{argv[0]} ended early with {process.returncode}")
    kib = rss_anon_kib(process.pid)
    mesa = has_mesa(process.pid)
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=30)
    return kib, mesa


def with_queue(bench, items):
    # The bench runs its loop for SETTLE_SECONDS + 3 s after the rows arrived, then reports
    # its own figure and closes the window, which stops the running download.
    process = subprocess.Popen(
        [bench, "memory", str(items), str(SETTLE_SECONDS + 3)],
        stdout=subprocess.PIPE,
        text=True,
    )
    queued_ms = None
    for line in process.stdout:
        if line.startswith("QUEUED"):
            queued_ms = float(line.split()[1])
            break
    if queued_ms is None:
        sys.exit("the memory bench ended before its rows arrived")
    time.sleep(SETTLE_SECONDS)
    kib = rss_anon_kib(process.pid)
    mesa = has_mesa(process.pid)
    # Its own figure is the line that starts with "rows"; the log's lines are left out.
    own = "".join(line for line in process.stdout if line.startswith("rows")).strip()
    process.wait(timeout=60)
    return kib, mesa, queued_ms, own


def main():
    if len(sys.argv) < 2 or not os.environ.get("DISPLAY"):
        sys.exit("usage: memory_bench.py BUILD_DIR [ROUNDS] [ITEMS]  (on a display)")
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    items = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    empty = os.path.join(build, "bench", "bench_empty_frame")
    bench = os.path.join(build, "bench", "bench_main_window")

    figures = {"empty": [], "app": [], "queue": []}
    with tempfile.TemporaryDirectory(prefix="tavisk-memory-") as folder:
        app = os.path.join(folder, "Tavisk-Media-Downloader")
        shutil.copy2(os.path.join(build, "Tavisk-Media-Downloader"), app)
        # The first client of a fresh X server keeps Mesa's software renderer loaded after GDK's
        # probe of OpenGL, later ones do not; a throwaway first client puts every measured
        # program in the same state.
        subprocess.run([empty, "1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False)
        print(f"round  empty_kB  app_kB  app+{items}_kB  (* Mesa loaded; rows queued in; the"
              " bench's own report)")
        for r in range(rounds):
            empty_kib, empty_mesa = after_start([empty])
            app_kib, app_mesa = after_start([app], cwd=folder)
            kib, mesa, queued_ms, own = with_queue(bench, items)
            figures["empty"].append(empty_kib)
            figures["app"].append(app_kib)
            figures["queue"].append(kib)
            star = {True: "*", False: " "}
            print(
                f"{r + 1:5d} {empty_kib:8d}{star[empty_mesa]} {app_kib:6d}{star[app_mesa]}"
                f" {kib:9d}{star[mesa]}  ({queued_ms:.0f} ms; {own})"
            )

    empty_median = statistics.median(figures["empty"])
    app_median = statistics.median(figures["app"])
    queue_median = statistics.median(figures["queue"])
    print(f"median RssAnon: empty frame {empty_median:.0f} kB, application idle {app_median:.0f} kB"
          f" ({app_median / empty_median:.2f} x, goal <= 1.3), with {items} queued"
          f" {queue_median:.0f} kB ({queue_median / empty_median:.2f} x, goal <= 1.6)")


if __name__ == "__main__":
    main()
