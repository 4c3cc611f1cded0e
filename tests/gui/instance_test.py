#!/usr/bin/python3
"""Addresses from outside the window, as the user hands them over: a start killed with SIGKILL
leaves its socket behind and the next start still comes up; a second start with two fixture
addresses and two hostile arguments makes the running window queue the two and say so (read
through AT-SPI as the sentence appears), exits 0 and touches nothing outside the output folder;
a start without addresses exits 0 and leaves one window; garbage on the channel and a
connection held open without a word keep no later start out; two starts of another copy at the
same instant end in exactly one window, which has both addresses; an imported list, chosen in
the file dialog with real keys, queues its addresses and names its bad lines.

Usage: instance_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
"""

import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

from atspi_support import (TITLE, RunningProgram, check, descendants, failures, launch, report,
                           start_site, text_of, wait_for, wait_until, xdotool)

PROGRAM = "Tavisk-Media-Downloader"


class Heard:
    """Every text put into the status box, as the accessibility bus reports it: the sentence of a
    second start is soon followed by the queue's own, faster than the box could be polled."""

    # A screen reader under load comes to a notification's report a moment after it was sent,
    # and reads the object's name only then.
    READ_LATE_SECONDS = 1.0

    def __init__(self):
        self.texts = []
        self.notified = []  # the notifications' names, each read a moment late
        self._reports = []
        pyatspi.Registry.registerEventListener(self._on_insert, "object:text-changed:insert")
        pyatspi.Registry.registerEventListener(self._on_showing, "object:state-changed:showing")

    def _on_showing(self, event):
        try:
            if event.detail1 and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
                self._reports.append((time.monotonic(), event.source))
        except Exception:
            pass

    def _read_late(self):
        now = time.monotonic()
        while self._reports and self._reports[0][0] + self.READ_LATE_SECONDS <= now:
            _, source = self._reports.pop(0)
            try:
                self.notified.append(source.name)
            except Exception:
                pass

    def _on_insert(self, event):
        try:
            if event.source.name == "Download Status":
                self.texts.append(str(event.any_data))
        except Exception:  # the source may be gone by the time the event is read
            pass

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        context = GLib.MainContext.default()
        while time.monotonic() < deadline:
            while context.iteration(False):
                pass
            self._read_late()
            time.sleep(0.02)

    def wait(self, predicate, timeout, mark=0):
        """The first text from the mark'th on that satisfies predicate, within timeout seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump(0.1)
            found = next((text for text in self.texts[mark:] if predicate(text)), None)
            if found is not None:
                return found
        return None


def start_again(portable, environment, *args, timeout=30):
    """A second start of the copy in portable, as a browser add-on starts it: its exit status."""
    result = subprocess.run([os.path.join(portable, PROGRAM), *args], cwd=portable,
                            env=dict(os.environ, **environment), capture_output=True, text=True,
                            timeout=timeout)
    return result


def frames_of(pids):
    """The pids among pids that have a window in the accessibility tree. Events are listened
    for, so the library keeps the desktop's applications from the bus's signals, which come
    only while the main loop runs."""
    context = GLib.MainContext.default()
    for _ in range(10):
        while context.iteration(False):
            pass
        time.sleep(0.02)
    found = set()
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() in pids and any(
                    child.getRole() == pyatspi.ROLE_FRAME and child.name == TITLE
                    for child in app):
                found.add(app.get_process_id())
        except Exception:
            continue
    return found


def channel_socket(runtime):
    sockets = glob.glob(os.path.join(runtime, "**", "*.sock"), recursive=True)
    return sockets[0] if sockets else None


def main():
    exe, site_script, cache = sys.argv[1:4]
    site, port = start_site(site_script, cache)
    scratch = tempfile.mkdtemp(prefix="tavisk-instance-")
    runtime = os.path.join(scratch, "runtime")
    os.mkdir(runtime, 0o700)
    environment = {"XDG_RUNTIME_DIR": runtime}
    portable = os.path.join(scratch, "portable")
    os.mkdir(portable)
    victim = os.path.join(scratch, "victim.txt")
    with open(victim, "w") as f:
        f.write("untouched")
    base = f"http://127.0.0.1:{port}"
    heard = Heard()
    programs = []
    try:
        # A first start killed outright leaves its socket file; the next start must come up.
        crashed = RunningProgram(exe, portable, environment)
        programs.append(crashed)
        stale = wait_for(lambda: channel_socket(runtime), 10, "the channel's socket")
        crashed.process.send_signal(signal.SIGKILL)
        crashed.process.wait()
        check(os.path.exists(stale), "the killed start's socket file was not left behind")
        wait_for(lambda: not frames_of({crashed.process.pid}), 20, "the killed window to go")

        program = RunningProgram(exe, portable, environment)
        programs.append(program)

        # Two addresses and two arguments that are not addresses, from a second start.
        urls = [base + "/page/audio.html", base + "/page/ascii.html"]
        touched = os.path.join(scratch, "touched")
        second = start_again(portable, environment, *urls, "--exec=touch " + touched,
                             "file://" + victim)
        check(second.returncode == 0, f"the second start exited {second.returncode}: "
                                      f"{second.stdout}{second.stderr}")
        sentence = ("2 addresses received. 2 arguments were not web addresses and were not "
                    f"queued, the first \"--exec=touch {touched}\".")
        check(heard.wait(lambda text: text == sentence, 15),
              f"the window never said {sentence!r}; it said {heard.texts}")
        # Spoken too, though each address queued has its sentences right after it: read late,
        # its notification still carries it.
        heard.pump(3)
        check(sentence in heard.notified,
              f"read a moment late, the notifications said {heard.notified}")
        rows = wait_until(lambda: len(program.rows()) == 2 and program.rows(), 20)
        check(rows, f"the queue reads {program.rows()} after the hand-over")
        done = wait_until(lambda: [row[1] for row in program.rows()] == ["Completed"] * 2, 120)
        check(done, f"the handed-over downloads read {program.rows()}")
        media = os.listdir(os.path.join(portable, "media"))
        check(len([name for name in media if not name.startswith(".")]) == 2,
              f"the output folder holds {media}")
        with open(victim) as f:
            check(f.read() == "untouched", "the file named on the command line was changed")
        check(not os.path.exists(touched), "an argument ran a command")

        # A start without addresses: no second window, exit 0.
        again = start_again(portable, environment)
        check(again.returncode == 0, f"a start without addresses exited {again.returncode}")
        time.sleep(1)
        check(len(frames_of({p.process.pid for p in programs})) == 1,
              "a start without addresses opened a window of its own")
        version = start_again(portable, environment, "--version")
        check(version.returncode == 0 and version.stdout.startswith("Tavisk Media Downloader "),
              f"--version printed {version.stdout!r}, exit {version.returncode}")

        # Garbage, and a connection held open without a word, keep no one out.
        path = channel_socket(runtime)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as garbage:
            garbage.connect(path)
            garbage.sendall(b"\x00\xffnot a message" * 100)
        holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        holder.connect(path)
        started = time.monotonic()
        one = base + "/page/dash.html"
        third = start_again(portable, environment, one)
        check(third.returncode == 0 and time.monotonic() - started < 5,
              f"with a silent connection open, a start took {time.monotonic() - started:.1f} s "
              f"and exited {third.returncode}")
        check(heard.wait(lambda text: text == "Media found: Split Streams Demo", 30),
              f"the one address handed over was not analysed: {heard.texts[-5:]}")
        check(text_of(program.url_field) == one,
              f"the URL field reads {text_of(program.url_field)!r}")
        holder.close()
        check(wait_until(lambda: "A message on the running window's channel was dropped"
                         in program.log(), 10), "the garbage was not logged as dropped")

        # A list chosen in the file dialog with real keys.
        listing = os.path.join(scratch, "list.txt")
        with open(listing, "w", encoding="utf-8") as f:
            f.write(f"# from a browser's export\n{base}/page/audio.html\n"
                    f"javascript:alert(1)\n\n{base}/page/ascii.html\n")
        program.keys("ctrl+shift+o")
        dialog = wait_until(lambda: next(
            (n for n in descendants(pyatspi.Registry.getDesktop(0))
             if n.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER) and
             n.name == "Import URL List"), None), 20)
        check(dialog, "Ctrl+Shift+O opened no dialog titled 'Import URL List'")
        if dialog:
            time.sleep(0.5)
            xdotool("type", "--delay", "5", listing)
            time.sleep(0.5)
            xdotool("key", "Return")
            listed = ("2 addresses queued from list.txt; 1 line was not an address (line 3).")
            check(heard.wait(lambda text: text == listed, 20),
                  f"the window never said {listed!r}; it said {heard.texts[-5:]}")
            check(wait_until(lambda: len(program.rows()) == 4, 20),
                  f"after the import the queue reads {program.rows()}")

        # Two starts of another copy at the same instant: one window, which has both addresses.
        other = os.path.join(scratch, "other")
        os.mkdir(other)
        shutil.copy(exe, os.path.join(other, PROGRAM))
        mark = len(heard.texts)
        pair = [subprocess.Popen([os.path.join(other, PROGRAM), base + f"/page/audio.html?n={n}"],
                                 cwd=other, env=dict(os.environ, **environment),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for n in (1, 2)]
        ended = wait_until(lambda: [p for p in pair if p.poll() is not None], 30)
        check(ended and len(ended) == 1 and ended[0].returncode == 0,
              f"of two starts at once, {[p.poll() for p in pair]} ended")
        windows = wait_until(lambda: frames_of({p.pid for p in pair}), 30)
        time.sleep(1)
        windows = frames_of({p.pid for p in pair})
        check(len(windows) == 1, f"two starts at once showed windows of {windows}")
        check(heard.wait(lambda text: text == "1 address received.", 20, mark),
              f"the other copy's window did not say it received the other start's address: "
              f"{heard.texts[-5:]}")
        for p in pair:
            if p.poll() is None:
                p.terminate()
                p.wait(timeout=30)
        check(len(frames_of({p.process.pid for p in programs})) == 1,
              "the first copy's window went with the other copy's")
        program.close()
    finally:
        for p in programs:
            p.end()
        site.terminate()
        site.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    return report("The running window took every hand-over; no argument chose a file or option.")


if __name__ == "__main__":
    sys.exit(main())
