#!/usr/bin/python3
"""What a screen-reader user hears: the real executable with Debian's Orca in the loop.

Starts the program in a fresh portable folder on the test's display and session bus, then Orca
with a debug file, presses real keys with xdotool and reads what Orca said from the lines
"SPEECH OUTPUT: '...'" of that file, which is exactly what the user would hear. Orca needs no
sound device for that. Without a window manager nothing gives a new dialog the keyboard focus,
so the test does what one would: it focuses the dialog's window once it shows.

Usage: orca_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
"""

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
# Orca's echo of a key ("tab ") differs from speech by the space before the closing brace.
SPEECH = re.compile(r"SPEECH OUTPUT: '(.*)'( ?)\{")
# Orca reads an announcement by its role first.
ANNOUNCED = "notification "
KEY_PAUSE = 0.8
ROLES = ("push button|toggle button|combo box|read only text|password text|text|check box|"
         "radio button|spin button|tree table|table|page tab|slider|list box|list|menu button")
# A stop spoken with its name before its role: "Quality: combo box", "Browse push button",
# "Download Queue. table with 0 rows".
LABELLED = re.compile(r"(?:^|[.?!] )(?:[^.:]|\.(?! ))*\w(?:[^.:]|\.(?! ))*?[:.]? (?:" + ROLES
                      + r")\b")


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

    def output(self):
        """(True for a key's echo, text) for everything Orca has said."""
        try:
            with open(self.debug_file, encoding="utf-8", errors="replace") as f:
                return [(m.group(2) == " ", m.group(1)) for m in map(SPEECH.search, f) if m]
        except FileNotFoundError:
            return []

    def said(self):
        return [text for echo, text in self.output() if not echo]

    def mark(self):
        return len(self.output())

    def after_keys(self, mark):
        """What was said after each key pressed since mark, one string per key."""
        groups = []
        for echo, text in self.output()[mark:]:
            if echo:
                groups.append([])
            elif groups:
                groups[-1].append(text)
        return [" ".join(group) for group in groups]

    def announcements(self, mark=0):
        # Orca ends a sentence that has no full stop of its own with one.
        return [text[len(ANNOUNCED):].removesuffix(".") for echo, text in self.output()[mark:]
                if not echo and text.startswith(ANNOUNCED)]

    def hears(self, sentence, timeout, mark=0):
        sentence = sentence.removesuffix(".")
        heard = wait_until(lambda: sentence in self.announcements(mark), timeout)
        check(heard, f"Orca did not say {sentence!r}; it said {self.announcements(mark)}")

    def hears_beginning(self, start, timeout, mark=0):
        """What Orca said that begins with start, once it has said it."""
        said = lambda: [a for a in self.announcements(mark) if a.startswith(start)]
        heard = wait_until(lambda: said(), timeout)
        check(heard, f"Orca said nothing that begins {start!r}; it said {self.announcements(mark)}")
        return said()[0] if heard else ""

    def stop(self):
        self.orca.terminate()
        try:
            self.orca.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.orca.kill()


def press(*names):
    for name in names:
        xdotool("key", name)
        time.sleep(KEY_PAUSE)


def focus(title):
    """Gives the window titled title the keyboard focus, as a window manager would."""
    xdotool("windowfocus", "--sync", x_window(title, 30))
    time.sleep(1)


def enter_url(url):
    focus(TITLE)
    press("ctrl+n")
    xdotool("type", "--delay", "5", url)
    time.sleep(KEY_PAUSE)


def tab_through(listener, count, key="Tab"):
    mark = listener.mark()
    press(*[key] * count)
    time.sleep(1)
    return listener.after_keys(mark)


def check_order(place, heard, expected):
    """Each Tab stop spoken with its name and role, in the expected order."""
    for i, (name, role) in enumerate(expected):
        spoken = heard[i] if i < len(heard) else "(nothing)"
        # A spin button's value comes between its name and its role.
        check(re.search(re.escape(name) + r"[:.]?(?: [^.]*?)? " + role + r"\b", spoken),
              f"{place}, stop {i + 1}: expected {name!r} as {role!r}, heard {spoken!r}")


def check_labelled(place, heard):
    for i, spoken in enumerate(heard):
        check(LABELLED.search(spoken), f"{place}, stop {i + 1} spoken without a label: {spoken!r}")


def visit_dialog(listener, open_keys, title, tabs, expected=None):
    """Opens a dialog, checks what is heard as it opens and on each Tab stop, closes it."""
    focus(TITLE)
    press(*open_keys)
    focus(title)
    check(wait_until(lambda: any(title in s and "dialog" in s for s in listener.said()[-12:]), 5),
          f"{title!r} was not announced as a dialog: {listener.said()[-12:]}")
    heard = tab_through(listener, tabs)
    if expected is not None:
        check_order(title, heard, expected)
    else:
        check_labelled(title, heard)
    press("Escape")
    wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                     "^" + re.escape(title) + "$"],
                                    capture_output=True).returncode != 0, 10, f"{title} to close")


def log_of(portable):
    try:
        with open(os.path.join(portable, "tavisk.log"), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


MAIN_WINDOW = [
    ("Extract Info", "push button"), ("Download Mode", "combo box"), ("Media Type", "combo box"),
    ("Format", "combo box"), ("Quality", "combo box"), ("Download only from", "text"),
    ("Download only to", "text"), ("Output Folder", "text"),
    ("Browse", "push button"), ("Download", "push button"), ("Cancel Selected", "push button"),
    ("Stop Download", "push button"), ("Clear Completed", "push button"),
    ("Help", "push button"), ("Settings", "push button"), ("Download Queue", "table"),
    ("Move Up", "push button"), ("Move Down", "push button"), ("Open Folder", "push button"),
    ("Download Status", "read only text"), ("Media URL", "text"),
]
SETTINGS_GENERAL = [
    ("Language", "combo box"), ("Default Output Folder", "text"),
    ("Browse Output Folder", "push button"), ("Duplicate Files", "combo box"),
    ("Check for updates", "check box"),
    ("Resume unfinished downloads when the program starts", "check box"),
    ("Reset Defaults", "push button"), ("Cancel", "push button"), ("Save", "push button"),
    ("General", "page tab"),
]
# From the control that has the focus when the dialog opens, round to it again.
PLAYLIST = [
    ("Deselect All", "push button"),
    ("Playlist Items", "(?:table|tree table|list)"), ("Range Start", "(?:spin button|text)"),
    ("Range End", "(?:spin button|text)"), ("Select Range", "push button"),
    ("Cancel", "push button"), ("Download Selected", "push button"), ("Select All", "push button"),
]


def settings_pages(listener):
    """Every page of the settings dialog, Tab by Tab; the first in the design's order."""
    focus(TITLE)
    press("ctrl+comma")
    focus("Settings")
    check(wait_until(lambda: "Settings dialog." in listener.said()[-8:], 5),
          f"Settings not announced as a dialog: {listener.said()[-8:]}")
    time.sleep(1)
    check(listener.said()[-1] == "General page tab.",
          f"Settings opened elsewhere than on its page tabs: {listener.said()[-3:]}")
    check_order("Settings, General", tab_through(listener, len(SETTINGS_GENERAL)),
                SETTINGS_GENERAL)
    pages = ["General"]
    while True:
        mark = listener.mark()
        press("ctrl+Page_Down")
        time.sleep(0.5)
        page = re.search(r"(\w[\w ]*) page tab", " ".join(listener.after_keys(mark)))
        if page is None or page.group(1) in pages:
            break
        pages.append(page.group(1))
        heard = []
        for _ in range(30):
            heard += tab_through(listener, 1)
            if "page tab" in heard[-1]:
                break
        check("page tab" in heard[-1], f"Tab never came back to the {page.group(1)} page tab")
        check_labelled("Settings, " + page.group(1), heard)
    check(len(pages) >= 5, f"only these settings pages were heard: {pages}")
    return pages


def switch_announcements_off(listener):
    focus(TITLE)
    press("ctrl+comma")
    focus("Settings")
    box = "Screen Reader Announcements check box"
    for _ in range(12):
        if "Accessibility page tab" in " ".join(listener.said()[-3:]):
            break
        press("ctrl+Page_Down")
    # Changing the page puts the focus on the page's first control.
    for _ in range(5):
        if box in " ".join(listener.said()[-2:]):
            break
        tab_through(listener, 1)
    check(box + " checked" in " ".join(listener.said()[-2:]),
          f"the announcements check box was not reached: {listener.said()[-6:]}")
    mark = listener.mark()
    press("space")
    time.sleep(0.5)
    check(any("not checked" in s for s in listener.after_keys(mark)),
          f"unchecking was not heard: {listener.after_keys(mark)}")
    for _ in range(12):
        if "Save push button" in tab_through(listener, 1)[-1]:
            break
    press("Return")
    wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Settings$"],
                                    capture_output=True).returncode != 0, 10, "Settings to close")


def main():
    exe, site_script, cache = sys.argv[1:4]
    site, port = start_site(site_script, cache)
    scratch = tempfile.mkdtemp(prefix="tavisk-orca-scratch-")
    portable = tempfile.mkdtemp(prefix="tavisk-orca-")
    process = launch(exe, portable)
    listener = None
    try:
        x_window(TITLE, 60)
        listener = Listener(scratch)

        # The window, Tab by Tab from the address field: every stop with its label and role.
        focus(TITLE)
        press("ctrl+n")
        listener.hears("Enter a media URL.", 10)
        check_order("main window", tab_through(listener, len(MAIN_WINDOW)), MAIN_WINDOW)

        # A message box is heard by its title and its text.
        press("ctrl+n", "ctrl+e")
        focus("Input Required")
        box = wait_until(lambda: " ".join(listener.said()[-6:]) if any(
            "Please enter a media URL" in s for s in listener.said()[-6:]) else None, 5)
        check(box and "Input Required" in box and "Warning" not in box,
              f"the message box was heard as {box!r}")
        press("Return")

        settings_pages(listener)
        press("Escape")

        # Analyse and download: each status sentence is heard as it appears.
        enter_url(f"http://127.0.0.1:{port}/page/ascii.html")
        press("ctrl+e")
        listener.hears("Media found: Morning Walk in the Park", 60)
        visit_dialog(listener, ["ctrl+i"], "Media Information - Morning Walk in the Park", 4)
        focus(TITLE)
        mark = listener.mark()
        press("ctrl+d")
        listener.hears("All downloads completed.", 120, mark)
        check(any(s.startswith("Download completed: Morning Walk in the Park. Saved to ")
                  for s in listener.announcements(mark)),
              f"no completion heard: {listener.announcements(mark)}")

        # A download that fails late: its row is heard as running, and again as failed.
        focus(TITLE)
        press("Tab", "ctrl+Delete")
        enter_url(f"http://127.0.0.1:{port}/status/404/clip.mp4?delay=25")
        mark = listener.mark()
        press("ctrl+d")
        press("ctrl+n")
        row = tab_through(listener, MAIN_WINDOW.index(("Download Queue", "table")) + 1)[-1]
        check("Download Queue" in row and "Downloading" in row,
              f"the queue row was heard as {row!r} while it ran")
        # The batch's sentence ends with the tool's reason: one line, without its request to
        # report a bug.
        ended = listener.hears_beginning("Downloads finished: 0 completed, 1 failed. yt-dlp "
                                         "failed (exit code 1): ERROR: ", 60, mark)
        check(ended and "please report" not in ended.lower() and len(ended) < 300,
              f"the failure was heard as {ended!r}")
        row = " ".join(tab_through(listener, 1, "shift+Tab") + tab_through(listener, 1))
        check("Failed" in row and "Downloading" not in row,
              f"the queue row was heard as {row!r} after it failed")
        # The list's own keys do not swallow the menu's.
        mark = listener.mark()
        press("ctrl+n")
        listener.hears("Enter a media URL.", 5, mark)

        # A slow download: its progress is summed up every few seconds, one voice at a time.
        enter_url(f"http://127.0.0.1:{port}/slow/throttled.mp4?rate=150000&mb=3")
        mark = listener.mark()
        press("ctrl+d")
        listener.hears("All downloads completed.", 90, mark)
        progress = [s for s in listener.announcements(mark)
                    if re.fullmatch(r".+: \d{1,2} percent(, \d+ \w+ left)?", s)]
        check(progress, f"no progress heard: {listener.announcements(mark)}")
        check(not any(s.startswith("Downloading: ") for s in listener.announcements(mark)),
              "a per-download progress sentence was read out")

        # Audio in two languages: the sentence says so, and the choice that appeared is a Tab
        # stop of its own after the quality, heard with its label and its role.
        enter_url(f"http://127.0.0.1:{port}/page/dubbed.html")
        mark = listener.mark()
        press("ctrl+e")
        listener.hears("Media found: Dubbed Streams Demo. Audio in 2 languages.", 60, mark)
        check_order("main window with two audio languages", tab_through(listener, 7),
                    MAIN_WINDOW[:5] + [("Audio language", "combo box")] + MAIN_WINDOW[5:6])

        # A stream offered in several formats, for the format explorer.
        enter_url(f"http://127.0.0.1:{port}/dash/clip.mpd")
        mark = listener.mark()
        press("ctrl+e")
        found = wait_until(lambda: [s for s in listener.announcements(mark)
                                    if s.startswith("Media found: ")], 60)
        check(found, f"the stream was not found: {listener.announcements(mark)}")
        if found:
            visit_dialog(listener, ["ctrl+f"],
                         "Format Explorer - " + found[0].removeprefix("Media found: "), 8)
        visit_dialog(listener, ["ctrl+h"], "Download History", 8)
        visit_dialog(listener, ["F1"], "Help - Tavisk Media Downloader", 3)
        # Help and History share the menu key H: the menu bar is walked to Help instead.
        visit_dialog(listener, ["F10", "Left", "Up", "Return"], "About Tavisk Media Downloader", 3)
        visit_dialog(listener, ["ctrl+m"], "Metadata Editor", 12)

        # A playlist: its dialog opens on its own, its controls in the design's order.
        focus(TITLE)
        press("ctrl+shift+n")
        xdotool("type", "--delay", "5", f"http://127.0.0.1:{port}/feed/podcast.xml")
        mark = listener.mark()
        press("ctrl+e")
        heard = wait_until(lambda: [s for s in listener.announcements(mark)
                                    if s.startswith("Playlist detected: ")], 60)
        check(heard, f"no playlist heard: {listener.announcements(mark)}")
        playlist = "Playlist - Tavisk Test Podcast"
        focus(playlist)
        check(wait_until(lambda: "Select All push button." in listener.said()[-4:], 5),
              f"the playlist dialog opened elsewhere: {listener.said()[-4:]}")
        # The entries' details arrive while the dialog is open, and their last sentence is
        # spoken: it must not fall among the controls tabbed through.
        check(wait_until(lambda: "Playlist details of" in log_of(portable), 60),
              "the playlist's details never ended")
        time.sleep(2)
        check_order(playlist, tab_through(listener, len(PLAYLIST)), PLAYLIST)
        press("Escape")

        # A second start hands its two addresses over: the running window says so aloud.
        mark = listener.mark()
        second = subprocess.run([os.path.join(portable, "Tavisk-Media-Downloader"),
                                 f"http://127.0.0.1:{port}/page/audio.html",
                                 f"http://127.0.0.1:{port}/page/intro-a.html"],
                                cwd=portable, capture_output=True, timeout=30)
        check(second.returncode == 0, f"the second start exited {second.returncode}")
        listener.hears("2 addresses received.", 20, mark)
        listener.hears("All downloads completed.", 120, mark)

        # Switched off in the settings: the next analysis is silent.
        switch_announcements_off(listener)
        mark = listener.mark()
        enter_url(f"http://127.0.0.1:{port}/page/ascii.html")
        press("ctrl+e")
        analysed = wait_until(lambda: log_of(portable).count(
            "CLI extraction successful: Morning Walk in the Park") >= 2, 60)
        check(analysed, "the second analysis did not end")
        time.sleep(2)
        check(listener.announcements(mark) == [],
              f"announcements off, yet Orca said {listener.announcements(mark)}")
        focus(TITLE)
        press("alt+F4")
        process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
        if listener is not None:
            if failures:
                print("Orca said:", listener.said()[-80:])
            listener.stop()
        site.terminate()
        site.wait()
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(portable, ignore_errors=True)

    return report("orca test: every control heard with its label and role, status sentences and "
                  "progress heard as they come, silent when switched off")


if __name__ == "__main__":
    sys.exit(main())
