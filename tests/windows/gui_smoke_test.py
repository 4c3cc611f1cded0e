#!/usr/bin/env python3
"""The Windows program under Wine, on the display this test is given (Xvfb).

Starts Tavisk-Media-Downloader.exe in a fresh portable folder, finds its window by title, walks
the main window with Tab and asks the focus probe (a Windows program of ours, under the same Wine)
what each stop is: every control that takes text or a choice must have its label just before
it, as Windows' own accessibility and NVDA read it. Leaves a screenshot, closes the window with
Alt+F4 and expects exit status 0 and the portable layout beside the program.

Usage: gui_smoke_test.py PROGRAM.exe FOCUS_PROBE.exe SCREENSHOT.png
Environment: WINEPREFIX and the rest of Wine's settings, DISPLAY.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

WINE = "/usr/lib/wine/wine64"
TITLE = "Tavisk Media Downloader Version 1.002"
# Stops whose name comes from a label before them, and the label each must have.
LABELLED = {
    "Download Mode": "Download Mode:", "Media Type": "Media Type:", "Format": "Format:",
    "Quality": "Quality:", "Output Folder": "Output Folder:", "Media URL": "Media URL:",
    "Download only from": "Download only from:", "Download only to": "Download only to:",
}
INPUT_CLASSES = ("Edit", "ComboBox", "msctls_updown32", "SysListView32")


LOG = None


def fail(message):
    print("FAIL:", message)
    if LOG and os.path.exists(LOG):
        with open(LOG, errors="replace") as log:
            print("The program's output under Wine:\n" + log.read()[-4000:])
    sys.exit(1)


def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return predicate()


def window_id():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                           capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


def probe(probe_exe):
    answer = subprocess.run([WINE, probe_exe, TITLE], capture_output=True, text=True,
                            timeout=60)
    return answer.stdout.strip("\r\n")


def main():
    program, probe_exe, screenshot = sys.argv[1:4]
    portable = tempfile.mkdtemp(prefix="tavisk-windows-")
    exe = os.path.join(portable, "Tavisk-Media-Downloader.exe")
    shutil.copy(program, exe)
    global LOG
    LOG = os.path.join(portable, "wine.txt")
    log = open(LOG, "w")
    app = subprocess.Popen([WINE, exe], cwd=portable, stdout=log, stderr=subprocess.STDOUT)
    try:
        window = wait_until(window_id, 120)
        if not window:
            fail("no window titled " + TITLE)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
        first = wait_until(lambda: probe(probe_exe) not in ("", "none", "no-window") and
                           probe(probe_exe), 30)
        if not first:
            fail("nothing has the focus in the main window")

        seen = []
        for _ in range(40):
            line = probe(probe_exe)
            parts = line.split("\t")
            if len(parts) != 6:
                fail(f"the focus probe answered {line!r}")
            if seen and parts[0] == seen[0][0]:
                break
            seen.append(parts)
            subprocess.run(["xdotool", "key", "--window", window, "Tab"], check=True)
            time.sleep(0.3)
        print("Tab order:")
        for handle, cls, text, label, name, role in seen:
            print(f"  {cls:<16} text={text!r:<22} label={label!r:<18} name={name!r} role={role}")

        for label in LABELLED.values():
            if not any(stop[3] == label for stop in seen):
                fail(f"no stop has the label {label!r} before it")
        # A control without a label before it must name itself to MSAA (Wine's own objects
        # name a labelled combo box by its value, so labelled controls are judged by the label).
        for _, cls, text, label, name, _ in seen:
            if cls in INPUT_CLASSES and not label and not name:
                fail(f"the {cls} {text!r} has neither a label before it nor an accessible name")
        names = {stop[4] for stop in seen}
        for unlabelled in ("Download Queue", "Download Status"):
            if unlabelled not in names:
                fail(f"no Tab stop is named {unlabelled!r}; names: {sorted(names)}")
        if not any(stop[1] == "SysListView32" for stop in seen):
            fail("the download queue (a native list view) is not a Tab stop")
        buttons = [text.replace("&", "") for _, cls, text, _, _, _ in seen if cls == "Button"]
        for button in ("Extract Info", "Download", "Settings"):
            if button not in buttons:
                fail(f"no Tab stop is the button {button!r}; buttons: {buttons}")

        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size",
                        "1280x1024", "-i", os.environ["DISPLAY"], "-frames:v", "1", screenshot],
                       check=True)

        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
        subprocess.run(["xdotool", "key", "--window", window, "alt+F4"], check=True)
        try:
            status = app.wait(60)
        except subprocess.TimeoutExpired:
            fail("the program did not end after Alt+F4")
        if status != 0:
            fail(f"exit status {status} after Alt+F4")
        # The portable layout, made beside the program as on Linux.
        for made, check in (("config", os.path.isdir), ("media", os.path.isdir),
                            ("tavisk.log", os.path.isfile)):
            if not check(os.path.join(portable, made)):
                fail(f"no {made} beside the program after it ran")
        with open(os.path.join(portable, "tavisk.log"), errors="replace") as log:
            if "Download manager stopped" not in log.read():
                fail("the log does not say the download manager stopped")
        print(f"PASS: {len(seen)} Tab stops, exit status 0, screenshot in {screenshot}")
    finally:
        if app.poll() is None:
            app.kill()
        log.close()
        shutil.rmtree(portable, ignore_errors=True)


if __name__ == "__main__":
    main()
