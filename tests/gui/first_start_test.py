#!/usr/bin/python3
"""A first start on a machine without yt-dlp, as a screen-reader user meets it: the program says
it is fetching the tool, Analyze and Download say why they cannot read a page yet (not a tool
error), and when the fetch fails the status line says what the user can do. With the automatic
check switched off nothing is fetched, and the sentence says how to get yt-dlp.

The real executable starts in a fresh portable folder with a search path that holds FFmpeg but no
yt-dlp. Its HTTPS goes to a proxy on 127.0.0.1 that never answers (the fetch waits, as on a slow
network, then gives up) or to a closed port.

Usage: first_start_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
"""

import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from atspi_support import RunningProgram, check, report, wait_until  # noqa: E402
from stalling_proxy import StallingProxy  # noqa: E402

FETCHING = "Fetching yt-dlp, which the program needs to read media pages\u2026"
STILL_FETCHING = "yt-dlp is still being fetched; media pages can be read once it is installed."
NOT_FETCHED = ("yt-dlp could not be fetched, so media pages cannot be read. Choose Tools > Update "
               "yt-dlp to try again, or put yt-dlp beside the program.")
SWITCHED_OFF = ("yt-dlp is not installed, so media pages cannot be read. Choose Tools > Update "
                "yt-dlp to fetch it, or put yt-dlp beside the program.")
PAGE = "http://127.0.0.1:9/page/ascii.html"  # never read: there is no tool to read it


def search_path_without_ytdlp(scratch):
    """A folder for PATH holding the FFmpeg tools and nothing else."""
    folder = os.path.join(scratch, "bin")
    os.mkdir(folder)
    for tool in ("ffmpeg", "ffprobe"):
        os.symlink(shutil.which(tool), os.path.join(folder, tool))
    return folder


def fetching_then_failing(exe, scratch, path):
    portable = tempfile.mkdtemp(prefix="tavisk-first-", dir=scratch)
    with StallingProxy() as proxy:
        program = RunningProgram(exe, portable, {"PATH": path, "https_proxy": proxy.url,
                                                 "HTTPS_PROXY": proxy.url})
        try:
            check(wait_until(lambda: program.status() == FETCHING, 15),
                  f"after start the status line reads {program.status()!r}")
            check(wait_until(lambda: "api.github.com:443" in proxy.targets(), 15),
                  f"the fetch asked the proxy for {proxy.targets()}")
            program.enter_url(PAGE)
            program.keys("ctrl+e")
            program.wait_status(STILL_FETCHING, 10)
            program.keys("ctrl+d")
            program.wait_status(STILL_FETCHING, 10)

            # The service never answers; the fetch gives up after its time-out and says why and
            # what the user can do.
            failed = wait_until(lambda: program.status().startswith(
                "yt-dlp could not be fetched: "), 120)
            status = program.status()
            check(failed, f"the fetch's end is not said; the status line reads {status!r}")
            check(status.endswith("Once the computer is online, choose Tools > Update yt-dlp; "
                                  "without a network, put yt-dlp beside the program and start "
                                  "it again."), f"the failure reads {status!r}")
            program.keys("ctrl+e")
            program.wait_status(NOT_FETCHED, 10)
            check(not os.path.exists(os.path.join(portable, "tools", "yt-dlp")),
                  "a yt-dlp was installed from a service that never answered")
            program.close()
        finally:
            program.end()


def switched_off(exe, scratch, path):
    portable = tempfile.mkdtemp(prefix="tavisk-off-", dir=scratch)
    os.mkdir(os.path.join(portable, "config"))
    with open(os.path.join(portable, "config", "settings.json"), "w") as f:
        json.dump({"tools": {"auto_update_ytdlp": False}}, f)
    with StallingProxy() as proxy:
        program = RunningProgram(exe, portable, {"PATH": path, "https_proxy": proxy.url,
                                                 "HTTPS_PROXY": proxy.url})
        try:
            program.wait_status(SWITCHED_OFF, 15)
            program.enter_url(PAGE)
            program.keys("ctrl+d")
            program.wait_status(SWITCHED_OFF, 10)
            program.keys("ctrl+e")
            program.wait_status(SWITCHED_OFF, 10)
            # Past the time the daily check would have come: still nothing asked of the service.
            wait_until(lambda: False, 20)
            check("api.github.com:443" not in proxy.targets(),
                  f"switched off, the program still asked for {proxy.targets()}")
            program.close()
        finally:
            program.end()


def main():
    exe = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="tavisk-first-start-")
    try:
        path = search_path_without_ytdlp(scratch)
        fetching_then_failing(exe, scratch, path)
        switched_off(exe, scratch, path)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return report("PASS: the first start fetches yt-dlp, says so, and says what to do without it")


if __name__ == "__main__":
    sys.exit(main())
