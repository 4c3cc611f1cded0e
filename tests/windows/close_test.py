#!/usr/bin/env python3
"""Closing the Windows program under Wine ends it at once, on a machine kept busy by other
processes: Alt+F4 after both automatic update checks have run and failed, while the yt-dlp
update still waits on the network (its request held open by a proxy that never answers), in the
middle of an analysis and of a download, and after a failed download's notification. Each time the process must be gone within CLOSE_LIMIT seconds with
exit status 0, and the tool running the download with it.

The download's tool is a stand-in: no Windows yt-dlp is at hand here, so the child helper, named
yt-dlp.exe beside the program, reports a download's first progress, starts a child of its own
and waits, as the real tool does on a slow site (or fails at once, for the notification).

Usage: close_test.py PROGRAM.exe CHILD_HELPER.exe FOCUS_PROBE.exe
Environment: WINEPREFIX and the rest of Wine's settings, DISPLAY.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from gui_smoke_test import TITLE, WINE, wait_until, window_id
from machine_load import MachineLoad
from stalling_proxy import StallingProxy

CLOSE_LIMIT = 30
UPDATE_HOSTS = ("tavisk.org:443", "api.github.com:443")
PROBE = None  # the focus probe, which reads the focused control as a screen reader would

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)


class Program:
    """The zip's program copied into a fresh portable folder and started there under Wine."""

    def __init__(self, exe, scratch, name, environment, tool=None):
        self.portable = os.path.join(scratch, name)
        os.mkdir(self.portable)
        if tool:
            shutil.copy(tool, os.path.join(self.portable, "yt-dlp.exe"))
            # The stand-in answers every run alike, so the automatic yt-dlp check's own run of
            # it ("--version") would write over the arguments the test reads; the checks have
            # cases of their own.
            os.mkdir(os.path.join(self.portable, "config"))
            with open(os.path.join(self.portable, "config", "settings.json"), "w") as f:
                json.dump({"tools": {"auto_update_ytdlp": False}}, f)
        copy = os.path.join(self.portable, os.path.basename(exe))
        shutil.copy(exe, copy)
        self.output = open(os.path.join(self.portable, "wine.txt"), "w")
        self.process = subprocess.Popen([WINE, copy], cwd=self.portable, stdout=self.output,
                                        stderr=subprocess.STDOUT,
                                        env=dict(os.environ, **environment))
        self.window = wait_until(window_id, 120)
        check(self.window, f"{name}: no window titled {TITLE}")

    def log(self):
        try:
            with open(os.path.join(self.portable, "tavisk.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self, what):
        """Alt+F4; the process must end within the limit."""
        start = time.monotonic()
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=False)
        subprocess.run(["xdotool", "key", "--window", self.window, "alt+F4"], check=True)
        try:
            status = self.process.wait(CLOSE_LIMIT)
        except subprocess.TimeoutExpired:
            check(False, f"{what}: the program had not ended {CLOSE_LIMIT} s after Alt+F4; "
                         f"its log ends:\n{self.log()[-1500:]}")
            return
        check(status == 0, f"{what}: exit status {status}")
        check("Download manager stopped" in self.log(),
              f"{what}: the log does not say the download manager stopped")
        check("Toolkit assertion failed" not in self.log(),
              f"{what}: the toolkit complained while closing:\n{self.log()[-1500:]}")
        print(f"{what}: ended {time.monotonic() - start:.2f} s after Alt+F4", flush=True)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.output.close()


def after_both_checks(exe, scratch):
    program = Program(exe, scratch, "after-checks", {})
    try:
        if program.window:
            with MachineLoad(120):
                logged = wait_until(lambda: "Update check failed" in program.log() and
                                    "yt-dlp could not be updated" in program.log(), 90)
                check(logged, "the two update checks did not fail in the log: " + program.log())
                time.sleep(2)
                program.close("after both update checks")
    finally:
        program.end()


def while_checks_wait(exe, scratch):
    with StallingProxy() as proxy:
        program = Program(exe, scratch, "checks-waiting",
                          {"https_proxy": proxy.url, "HTTPS_PROXY": proxy.url})
        try:
            if program.window:
                with MachineLoad(120):
                    asked = wait_until(lambda: all(h in proxy.targets() for h in UPDATE_HOSTS),
                                       90)
                    check(asked, f"the update checks asked the proxy for {proxy.targets()}")
                    check("yt-dlp could not be updated" not in program.log(),
                          "the yt-dlp update gave up before the close")
                    program.close("while the yt-dlp update waits on the network")
        finally:
            program.end()


def tools_running():
    """The pids of the stand-in tool's processes (Wine's processes carry their Windows path)."""
    found = subprocess.run(["pgrep", "-f", r"yt-dlp\.exe"], capture_output=True, text=True)
    return found.stdout.split()


def start_tool(program, url, command_key):
    """The URL typed into the window and the command's key pressed, as a user does. The keys
    wait for the idle program (its manager started), and the command's key for the focus probe
    to read the URL in the field: on a busy machine keys sent earlier were seen to go nowhere."""
    check(wait_until(lambda: "Download manager started" in program.log(), 90),
          "the program did not become idle: " + program.log())

    # Keys sent to the window directly leave Wine thinking Ctrl is still down for the typing
    # after them: these go through the X server's input, as a keyboard's do.
    def key(name):
        subprocess.run(["xdotool", "windowfocus", "--sync", program.window], check=False)
        subprocess.run(["xdotool", "key", name], check=True)
        time.sleep(0.5)

    def field_text():
        answer = subprocess.run([WINE, PROBE, TITLE], capture_output=True, text=True, timeout=60)
        parts = answer.stdout.strip("\r\n").split("\t")
        return parts[2] if len(parts) == 6 else ""
    for _ in range(3):
        key("ctrl+n")
        subprocess.run(["xdotool", "type", "--delay", "30", url], check=True)
        if wait_until(lambda: field_text() == url, 20):
            break
    check(field_text() == url, f"the URL field reads {field_text()!r}, not {url!r}")
    key(command_key)


def while_tool_runs(exe, helper, scratch, command_key, what):
    """The tool started by the command's key reports progress, starts a child and waits; the
    close comes while both run."""
    name = command_key.replace("+", "-")
    script = os.path.join(scratch, f"tool-script-{name}.txt")
    arguments = os.path.join(scratch, f"tool-arguments-{name}.txt")
    with open(script, "w") as f:
        # Every run's arguments: the program also runs the tool for its version and, a moment
        # after start, for what it can do, and each of those runs would cover the download's.
        f.write(f"append-args {arguments}\n"
                "out [download]   1.0% of   10.00MiB at  100.00KiB/s ETA 01:40\\n\n"
                "grandchild\n"
                "sleep 600000\n")
    program = Program(exe, scratch, name, {"TAVISK_HELPER_SCRIPT": script}, helper)
    url = "http://127.0.0.1:9/slow.mp4"
    try:
        if program.window:
            with MachineLoad(120):
                start_tool(program, url, command_key)

                # The log names the analysis's command line; the arguments file, the download's.
                def started():
                    if "yt-dlp.exe --dump-single-json" in program.log() and url in program.log():
                        return True
                    try:
                        with open(arguments, errors="replace") as f:
                            return url in f.read()
                    except FileNotFoundError:
                        return False
                check(wait_until(started, 60), f"{what}: the tool was not started with the URL: "
                      + program.log())
                check(wait_until(lambda: len(tools_running()) >= 2, 30),
                      f"{what}: the tool and its child are not both running")
                program.close(what)
                check(wait_until(lambda: not tools_running(), 20),
                      f"{what}: the tool outlived the program: {tools_running()}")
    finally:
        program.end()
        for pid in tools_running():
            subprocess.run(["kill", "-9", pid], check=False)


def after_failure_notice(exe, helper, scratch):
    """A download that fails ends in a notification; on Windows its tray icon is a hidden window
    of the toolkit's that must not keep the program running once the main window has gone."""
    script = os.path.join(scratch, "failing-tool.txt")
    with open(script, "w") as f:
        f.write("err ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found\\n\n"
                "exit 1\n")
    program = Program(exe, scratch, "failed", {"TAVISK_HELPER_SCRIPT": script}, helper)
    try:
        if program.window:
            start_tool(program, "http://127.0.0.1:9/missing.mp4", "ctrl+d")
            queue = os.path.join(program.portable, "config", "queue.json")

            def saved():
                try:
                    with open(queue, errors="replace") as f:
                        return f.read()
                except FileNotFoundError:
                    return ""
            # The kept queue says what the row says: the item failed.
            failed = wait_until(lambda: '"Failed"' in saved(), 60)
            check(failed, "the download did not fail; the queue file holds " + saved())
            time.sleep(2)
            program.close("after a failed download's notification")
    finally:
        program.end()


def main():
    global PROBE
    exe, helper, PROBE = sys.argv[1:4]
    scratch = tempfile.mkdtemp(prefix="tavisk-windows-close-")
    try:
        after_both_checks(exe, scratch)
        while_checks_wait(exe, scratch)
        while_tool_runs(exe, helper, scratch, "ctrl+e", "in the middle of an analysis")
        while_tool_runs(exe, helper, scratch, "ctrl+d", "in the middle of a download")
        after_failure_notice(exe, helper, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("PASS: the program ended promptly after each close")
    return 0


if __name__ == "__main__":
    sys.exit(main())
