#!/usr/bin/env python3
"""The Windows program under Wine, on the display this test is given (Xvfb).

Starts Tavisk-Media-Downloader.exe in a fresh portable folder, finds its window by title, walks
the main window with Tab and asks the focus probe (a Windows program of ours, under the same Wine)
what each stop is: every control that takes text or a choice must have its label just before
it, as Windows' own accessibility and NVDA read it. Leaves a screenshot, closes the window with
Alt+F4 and expects exit status 0 and the settings the program saved on the way out.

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
}
INPUT_CLASSES = ("Edit", "ComboBox", "msctls_updown32", "SysListView32")


def fail(message):
    print("FAIL:", message)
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
    found = subprocess.run(["xdotool", "search", "--name", f"^{TITLE}$"],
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
    log = open(os.path.join(portable, "wine.txt"), "w")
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
            if len(parts) != 4:
                fail(f"the focus probe answered {line!r}")
            cls, name, label, role = parts
            if seen and (cls, name) == seen[0][:2]:
                break
            seen.append((cls, name, label, role))
            subprocess.run(["xdotool", "key", "--window", window, "Tab"], check=True)
            time.sleep(0.3)
        print("Tab order:")
        for cls, name, label, role in seen:
            print(f"  {cls:<18} name={name!r:<28} label={label!r} role={role}")

        names = [name for _, name, _, _ in seen]
        for wanted, label in LABELLED.items():
            stops = [s for s in seen if s[2] == label]
            if not stops:
                fail(f"no stop has the label {label!r} before it; stops: {names}")
        for cls, name, label, _ in seen:
            if cls in INPUT_CLASSES and cls != "SysListView32" and not label:
                fail(f"the {cls} named {name!r} has no label before it")
        if not any(cls == "SysListView32" for cls, _, _, _ in seen):
            fail("the download queue (a native list view) is not a Tab stop")
        for button in ("Extract Info", "Download", "Settings"):
            if button not in names:
                fail(f"no Tab stop is the button {button!r}")

        shot = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "xwd_pipe", "-i", "-", screenshot],
                       input=shot.stdout, check=True)

        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
        subprocess.run(["xdotool", "key", "--window", window, "alt+F4"], check=True)
        try:
            status = app.wait(60)
        except subprocess.TimeoutExpired:
            fail("the program did not end after Alt+F4")
        if status != 0:
            fail(f"exit status {status} after Alt+F4")
        settings = os.path.join(portable, "config", "settings.json")
        if not os.path.isfile(settings):
            fail("no config/settings.json beside the program after it closed")
        print(f"PASS: {len(seen)} Tab stops, exit status 0, screenshot in {screenshot}")
    finally:
        if app.poll() is None:
            app.kill()
        log.close()
        shutil.rmtree(portable, ignore_errors=True)


if __name__ == "__main__":
    main()
