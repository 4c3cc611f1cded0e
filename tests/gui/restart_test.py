#!/usr/bin/python3
"""The queue through a crash, as the user meets it: a slow download and two waiting ones are
queued, the program is killed with SIGKILL in the middle of the download, and started again in
the same portable folder. The three rows come back in their order, read through AT-SPI with
their states; the status line says how many came back; Resume on the interrupted row continues
it, and a close with Alt+F4 in the middle brings it back interrupted once more; Resume All then
continues all three; the finished file is the source byte for byte, and the site saw the download
continued with range requests rather than begun again.

Usage: restart_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
"""

import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import pyatspi

from atspi_support import (RunningProgram, alive, check, children_of, descendants, failures,
                           report, wait_for, wait_until)

INTERRUPTED = "Paused: Interrupted — press Resume to continue."
WAITING = "Queued: Waiting — press Resume to start."


def start_logging_site(script, cache, log_path):
    """The fixture site with every request written to log_path."""
    log = open(log_path, "w")
    site = subprocess.Popen([sys.executable, script, "--cache", cache, "--verbose"],
                            stdout=subprocess.PIPE, stderr=log, text=True)
    for line in site.stdout:
        if line.startswith("PORT "):
            return site, int(line.split()[1])
    raise AssertionError("the fixture site did not start")


def requests(log_path, path):
    """The status codes the site answered for requests of path, in order."""
    with open(log_path, encoding="utf-8") as f:
        return [int(code) for code in
                re.findall(r'"GET ' + re.escape(path) + r' HTTP/1\.[01]" (\d{3})', f.read())]


class Program(RunningProgram):
    """One run of the executable in the given portable folder."""

    def saved_queue(self):
        try:
            with open(os.path.join(self.portable, "config", "queue.json"), encoding="utf-8") as f:
                return json.load(f)["items"]
        except (OSError, ValueError, KeyError):
            return []


def crash_mid_download(program, slow, others):
    """Queues the slow download and the two others, then kills the program with SIGKILL while the
    slow one is part-way; the part file it leaves is returned."""
    for url in [slow] + others:
        program.enter_url(url)
        program.keys("ctrl+d")
    states = wait_until(lambda: [row[1] for row in program.rows()] ==
                        ["Downloading", "Queued", "Queued"], 30)
    check(states, f"before the crash the rows read {program.rows()}")
    titles = [row[0] for row in program.rows()]
    media = os.path.join(program.portable, "media")
    part = wait_until(lambda: next(
        (p for p in glob.glob(os.path.join(media, ".tavisk-*.part", "*.part"))
         if os.path.getsize(p) > 300_000), None), 60)
    check(part is not None, f"no part file of 300 kB in {media}: {os.listdir(media)}")
    # What a crash keeps is what the file held at that moment: the three items, the first running.
    saved = wait_until(lambda: [item["state"] for item in program.saved_queue()] ==
                       ["Downloading", "Queued", "Queued"], 10)
    check(saved, f"before the crash the queue file holds {program.saved_queue()}")
    children = children_of(program.process.pid)
    program.process.send_signal(signal.SIGKILL)
    program.process.wait()
    # The tools it started must not go on writing into the part file without it.
    orphans = wait_until(lambda: not any(alive(pid) for pid in children), 20)
    check(orphans, "yt-dlp outlived the killed program: " +
          str([pid for pid in children if alive(pid)]))
    return titles, part, os.path.getsize(part) if part else 0


def write_queue(portable, text):
    os.makedirs(os.path.join(portable, "config"), exist_ok=True)
    with open(os.path.join(portable, "config", "queue.json"), "w", encoding="utf-8") as f:
        f.write(text)


def hostile_and_damaged_files(exe, scratch, port):
    """A saved queue with an entry that is no web address and one whose folder has gone, then
    one that is no queue file at all: the program starts, keeps what it can and says what it
    did."""
    portable = os.path.join(scratch, "hostile")
    os.mkdir(portable)
    gone = os.path.join(scratch, "unplugged", "Music")
    entry = {"id": "0a", "url": f"http://127.0.0.1:{port}/media/clip.mp4", "title": "Lecture",
             "output_folder": gone, "state": "Downloading", "progress": 30}
    write_queue(portable, json.dumps({"version": 1, "items": [
        entry, {"id": "0b", "url": "file:///etc/passwd", "title": "Not a download"}]}))
    program = Program(exe, portable)
    try:
        program.wait_status("1 unfinished download restored; 1 saved download could not be used "
                            "and was left out (the log says why).", 30)
        check(program.rows() == [["Lecture", INTERRUPTED, "30%"]],
              f"the hostile file's rows {program.rows()}")
        check("file:///etc/passwd" in program.log(), "the left-out entry is not in the log")
        program.keys("ctrl+shift+r")
        program.wait_status("Downloads finished: 0 completed, 1 failed. The output folder "
                            f"{gone} no longer exists. Download the media again into a folder "
                            "that exists.", 30)
        check(program.rows() == [["Lecture", "Failed", "30%"]],
              f"after Resume All the rows read {program.rows()}")
        check(not os.path.exists(os.path.dirname(gone)), "the missing folder was made anew")
        program.close()
    finally:
        program.end()

    write_queue(portable, '{"version": 1, "items": [{"id": "0a", "url": ')
    program = Program(exe, portable)
    try:
        bad = os.path.join(portable, "config", "queue.json.bad")
        program.wait_status(f"The saved queue could not be read and was set aside as {bad}; the "
                            "queue starts empty.", 30)
        check(program.rows() == [], f"the damaged file's rows {program.rows()}")
        with open(bad, encoding="utf-8") as f:
            check(f.read() == '{"version": 1, "items": [{"id": "0a", "url": ',
                  "the damaged file was not kept as it was")
        program.close()
    finally:
        program.end()


def main():
    exe, site_script, cache = sys.argv[1:4]
    scratch = tempfile.mkdtemp(prefix="tavisk-restart-")
    site_log = os.path.join(scratch, "site.log")
    site, port = start_logging_site(site_script, cache, site_log)
    portable = os.path.join(scratch, "portable")
    os.mkdir(portable)
    slow_path = "/slow/throttled.mp4?rate=150000&mb=2"
    slow = f"http://127.0.0.1:{port}{slow_path}"
    others = [f"http://127.0.0.1:{port}/media/clip.mp4",
              f"http://127.0.0.1:{port}/page/ascii.html"]
    program = None
    try:
        program = Program(exe, portable)
        titles, part, part_size = crash_mid_download(program, slow, others)
        # The analysis and the download, each from the start.
        first_session = requests(site_log, slow_path)
        check(first_session and set(first_session) == {200},
              f"the first session's requests were answered {first_session}")

        print("restarting", flush=True)
        program = Program(exe, portable)
        program.wait_status("3 unfinished downloads restored.", 30)
        rows = program.rows()
        check([row[0] for row in rows] == titles, f"after the restart the titles {rows}")
        check([row[1] for row in rows] == [INTERRUPTED, WAITING, WAITING],
              f"after the restart the states {rows}")
        check(rows and re.fullmatch(r"\d+%", rows[0][2]), f"the interrupted row's progress {rows}")
        check(part is not None and os.path.getsize(part) == part_size,
              "the part file changed while the program was down")
        time.sleep(2)
        check([row[1] for row in program.rows()] == [INTERRUPTED, WAITING, WAITING],
              f"a restored download started by itself: {program.rows()}")

        # Resume on the interrupted row, from its menu, as a keyboard user does.
        program.queue.queryComponent().grabFocus()
        program.keys("Home", "Menu")
        entry = wait_for(lambda: next(n for n in descendants(program.app)
                                      if n.getRole() == pyatspi.ROLE_MENU_ITEM and
                                      n.name == "Resume" and
                                      n.getState().contains(pyatspi.STATE_SHOWING)), 10,
                         "the queue's menu")
        check(entry.getState().contains(pyatspi.STATE_ENABLED), "Resume is not enabled")
        entry.queryAction().doAction(0)
        check(wait_until(lambda: program.rows()[0][1] == "Downloading", 30),
              f"after Resume the first row reads {program.rows()[:1]}")
        grown = wait_until(lambda: os.path.getsize(part) > part_size + 200_000, 30)
        check(grown, "the resumed download did not add to the part file")

        # Closed in the middle, as a user does: it comes back interrupted too.
        print("closing mid-download", flush=True)
        program.close()
        check([item["state"] for item in program.saved_queue()] ==
              ["Downloading", "Queued", "Queued"],
              f"after the close the queue file holds {program.saved_queue()}")
        check(os.path.isfile(part), "the part file went with the close")
        program = Program(exe, portable)
        program.wait_status("3 unfinished downloads restored.", 30)
        check([row[1] for row in program.rows()] == [INTERRUPTED, WAITING, WAITING],
              f"after the second start the rows read {program.rows()}")
        # The first starts at once and its own sentences follow "Resumed 3 downloads." at once:
        # the rows say what happened.
        program.keys("ctrl+shift+r")
        check(wait_until(lambda: [row[1] for row in program.rows()][1:] == ["Queued", "Queued"] and
                         program.rows()[0][1] in ("Downloading", "Completed"), 10),
              f"after Resume All the rows read {program.rows()}")
        program.wait_status("All downloads completed.", 120)
        rows = program.rows()
        check([row[1:] for row in rows] == [["Completed", "100%"]] * 3,
              f"after the downloads the rows read {rows}")

        # The finished file is the source, and it was continued, not fetched again.
        second_session = requests(site_log, slow_path)[len(first_session):]
        source = urllib.request.urlopen(slow, timeout=60).read()
        finished = [p for p in glob.glob(os.path.join(portable, "media", "*"))
                    if os.path.isfile(p) and os.path.getsize(p) == len(source)]
        check(len(finished) == 1,
              f"the media folder holds {os.listdir(os.path.join(portable, 'media'))}")
        if finished:
            with open(finished[0], "rb") as f:
                check(f.read() == source, f"{finished[0]} differs from the source")
        # Each later session: the analysis again, and the download from where the part file
        # ended, never a whole body again.
        check(second_session.count(206) == 2 and
              second_session.count(200) == 2 * (first_session.count(200) - 1),
              f"the first session was answered {first_session}, the later ones {second_session}")
        check(not glob.glob(os.path.join(portable, "media", ".tavisk-*")),
              "a staging folder was left behind")

        program.close()
        check([item["state"] for item in program.saved_queue()] == ["Completed"] * 3,
              f"at the close the queue file holds {program.saved_queue()}")
    except Exception as error:
        check(False, repr(error))
    finally:
        if program is not None:
            program.end()
        if failures:
            print(program.log()[-6000:] if program else "")
    try:
        print("hostile and damaged files", flush=True)
        hostile_and_damaged_files(exe, scratch, port)
    except Exception as error:
        check(False, repr(error))
    finally:
        site.terminate()
        site.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    return report("restart test: the queue came back after SIGKILL and the download continued "
                  "to a file equal to the source; hostile and damaged queue files were answered")


if __name__ == "__main__":
    sys.exit(main())
