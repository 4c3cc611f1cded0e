#!/usr/bin/python3
"""What a screen-reader user hears: the real executable with Debian's Orca in the loop.

Starts the program in a fresh portable folder on the test's display and session bus, then Orca
with a debug file, presses real keys with xdotool and reads what Orca said from the lines
"SPEECH OUTPUT: '...'" of that file, which is exactly what the user would hear. Orca needs no
sound device for that.

Usage: orca_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from atspi_support import (TITLE, check, failures, launch, report, start_site, wait_for,
                           wait_until, x_window, xdotool)

ORCA_LINE_BUFFERED = """
import builtins, runpy, sys
debug_file = sys.argv[1]
plain_open = builtins.open
def line_buffered_open(file, mode="r", *args, **kwargs):
    if file == debug_file and "w" in mode:
        return plain_open(file, mode, buffering=1, encoding="utf-8")
    return plain_open(file, mode, *args, **kwargs)
builtins.open = line_buffered_open
sys.argv = ["orca", "--replace", "--debug-file=" + debug_file]
runpy.run_path("/usr/bin/orca", run_name="__main__")
"""
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)'\{")
# Orca reads an announcement by its role first.
ANNOUNCED = "notification "


class Listener:
    """Orca, and what it has said so far."""

    def __init__(self, scratch):
        self.debug_file = os.path.join(scratch, "orca-debug.txt")
        home = os.path.join(scratch, "orca-home")
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        # Orca writes its debug file in blocks, so a reader would learn what was said only
        # kilobytes later: it is started with that one file line-buffered.
        self.orca = subprocess.Popen(
            ["/usr/bin/python3", "-c", ORCA_LINE_BUFFERED, self.debug_file], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "Screen reader on." in self.said(), 120, "Orca to start")
        time.sleep(4)  # Orca settles on the focused window before it follows keys

    def said(self):
        try:
            with open(self.debug_file, encoding="utf-8", errors="replace") as f:
                return [m.group(1) for m in map(SPOKEN.search, f) if m]
        except FileNotFoundError:
            return []

    def announcements(self):
        # Orca ends a sentence that has no full stop of its own with one.
        return [line[len(ANNOUNCED):].removesuffix(".") for line in self.said()
                if line.startswith(ANNOUNCED)]

    def hears(self, sentence, timeout):
        sentence = sentence.removesuffix(".")
        heard = wait_until(lambda: sentence in self.announcements(), timeout)
        check(heard, f"Orca did not say {sentence!r}; it said {self.announcements()}")

    def stop(self):
        self.orca.terminate()
        try:
            self.orca.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.orca.kill()


def start_program(exe, settings=None):
    portable = tempfile.mkdtemp(prefix="tavisk-orca-")
    if settings is not None:
        os.makedirs(os.path.join(portable, "config"))
        with open(os.path.join(portable, "config", "settings.json"), "w") as f:
            json.dump(settings, f)
    process = launch(exe, portable)
    return portable, process, x_window(TITLE, 60)


def keys(window, *names):
    xdotool("windowfocus", "--sync", window)
    for name in names:
        xdotool("key", name)
        time.sleep(1)


def enter_url(window, url):
    keys(window, "ctrl+n")
    xdotool("type", "--delay", "5", url)
    time.sleep(1)


def log_of(portable):
    try:
        with open(os.path.join(portable, "tavisk.log"), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def finish(portable, process, window):
    keys(window, "alt+F4")
    try:
        process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
        shutil.rmtree(portable, ignore_errors=True)


def main():
    exe, site_script, cache = sys.argv[1:4]
    site, port = start_site(site_script, cache)
    scratch = tempfile.mkdtemp(prefix="tavisk-orca-scratch-")
    listener = None
    try:
        # Announcements on, as they are by default: every status sentence is heard.
        portable, process, window = start_program(exe)
        listener = Listener(scratch)
        enter_url(window, f"http://127.0.0.1:{port}/page/ascii.html")
        listener.hears("Enter a media URL.", 10)
        keys(window, "ctrl+e")
        listener.hears("Media found: Morning Walk in the Park", 60)
        keys(window, "ctrl+d")
        listener.hears("All downloads completed.", 120)
        check(any(s.startswith("Download completed: Morning Walk in the Park. Saved to ")
                  for s in listener.announcements()),
              f"no completion heard: {listener.announcements()}")
        enter_url(window, f"http://127.0.0.1:{port}/status/404/clip.mp4")
        keys(window, "ctrl+d")
        listener.hears("Downloads finished: 0 completed, 1 failed.", 120)
        finish(portable, process, window)
        listener.stop()

        # Announcements off: the same analysis is silent.
        shutil.rmtree(os.path.join(scratch, "orca-home"))
        os.remove(listener.debug_file)
        portable, process, window = start_program(
            exe, {"accessibility": {"screen_reader_announcements": False}})
        listener = Listener(scratch)
        enter_url(window, f"http://127.0.0.1:{port}/page/ascii.html")
        keys(window, "ctrl+e")
        analysed = wait_until(
            lambda: "CLI extraction successful: Morning Walk in the Park" in log_of(portable), 60)
        check(analysed, "the analysis did not end")
        time.sleep(2)
        check(listener.announcements() == [],
              f"announcements off, yet Orca said {listener.announcements()}")
        finish(portable, process, window)
    finally:
        if listener is not None:
            if failures:
                print("Orca said:", listener.said()[-60:])
            listener.stop()
        site.terminate()
        site.wait()
        shutil.rmtree(scratch, ignore_errors=True)

    return report("orca test: status sentences heard as they appear, silent when switched off")


if __name__ == "__main__":
    sys.exit(main())
