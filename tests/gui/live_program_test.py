#!/usr/bin/python3
"""The running program over time, as a keyboard and screen-reader user meets it: what its timers
do when nobody touches it, what a screen reader reads in the queue after rows change, the last
sentence of a batch that did not go well, the Settings that take effect when saved, the keys of
the URL field, the files that downloads leave on disk, a part of a recording that carries the
site's tags, and subtitles, chapters and cookies chosen in Settings.

Each session starts the real executable in a fresh portable folder on the test's display and
accessibility bus, presses real keys with xdotool, reads through AT-SPI and looks at the log, the
notifications the desktop was sent and the download folder.

Usage: live_program_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import pyatspi

from atspi_support import (TITLE, RunningProgram, by_name, check, descendants, failures, report,
                           start_notifications, start_site, table_rows, text_of, wait_for,
                           wait_until, x_window, xdotool)

MEDIA_PAGE = "https://www.youtube.com/watch?v=tavisk0001"  # never fetched: only offered


def choose(root, name, entry):
    """Picks an entry of the choice control named name the way an assistive technology does,
    through the control's selection."""
    combo = by_name(root, name, [pyatspi.ROLE_COMBO_BOX])
    entries = [child.name for child in descendants(combo)
               if child.getRole() == pyatspi.ROLE_MENU_ITEM]
    selection = combo.querySelection()
    selection.selectChild(entries.index(entry))
    wait_for(lambda: selection.getSelectedChild(0).name == entry, 10,
             f"{name!r} to read {entry!r}")


class Clipboard:
    """The X clipboard, owned by xclip while it holds our text."""

    def __init__(self):
        self.owner = None

    def set(self, text):
        self.release()
        self.owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard"],
                                      stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        self.owner.stdin.write(text.encode())
        self.owner.stdin.close()
        wait_for(lambda: self.get() == text, 10, "the clipboard to hold " + repr(text))

    @staticmethod
    def get():
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                              text=True, timeout=10).stdout

    def release(self):
        if self.owner is not None:
            self.owner.terminate()
            self.owner.wait()
            self.owner = None


class Program(RunningProgram):
    """One run of the executable in a portable folder of its own."""

    def __init__(self, exe, notifications_file):
        super().__init__(exe, tempfile.mkdtemp(prefix="tavisk-live-"))
        self.notifications_file = notifications_file

    def notifications(self):
        with open(self.notifications_file, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def media(self):
        folder = os.path.join(self.portable, "media")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def choose(self, name, entry):
        choose(self.frame, name, entry)

    def dialog_button(self, label):
        """A push button of the program's dialog that is open now."""
        for window in self.app:
            if window is None or window.name == TITLE:
                continue
            button = by_name(window, label, [pyatspi.ROLE_PUSH_BUTTON])
            if button is not None:
                return button
        return None

    def kill(self):
        self.end()
        if failures:
            with open(os.path.join(self.portable, "stdout.txt")) as f:
                print(f.read()[-4000:])
            print(self.log()[-6000:])
        shutil.rmtree(self.portable, ignore_errors=True)


def idle_program_and_clipboard(program, clipboard, port):
    """What the timers do for a program nobody touches, and the keys of the URL field."""
    started = wait_until(lambda: "Download manager started" in program.log(), 2)
    check(started, "no 'Download manager started' in the log 2 s after the window appeared")

    # The address was on the clipboard before the program started: it is offered.
    offered = f"Media URL detected in clipboard: {MEDIA_PAGE}"
    check(wait_until(lambda: program.status() == offered, 4),
          f"no clipboard offer within 4 s; the status line reads {program.status()!r}")
    yes = wait_until(lambda: program.dialog_button("Yes"), 10)
    check(yes is not None, "the clipboard question has no 'Yes' button")
    if yes is not None:
        yes.queryAction().doAction(0)
        program.wait_status("URL pasted from clipboard.", 10)
        check(text_of(program.url_field) == MEDIA_PAGE,
              f"the URL field reads {text_of(program.url_field)!r}")

    # The start-up update check ran (its request goes to a closed port in tests) and failed.
    check(wait_until(lambda: "Update check failed:" in program.log(), 15),
          "no update check in the log 20 s after start")

    # The daily yt-dlp check follows, quietly: its failure goes to the log only.
    check(wait_until(lambda: "yt-dlp could not be updated:" in program.log(), 30),
          "no yt-dlp check in the log 30 s after start")
    check(not program.status().startswith("yt-dlp"),
          f"the automatic yt-dlp check spoke: {program.status()!r}")
    # Asked for from the menu, each step is on the status line, the failure in plain words.
    program.keys("ctrl+shift+y")
    failed = "yt-dlp could not be updated: The release information could not be downloaded: "
    check(wait_until(lambda: program.status().startswith(failed), 30),
          f"after Update yt-dlp the status line reads {program.status()!r}")

    # Ctrl+V in the field is the window's Paste URL: the address is cleaned, the status says so.
    page = f"http://127.0.0.1:{port}/page/ascii.html"
    clipboard.set(f"  {page}\n")
    program.keys("ctrl+n")
    program.wait_status("Enter a media URL.", 10)
    program.url_field.queryComponent().grabFocus()
    program.keys("ctrl+v")
    check(wait_until(lambda: text_of(program.url_field) == page, 5),
          f"after Ctrl+V the URL field reads {text_of(program.url_field)!r}")
    program.wait_status("URL pasted from clipboard.", 5)


def expect_reason_only(program, beginning, timeout):
    """The status line comes to begin with beginning and then gives the site's 404 as the tool's
    reason, on one line, without the tool's request to report a bug."""
    check(wait_until(lambda: program.status().startswith(beginning), timeout),
          f"the status line reads {program.status()!r}, not {beginning!r}…")
    status = program.status()
    check("HTTP Error 404" in status and "\n" not in status and
          "please report" not in status.lower(), f"the failure reads {status!r}")


def queue_rows_batches_and_retry(program, clipboard, port):
    """Rows a screen reader has read follow the download; a batch with a failure ends on a true
    sentence; a saved Retry Count of 0 holds; Copy URL puts the address on the clipboard."""
    slow = f"http://127.0.0.1:{port}/slow/throttled.mp4?rate=200000&mb=1"
    program.enter_url(slow)
    program.keys("ctrl+d")
    # Reading the running row makes the toolkit create its cell objects, as a screen reader does.
    running = wait_until(lambda: len(program.rows()) == 1 and program.rows()[0][1] ==
                         "Downloading" and "%" in program.rows()[0][2], 60)
    check(running, f"the running download reads {program.rows()}")
    program.wait_status("All downloads completed.", 120)
    rows = program.rows()
    check(rows and rows[0][1:] == ["Completed", "100%"],
          f"after the download completed the row reads {rows}")

    failing = f"http://127.0.0.1:{port}/status/404/clip.mp4?delay=3"
    program.enter_url(failing)
    program.keys("ctrl+d")
    check(wait_until(lambda: len(program.rows()) == 2 and
                     program.rows()[1][1] == "Downloading", 30),
          f"the failing download while it runs reads {program.rows()}")
    # The batch's last sentence carries the tool's reason, one line of it, without the tool's
    # request to report a bug.
    expect_reason_only(program, "Downloads finished: 0 completed, 1 failed. yt-dlp failed "
                       "(exit code 1): ERROR: ", 90)
    rows = program.rows()
    check(len(rows) == 2 and rows[1][1] == "Failed", f"after the failure the rows read {rows}")

    # An analysis that fails says the tool's reason in the same way; the log keeps all of it.
    program.enter_url(failing)
    program.keys("ctrl+e")
    expect_reason_only(program, "Extraction failed: yt-dlp extraction failed: ERROR: ", 60)
    check(f"CLI extraction failed for {failing} (exit code 1): ERROR: " in program.log(),
          "the log does not keep the failed analysis with its address and the tool's words")

    # Retry Count 0, saved in Settings, refuses the next retry at once.
    program.keys("ctrl+comma")
    save = wait_for(lambda: program.dialog_button("Save"), 30, "the Settings dialog")
    settings = next(w for w in program.app if w is not None and w.name == "Settings")
    choose(settings, "Retry Count", "0")
    save.queryAction().doAction(0)
    program.wait_status("Settings saved.", 15)

    program.queue.queryComponent().grabFocus()
    program.keys("End", "ctrl+r")
    program.wait_status("Download failed: Unknown - Maximum retry count exceeded", 10)
    failed = wait_until(lambda: [n["body"] for n in program.notifications()
                                 if n["body"].startswith("Download failed")][1:], 10)
    check(failed == ["Download failed: Unknown\nMaximum retry count exceeded"],
          f"the notifications of the retry say {failed}")

    # Copy URL from the row's menu (the Menu key) is on the clipboard and said on the status line.
    clipboard.release()
    program.keys("Menu")
    entry = wait_for(lambda: next(n for n in descendants(program.app)
                                  if n.getRole() == pyatspi.ROLE_MENU_ITEM and
                                  n.name == "Copy URL" and
                                  n.getState().contains(pyatspi.STATE_SHOWING)), 10,
                     "the queue's menu")
    entry.queryAction().doAction(0)
    program.wait_status("URL copied to clipboard.", 10)
    check(wait_until(lambda: Clipboard.get() == failing, 5),
          f"the clipboard holds {Clipboard.get()!r}")


def files_on_disk(program, port):
    """An OGG of a mono recording, two media with one title, and a conversion that fails for a
    reason the log gives."""
    program.choose("Media Type", "Audio")
    program.choose("Format", "OGG")
    program.enter_url(f"http://127.0.0.1:{port}/page/audio.html")
    program.keys("ctrl+d")
    program.wait_status("All downloads completed.", 120)
    check(program.media() == ["Sine Tone Sketch.ogg"], f"after the OGG: {program.media()}")

    program.choose("Format", "MP3")
    for page in ["intro-a", "intro-b"]:
        program.enter_url(f"http://127.0.0.1:{port}/page/{page}.html")
        program.keys("ctrl+d")
        program.wait_status("All downloads completed.", 120)
    check(program.media() == ["Intro (1).mp3", "Intro.mp3", "Sine Tone Sketch.ogg"],
          f"after two media named Intro: {program.media()}")
    sizes = {name: os.path.getsize(os.path.join(program.portable, "media", name))
             for name in program.media()}
    check(sizes.get("Intro.mp3") != sizes.get("Intro (1).mp3"),
          f"the two Intros are one recording: {sizes}")

    program.enter_url(f"http://127.0.0.1:{port}/junk/noise.webm")
    program.keys("ctrl+d")
    kept = os.path.join(program.portable, "media", "noise.webm")
    program.wait_status("Downloads finished: 0 completed, 1 failed. The file was downloaded but "
                        f"not converted to MP3. It was kept as WEBM: {kept}", 120)
    check(os.path.isfile(kept), f"the kept download is not in the output folder: {program.media()}")
    # A log entry runs from its time stamp to the next one: FFmpeg's lines follow the first.
    entries = re.split(r"\n(?=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - )", program.log())
    errors = [entry for entry in entries if "FFmpeg error (exit code" in entry]
    check(errors, "no FFmpeg error in the log")
    check(errors and all("ffmpeg version" not in entry for entry in errors) and
          "Invalid data found when processing input" in errors[-1],
          f"the log gives FFmpeg's banner, not its reason: {errors[-1:]}")


def clip_with_tags(program, port):
    """A part of a recording with the site's tags: a time that is no time starts nothing; the tag
    option ticked and saved in Settings, and one second asked for, give a one-second file that
    carries the page's title."""
    def fill(name, text):
        field = by_name(program.frame, name)
        field.queryComponent().grabFocus()
        wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 10, name)
        program.keys("ctrl+a", "BackSpace")
        xdotool("type", "--delay", "2", text)
        wait_for(lambda: text_of(field) == text, 10, f"{name} to read {text!r}")

    page = f"http://127.0.0.1:{port}/page/ascii.html"
    program.enter_url(page)
    fill("Download only from", "0:05")
    fill("Download only to", "0:02")
    program.keys("ctrl+d")
    program.wait_status("The end time 0:00:02 is not after the start time 0:00:05.", 10)
    check(program.rows() == [], f"a refused time queued {program.rows()}")

    program.keys("ctrl+comma")
    save = wait_for(lambda: program.dialog_button("Save"), 30, "the Settings dialog")
    settings = next(w for w in program.app if w is not None and w.name == "Settings")
    tags = by_name(settings, "Embed the site's title, artist and other tags",
                   [pyatspi.ROLE_CHECK_BOX])
    tags.queryAction().doAction(0)
    wait_for(lambda: tags.getState().contains(pyatspi.STATE_CHECKED), 10, "the tags box ticked")
    save.queryAction().doAction(0)
    program.wait_status("Settings saved.", 15)

    fill("Download only from", "0:01")
    program.keys("ctrl+d")
    program.wait_status("All downloads completed.", 120)
    clip = os.path.join(program.portable, "media", "Morning Walk in the Park.mp4")
    probe = subprocess.run(["ffprobe", "-v", "quiet", "-print_format", "json", "-show_format",
                            clip], capture_output=True, text=True, timeout=30)
    info = json.loads(probe.stdout or "{}").get("format", {})
    check(abs(float(info.get("duration", 0)) - 1.0) <= 0.5,
          f"the clip lasts {info.get('duration')} s, not one")
    check(info.get("tags", {}).get("title") == "Morning Walk in the Park",
          f"the clip's tags are {info.get('tags')}")


def subtitles_chapters_and_cookies(program, port):
    """Options chosen in Settings reach the files the user finds: subtitles beside the video, one
    file per chapter, a members-only page analysed and downloaded through a cookies file that
    they leave as it was, every request through the proxy, the analysis's as well as the
    downloads'; the cookies file's controls can be reached only once a file is the source, and a
    cookies file that has gone stops the next download with a sentence."""
    def stats(name):
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/stats/{name}", timeout=10) as answer:
            return json.load(answer)

    cookies = os.path.join(program.portable, "my cookies.txt")
    exported = ("# Netscape HTTP Cookie File\n"
                "127.0.0.1\tFALSE\t/\tFALSE\t0\ttavisk_session\tmember-7f3a9c\n")
    with open(cookies, "w", encoding="utf-8") as f:
        f.write(exported)

    program.keys("ctrl+comma")
    save = wait_for(lambda: program.dialog_button("Save"), 30, "the Settings dialog")
    settings = next(w for w in program.app if w is not None and w.name == "Settings")
    choose(settings, "Subtitles", "Download as separate files")
    split = by_name(settings, "Split into one file per chapter", [pyatspi.ROLE_CHECK_BOX])
    split.queryAction().doAction(0)
    wait_for(lambda: split.getState().contains(pyatspi.STATE_CHECKED), 10, "the split box ticked")
    field = by_name(settings, "Cookies File", [pyatspi.ROLE_TEXT])
    check(not field.getState().contains(pyatspi.STATE_ENABLED),
          "the cookies file field can be reached while no cookies are chosen")
    choose(settings, "Cookies", "From a cookies file")
    wait_for(lambda: field.getState().contains(pyatspi.STATE_ENABLED), 10,
             "the cookies file field to be enabled")
    tabs = next(n for n in descendants(settings) if n.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)
    names = [tab.name for tab in descendants(tabs) if tab.getRole() == pyatspi.ROLE_PAGE_TAB]
    tabs.querySelection().selectChild(names.index("Network"))
    field.queryComponent().grabFocus()
    wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 10, "the cookies file field")
    xdotool("type", "--delay", "2", cookies)
    wait_for(lambda: text_of(field) == cookies, 10, "the cookies file field to read the path")
    # The site is a proxy for itself alone: every request of these downloads must reach it so.
    proxy = by_name(settings, "Proxy", [pyatspi.ROLE_TEXT])
    proxy.queryComponent().grabFocus()
    wait_for(lambda: proxy.getState().contains(pyatspi.STATE_FOCUSED), 10, "the proxy field")
    xdotool("type", "--delay", "2", f"http://127.0.0.1:{port}")
    wait_for(lambda: text_of(proxy) == f"http://127.0.0.1:{port}", 10, "the proxy field")
    save.queryAction().doAction(0)
    program.wait_status("Settings saved.", 15)

    # Before anything is downloaded, an analysis of the members' page: it is found, which takes
    # the cookie, and the site saw it asked for as a proxy.
    program.enter_url(f"http://127.0.0.1:{port}/members/page.html")
    program.keys("ctrl+e")
    program.wait_status("Media found: Members Walk", 60)
    proxied = stats("proxied")
    check("/members/page.html" in proxied.get("served", []) and not proxied.get("refused"),
          f"the analysis did not go through the proxy: {proxied}")
    members = stats("members")
    check("/members/page.html" in members.get("served", []),
          f"the analysis was not let in by the cookie: {members}")

    for page in ["subtitled", "chapters"]:
        program.enter_url(f"http://127.0.0.1:{port}/page/{page}.html")
        program.keys("ctrl+d")
        program.wait_status("All downloads completed.", 120)
    program.enter_url(f"http://127.0.0.1:{port}/members/page.html")
    program.keys("ctrl+d")
    program.wait_status("All downloads completed.", 120)
    expected = ["Captioned Walk (1).en.srt", "Captioned Walk (1).mp4", "Members Walk.mp4",
                "Walk in Two Halves - 001 Opening.mp4", "Walk in Two Halves - 002 Closing.mp4",
                "Walk in Two Halves.mp4"]
    check(program.media() == expected, f"the media folder holds {program.media()}")
    srt = os.path.join(program.portable, "media", "Captioned Walk (1).en.srt")
    if os.path.isfile(srt):
        with open(srt, encoding="utf-8") as f:
            check("Hello from the park" in f.read(), "the subtitles lack their first cue")
    stray = [name for name in os.listdir(program.portable) if name.endswith(".mp4")]
    check(not stray, f"files left in the program's folder: {stray}")
    with open(cookies, encoding="utf-8") as f:
        check(f.read() == exported, "the download wrote into the user's cookies file")
    members = stats("members")
    check("/members/clip.mp4" in members.get("served", []),
          f"the site never served the members' media with the cookie: {members}")
    proxied = stats("proxied")
    check(all(path in proxied.get("served", []) for path in
              ["/page/subtitled.html", "/page/chapters.html", "/members/clip.mp4"]),
          f"the downloads did not go through the proxy: {proxied}")

    os.remove(cookies)
    program.enter_url(f"http://127.0.0.1:{port}/members/page.html")
    program.keys("ctrl+d")
    # Analysed and downloaded before, the page is known by its title: the program asks first.
    again = wait_until(lambda: program.dialog_button("Yes"), 30)
    check(again is not None, "no question before the members' page was downloaded again")
    if again is not None:
        again.queryAction().doAction(0)
    program.wait_status(f"Downloads finished: 0 completed, 1 failed. The cookies file {cookies} "
                        "cannot be read. Choose a cookies file that exists on the Network tab of "
                        "Settings, or choose no cookies.", 60)
    check(not os.path.exists(cookies), "the missing cookies file was made")


def playlist_details(program, port):
    """A playlist whose entry pages are slow opens from its flat pass, before any page is
    visited; its rows gain their durations in place while the user stays on a row, the status
    line says when details are coming and when they are complete, and closing the dialog while
    they still come stops the tool that fetches them."""
    def pages_served():
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/stats/slow", timeout=10) as answer:
            return len(json.load(answer)["served"])

    def dialog_keys(*keys):
        # No window manager here: the dialog gets the keyboard as one would give it.
        xdotool("windowfocus", "--sync", x_window("Playlist - Slow Feed", 10))
        for key in keys:
            xdotool("key", key)
            time.sleep(0.2)

    def rows(items):
        return [" ".join(cell for cell in row if cell) for row in table_rows(items)]

    before = pages_served()
    program.enter_url(f"http://127.0.0.1:{port}/feed/slow.xml?n=30&delay_ms=300")
    program.keys("ctrl+e")
    dialog = wait_for(lambda: next((w for w in program.app
                                    if w is not None and w.name == "Playlist - Slow Feed"), None),
                      60, "the playlist dialog")
    program.wait_status("Loading details for 30 entries\u2026", 10)
    items = by_name(dialog, "Playlist Items")
    first = rows(items)
    check(len(first) == 30 and "1. Entry 1 (--:--)" in first[0],
          f"the dialog opened on {first[:2]}")
    check(pages_served() - before <= 2, "the dialog waited for the entries' pages")
    items.queryComponent().grabFocus()
    wait_for(lambda: items.getState().contains(pyatspi.STATE_FOCUSED), 10, "the list focused")
    dialog_keys("Down", "Down")
    if not wait_until(lambda: list(items.queryTable().getSelectedRows()) == [2], 10):
        check(False, f"Down twice selected rows {list(items.queryTable().getSelectedRows())}")
    program.wait_status("Details loaded for all 30 entries.", 60)
    final = rows(items)
    check(all("(0:03)" in row for row in final), f"rows after the details: {final[:3]}")
    check(items.getState().contains(pyatspi.STATE_FOCUSED), "the list lost the focus")
    selected = list(items.queryTable().getSelectedRows())
    check(selected == [2], f"the selection moved to rows {selected}")
    dialog_keys("Escape")
    wait_for(lambda: all(w is None or w.name != "Playlist - Slow Feed" for w in program.app), 10,
             "the dialog to close")

    program.enter_url(f"http://127.0.0.1:{port}/feed/slow.xml?n=200&delay_ms=300")
    program.keys("ctrl+e")
    dialog = wait_for(lambda: next((w for w in program.app
                                    if w is not None and w.name == "Playlist - Slow Feed"), None),
                      60, "the second playlist dialog")
    items = by_name(dialog, "Playlist Items")
    wait_for(lambda: "(0:03)" in rows(items)[0], 30, "the first entry's details")
    dialog_keys("Escape")
    wait_for(lambda: all(w is None or w.name != "Playlist - Slow Feed" for w in program.app), 10,
             "the second dialog to close")
    wait_for(lambda: "Playlist details of" in program.log() and "cancelled" in program.log(), 10,
             "the pass to end")
    served = pages_served()
    time.sleep(1.5)
    check(pages_served() == served, "the tool kept visiting pages after the dialog closed")


def nothing_outside_the_folder(program, port):
    """A feed whose title names a file of the user's, once in the words of the tool's own line
    and once after a line break: downloaded whole, as one item, every file it holds arrives in
    the output folder and the user's file is neither converted nor deleted."""
    base = f"http://127.0.0.1:{port}"
    home = tempfile.mkdtemp(prefix="tavisk-live-home-")
    victims = [os.path.join(home, "wedding.webm"), os.path.join(home, "holiday.webm")]
    # Real media, which a conversion would take.
    with urllib.request.urlopen(f"{base}/media/tone.webm", timeout=30) as answer:
        original = answer.read()
    for victim in victims:
        with open(victim, "wb") as f:
            f.write(original)
    try:
        name = f"Clips Destination: {victims[0]}\n[download] Destination: {victims[1]}"
        url = (f"{base}/feed/custom.xml?" +
               urllib.parse.urlencode([("name", name), ("url", f"{base}/media/tone.webm"),
                                       ("title", "First"), ("url", f"{base}/media/chime.m4a"),
                                       ("title", "Second")]))
        program.choose("Media Type", "Audio")
        program.choose("Format", "MP3")
        program.enter_url(url)
        program.keys("ctrl+d")
        program.wait_status("All downloads completed.", 120)
        check(sorted(os.listdir(home)) == ["holiday.webm", "wedding.webm"],
              f"the user's folder holds {sorted(os.listdir(home))}")
        check(all(open(v, "rb").read() == original for v in victims),
              "the user's files were changed")
        check(program.media() == ["First.webm", "Second.mp3"],
              f"the feed's files in the output folder: {program.media()}")
        # The first is inside a line of the tool's and names nothing; the second, after the
        # line break, is a line of the tool's form, and is refused.
        check("ignored the name " + victims[1] in program.log(),
              "the log does not say the name after the line break was refused")
    finally:
        shutil.rmtree(home, ignore_errors=True)


def language_choice(program):
    """The General tab's language choice: the languages by their own names, English chosen at
    first, and a change saved with the sentence that says when it applies and the code stored."""
    program.keys("ctrl+comma")
    save = wait_for(lambda: program.dialog_button("Save"), 30, "the Settings dialog")
    settings = next(w for w in program.app if w is not None and w.name == "Settings")
    combo = by_name(settings, "Language", [pyatspi.ROLE_COMBO_BOX])
    entries = [child.name for child in descendants(combo)
               if child.getRole() == pyatspi.ROLE_MENU_ITEM]
    check(entries == ["System language", "English", "Deutsch", "Español", "Français",
                      "Português (Brasil)"], f"the language choice offers {entries}")
    chosen = combo.querySelection().getSelectedChild(0)
    check(chosen is not None and chosen.name == "English",
          f"the language choice reads {chosen and chosen.name!r} at first")
    choose(settings, "Language", "Deutsch")
    save.queryAction().doAction(0)
    program.wait_status("Settings saved. The new language is used from the next start.", 15)
    with open(os.path.join(program.portable, "config", "settings.json"), encoding="utf-8") as f:
        stored = json.load(f)["general"].get("language")
    check(stored == "de", f"the settings file holds the language {stored!r}")


def main():
    exe, site_script, cache = sys.argv[1:4]
    site, port = start_site(site_script, cache)
    scratch = tempfile.mkdtemp(prefix="tavisk-live-notes-")
    shown_file = os.path.join(scratch, "notifications.jsonl")
    notifications = start_notifications(shown_file)
    clipboard = Clipboard()
    sessions = [
        (idle_program_and_clipboard, lambda p: idle_program_and_clipboard(p, clipboard, port)),
        (queue_rows_batches_and_retry,
         lambda p: queue_rows_batches_and_retry(p, clipboard, port)),
        (files_on_disk, lambda p: files_on_disk(p, port)),
        (clip_with_tags, lambda p: clip_with_tags(p, port)),
        (subtitles_chapters_and_cookies, lambda p: subtitles_chapters_and_cookies(p, port)),
        (playlist_details, lambda p: playlist_details(p, port)),
        (nothing_outside_the_folder, lambda p: nothing_outside_the_folder(p, port)),
        (language_choice, language_choice),
    ]
    # One session alone, by name, when working on it.
    only = os.environ.get("TAVISK_LIVE_SESSION")
    sessions = [(f, run) for f, run in sessions if only in (None, f.__name__)]
    try:
        for function, run in sessions:
            print("session:", function.__name__, flush=True)
            open(shown_file, "w").close()
            if function is idle_program_and_clipboard:
                clipboard.set(MEDIA_PAGE)
            program = Program(exe, shown_file)
            try:
                run(program)
                program.close()
            except Exception as error:  # one broken session must not hide the others
                check(False, f"{function.__name__}: {error!r}")
            finally:
                program.kill()
            clipboard.release()
    finally:
        clipboard.release()
        site.terminate()
        site.wait()
        notifications.terminate()
        notifications.wait()
        shutil.rmtree(scratch, ignore_errors=True)

    return report("live program test: timers fire, rows and batch sentences stay true, saved "
                  "settings hold, Ctrl+V pastes, files are kept apart and converted")


if __name__ == "__main__":
    sys.exit(main())
