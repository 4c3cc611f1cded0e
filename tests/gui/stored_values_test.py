#!/usr/bin/python3
"""Values the program reads back from its own files, as a hand-edited or planted file gives them:
they may not choose where a file goes nor what the tool is told.

A saved queue holds a good download beside one whose filename template climbs out of the output
folder, one whose format is a path, and one whose type the window does not offer. The user's files
sit where the planted entries aim, beside the output folder. Resume All, chosen from the Download
menu with real keys, downloads the good entry and the one with the climbing template (named by the
default template) into the output folder; the user's files are as they were, nothing is written
elsewhere, and the log says what was left out and why.

A settings file and a saved queue that hold a proxy the Settings dialog refuses ("--exec=...")
start the program; Resume All fails the queued download with the dialog's sentence, and Download
and Analyze stop on the status line with the sentence that names the Settings tab, without
starting the tool.

Usage: stored_values_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
"""

import json
import os
import shutil
import sys
import tempfile

import pyatspi

from atspi_support import (RunningProgram, check, descendants, failures, report, start_site,
                           wait_for, wait_until, xdotool)

WAITING = "Queued: Waiting — press Resume to start."
PROXY_SENTENCE = ("The proxy must be an address such as http://127.0.0.1:8080 or "
                  "socks5://proxy.example:1080 (http, https or socks5). Change it on the Network "
                  "tab of Settings")
# Files of the user's beside the output folder, where the planted entries aim.
VICTIMS = {"victim/notes.txt": "the user's own notes\n",
           "elsewhere/song.mp3": "the user's own recording\n"}


def write_config(portable, name, document):
    os.makedirs(os.path.join(portable, "config"), exist_ok=True)
    with open(os.path.join(portable, "config", name), "w", encoding="utf-8") as f:
        json.dump(document, f)


def entry(id_, url, title, media, **fields):
    """A saved queue entry as the program writes one, waiting for Resume."""
    return dict({"id": id_, "url": url, "title": title, "mode": "single", "type": "video",
                 "format": "mp4", "quality": "best", "output_folder": media,
                 "filename_template": "%(title)s", "state": "Queued"}, **fields)


def files_below(folder):
    """Every file below folder, as paths relative to it."""
    found = []
    for root, _, names in os.walk(folder):
        found.extend(os.path.relpath(os.path.join(root, name), folder) for name in names)
    return sorted(found)


def resume_all_from_the_menu(program):
    """Download > Resume All with the keys a keyboard user presses: Alt+D opens the menu, Down
    moves through it until AT-SPI reports the entry selected, Return runs it."""
    program.keys("alt+d")
    entry_node = wait_for(lambda: next(
        n for n in descendants(program.app)
        if n.getRole() == pyatspi.ROLE_MENU_ITEM and n.name == "Resume All" and
        n.getState().contains(pyatspi.STATE_SHOWING)), 10, "the Download menu")
    for _ in range(12):
        if entry_node.getState().contains(pyatspi.STATE_SELECTED):
            break
        # No window focus call here: it would take the keyboard from the open menu.
        xdotool("key", "Down")
        wait_until(lambda: entry_node.getState().contains(pyatspi.STATE_SELECTED), 0.5)
    check(entry_node.getState().contains(pyatspi.STATE_SELECTED),
          "Down never reached Resume All in the Download menu")
    xdotool("key", "Return")


def planted_queue(exe, scratch, port):
    portable = os.path.join(scratch, "queue")
    media = os.path.join(portable, "media")
    os.makedirs(media)
    for name, text in VICTIMS.items():
        os.makedirs(os.path.dirname(os.path.join(portable, name)), exist_ok=True)
        with open(os.path.join(portable, name), "w", encoding="utf-8") as f:
            f.write(text)
    clip = f"http://127.0.0.1:{port}/media/clip.mp4"
    page = f"http://127.0.0.1:{port}/page/ascii.html"
    write_config(portable, "queue.json", {"version": 1, "items": [
        entry("0a1", clip, "Test Card", media),
        # From the staging folder inside media, two steps up is the portable folder; the format
        # is appended to a name in that staging folder, three steps below it.
        entry("0b2", page, "Morning Walk", media, filename_template="../../victim/%(title)s"),
        entry("0c3", page, "Elsewhere", media, type="audio",
              format="x/../../../elsewhere/song.mp3"),
        entry("0d4", clip, "Podcast", media, type="podcast", format="mp3"),
    ]})
    program = RunningProgram(exe, portable)
    try:
        program.wait_status("2 unfinished downloads restored; 2 saved downloads could not be used "
                            "and were left out (the log says why).", 30)
        check(program.rows() == [["Test Card", WAITING, ""], ["Morning Walk", WAITING, ""]],
              f"the restored rows read {program.rows()}")
        log = program.log()
        for text in ["x/../../../elsewhere/song.mp3", '"type":"podcast"',
                     "'../../victim/%(title)s' would lead out of the output folder; the default "
                     "template is used"]:
            check(text in log, f"the log does not say {text!r}")

        resume_all_from_the_menu(program)
        program.wait_status("All downloads completed.", 120)
        check([row[1] for row in program.rows()] == ["Completed", "Completed"],
              f"after Resume All the rows read {program.rows()}")
        check(files_below(media) == ["Morning Walk in the Park.mp4", "clip.mp4"],
              f"the output folder holds {files_below(media)}")
        for name, text in VICTIMS.items():
            with open(os.path.join(portable, name), encoding="utf-8", errors="replace") as f:
                check(f.read() == text, f"{name} was written over")
        # Besides the output folder, only the program's own files (its catalogues, which the
        # test put beside it, among them) and the victims.
        kept = ["tavisk.log", "stdout.txt", "Tavisk-Media-Downloader", *VICTIMS]
        outside = [p for p in files_below(scratch)
                   if not p.startswith(("queue/media/", "queue/config/", "queue/locale/")) and
                   p not in ["queue/" + name for name in kept]]
        check(outside == [], f"files were written outside the output folder: {outside}")
        program.close()
    finally:
        program.end()
        if failures:
            print(program.log()[-6000:])


def refused_proxy(exe, scratch, port):
    portable = os.path.join(scratch, "proxy")
    media = os.path.join(portable, "media")
    os.makedirs(media)
    marker = os.path.join(scratch, "executed")
    proxy = f"--exec=touch {marker}"
    clip = f"http://127.0.0.1:{port}/media/clip.mp4"
    write_config(portable, "settings.json", {"network": {"proxy": proxy}})
    write_config(portable, "queue.json", {"version": 1, "items": [
        entry("0e5", clip, "Proxied", media, options={"proxy": proxy})]})
    program = RunningProgram(exe, portable)
    try:
        program.wait_status("1 unfinished download restored.", 30)
        # The queued download keeps the options it was queued with.
        program.keys("ctrl+shift+r")
        program.wait_status("Downloads finished: 0 completed, 1 failed. " + PROXY_SENTENCE +
                            ", then add the download again.", 30)
        check(program.rows() == [["Proxied", "Failed", ""]], f"the rows read {program.rows()}")

        program.enter_url(clip)
        program.keys("ctrl+d")
        program.wait_status(PROXY_SENTENCE + ".", 10)
        program.enter_url(clip)
        program.keys("ctrl+e")
        program.wait_status(PROXY_SENTENCE + ".", 10)
        check(len(program.rows()) == 1, f"Download queued something: {program.rows()}")
        # What the log says once the tool has been asked to download or to analyse.
        log = program.log()
        for trace in ["Added to queue", "Checking URL for playlist", "CLI extraction",
                      "Download failed for", "CLI download error"]:
            check(trace not in log, f"the log says {trace!r}: the tool was started")
        check(not os.path.exists(marker), "the proxy's command was run")
        check(files_below(media) == [], f"the output folder holds {files_below(media)}")
        program.close()
    finally:
        program.end()
        if failures:
            print(program.log()[-6000:])


def main():
    exe, site_script, cache = sys.argv[1:4]
    scratch = tempfile.mkdtemp(prefix="tavisk-stored-")
    site, port = start_site(site_script, cache)
    try:
        for name, session in [("planted queue", planted_queue), ("refused proxy", refused_proxy)]:
            print(name, flush=True)
            try:
                session(exe, scratch, port)
            except Exception as error:
                check(False, f"{name}: {error!r}")
    finally:
        site.terminate()
        site.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    return report("stored values test: a planted queue wrote only into the output folder and a "
                  "refused proxy never reached the tool")


if __name__ == "__main__":
    sys.exit(main())
