#!/usr/bin/python3
"""The program as an installed tree, as a user of a packaged copy meets it. The build is
installed with DESTDIR and /usr as its prefix; every file is checked in its place, the desktop
entry with desktop-file-validate and the metainfo with appstreamcli. The program is then started
from that tree, whose bin folder is read-only, with the XDG folders and the home folder pointed at
temporary folders (and a user-dirs.dirs that names a download folder of its own): the log's first
line says the installed layout; the window's class is the desktop entry's StartupWMClass; the
Engines tab says the layout; a setting saved in Settings, a download and its history record land
in the user's folders and the download folder, and nothing beside the program. A second run, with
no yt-dlp program on its search path, reads the setting and the history back and runs yt-dlp's
library through the module installed in the package's library folder.

Usage: installed_program_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
"""

import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

import pyatspi

from atspi_support import (RunningProgram, by_name, check, failures,
                           find_window, report, start_site, table_rows, text_of, wait_for,
                           wait_until, x_window, xdotool)

APP_ID = "org.tavisk.MediaDownloader"
PACKAGE = "tavisk-media-downloader"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
RESUME = "Resume unfinished downloads when the program starts"
TITLE_OF_MEDIA = "Morning Walk in the Park"


def shipped_languages():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "po",
                           "LINGUAS")) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def expected_files(with_module):
    files = [f"usr/bin/{PACKAGE}",
             f"usr/share/applications/{APP_ID}.desktop",
             f"usr/share/metainfo/{APP_ID}.metainfo.xml",
             f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
             f"usr/share/doc/{PACKAGE}/copyright",
             f"usr/share/doc/{PACKAGE}/changelog.gz",
             f"usr/share/man/man1/{PACKAGE}.1.gz"]
    files += [f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES]
    # Our catalogue of each language shipped, where gettext and the toolkit look for it.
    files += [f"usr/share/locale/{code}/LC_MESSAGES/{PACKAGE}.mo" for code in shipped_languages()]
    if with_module:
        files.append(f"usr/lib/{PACKAGE}/modules/tavisk_ytdlp.so")
    return sorted(files)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


def check_tree(build, root):
    """The installed files, each where the desktop looks for it, and both validators satisfied."""
    installed = subprocess.run(["cmake", "--install", build, "--prefix", "/usr"],
                               env=dict(os.environ, DESTDIR=root), capture_output=True, text=True)
    check(installed.returncode == 0, f"cmake --install failed: {installed.stderr[-2000:]}")
    found = sorted(os.path.relpath(os.path.join(folder, name), root)
                   for folder, _, names in os.walk(root) for name in names)
    with_module = os.path.isfile(os.path.join(build, "tavisk_ytdlp.so"))
    check(found == expected_files(with_module), f"the tree holds {found}")

    program = os.path.join(root, "usr", "bin", PACKAGE)
    check(os.access(program, os.X_OK), "the program is not executable")
    for n in ICON_SIZES:
        size = png_size(os.path.join(root, f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"))
        check(size == (n, n), f"the {n} px icon is {size}")
    if with_module:
        mode = stat.S_IMODE(os.stat(os.path.join(root, f"usr/lib/{PACKAGE}/modules/"
                                                 "tavisk_ytdlp.so")).st_mode)
        check(mode == 0o644, f"the module's mode is {oct(mode)}")

    desktop = os.path.join(root, f"usr/share/applications/{APP_ID}.desktop")
    validated = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
    complaints = [line for line in (validated.stdout + validated.stderr).splitlines()
                  if "error:" in line or "warning:" in line]
    check(validated.returncode == 0 and not complaints,
          f"desktop-file-validate: {validated.stdout}{validated.stderr}")
    entry = desktop_entry(desktop)
    check(entry.get("Exec") == PACKAGE + " %U" and entry.get("Icon") == APP_ID and
          entry.get("GenericName") == "Media Downloader" and
          entry.get("GenericName[de]") == "Medien-Downloader" and
          entry.get("Comment[pt_BR]", "").startswith("Baixar vídeo e áudio") and
          {"AudioVideo", "Network"} <= set(entry.get("Categories", "").split(";")),
          f"the desktop entry reads {entry}")

    metainfo = os.path.join(root, f"usr/share/metainfo/{APP_ID}.metainfo.xml")
    validated = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo],
                               capture_output=True, text=True)
    complaints = [line for line in validated.stdout.splitlines() if line[:2] in ("E:", "W:")]
    check(validated.returncode == 0 and not complaints,
          f"appstreamcli validate: {validated.stdout}{validated.stderr}")
    return program, entry


class Installed(RunningProgram):
    """The installed program with the user's folders below home."""

    def __init__(self, exe, home, search_path=None):
        self.home = home
        self.search_path = search_path
        super().__init__(exe, home)

    def folder(self, kind):
        return os.path.join(self.home, "xdg", kind, PACKAGE)

    def downloads(self):
        return os.path.join(self.home, "Fetched Files", "Tavisk Media Downloader")

    def start(self, exe, home):
        environment = dict(os.environ, HOME=home)
        if self.search_path is not None:
            environment["PATH"] = self.search_path
        for kind in ["CONFIG", "CACHE", "STATE", "DATA"]:
            environment[f"XDG_{kind}_HOME"] = os.path.join(home, "xdg", kind.lower())
        with open(os.path.join(home, "stdout.txt"), "a") as output:
            return subprocess.Popen([exe], cwd=home, env=environment, stdout=output,
                                    stderr=subprocess.STDOUT)

    def log_path(self):
        return os.path.join(self.folder("state"), "tavisk.log")

    def settings_dialog(self):
        self.keys("ctrl+comma")
        return wait_for(lambda: find_window("Settings"), 30, "the Settings dialog")

    def close_window(self, title):
        xdotool("windowfocus", "--sync", x_window(title, 10))
        xdotool("key", "Escape")
        wait_for(lambda: find_window(title) is None, 10, f"{title!r} to close")


def first_run(program, port, entry):
    config, cache, state = (program.folder(kind) for kind in ["config", "cache", "state"])
    downloads = program.downloads()
    first_line = program.log().splitlines()[:1]
    check(first_line and first_line[0].endswith(
        f"Installed layout: settings and history are kept in {config}, temporary files in "
        f"{cache}, the log in {state} and downloads in {downloads}."),
        f"the log begins {first_line}")

    classes = subprocess.run(["xprop", "-id", program.window, "WM_CLASS"], capture_output=True,
                             text=True).stdout
    check(classes.strip() == f'WM_CLASS(STRING) = "{entry["StartupWMClass"]}", '
                             f'"{entry["StartupWMClass"]}"',
          f"the window's class is {classes.strip()!r}, the entry's "
          f"{entry.get('StartupWMClass')!r}")

    # The window hands the window manager its icon at the sizes title bars and task switchers
    # draw, and no larger: each size stays decoded in the program while the window lives.
    icons = subprocess.run(["xprop", "-id", program.window, "_NET_WM_ICON"], capture_output=True,
                           text=True).stdout
    sizes = [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", icons)]
    check(sorted(sizes) == [(n, n) for n in (16, 24, 32, 48, 64, 128)],
          f"the window's icons are {sizes}")

    settings = program.settings_dialog()
    layout = wait_for(lambda: by_name(settings, "Layout", [pyatspi.ROLE_TEXT]), 30,
                      "the Engines tab's layout")
    check(text_of(layout) == "Installed (files are kept in the user's own folders)",
          f"the Engines tab says {text_of(layout)!r}")
    folder = by_name(settings, "Settings folder", [pyatspi.ROLE_TEXT])
    check(folder is not None and text_of(folder) == config,
          f"the Engines tab's settings folder reads {folder and text_of(folder)!r}")
    resume = by_name(settings, RESUME, [pyatspi.ROLE_CHECK_BOX])
    resume.queryAction().doAction(0)
    wait_for(lambda: resume.getState().contains(pyatspi.STATE_CHECKED), 10, "the box ticked")
    by_name(settings, "Save", [pyatspi.ROLE_PUSH_BUTTON]).queryAction().doAction(0)
    program.wait_status("Settings saved.", 15)

    url = f"http://127.0.0.1:{port}/page/ascii.html"
    program.enter_url(url)
    program.keys("ctrl+d")
    program.wait_status("All downloads completed.", 120)
    media = os.path.join(downloads, TITLE_OF_MEDIA + ".mp4")
    check(os.path.isfile(media), f"the download folder holds {os.listdir(downloads)}")
    program.close()

    with open(os.path.join(config, "settings.json"), encoding="utf-8") as f:
        saved = json.load(f)
    check(saved["download"]["resume_on_start"] is True, f"settings.json: {saved['download']}")
    check(saved["download"]["temp_directory"] == cache, f"temp folder {saved['download']}")
    with open(os.path.join(config, "history.json"), encoding="utf-8") as f:
        history = json.load(f)
    check(len(history) == 1 and history[0].get("url") == url and
          history[0].get("final_filename") == media and history[0].get("status") == "Completed",
          f"history.json: {history}")
    check(os.path.isfile(os.path.join(config, "queue.json")), "no queue.json in the settings folder")


def second_run(program, port, with_module):
    runs = [line for line in program.log().splitlines() if " started. Installed layout: " in line]
    check(len(runs) == 2, f"the log holds {len(runs)} runs: it was not appended to")
    settings = program.settings_dialog()
    if with_module:
        # No yt-dlp program on this run's search path: the library runs inside the program,
        # through the module the package keeps in its own library folder.
        in_use = wait_for(lambda: by_name(settings, "yt-dlp in use", [pyatspi.ROLE_TEXT]), 30,
                          "the Engines tab's yt-dlp row")
        check(text_of(in_use) == "The yt-dlp library inside the program",
              f"with no yt-dlp program the Engines tab says {text_of(in_use)!r}")
    resume = wait_for(lambda: by_name(settings, RESUME, [pyatspi.ROLE_CHECK_BOX]), 30,
                      "the resume box")
    check(resume.getState().contains(pyatspi.STATE_CHECKED), "the saved setting was not read back")
    program.close_window("Settings")

    program.keys("ctrl+h")
    dialog = wait_for(lambda: find_window("Download History"), 30, "the history")
    table = by_name(dialog, "Download History", [pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE])
    rows = wait_until(lambda: table_rows(table), 10)
    check(rows and len(rows) == 1 and rows[0][1:3] == ["Completed", "MP4"] and
          rows[0][4] == f"http://127.0.0.1:{port}/page/ascii.html", f"the history reads {rows}")
    program.close_window("Download History")
    program.close()


def main():
    exe, site_script, cache = sys.argv[1:4]
    build = os.path.dirname(os.path.abspath(exe))
    scratch = tempfile.mkdtemp(prefix="tavisk-installed-")
    root = os.path.join(scratch, "root")
    home = os.path.join(scratch, "home")
    os.makedirs(os.path.join(home, "xdg", "config"))
    with open(os.path.join(home, "xdg", "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched Files"\n')
    site, port = start_site(site_script, cache)
    program = None
    try:
        installed, entry = check_tree(build, root)
        bin_folder = os.path.dirname(installed)
        os.chmod(bin_folder, 0o555)
        # The second run finds FFmpeg but no yt-dlp program on its search path.
        tools = os.path.join(scratch, "tools")
        os.makedirs(tools)
        for tool in ["ffmpeg", "ffprobe"]:
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
        with_module = os.path.isfile(os.path.join(build, "tavisk_ytdlp.so"))
        runs = [(lambda p: first_run(p, port, entry), None),
                (lambda p: second_run(p, port, with_module), tools if with_module else None)]
        for run, search_path in runs:
            program = Installed(installed, home, search_path)
            try:
                run(program)
            finally:
                program.end()
        check(os.listdir(bin_folder) == [PACKAGE], f"beside the program: {os.listdir(bin_folder)}")
        left = [os.path.join(folder, name) for folder, names, files in os.walk(root)
                for name in names + files if name in ("config", "media", "tavisk.log")]
        check(not left, f"portable files in the installed tree: {left}")
    finally:
        if failures and program is not None:
            print(program.log()[-4000:])
        site.terminate()
        site.wait()
        if os.path.isdir(root):
            os.chmod(os.path.join(root, "usr", "bin"), 0o755)
        shutil.rmtree(scratch, ignore_errors=True)
    return report("installed program test: the tree is in place and valid, and the installed "
                  "program keeps its settings, history, log and downloads in the user's folders")


if __name__ == "__main__":
    sys.exit(main())
