#!/usr/bin/env python3
"""The per-user setup under Wine, as its user runs it, in a Wine folder made afresh.

1. The setup, started without options, is walked with real keys: Return on its welcome page, the
   default folder read on the folder page (below the user's AppData\\Local\\Programs), Return to
   install, and on the finish page "Start ... now" unticked and "Create a desktop shortcut"
   ticked with Space. Each page's controls are what Windows' accessibility reports of the
   focused control (the focus probe), each page under the setup's title. A screenshot of the
   first page is kept.
2. Its files are there with the marker, the Start-menu and desktop shortcuts point at the
   program (read by the shell's own link reader), and the user's uninstall entry names it, its
   version, publisher, icon, size and uninstaller (read with reg.exe).
3. The installed program starts, says in its log that it uses the installed layout, writes its
   settings under the user's AppData and nothing beside itself, and sets the entry's version
   right when it is stale (as after the program updated itself).
4. The setup run again silently (/S) over it keeps the settings and a file of the user's in the
   program's folder.
5. The uninstaller, run silently, removes the program, its shortcuts, its entry and the tools it
   fetched, and keeps the settings, the log, the downloads and the user's file.
6. Started in a German session, the setup speaks German (its title and its first button).

Wine's menu builder would write desktop files into the home folder for every shortcut: it is
switched off, and the home folder is one of the test's own, which must stay without them.

Usage: setup_test.py SETUP.exe FOCUS_PROBE.exe SHORTCUT_PROBE.exe WINE_FOLDER SCREENSHOT.png
Environment: Wine's settings (WINEDEBUG, the proxy), DISPLAY.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from download_test import check, failures
from gui_smoke_test import TITLE, WINE, wait_until, window_id

WINESERVER = "/usr/lib/wine/wineserver"
SETUP_TITLE = "Tavisk Media Downloader 1.002 Setup"
APP = "Tavisk Media Downloader"
EXE = "Tavisk-Media-Downloader.exe"
ENTRY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\org.tavisk.MediaDownloader"
PACKAGE = "tavisk-media-downloader"

def run(*command, timeout=120):
    return subprocess.run(list(command), capture_output=True, text=True, errors="replace",
                          timeout=timeout)


def wait_for_wine(seconds=180):
    """Every process of the Wine folder has ended (the uninstaller runs on from a copy)."""
    run(WINESERVER, "-w", timeout=seconds)


def registry(key):
    """The values of key, by name; None when the key is not there."""
    answer = run(WINE, "reg", "query", key)
    if answer.returncode != 0:
        return None
    values = {}
    for line in answer.stdout.splitlines():
        parts = line.strip().split("    ")
        if len(parts) >= 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[-1]
    return values


def title_of(window):
    """The window's title now (the pages after the first add a space to it)."""
    return run("xdotool", "getwindowname", window).stdout.strip("\n")


def focused(probe_exe, window):
    """(handle, class, text) of the control with the focus in the setup's window."""
    parts = run(WINE, probe_exe, title_of(window), timeout=60).stdout.strip("\r\n").split("\t")
    return tuple(parts[:3]) if len(parts) == 6 else None


def window_of(title):
    found = run("xdotool", "search", "--onlyvisible", "--name", f"^{title}").stdout.split()
    return found[0] if found else None


def press(window, key):
    run("xdotool", "windowfocus", "--sync", window)
    run("xdotool", "key", "--window", window, key)
    time.sleep(0.4)


def tab_stops(probe_exe, window):
    """Every Tab stop of the page, once round (the focus ends where it began)."""
    first = focused(probe_exe, window)
    stops = [first]
    for _ in range(15):
        press(window, "Tab")
        now = focused(probe_exe, window)
        if now is None or now[0] == first[0]:
            break
        stops.append(now)
    return stops


def tab_to(probe_exe, window, text):
    for _ in range(15):
        now = focused(probe_exe, window)
        if now and now[2].replace("&", "") == text:
            return True
        press(window, "Tab")
    return False


def next_page(probe_exe, window, before, seconds=60):
    """Return, then the focus of the next page once it is not the focus of this one."""
    press(window, "Return")

    def moved():
        now = focused(probe_exe, window)
        return now if now and now != before else None
    return wait_until(moved, seconds)


def shortcut(probe_exe, link):
    answer = run(WINE, probe_exe, link)
    parts = answer.stdout.strip("\r\n").split("\t")
    return parts if len(parts) == 5 else None


def tree(folder):
    listing = set()
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            listing.add(os.path.relpath(os.path.join(root, name), folder))
    return listing


def windows_path(path, user_folder, user):
    return "C:\\users\\" + user + "\\" + os.path.relpath(path, user_folder).replace("/", "\\")


def walk_the_pages(setup, probe_exe, screenshot):
    """The interactive install; returns what the pages showed, for the log."""
    app = subprocess.Popen([WINE, setup], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = wait_until(lambda: window_of(SETUP_TITLE), 120)
    if not check(window, f"no window titled {SETUP_TITLE!r}"):
        app.kill()
        return
    welcome = wait_until(lambda: focused(probe_exe, window), 30)
    check(welcome and welcome[2] == "&Next >", f"the welcome page's focus is {welcome}")
    check(title_of(window) == SETUP_TITLE, f"the welcome page is titled {title_of(window)!r}")
    run("xdotool", "mousemove", "0", "0")
    time.sleep(1)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1280x1024",
                    "-i", os.environ["DISPLAY"], "-frames:v", "1", screenshot], check=True)

    folder_page = next_page(probe_exe, window, welcome)
    check(folder_page, "Return on the welcome page led nowhere")
    check(title_of(window).rstrip() == SETUP_TITLE,
          f"the folder page is titled {title_of(window)!r}")
    stops = tab_stops(probe_exe, window)
    print("Folder page:", stops)
    edits = [text for _, cls, text in stops if cls == "Edit"]
    check(edits and edits[0].endswith("\\AppData\\Local\\Programs\\" + APP),
          f"the folder page offers {edits}, not the user's own Programs folder")
    check(any(text == "&Install" for _, _, text in stops), f"no Install button among {stops}")

    # Return presses the page's default button, Install, wherever the focus is on the page.
    press(window, "Return")
    def finished():
        now = focused(probe_exe, window)
        # The page opens on its first check box.
        return now if now and now[2] in ("&Finish", "Start Tavisk Media Downloader now") else None
    finish = wait_until(finished, 180)
    if not check(finish, "the finish page never came"):
        app.kill()
        return
    check(title_of(window).rstrip() == SETUP_TITLE,
          f"the finish page is titled {title_of(window)!r}")
    stops = tab_stops(probe_exe, window)
    print("Finish page:", stops)
    boxes = [text for _, cls, text in stops if cls == "Button"]
    for box in ("Start Tavisk Media Downloader now", "Create a desktop shortcut"):
        if check(box in boxes, f"the finish page has no {box!r} among {boxes}"):
            check(tab_to(probe_exe, window, box), f"Tab never reached {box!r}")
            press(window, "space")
    check(tab_to(probe_exe, window, "Finish"), "Tab never reached Finish")
    press(window, "Return")
    try:
        check(app.wait(60) == 0, f"the setup ended with {app.returncode}")
    except subprocess.TimeoutExpired:
        check(False, "the setup did not end after Finish")
        app.kill()
    # Unticked, the program does not start.
    time.sleep(3)
    check(not window_id(), "the program started although its box was unticked")


def main():
    setup, focus_probe, shortcut_probe, prefix, screenshot = sys.argv[1:6]
    home = tempfile.mkdtemp(prefix="tavisk-setup-home-")
    os.environ.update({
        "WINEPREFIX": prefix, "HOME": home,
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
    })
    shutil.rmtree(prefix, ignore_errors=True)
    made = run(WINE, "wineboot", "--init", timeout=300)
    wait_for_wine()
    if not check(made.returncode == 0, f"no Wine folder: {made.stderr[-2000:]}"):
        sys.exit(1)
    users = os.path.join(prefix, "drive_c", "users")
    user = next(name for name in os.listdir(users) if name != "Public")
    user_folder = os.path.join(users, user)
    local = os.path.join(user_folder, "AppData", "Local")
    roaming = os.path.join(user_folder, "AppData", "Roaming")
    program_folder = os.path.join(local, "Programs", APP)
    start_menu = os.path.join(roaming, "Microsoft", "Windows", "Start Menu", "Programs",
                              APP + ".lnk")
    desktop = os.path.join(user_folder, "Desktop", APP + ".lnk")
    settings = os.path.join(roaming, PACKAGE, "settings.json")
    log = os.path.join(local, PACKAGE, "tavisk.log")
    exe = os.path.join(program_folder, EXE)
    exe_windows = windows_path(exe, user_folder, user)

    try:
        walk_the_pages(setup, focus_probe, screenshot)
        wait_for_wine()

        # What the setup put in place.
        files = tree(program_folder) if os.path.isdir(program_folder) else set()
        for name in (EXE, "ffmpeg.exe", "ffprobe.exe", "gpgv.exe", "Uninstall.exe",
                     "Tavisk-Media-Downloader.installed", os.path.join("licenses", "SOURCES.txt")):
            check(name in files, f"the setup did not install {name}; it installed {sorted(files)}")
        check("README.txt" not in files, "the zip's note on unpacking was installed")
        for link in (start_menu, desktop):
            read = shortcut(shortcut_probe, link) if os.path.exists(link) else None
            if check(read, f"no readable shortcut {link}"):
                check(read[0] == exe_windows, f"{link} points at {read[0]}, not {exe_windows}")
                check(read[3] == exe_windows + ",0", f"{link} has the icon {read[3]}")
        entry = registry(ENTRY) or {}
        size_kib = sum(os.path.getsize(os.path.join(program_folder, name)) for name in files
                       if os.path.isfile(os.path.join(program_folder, name))) // 1024
        expected = {
            "DisplayName": APP, "DisplayVersion": "1.002", "Publisher": "Tavisk",
            "DisplayIcon": exe_windows + ",0",
            "InstallLocation": windows_path(program_folder, user_folder, user),
            "UninstallString": '"' + windows_path(os.path.join(program_folder, "Uninstall.exe"),
                                                  user_folder, user) + '"',
        }
        for name, value in expected.items():
            check(entry.get(name) == value, f"the entry's {name} is {entry.get(name)!r}, "
                                            f"not {value!r}")
        estimated = int(entry.get("EstimatedSize", "0"), 16)
        check(abs(estimated - size_kib) <= size_kib // 10,
              f"the entry's size is {estimated} KiB; the files take {size_kib} KiB")
        print(f"Installed {len(files)} files and folders, {size_kib} KiB; entry {entry}")

        # The installed program, started as the Start menu starts it, with the entry's version
        # made stale as a self-update leaves it.
        run(WINE, "reg", "add", ENTRY, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "0.9", "/f")
        output = open(os.path.join(home, "program.txt"), "w")
        program = subprocess.Popen([WINE, exe], cwd=program_folder, stdout=output,
                                   stderr=subprocess.STDOUT)
        window = wait_until(window_id, 120)
        check(window, "the installed program showed no window")
        check(wait_until(lambda: os.path.exists(settings), 30),
              f"the installed program wrote no {settings}")
        if window:
            run("xdotool", "windowfocus", "--sync", window)
            run("xdotool", "key", "--window", window, "alt+F4")
        try:
            check(program.wait(60) == 0, f"the program ended with {program.returncode}")
        except subprocess.TimeoutExpired:
            check(False, "the program did not end after Alt+F4")
            program.kill()
        wait_for_wine()
        text = open(log, errors="replace").read() if os.path.exists(log) else ""
        check(" started. Installed layout: settings and history are kept in " +
              windows_path(os.path.dirname(settings), user_folder, user) in text,
              f"the log does not say the installed layout: {text[:600]!r}")
        for portable in ("config", "media", "tavisk.log"):
            check(not os.path.exists(os.path.join(program_folder, portable)),
                  f"the installed program made {portable} beside itself")
        check((registry(ENTRY) or {}).get("DisplayVersion") == "1.002",
              "the program left the entry's stale version as it was")

        # The same setup again, silently, over the installed copy.
        with open(settings, "rb") as f:
            settings_before = f.read()
        notes = os.path.join(program_folder, "My notes.txt")
        with open(notes, "w") as f:
            f.write("the user's own")
        again = run(WINE, setup, "/S", timeout=300)
        wait_for_wine()
        check(again.returncode == 0, f"the silent setup ended with {again.returncode}")
        with open(settings, "rb") as f:
            check(f.read() == settings_before, "the second install changed the settings")
        check(os.path.isfile(exe) and os.path.isfile(notes),
              "the second install lost the program or the user's file")

        # The silent uninstall, with a fetched tool and a download in place.
        tools = os.path.join(local, PACKAGE, "tools")
        os.makedirs(tools, exist_ok=True)
        with open(os.path.join(tools, "yt-dlp.exe"), "wb") as f:
            f.write(b"MZ fetched")
        downloads = os.path.join(user_folder, "Downloads", APP)
        os.makedirs(downloads, exist_ok=True)
        download = os.path.join(downloads, "Song.mp3")
        with open(download, "wb") as f:
            f.write(b"ID3 a download")
        gone = run(WINE, os.path.join(program_folder, "Uninstall.exe"), "/S", timeout=300)
        wait_for_wine()
        check(gone.returncode == 0, f"the uninstaller ended with {gone.returncode}")
        left = tree(program_folder) if os.path.isdir(program_folder) else set()
        check(left == {"My notes.txt"}, f"the uninstaller left {sorted(left)} in the folder")
        for path in (start_menu, desktop, tools):
            check(not os.path.exists(path), f"the uninstaller left {path}")
        check(registry(ENTRY) is None, "the uninstaller left the uninstall entry")
        for path in (settings, log, download, notes):
            check(os.path.isfile(path), f"the uninstaller removed {path}")
        # In the user's language: a German Windows hears the setup in German. These machines
        # have no German locale, so the test makes one for Wine to take its language from.
        locales = os.path.join(home, "locale")
        os.makedirs(locales)
        made = run("localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(locales, "de_DE.UTF-8"))
        if check(made.returncode == 0, f"localedef: {made.stderr}"):
            german = subprocess.Popen([WINE, setup], env=dict(os.environ, LANG="de_DE.UTF-8",
                                                              LC_ALL="de_DE.UTF-8",
                                                              LOCPATH=locales),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = wait_until(lambda: window_of("Tavisk Media Downloader 1.002 Installation"),
                                120)
            if check(window, "the setup did not speak German to a German user"):
                welcome = wait_until(lambda: focused(focus_probe, window), 30)
                check(welcome and welcome[2] == "&Weiter >",
                      f"the German welcome page's focus is {welcome}")
            german.kill()
            run(WINESERVER, "-k")
            wait_for_wine()

        menus = os.path.join(home, ".local", "share", "applications")
        check(not os.path.exists(menus) or not tree(menus),
              f"Wine's menu builder wrote {sorted(tree(menus))}")
    finally:
        run(WINESERVER, "-k")
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print(f"PASS: installed with keys, started, installed again, uninstalled; {screenshot}")


if __name__ == "__main__":
    main()
