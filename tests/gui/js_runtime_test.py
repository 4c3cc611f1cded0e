#!/usr/bin/python3
"""The JavaScript runtime as a screen-reader user meets it, with the real executable.

With a yt-dlp new enough to take a runtime (a stand-in that answers as yt-dlp 2025.12.08 does and
hands everything else to the system's yt-dlp, recording what it was given) and the program's own
Deno in its tools folder (the real Deno, from the npm registry), the Engines tab's "JavaScript
runtime" field reads the runtime, and an analysis hands yt-dlp that Deno by its path. With no
runtime at all, the program says that it is fetching Deno and, its service never answering, that
Deno could not be installed; nothing lands in tools. With the system's yt-dlp (2023.03.04), which
knows no runtime, the field says so and the tool is given none of the new options.

Usage: js_runtime_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
(TAVISK_TEST_DENO_DIR names the folder that scripts/fetch-test-deno filled.)
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from atspi_support import (RunningProgram, by_name, check, close_dialog, find_window,  # noqa: E402
                           report, start_site, text_of, wait_for, wait_until)
from stalling_proxy import StallingProxy  # noqa: E402

FETCHING = "Downloading Deno, the JavaScript runtime yt-dlp needs for YouTube."
NONE_FOUND = "None: YouTube may miss formats"
MEDIA_FOUND = "Media found: Morning Walk in the Park"

# Answers as a yt-dlp of 2025.12.08 with its solver scripts does, records every other command
# line, and runs the system's yt-dlp on it without the options that one does not know.
STAND_IN = r'''#!/usr/bin/python3
import json, os, sys
args = sys.argv[1:]
if args == ["--version"]:
    print("2025.12.08")
    sys.exit(0)
if "-v" in args and "--" not in args:
    sys.stderr.write("[debug] Command-line config: %s\n" % args)
    sys.stderr.write("[debug] yt-dlp version stable@2025.12.08 from yt-dlp/yt-dlp [0b4c7d5d2] (zip)\n")
    sys.stderr.write("[debug] Optional libraries: certifi-2025.10.05, mutagen-1.47.0, "
                     "yt_dlp_ejs-0.3.1\n")
    sys.stderr.write("ERROR: You must provide at least one URL.\n")
    sys.exit(2)
with open(os.environ["STAND_IN_LOG"], "a", encoding="utf-8") as log:
    log.write(json.dumps(args) + "\n")
kept, skip = [], False
for arg in args:
    if skip:
        skip = False
    elif arg in ("--js-runtimes", "--remote-components"):
        skip = True
    else:
        kept.append(arg)
os.execv("/usr/bin/yt-dlp", ["/usr/bin/yt-dlp"] + kept)
'''


def search_path(scratch, name, ytdlp):
    """A folder for PATH holding the FFmpeg tools and the given yt-dlp, and no runtime."""
    folder = os.path.join(scratch, name)
    os.mkdir(folder)
    for tool in ("ffmpeg", "ffprobe"):
        os.symlink(shutil.which(tool), os.path.join(folder, tool))
    if ytdlp is None:
        os.symlink("/usr/bin/yt-dlp", os.path.join(folder, "yt-dlp"))
    else:
        with open(os.path.join(folder, "yt-dlp"), "w", encoding="utf-8") as f:
            f.write(ytdlp)
        os.chmod(os.path.join(folder, "yt-dlp"), 0o755)
    for runtime in ("deno", "node", "qjs", "bun"):
        check(not os.path.exists(os.path.join(folder, runtime)), f"{runtime} in {folder}")
    return folder


def runtime_field(program):
    """The Engines tab's runtime field, read as a screen reader reads it."""
    program.keys("ctrl+comma")
    settings = wait_for(lambda: find_window("Settings"), 30, "the Settings dialog")
    field = wait_for(lambda: by_name(settings, "JavaScript runtime", [pyatspi.ROLE_TEXT]), 30,
                     "the Engines tab's JavaScript runtime field")
    return settings, text_of(field)


def managed_deno_is_used(exe, scratch, deno, port):
    portable = tempfile.mkdtemp(prefix="tavisk-deno-", dir=scratch)
    os.mkdir(os.path.join(portable, "tools"))
    managed = os.path.join(portable, "tools", "deno")
    shutil.copy(deno, managed)
    version = subprocess.run([managed, "--version"], capture_output=True, text=True,
                             check=True).stdout.split()[1]
    log = os.path.join(scratch, "stand-in.log")
    path = search_path(scratch, "bin-new", STAND_IN)
    program = RunningProgram(exe, portable, {"PATH": path, "STAND_IN_LOG": log})
    try:
        # The probe runs after the window is up; the field reads what it found.
        wait_until(lambda: "JavaScript runtime: " in program.log(), 30)
        settings, text = runtime_field(program)
        check(text == f"Deno {version}, the program's own copy, kept current",
              f"the runtime field reads {text!r}")
        check(by_name(settings, "JavaScript runtime path", [pyatspi.ROLE_TEXT]) is not None,
              "no field names the runtime's path")
        close_dialog("Settings")

        program.enter_url(f"http://127.0.0.1:{port}/page/ascii.html")
        program.keys("ctrl+e")
        program.wait_status(MEDIA_FOUND, 60)
        with open(log, encoding="utf-8") as f:
            runs = [json.loads(line) for line in f]
        check(runs, "the stand-in yt-dlp was not run for the analysis")
        for args in runs:
            check("--js-runtimes" in args and
                  args[args.index("--js-runtimes") + 1] == "deno:" + os.path.realpath(managed),
                  f"yt-dlp was not handed the program's Deno: {args}")
            check("--remote-components" not in args,
                  f"a yt-dlp with its solver scripts was asked to fetch them: {args}")
            check(args.index("--js-runtimes") < args.index("--"),
                  f"the runtime is not given as an option: {args}")
        program.close()
    finally:
        program.end()


def deno_fetch_said(exe, scratch):
    portable = tempfile.mkdtemp(prefix="tavisk-fetch-", dir=scratch)
    path = search_path(scratch, "bin-fetch", STAND_IN)
    with StallingProxy() as proxy:
        program = RunningProgram(exe, portable, {
            "PATH": path, "STAND_IN_LOG": os.path.join(scratch, "fetch.log"),
            "https_proxy": proxy.url, "HTTPS_PROXY": proxy.url})
        try:
            program.wait_status(FETCHING, 30)
            check(wait_until(lambda: "api.github.com:443" in proxy.targets(), 15),
                  f"the fetch asked the proxy for {proxy.targets()}")
            check("No JavaScript runtime found: fetching Deno" in program.log(),
                  "the log does not say why Deno is fetched")
            settings, text = runtime_field(program)
            check(text == NONE_FOUND, f"while fetching the runtime field reads {text!r}")
            close_dialog("Settings")
            failed = wait_until(lambda: program.status().startswith(
                "Deno could not be installed: "), 120)
            check(failed, f"the fetch's end is not said; the status line reads "
                          f"{program.status()!r}")
            check(not os.path.exists(os.path.join(portable, "tools", "deno")),
                  "a Deno was installed from a service that never answered")
            program.close()
        finally:
            program.end()


def old_ytdlp_gets_nothing(exe, scratch):
    portable = tempfile.mkdtemp(prefix="tavisk-old-", dir=scratch)
    path = search_path(scratch, "bin-old", None)
    old = subprocess.run(["/usr/bin/yt-dlp", "--version"], capture_output=True, text=True,
                         check=True).stdout.strip()
    with StallingProxy() as proxy:
        program = RunningProgram(exe, portable, {"PATH": path, "https_proxy": proxy.url,
                                                 "HTTPS_PROXY": proxy.url})
        try:
            wait_until(lambda: "JavaScript runtime: " in program.log(), 30)
            _, text = runtime_field(program)
            check(text == f"Not used: yt-dlp {old} predates JavaScript runtimes",
                  f"with yt-dlp {old} the runtime field reads {text!r}")
            close_dialog("Settings")
            # Nothing is fetched for a yt-dlp that could not use it.
            wait_until(lambda: False, 5)
            check("fetching Deno" not in program.log(), f"Deno was fetched for yt-dlp {old}")
            program.close()
        finally:
            program.end()


def main():
    exe, site_script, cache = sys.argv[1:4]
    deno = os.path.join(os.environ["TAVISK_TEST_DENO_DIR"], "linux-x64", "deno")
    check(os.access(deno, os.X_OK), f"no Deno from the npm registry at {deno}")
    scratch = tempfile.mkdtemp(prefix="tavisk-js-runtime-")
    site, port = start_site(site_script, cache)
    try:
        managed_deno_is_used(exe, scratch, deno, port)
        deno_fetch_said(exe, scratch)
        old_ytdlp_gets_nothing(exe, scratch)
    finally:
        site.terminate()
        site.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    return report("PASS: the Engines tab names the runtime, yt-dlp is handed it, and a missing "
                  "one is fetched and said")


if __name__ == "__main__":
    sys.exit(main())
