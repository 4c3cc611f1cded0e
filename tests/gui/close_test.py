#!/usr/bin/python3
"""Closing the window ends the program at once, whatever it is doing, on a machine kept busy by
other processes: Alt+F4 after both update checks have run and failed, while the yt-dlp update
still waits on the network, in the middle of an analysis and in the middle of a download. Each time the process must be gone
within CLOSE_LIMIT seconds with exit status 0, and none of the tools it started may go on.

Usage: close_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from atspi_support import (RunningProgram, alive, check, children_of, failures, report,
                           start_site, wait_until)
from machine_load import MachineLoad
from stalling_proxy import StallingProxy

# Closing takes well under a second here when idle; a busy machine may slow it, never by this.
CLOSE_LIMIT = 20
UPDATE_HOSTS = ("tavisk.org:443", "api.github.com:443")


def close_and_time(program, what):
    """Alt+F4; the seconds until the process ended, checked against the limit."""
    children = children_of(program.process.pid)
    start = time.monotonic()
    program.keys("alt+F4")
    try:
        status = program.process.wait(CLOSE_LIMIT)
    except subprocess.TimeoutExpired:
        check(False, f"{what}: the program had not ended {CLOSE_LIMIT} s after Alt+F4; its log "
                     f"ends:\n{program.log()[-1500:]}")
        return None
    seconds = time.monotonic() - start
    check(status == 0, f"{what}: exit status {status}")
    check("Download manager stopped" in program.log(),
          f"{what}: the log does not say the download manager stopped")
    check("Toolkit assertion failed" not in program.log(),
          f"{what}: the toolkit complained while closing:\n{program.log()[-1500:]}")
    left = [pid for pid in children if alive(pid)]
    check(not left, f"{what}: the tools {left} outlived the program")
    print(f"{what}: ended {seconds:.2f} s after Alt+F4", flush=True)
    return seconds


def run_in(exe, scratch, name, environment):
    portable = os.path.join(scratch, name)
    os.mkdir(portable)
    return RunningProgram(exe, portable, environment)


def after_both_checks(exe, scratch):
    """Both automatic checks fail at once (a closed port), then the close."""
    program = run_in(exe, scratch, "after-checks", {})
    try:
        with MachineLoad(90):
            logged = wait_until(lambda: "Update check failed" in program.log() and
                                "yt-dlp could not be updated" in program.log(), 60)
            check(logged, "the two update checks did not fail in the log: " + program.log())
            time.sleep(2)
            close_and_time(program, "after both update checks")
    finally:
        program.end()


def while_checks_wait(exe, scratch):
    """Both checks' requests are held open by a proxy that never answers; the close comes while
    the yt-dlp update is still waiting for its release answer."""
    with StallingProxy() as proxy:
        program = run_in(exe, scratch, "checks-waiting",
                         {"https_proxy": proxy.url, "HTTPS_PROXY": proxy.url})
        try:
            with MachineLoad(90):
                asked = wait_until(lambda: all(h in proxy.targets() for h in UPDATE_HOSTS), 60)
                check(asked, f"the update checks asked the proxy for {proxy.targets()}")
                check("yt-dlp could not be updated" not in program.log(),
                      "the yt-dlp update gave up before the close")
                close_and_time(program, "while the yt-dlp update waits on the network")
        finally:
            program.end()


def during_download(exe, scratch, port):
    """A slow download is half-way when the window closes."""
    program = run_in(exe, scratch, "downloading", {})
    try:
        with MachineLoad(120):
            program.enter_url(f"http://127.0.0.1:{port}/slow/throttled.mp4?rate=100000&mb=8")
            program.keys("ctrl+d")
            media = os.path.join(program.portable, "media")
            part = wait_until(lambda: next(
                (p for p in glob.glob(os.path.join(media, ".tavisk-*.part", "*.part"))
                 if os.path.getsize(p) > 200_000), None), 90)
            check(part is not None, f"no part file of 200 kB in {media}")
            check(children_of(program.process.pid), "no tool runs the download")
            close_and_time(program, "in the middle of a download")
    finally:
        program.end()


def during_analysis(exe, scratch, port):
    """Extract Info on a page the site answers only after five seconds: the close comes once the
    tool has asked for it."""
    program = run_in(exe, scratch, "analysing", {})
    path = "/slow/entry/7.html?delay_ms=5000"

    def asked():
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/stats/slow", timeout=5) as answer:
            return path in json.load(answer)["served"]
    try:
        with MachineLoad(90):
            program.enter_url(f"http://127.0.0.1:{port}{path}")
            program.keys("ctrl+e")
            check(wait_until(asked, 60), "the analysis did not ask the site for the page")
            close_and_time(program, "in the middle of an analysis")
    finally:
        program.end()


def main():
    exe, site_script, cache = sys.argv[1:4]
    scratch = tempfile.mkdtemp(prefix="tavisk-close-")
    site, port = start_site(site_script, cache)
    try:
        after_both_checks(exe, scratch)
        while_checks_wait(exe, scratch)
        during_analysis(exe, scratch, port)
        during_download(exe, scratch, port)
    finally:
        site.kill()
        site.wait()
    if not failures:
        shutil.rmtree(scratch, ignore_errors=True)
    return report("The program ended promptly after each close.")


if __name__ == "__main__":
    sys.exit(main())
