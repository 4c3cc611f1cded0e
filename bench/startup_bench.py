#!/usr/bin/env python3
"""Start-up of the application against `yt-dlp --version`, round after round.

Usage (on a display, e.g. under xvfb-run):
    startup_bench.py BUILD_DIR [ROUNDS=11]

The application is copied into a folder of its own first, since it keeps its settings, log and
media beside the executable. One warm-up round of each comes first and is not counted. Each
round then times, in alternating order so that neither always goes first:
  - the application, from its exec to the mapping of its main window, and
  - `yt-dlp --version`, from its exec to its exit,
both through bench_wait_mapped, which learns of the mapping from the X server itself rather
than by polling. The application is sent SIGTERM once its window is mapped.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

# The application checks for updates a few seconds after it starts; here every HTTPS request
# goes to a closed local port instead of the maker's site.
os.environ.update({"https_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
                   "no_proxy": "", "NO_PROXY": ""})

HERE = os.path.dirname(os.path.abspath(__file__))


def window_title():
    # The title as the window sets it, read from where the application takes it.
    with open(os.path.join(HERE, "..", "src", "app", "app_info.h"), encoding="utf-8") as f:
        text = f.read()
    name = re.search(r'APP_NAME = "([^"]*)"', text).group(1)
    version = re.search(r'APP_VERSION = "([^"]*)"', text).group(1)
    return f"{name} Version {version}"


def timed(argv):
    result = subprocess.run(argv, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(argv)}\n{result.stderr}")
    return float(result.stdout.strip().splitlines()[-1])


def main():
    if len(sys.argv) < 2 or not os.environ.get("DISPLAY"):
        sys.exit("usage: startup_bench.py BUILD_DIR [ROUNDS]  (on a display)")
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    waiter = os.path.join(build, "bench", "bench_wait_mapped")
    title = window_title()

    with tempfile.TemporaryDirectory(prefix="tavisk-startup-") as folder:
        app = os.path.join(folder, "Tavisk-Media-Downloader")
        shutil.copy2(os.path.join(build, "Tavisk-Media-Downloader"), app)
        measure = {
            "app": lambda: timed([waiter, "--title", title, "60", app]),
            "yt-dlp": lambda: timed([waiter, "--exit", "yt-dlp", "--version"]),
        }
        for name in ("app", "yt-dlp"):
            measure[name]()  # warm-up: caches, and the application's first settings file

        times = {"app": [], "yt-dlp": []}
        print("round   app_ms  ytdlp_ms")
        for r in range(rounds):
            order = ("app", "yt-dlp") if r % 2 == 0 else ("yt-dlp", "app")
            for name in order:
                times[name].append(measure[name]())
            print(f"{r + 1:5d} {times['app'][-1]:8.1f} {times['yt-dlp'][-1]:9.1f}")

    app_median = statistics.median(times["app"])
    ytdlp_median = statistics.median(times["yt-dlp"])
    print(
        f"median: app to window mapped {app_median:.1f} ms, yt-dlp --version {ytdlp_median:.1f}"
        f" ms, ratio {app_median / ytdlp_median:.2f} (goal <= 1.3)"
    )


if __name__ == "__main__":
    main()
