#!/usr/bin/env python3
"""A real download by the Windows program under Wine, from the fixture site to an MP3 with its
loudness normalised, as a keyboard user does it, with names beyond ASCII all the way.

The zip's files are unpacked into a folder named with letters beyond ASCII; the program runs from
there under Wine on the test's display, with the zip's ffmpeg.exe and ffprobe.exe beside it. The
page's title ("Café: Ünïcode Ωmega") has such letters and a character Windows forbids in names,
and the output folder (on drive C:, while the program runs from Z:) has such letters too. Real
keys type the page's address, analyse it (Ctrl+E), choose Audio (the format list then offers
MP3 first) and download (Ctrl+D); the settings file asks for loudness normalisation at the
default target.

Checked afterwards: the MP3 in the output folder under the title's name with its letters kept
and the colon replaced as Windows' rules have it (yt-dlp's full-width colon), nothing else left
there; the Linux ffprobe finds MP3 audio of about the clip's length; the Linux ffmpeg's ebur128
measures about the target loudness (from a source well away from it); the history keeps the
record; the status line, read from outside, said its sentences in order; the processes that
converted and normalised were the zip's ffmpeg.exe (the image each process mapped, seen in
/proc), and the Linux ffmpeg did neither; a file one folder above the output folder under the
same name is untouched; and nothing fetched a yt-dlp.

yt-dlp.exe is a stand-in (tests/windows/ytdlp_stand_in.cpp): there is no Windows build of yt-dlp
here, so it runs the Linux yt-dlp, with the Windows paths in its arguments translated to Linux
ones and the Linux paths in its output back into the program's own drive form, and
--ffmpeg-location pointed at the Linux ffmpeg. yt-dlp only fetches the media here; the conversion
and the loudness passes are the program's own, run with the zip's tools.

Leaves a screenshot of the window after the download in SCREENSHOT.png.

Usage: download_test.py ZIP YTDLP_STAND_IN.exe STATUS_PROBE.exe FOCUS_PROBE.exe MEDIA_SITE.py
                        FIXTURE_CACHE SCREENSHOT.png
Environment: WINEPREFIX and the rest of Wine's settings, DISPLAY.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import zipfile

from gui_smoke_test import TITLE, WINE, wait_until, window_id

PAGE = "/page/colon-unicode.html"
PAGE_TITLE = "Café: Ünïcode Ωmega"
# Windows forbids ':' in names; yt-dlp, keeping to Windows' rules, writes the full-width colon.
FILE_NAME = "Café\uff1a Ünïcode Ωmega.mp3"
CLIP_SECONDS = 3.0
TARGET_LUFS = -16.0  # the settings' default target, which the test leaves as it is
PROGRAM_FOLDER = "Tavisk Ünïcödé"
# On drive C: of the test's Wine folder, below a folder every new Wine folder has.
OUTPUT_PARENT = ("users", "Public")
OUTPUT_NAME = "Música Ωutput"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def nfc(text):
    return unicodedata.normalize("NFC", text)


def unpack(zip_path, folder):
    """The zip's files, without its top folder, into folder."""
    with zipfile.ZipFile(zip_path) as archive:
        for member in archive.infolist():
            parts = member.filename.split("/")[1:]
            if not parts or not parts[-1]:
                continue
            target = os.path.join(folder, *parts)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with archive.open(member) as source, open(target, "wb") as out:
                shutil.copyfileobj(source, out)


class ToolWatch:
    """Every process of this test's Wine folder whose command line names ffmpeg or ffprobe while
    the test runs, with the executable image it runs: a Wine process's own command line is the
    Windows one it was given (a bare "ffmpeg" says nothing of which copy), but the PE file it
    mapped shows in its maps. The Linux programs the stand-in starts carry the Wine folder in
    their environment too; other tests' tools on the machine do not."""

    def __init__(self, prefix):
        self.marker = b"\0WINEPREFIX=" + os.fsencode(prefix) + b"\0"
        self.seen = {}  # pid -> (command line, image)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _ours(self, pid):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                return self.marker in b"\0" + f.read()
        except OSError:
            return False

    @staticmethod
    def _image(pid):
        """The ffmpeg or ffprobe a process runs: the .exe a Wine process mapped, or a Linux
        process's own executable; None while a Wine process has not mapped its image yet."""
        try:
            with open(f"/proc/{pid}/maps", encoding="utf-8", errors="surrogateescape") as maps:
                for line in maps:
                    fields = line.split(maxsplit=5)
                    if len(fields) == 6 and re.search(r"ff(mpeg|probe)\.exe$", fields[5].strip(),
                                                      re.I):
                        return fields[5].strip()
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            return None
        return None if "wine" in os.path.basename(exe) else exe

    def _run(self):
        first_seen = {}
        done = set()
        while not self.stopping.is_set():
            now = time.monotonic()
            for name in os.listdir("/proc"):
                if not name.isdigit() or int(name) in done:
                    continue
                pid = int(name)
                first = first_seen.setdefault(pid, now)
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        words = [w.decode(errors="replace") for w in f.read().split(b"\0") if w]
                except OSError:
                    done.add(pid)
                    continue
                program = os.path.basename(words[0].replace("\\", "/")) if words else ""
                if re.match(r"ff(mpeg|probe)", program, re.I):
                    if not self._ours(pid):
                        done.add(pid)
                        continue
                    image = self._image(pid)
                    if image:
                        self.seen[pid] = (words, image)
                        done.add(pid)
                        continue
                # A new process shows its own command line once it has started its program.
                if now - first > 2:
                    done.add(pid)
            time.sleep(0.005)

    def runs(self):
        return list(self.seen.values())

    def stop(self):
        self.stopping.set()
        if self.thread.is_alive():
            self.thread.join()


class StatusLine:
    """The status line's sentences as the status probe reads them from outside, in order."""

    def __init__(self, probe):
        self.sentences = []
        self.process = subprocess.Popen([WINE, probe, TITLE, "500"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, encoding="utf-8",
                                        errors="replace")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.process.stdout:
            self.sentences.append(line.rstrip("\r\n"))

    def now(self):
        return self.sentences[-1] if self.sentences else ""

    def wait_for(self, predicate, seconds):
        return wait_until(lambda: predicate(self.now()), seconds)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.thread.join(10)


class Program:
    """The program from the unpacked zip, started in its folder under Wine."""

    def __init__(self, folder, focus_probe):
        self.folder = folder
        self.focus_probe = focus_probe
        self.output = open(os.path.join(folder, "wine.txt"), "w")
        exe = os.path.join(folder, "Tavisk-Media-Downloader.exe")
        self.process = subprocess.Popen([WINE, exe], cwd=folder, stdout=self.output,
                                        stderr=subprocess.STDOUT)
        self.window = wait_until(window_id, 120)

    def log(self):
        try:
            with open(os.path.join(self.folder, "tavisk.log"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def key(self, name):
        # Through the X server's input, as a keyboard's keys come: keys sent to the window itself
        # leave Wine thinking Ctrl is still down for the typing after them.
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=False)
        subprocess.run(["xdotool", "key", name], check=True)
        time.sleep(0.5)

    def focused(self):
        """(class, text, label before it) of the focused control, as a screen reader is told."""
        answer = subprocess.run([WINE, self.focus_probe, TITLE], capture_output=True, text=True,
                                encoding="utf-8", errors="replace", timeout=60)
        parts = answer.stdout.strip("\r\n").split("\t")
        return (parts[1], parts[2], parts[3]) if len(parts) == 6 else ("", "", "")

    def type_url(self, url):
        for _ in range(3):
            self.key("ctrl+n")
            subprocess.run(["xdotool", "type", "--delay", "30", url], check=True)
            if wait_until(lambda: self.focused()[1] == url, 20):
                return True
        return False

    def tab_to(self, label):
        """Tab until the control with that label before it has the focus."""
        for _ in range(25):
            if self.focused()[2] == label:
                return True
            self.key("Tab")
        return self.focused()[2] == label

    def close(self):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=False)
        subprocess.run(["xdotool", "key", "alt+F4"], check=True)
        try:
            return self.process.wait(60)
        except subprocess.TimeoutExpired:
            return None

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.output.close()


def start_site(script, cache):
    site = subprocess.Popen([sys.executable, script, "--cache", cache], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    for line in site.stdout:
        if line.startswith("PORT "):
            return site, int(line.split()[1])
    raise AssertionError("the fixture site did not start")


def loudness(path):
    """Integrated loudness in LUFS by the Linux ffmpeg's ebur128 filter."""
    run = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af", "ebur128",
                          "-f", "null", "-"], capture_output=True, text=True, timeout=120)
    found = re.findall(r"^\s*I:\s+(-?[0-9.]+) LUFS", run.stderr, re.M)
    return float(found[-1]) if found else None


def probe(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                          "-show_streams", path], capture_output=True, text=True, timeout=60)
    return json.loads(run.stdout) if run.returncode == 0 else {}


def file_state(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest(), os.stat(path).st_mtime_ns


def windows_name(parts):
    return "C:\\" + "\\".join(parts)


def check_tools(watch, folder, log):
    """The conversion and both loudness passes were the zip's ffmpeg.exe; the Linux ffmpeg ran
    neither (yt-dlp may still have used it to look at the media it fetched)."""
    zip_ffmpeg = os.path.join(folder, "ffmpeg.exe")
    runs = watch.runs()
    for words, image in runs:
        print(f"  ran {image}: {' '.join(words)[:300]}", flush=True)
    by_zip = [words for words, image in runs if image == zip_ffmpeg]
    check(any(any(w.lower().endswith(".mp4") for w in words) and words[-1].endswith(".mp3")
              for words in by_zip),
          f"no run of the zip's {zip_ffmpeg} converted the download to MP3")
    for step, mark in (("measuring", "print_format=json"), ("correcting", "measured_I=")):
        check(any(any("loudnorm" in w and mark in w for w in words) for words in by_zip),
              f"the zip's ffmpeg.exe ran no {step} loudness pass")
    others = [(words, image) for words, image in runs if image != zip_ffmpeg and
              any("loudnorm" in w or w.endswith(".mp3") for w in words)]
    check(not others, f"another ffmpeg converted or normalised: {others}")
    # The log names the copy the program ran, by its Windows path.
    windows_ffmpeg = "Z:" + zip_ffmpeg.replace("/", "\\")
    check(f"Running FFmpeg: {windows_ffmpeg} " in log,
          f"the log does not name {windows_ffmpeg} as the FFmpeg it ran")


def main():
    zip_path, stand_in, status_probe, focus_probe, site_script, cache, screenshot = sys.argv[1:8]
    if not os.path.isfile(zip_path):
        print(f"FAIL: no zip at {zip_path}: `make windows` packs it")
        return 1
    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    output_parent = os.path.join(drive_c, *OUTPUT_PARENT)
    output = os.path.join(output_parent, OUTPUT_NAME)
    output_windows = windows_name(OUTPUT_PARENT + (OUTPUT_NAME,))
    # What a hostile title could aim at: the download's own name, one folder up.
    victim = os.path.join(output_parent, FILE_NAME)
    scratch = tempfile.mkdtemp(prefix="tavisk-wine-download-")
    folder = os.path.join(scratch, PROGRAM_FOLDER)
    os.mkdir(folder)
    unpack(zip_path, folder)
    missing = [name for name in ("Tavisk-Media-Downloader.exe", "ffmpeg.exe", "ffprobe.exe")
               if not os.path.isfile(os.path.join(folder, name))]
    if missing:
        print(f"FAIL: the zip {zip_path} has no {', '.join(missing)}")
        shutil.rmtree(scratch, ignore_errors=True)
        return 1
    shutil.copy(stand_in, os.path.join(folder, "yt-dlp.exe"))
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    with open(victim, "wb") as f:
        f.write(b"not a download: a file of the user's beside the output folder\n")
    victim_before = file_state(victim)
    os.mkdir(os.path.join(folder, "config"))
    with open(os.path.join(folder, "config", "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"general": {"default_output_folder": output_windows},
                   "audio": {"default_format": "mp3"},
                   "normalization": {"enabled": True, "mode": "loudness"}}, f,
                  ensure_ascii=False)

    site, port = start_site(site_script, cache)
    url = f"http://127.0.0.1:{port}{PAGE}"
    watch = ToolWatch(os.environ["WINEPREFIX"])
    program = status = None
    started = time.monotonic()
    try:
        program = Program(folder, focus_probe)
        if not check(program.window, f"no window titled {TITLE}"):
            return 1
        status = StatusLine(status_probe)
        check(wait_until(lambda: "Download manager started" in program.log(), 90),
              "the program did not become idle: " + program.log()[-2000:])

        check(program.type_url(url), f"the URL field does not read {url!r}")
        program.key("ctrl+e")
        found = f"Media found: {PAGE_TITLE}"
        check(status.wait_for(lambda s: s == found, 120),
              f"the status line reads {status.now()!r}, not {found!r}")

        # The media type is the window's choice, not a setting: Audio, whose formats start
        # with MP3.
        check(program.tab_to("Media Type:"), "Tab never reached the Media Type choice")
        program.key("Down")
        check(wait_until(lambda: program.focused()[1] == "Audio", 10),
              f"the Media Type choice reads {program.focused()[1]!r}, not 'Audio'")
        check(program.tab_to("Format:"), "Tab never reached the Format choice")
        check(program.focused()[1] == "MP3",
              f"the Format choice reads {program.focused()[1]!r}, not 'MP3'")
        program.key("ctrl+d")
        check(status.wait_for(lambda s: s == "All downloads completed.", 240),
              f"the download did not complete; the status line reads {status.now()!r}")
        target = output_windows + "\\" + FILE_NAME
        check(wait_until(lambda: f"Normalized {target}" in program.log(), 120),
              f"the log does not say {target} was normalised")
        elapsed = time.monotonic() - started

        # A second start with the page's address, as a browser add-on makes it: it hands the
        # address to the running window through the session's named pipe and ends; the window
        # analyses it again, and no second window opens.
        mark = len(status.sentences)
        again = subprocess.run([WINE, os.path.join(folder, "Tavisk-Media-Downloader.exe"), url],
                               cwd=folder, capture_output=True, timeout=120)
        check(again.returncode == 0, f"the second start exited {again.returncode}")
        check("Another start of this copy is running; it took this start's 1 address(es)."
              in program.log(), "the second start's log line does not say it handed over")
        check(wait_until(lambda: found in status.sentences[mark:], 120),
              f"after the second start the status line said {status.sentences[mark:]}")
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                                 capture_output=True, text=True).stdout.split()
        check(len(windows) == 1, f"after the second start {len(windows)} windows are titled "
                                 f"{TITLE!r}")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size",
                        "1280x1024", "-i", os.environ["DISPLAY"], "-frames:v", "1", screenshot],
                       check=False)
        exit_status = program.close()
        watch.stop()
        check(exit_status == 0, f"exit status {exit_status} after Alt+F4")
        print(f"From the program's start to the normalised file: {elapsed:.1f} s", flush=True)

        print("Status line:", *status.sentences, sep="\n  ", flush=True)
        # "Download completed: ..." is replaced by the batch's sentence at once, before anyone
        # could read it, and progress lines come as the transfer allows: neither is asked for.
        expected = ["Extracting media information...", found, "Preparing download...",
                    f"Starting download: {PAGE_TITLE}", f"Converting: {PAGE_TITLE}",
                    "All downloads completed."]
        order = iter(status.sentences)
        check(all(any(seen == sentence for seen in order) for sentence in expected),
              f"the status line did not say {expected} in that order")

        names = sorted(os.listdir(output))
        check([nfc(n) for n in names] == [nfc(FILE_NAME)],
              f"the output folder holds {names}, not just {FILE_NAME!r}")
        media = os.path.join(output, FILE_NAME)
        if check(os.path.isfile(media), f"no {media}"):
            info = probe(media)
            streams = info.get("streams", [])
            check(info.get("format", {}).get("format_name") == "mp3" and
                  [s.get("codec_name") for s in streams] == ["mp3"],
                  f"ffprobe does not find MP3 audio alone: {info}")
            duration = float(info.get("format", {}).get("duration", 0))
            print(f"{FILE_NAME}: {os.path.getsize(media)} bytes, {duration:.2f} s", flush=True)
            check(abs(duration - CLIP_SECONDS) < 0.3,
                  f"the MP3 lasts {duration} s, not about {CLIP_SECONDS} s")
            source = loudness(os.path.join(cache, next(
                n for n in os.listdir(cache) if n.startswith("clip-") and n.endswith(".mp4"))))
            measured = loudness(media)
            print(f"Loudness: source {source} LUFS, MP3 {measured} LUFS", flush=True)
            check(source is not None and abs(source - TARGET_LUFS) > 3,
                  f"the clip measures {source} LUFS: too near the target to show a change")
            check(measured is not None and abs(measured - TARGET_LUFS) <= 1.0,
                  f"the MP3 measures {measured} LUFS, not about {TARGET_LUFS}")
        check(file_state(victim) == victim_before, f"{victim} was changed")

        with open(os.path.join(folder, "config", "history.json"), encoding="utf-8") as f:
            history = json.load(f)
        entries = history if isinstance(history, list) else history.get("entries", [])
        check(any(e.get("title") == PAGE_TITLE and e.get("url") == url and
                  e.get("status") == "Completed" and e.get("format_name") == "mp3" and
                  e.get("output_path") == target for e in entries),
              f"the history has no completed record of {target}: {entries}")

        log = program.log()
        check("ignored the name" not in log and "Not converting" not in log,
              "the program refused a name the tool gave: " + log[-3000:])
        ytdlp = os.path.join(folder, "yt-dlp.exe")
        ytdlp_windows = "Z:" + ytdlp.replace("/", "\\")
        check(f"CLI extraction: {ytdlp_windows} " in log,
              f"the analysis did not run {ytdlp_windows}, the copy beside the program")
        check(not os.path.exists(os.path.join(folder, "tools")) and
              not any(s.startswith("Fetching yt-dlp") for s in status.sentences),
              "a yt-dlp was fetched though one was beside the program")
        check(file_state(ytdlp)[0] == file_state(stand_in)[0],
              "the yt-dlp.exe beside the program was replaced")
        check_tools(watch, folder, log)
    finally:
        watch.stop()
        if status:
            status.stop()
        if program:
            program.end()
            if failures:
                print("The log ends:\n" + program.log()[-6000:])
        site.stdin.close()
        site.wait(30)
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(output, ignore_errors=True)
        if os.path.exists(victim):
            os.remove(victim)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print(f"PASS: {FILE_NAME} downloaded, converted and normalised by the zip's ffmpeg.exe")
    return 0


if __name__ == "__main__":
    sys.exit(main())
