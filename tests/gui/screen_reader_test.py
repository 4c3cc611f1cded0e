#!/usr/bin/python3
"""The application as a screen-reader user meets it, read through AT-SPI from outside.

Starts the real executable in a fresh portable folder on the test's display and accessibility
bus, finds every control by its accessible name, types a fixture URL into "Media URL", presses
Ctrl+E and Ctrl+D, reads the status box until the download is done, reads the queue's cells,
checks the file, the history and the log, opens every dialog by its shortcut and reads it,
and closes the window while a slow download runs to
check that no child process outlives the application.

Usage: screen_reader_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
"""

import json
import os
import shutil
import sys
import tempfile
import time

import pyatspi

from atspi_support import (TITLE, alive, by_name, check, check_labelled, children_of,
                           close_dialog, descendants, failures, find_frame, launch, open_dialog,
                           relation_names, report, start_notifications, start_site,
                           table_headers, table_rows, text_of, wait_for, x_window, xdotool)

# Every input of the window with the label a screen reader announces for it.
LABELLED = {
    "Media URL": "Media URL:",
    "Download Mode": "Download Mode:",
    "Media Type": "Media Type:",
    "Format": "Format:",
    "Quality": "Quality:",
    "Download only from": "Download only from:",
    "Download only to": "Download only to:",
    "Output Folder": "Output Folder:",
}
UNLABELLED = ["Extract Info", "Browse", "Download", "Cancel Selected", "Stop Download",
              "Clear Completed", "Help", "Settings", "Move Up", "Move Down", "Open Folder",
              "Download Queue", "Download Status"]
# Menu entries and the accelerator GTK reports for them.
SHORTCUTS = {
    "Add Media URL": "<Primary>n",
    "Paste and Analyze": "<Primary><Shift>v",
    "Analyze URL": "<Primary>e",
    "Start Download": "<Primary>d",
    "Stop/Cancel": "Escape",
    "Clear Completed": "<Primary>Delete",
    "General Settings": "<Primary>comma",
    "User Manual": "F1",
}

def check_dialogs(frame, window, url, dash_url):
    """Every dialog from its menu shortcut, read as a screen reader reads it, closed by Escape."""
    title = "Morning Walk in the Park"

    dialog = open_dialog(window, "ctrl+i", "Media Information - " + title)
    text = by_name(dialog, "Media Information", [pyatspi.ROLE_TEXT])
    check(text is not None and text_of(text).startswith(f"Title: {title}\nURL: {url}"),
          f"media information reads {text and text_of(text)[:80]!r}")
    close_dialog("Media Information - " + title)

    dialog = open_dialog(window, "ctrl+h", "Download History")
    table = by_name(dialog, "Download History", [pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE])
    check(table is not None, "the history is not a table")
    if table is not None:
        check(table_headers(table) == ["Title", "Status", "Format", "Date", "URL"],
              f"history headers {table_headers(table)}")
        rows = table_rows(table)
        check(len(rows) == 1 and rows[0][:3] == [title, "Completed", "MP4"] and
              rows[0][4] == url, f"history rows {rows}")
    for button in ["Open File", "Open Folder", "Copy URL", "Remove Selected",
                   "Clear All History", "Close"]:
        check(by_name(dialog, button, [pyatspi.ROLE_PUSH_BUTTON]) is not None,
              f"no history button {button!r}")
    close_dialog("Download History")

    dialog = open_dialog(window, "ctrl+m", "Metadata Editor")
    for field in ["Title", "Artist", "Album", "Album Artist", "Track Number", "Disc Number",
                  "Year", "Genre", "Comment"]:
        check_labelled(dialog, field, field + ":")
    close_dialog("Metadata Editor")

    dialog = open_dialog(window, "ctrl+comma", "Settings")
    tabs = [n.name for n in descendants(dialog) if n.getRole() == pyatspi.ROLE_PAGE_TAB]
    check(tabs == ["General", "Download", "Output", "Filename", "Organization", "Audio",
                   "Video", "Metadata", "Normalization", "Notifications", "Accessibility",
                   "Subtitles", "Tags", "Network", "SponsorBlock", "Engines"],
          f"settings tabs {tabs}")
    check_labelled(dialog, "Language", "Language:")
    check_labelled(dialog, "Default Output Folder", "Default Output Folder:")
    check_labelled(dialog, "Duplicate File Behavior", "Duplicate Files:")
    for name in ["Browse Output Folder", "Check for updates", "Reset Defaults", "Save",
                 "Cancel"]:
        check(by_name(dialog, name) is not None, f"no settings control {name!r}")
    close_dialog("Settings")

    dialog = open_dialog(window, "F1", "Help - Tavisk Media Downloader")
    text = by_name(dialog, "Help Content", [pyatspi.ROLE_TEXT])
    check(text is not None and
          text_of(text).startswith("Tavisk Media Downloader\nVersion 1.002\nUser Help Manual"),
          "the help text")
    close_dialog("Help - Tavisk Media Downloader")

    # About has no shortcut: F10 reaches the menu bar, Left wraps round to Help, Return opens
    # it and Up wraps round to its last entry.
    dialog = open_dialog(window, "F10 Left Return Up Return", "About Tavisk Media Downloader")
    text = by_name(dialog, "About Information", [pyatspi.ROLE_TEXT])
    check(text is not None and text_of(text).startswith("Tavisk Media Downloader\n"),
          "the about text")
    close_dialog("About Tavisk Media Downloader")

    # Split streams give the format explorer a video and an audio format.
    dash_title = "Split Streams Demo"
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "ctrl+n")
    xdotool("type", "--delay", "2", dash_url)
    wait_for(lambda: text_of(by_name(frame, "Media URL")) == dash_url, 10, "the DASH URL")
    xdotool("key", "ctrl+e")
    status_box = by_name(frame, "Download Status", [pyatspi.ROLE_TEXT])
    wait_for(lambda: text_of(status_box) == "Media found: " + dash_title, 60,
             "the analysis of the DASH page")
    dialog = open_dialog(window, "ctrl+f", "Format Explorer - " + dash_title)
    rows = []
    for name, headers in [("Video Formats", ["ID", "Extension", "Resolution", "Video Codec",
                                             "Audio Codec", "FPS", "Size"]),
                          ("Audio Formats", ["ID", "Extension", "Audio Codec", "Bitrate",
                                             "Size"])]:
        table = by_name(dialog, name, [pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE])
        check(table is not None, f"no table {name!r}")
        if table is not None:
            check(table_headers(table) == headers, f"{name!r} headers {table_headers(table)}")
            rows += table_rows(table)
    # The video-only stream and the audio-only stream, one in each list.
    check(len(rows) == 2 and all(row[0] for row in rows), f"format rows {rows}")
    details = by_name(dialog, "Format Details", [pyatspi.ROLE_TEXT])
    check(details is not None and text_of(details) == "Select a format to see details.",
          "the format details field")
    close_dialog("Format Explorer - " + dash_title)


def main():
    exe, site_script, cache = sys.argv[1:4]
    site, port = start_site(site_script, cache)
    portable = tempfile.mkdtemp(prefix="tavisk-a11y-")
    shown_file = os.path.join(portable, "notifications.jsonl")
    notifications = start_notifications(shown_file)
    app = None
    try:
        app = launch(exe, portable)
        frame = wait_for(find_frame, 60, "the window in the accessibility tree")
        window = x_window(TITLE, 30)

        # Names and labels, as Orca reads them.
        for name, label in LABELLED.items():
            node = by_name(frame, name)
            check(node is not None, f"no control named {name!r}")
            if node is not None:
                check(relation_names(node, pyatspi.RELATION_LABELLED_BY) == [label],
                      f"{name!r} is labelled by {relation_names(node, pyatspi.RELATION_LABELLED_BY)}")
                label_node = by_name(frame, label, [pyatspi.ROLE_LABEL])
                check(label_node is not None and
                      name in relation_names(label_node, pyatspi.RELATION_LABEL_FOR),
                      f"label {label!r} is not a label for {name!r}")
        # Each framed group is named and labelled by its own caption, not by a neighbour's.
        for group in ["Media URL", "Download Options", "Output Folder", "Download Queue",
                      "Status"]:
            node = by_name(frame, group, [pyatspi.ROLE_PANEL])
            check(node is not None and
                  relation_names(node, pyatspi.RELATION_LABELLED_BY) == [group],
                  f"group {group!r} is labelled by "
                  f"{node and relation_names(node, pyatspi.RELATION_LABELLED_BY)}")
        for name in UNLABELLED:
            check(by_name(frame, name) is not None, f"no control named {name!r}")
        for entry, accelerator in SHORTCUTS.items():
            item = by_name(frame, entry, [pyatspi.ROLE_MENU_ITEM])
            check(item is not None, f"no menu entry {entry!r}")
            if item is not None:
                binding = item.queryAction().getKeyBinding(0)
                check(binding.split(";")[-1] == accelerator,
                      f"menu entry {entry!r} has key binding {binding!r}")

        status_box = by_name(frame, "Download Status", [pyatspi.ROLE_TEXT])
        status_bar = wait_for(lambda: next(
            n for n in descendants(frame) if n.getRole() == pyatspi.ROLE_STATUS_BAR), 10,
            "the status bar")
        start_status = text_of(status_box)
        check(start_status.startswith("Ready | FFmpeg: "), f"start status {start_status!r}")
        check(status_bar.name == start_status, f"status bar says {status_bar.name!r}")

        # A download by keyboard: type the URL, Ctrl+E, Ctrl+D.
        url = f"http://127.0.0.1:{port}/page/ascii.html"
        xdotool("windowfocus", "--sync", window)
        by_name(frame, "Media URL").queryComponent().grabFocus()
        xdotool("type", "--delay", "2", url)
        wait_for(lambda: text_of(by_name(frame, "Media URL")) == url, 10, "the typed URL")
        xdotool("key", "ctrl+e")
        wait_for(lambda: text_of(status_box) == "Media found: Morning Walk in the Park", 60,
                 "the analysis")
        xdotool("key", "ctrl+d")
        wait_for(lambda: text_of(status_box) == "All downloads completed.", 120,
                 "the download, status " + repr(text_of(status_box)))
        check(status_bar.name == "All downloads completed.",
              f"status bar says {status_bar.name!r}")

        table = by_name(frame, "Download Queue", [pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE])
        check(table is not None, "the queue is not a table")
        if table is not None:
            cells = table.queryTable()
            headers = [cells.getColumnHeader(c).name for c in range(cells.nColumns)]
            check(headers == ["Title", "Status", "Progress"], f"queue headers {headers}")
            row = [cells.getAccessibleAt(0, c).name for c in range(cells.nColumns)]
            check(cells.nRows == 1 and row == ["Morning Walk in the Park", "Completed", "100%"],
                  f"queue row {row} of {cells.nRows}")

        media = os.path.join(portable, "media")
        files = os.listdir(media) if os.path.isdir(media) else []
        check(len(files) == 1 and files[0].endswith(".mp4") and
              os.path.getsize(os.path.join(media, files[0])) > 0, f"downloaded files {files}")
        with open(os.path.join(portable, "config", "history.json"), encoding="utf-8") as f:
            history = json.load(f)
        check(len(history) == 1 and history[0]["url"] == url and
              history[0]["status"] == "Completed", f"history {history}")
        with open(os.path.join(portable, "tavisk.log"), encoding="utf-8") as f:
            log = f.read()
        # The desktop heard about the download: started when queued, then completed.
        wait_for(lambda: len(open(shown_file).readlines()) >= 2, 10, "two notifications")
        with open(shown_file, encoding="utf-8") as f:
            shown = [json.loads(line) for line in f]
        saved = os.path.join(media, files[0]) if files else "?"
        expected = [
            {"app": "Tavisk Media Downloader", "icon": "dialog-information",
             "summary": "Tavisk Media Downloader",
             "body": "Download started: Morning Walk in the Park", "urgency": 1},
            {"app": "Tavisk Media Downloader", "icon": "dialog-information",
             "summary": "Tavisk Media Downloader",
             "body": "Download completed: Morning Walk in the Park\nSaved to " + saved,
             "urgency": 1},
        ]
        check(shown[:2] == expected, f"notifications {shown}")
        check(" - Tavisk - INFO - " in log and url in log, "the log does not name the download")

        check_dialogs(frame, window, url, f"http://127.0.0.1:{port}/page/dash.html")

        # Closing while a slow download runs leaves no child process behind.
        slow = f"http://127.0.0.1:{port}/slow/throttled.mp4?rate=20000&mb=2"
        xdotool("key", "ctrl+n")
        xdotool("type", "--delay", "2", slow)
        wait_for(lambda: text_of(by_name(frame, "Media URL")) == slow, 10, "the slow URL")
        xdotool("key", "ctrl+d")
        children = wait_for(lambda: children_of(app.pid), 60, "the download's child process")
        time.sleep(1)
        children = children_of(app.pid)
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "alt+F4")
        status = app.wait(timeout=30)
        check(status == 0, f"exit status {status}")
        wait_for(lambda: not any(alive(pid) for pid in children), 15,
                 "the children to end: " + str([p for p in children if alive(p)]))
    finally:
        if app is not None and app.poll() is None:
            app.kill()
        site.terminate()
        site.wait()
        notifications.terminate()
        notifications.wait()
        if failures:
            with open(os.path.join(portable, "stdout.txt")) as f:
                print(f.read())
        shutil.rmtree(portable, ignore_errors=True)

    return report("screen reader test: every control named and labelled, download read out, "
                  "dialogs read and closed by Escape, closed cleanly")


if __name__ == "__main__":
    sys.exit(main())
