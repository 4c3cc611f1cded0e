#!/usr/bin/python3
"""The "Audio language:" choice from outside, as a keyboard and screen-reader user meets it.

The fixture's dubbed DASH page offers one video and audio in two languages: English at 440 Hz
(the better track, which yt-dlp takes by default) and German at 880 Hz. Typed into the real
executable and analysed with Ctrl+E, it shows the choice, labelled, English first and chosen;
Tab reaches it and Down chooses German; Ctrl+D downloads a video whose audio stream is the German
one, by its tag and by its tone, and the queue file keeps the choice; an audio download takes the
German tone too. A page with one language, before and after, shows no such control.

A planted queue file holds three audio downloads of the page: one that chose German, one whose
language is text that would be selector and options if taken as it is, and one that chose French,
which the page does not have. Resume All downloads the German tone for the first and the site's
default, English, for the second; the tool is never given the planted text; the third fails with
the sentence that names French.

Usage: audio_language_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import pyatspi

from atspi_support import (RunningProgram, by_name, check, descendants, failures,
                           relation_names, report, start_site, wait_for, wait_until, xdotool)

TITLE = "Dubbed Streams Demo"
SINGLE_TITLE = "Split Streams Demo"
PLANTED = "de]+bestaudio/--exec=touch"


def recording_tool(scratch):
    """A yt-dlp first on the search path that notes each run's arguments, then runs the real
    one; the environment that puts it there and the file of its runs."""
    folder = os.path.join(scratch, "bin")
    os.makedirs(folder, exist_ok=True)
    runs = os.path.join(scratch, "runs")
    real = shutil.which("yt-dlp")
    with open(os.path.join(folder, "yt-dlp"), "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\0' \"$@\" >> '{runs}'\nprintf '\\1\\0' >> '{runs}'\n"
                f"exec '{real}' \"$@\"\n")
    os.chmod(os.path.join(folder, "yt-dlp"), 0o755)
    return {"PATH": folder + os.pathsep + os.environ["PATH"]}, runs


def tool_runs(runs):
    """The arguments of each run of the recording yt-dlp."""
    try:
        with open(runs, "rb") as f:
            words = f.read().decode("utf-8", "replace").split("\0")
    except FileNotFoundError:
        return []
    found, current = [], []
    for word in words:
        if word == "\1":
            found.append(current)
            current = []
        elif word:
            current.append(word)
    return found


def selectors(runs):
    """The format selector of each run that downloads."""
    return [run[run.index("-f") + 1] for run in tool_runs(runs) if "-f" in run]


def write_config(portable, name, document):
    os.makedirs(os.path.join(portable, "config"), exist_ok=True)
    with open(os.path.join(portable, "config", name), "w", encoding="utf-8") as f:
        json.dump(document, f)


def tone_of(path):
    """The frequency of the file's audio in Hz, from the zero crossings of one second of it
    (from 0.5 s on, past any encoder's silence at the start), decoded to mono 16-bit PCM."""
    pcm = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", "0.5", "-t", "1", "-i",
                          path, "-vn", "-ac", "1", "-ar", "44100", "-f", "s16le", "-"],
                         capture_output=True, check=True, timeout=60).stdout
    samples = [int.from_bytes(pcm[i:i + 2], "little", signed=True)
               for i in range(0, len(pcm) - 1, 2)]
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    seconds = len(samples) / 44100
    return crossings / 2 / seconds if seconds else 0


def audio_languages_of(path):
    """The language tag of each audio stream of the file, as ffprobe reads it."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                          "stream_tags=language", "-of", "json", path],
                         capture_output=True, text=True, check=True, timeout=60).stdout
    return [s.get("tags", {}).get("language") for s in json.loads(out)["streams"]]


def check_tone(path, hz, what):
    try:
        heard = tone_of(path)
    except Exception as error:
        check(False, f"{what}: its audio could not be decoded: {error!r}")
        return
    check(abs(heard - hz) < hz * 0.1, f"{what} sounds at {heard:.0f} Hz, not {hz} Hz")


def media_files(portable):
    """The downloads in the output folder; a failed one's working folder, kept for its retry,
    is none."""
    folder = os.path.join(portable, "media")
    names = os.listdir(folder) if os.path.isdir(folder) else []
    return sorted(name for name in names if not name.startswith(".tavisk-"))


def language_combo(program):
    return by_name(program.frame, "Audio language", [pyatspi.ROLE_COMBO_BOX])


def combo_showing(program):
    combo = language_combo(program)
    return combo is not None and combo.getState().contains(pyatspi.STATE_SHOWING)


def entries_of(combo):
    return [child.name for child in descendants(combo)
            if child.getRole() == pyatspi.ROLE_MENU_ITEM]


def chosen(combo):
    selection = combo.querySelection()
    return selection.getSelectedChild(0).name if selection.nSelectedChildren else None


def analyse(program, url, sentence):
    program.enter_url(url)
    program.keys("ctrl+e")
    return program.wait_status(sentence, 60)


def check_single_language(program, port):
    url = f"http://127.0.0.1:{port}/page/dash.html"
    if analyse(program, url, "Media found: " + SINGLE_TITLE):
        check(not combo_showing(program),
              "a page with audio in one language shows the Audio language choice")
        label = by_name(program.frame, "Audio language:", [pyatspi.ROLE_LABEL])
        check(label is None or not label.getState().contains(pyatspi.STATE_SHOWING),
              "a page with audio in one language shows the Audio language label")


def focused(node):
    return node.getState().contains(pyatspi.STATE_FOCUSED)


def tab_to(program, node, limit=12):
    """Tab from where the focus is until AT-SPI reports node focused. (A GTK choice never
    reports it: the button it is drawn with has the focus, and has no accessible of its own.)"""
    for _ in range(limit):
        if focused(node):
            return True
        program.keys("Tab")
        wait_until(lambda: focused(node), 0.5)
    return focused(node)


def chosen_by_keys(exe, scratch, port):
    portable = os.path.join(scratch, "keys")
    # The second download has the first one's title: it is not asked about.
    write_config(portable, "settings.json", {"duplicate_detection": {"mode": "always"}})
    environment, runs = recording_tool(portable)
    program = RunningProgram(exe, portable, environment)
    try:
        check_single_language(program, port)

        url = f"http://127.0.0.1:{port}/page/dubbed.html"
        if not analyse(program, url, f"Media found: {TITLE}. Audio in 2 languages."):
            return
        combo = wait_until(lambda: language_combo(program) if combo_showing(program) else None,
                           10)
        check(combo is not None, "the Audio language choice is not showing")
        if combo is None:
            return
        labels = relation_names(combo, pyatspi.RELATION_LABELLED_BY)
        check(labels == ["Audio language:"], f"the Audio language choice is labelled by {labels}")
        check(entries_of(combo) == ["English", "German"],
              f"the Audio language choice lists {entries_of(combo)}")
        check(chosen(combo) == "English", f"the Audio language choice reads {chosen(combo)!r}")

        # From the address field Tab by Tab to the field after the choice, Shift+Tab back to it,
        # Down to the next language.
        after = by_name(program.frame, "Download only from", [pyatspi.ROLE_TEXT])
        check(tab_to(program, after), "Tab never reached the Download only from field")
        program.keys("shift+Tab", "Down")
        check(wait_until(lambda: chosen(combo) == "German", 10),
              f"after Down the Audio language choice reads {chosen(combo)!r}")

        program.keys("ctrl+d")
        if program.wait_status("All downloads completed.", 120):
            files = media_files(portable)
            check(files == [TITLE + ".mp4"], f"the output folder holds {files}")
            if files == [TITLE + ".mp4"]:
                video = os.path.join(portable, "media", files[0])
                languages = audio_languages_of(video)
                check(len(languages) == 1 and languages[0] in ("ger", "deu", "de"),
                      f"the video's audio streams are tagged {languages}")
                check_tone(video, 880, "the video's audio")
            with open(os.path.join(portable, "config", "queue.json"), encoding="utf-8") as f:
                saved = [item.get("options", {}).get("audio_language")
                         for item in json.load(f)["items"]]
            check(saved == ["de"], f"the queue file keeps the audio languages {saved}")

        # Audio alone, German still chosen.
        # Back past the quality and the format.
        media_type = by_name(program.frame, "Media Type", [pyatspi.ROLE_COMBO_BOX])
        program.keys("shift+Tab", "shift+Tab", "shift+Tab", "Down")
        check(wait_until(lambda: chosen(media_type) == "Audio", 10),
              f"the Media Type reads {chosen(media_type)!r}")
        check(chosen(combo) == "German", f"the Audio language choice reads {chosen(combo)!r}")
        program.keys("ctrl+d")
        if program.wait_status("All downloads completed.", 120):
            files = media_files(portable)
            check(files == [TITLE + ".mp3", TITLE + ".mp4"], f"the output folder holds {files}")
            if TITLE + ".mp3" in files:
                check_tone(os.path.join(portable, "media", TITLE + ".mp3"), 880,
                           "the audio download")
        check(selectors(runs) == [
            "bestvideo[ext=mp4]+bestaudio[ext=m4a][language=de]/bestvideo+bestaudio[language=de]/"
            "best[language=de]/best[language=de]",
            "bestaudio[language=de]/best[language=de]"],
            f"the tool was given the selectors {selectors(runs)}")

        # Another page with one language hides the choice again.
        check_single_language(program, port)
        program.close()
    finally:
        program.end()
        if failures:
            print(program.log()[-6000:])


def planted_queue(exe, scratch, port):
    portable = os.path.join(scratch, "planted")
    media = os.path.join(portable, "media")
    os.makedirs(media)
    url = f"http://127.0.0.1:{port}/page/dubbed.html"
    marker = os.path.join(scratch, "executed")

    def entry(id_, template, language):
        return {"id": id_, "url": url, "title": TITLE, "mode": "single", "type": "audio",
                "format": "mp3", "quality": "best", "output_folder": media,
                "filename_template": template, "state": "Queued",
                "options": {"audio_language": language}}

    write_config(portable, "queue.json", {"version": 1, "items": [
        entry("0a1", "%(title)s German", "de"),
        entry("0b2", "%(title)s planted", PLANTED + " " + marker),
        # A language code the page does not have.
        entry("0c3", "%(title)s French", "fr"),
    ]})
    environment, runs = recording_tool(portable)
    program = RunningProgram(exe, portable, environment)
    try:
        program.wait_status("3 unfinished downloads restored.", 30)
        program.keys("ctrl+shift+r")
        if program.wait_status("Downloads finished: 2 completed, 1 failed.", 120):
            check([row[1] for row in program.rows()] == ["Completed", "Completed", "Failed"],
                  f"after Resume All the rows read {program.rows()}")

            files = media_files(portable)
            expected = [TITLE + " German.mp3", TITLE + " planted.mp3"]
            check(files == expected, f"the output folder holds {files}")
            if files == expected:
                check_tone(os.path.join(media, expected[0]), 880, "the restored German download")
                # The planted language is no language: the tool's own choice, English.
                check_tone(os.path.join(media, expected[1]), 440, "the planted download")
        check(not os.path.exists(marker), "the planted language's command was run")
        check(sorted(selectors(runs)) == ["bestaudio/best",
                                          "bestaudio[language=de]/best[language=de]",
                                          "bestaudio[language=fr]/best[language=fr]"],
              f"the tool was given the selectors {selectors(runs)}")
        planted = [word for run in tool_runs(runs) for word in run
                   if "exec" in word or marker in word]
        check(planted == [], f"the tool was given the planted text: {planted}")
        program.close()
        # What View Error shows for the French download, as the queue file keeps it at the end.
        with open(os.path.join(portable, "config", "queue.json"), encoding="utf-8") as f:
            errors = {item["id"]: item.get("error_message") for item in json.load(f)["items"]}
        check(errors.get("0c3") == "The site offers no audio in French for this media. "
              "Analyze it again and choose another audio language.",
              f"the French download failed with {errors.get('0c3')!r}")
    finally:
        program.end()
        if failures:
            print(program.log()[-6000:])


def main():
    exe, site_script, cache = sys.argv[1:4]
    scratch = tempfile.mkdtemp(prefix="tavisk-audio-language-")
    site, port = start_site(site_script, cache)
    try:
        for name, session in [("chosen by keys", chosen_by_keys),
                              ("planted queue", planted_queue)]:
            print(name, flush=True)
            try:
                session(exe, scratch, port)
            except Exception as error:
                check(False, f"{name}: {error!r}")
    finally:
        site.terminate()
        site.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    return report("audio language test: the choice shown for two languages and chosen by keys, "
                  "the German track downloaded as video and as audio and from the queue file, "
                  "a planted language never given to the tool")


if __name__ == "__main__":
    sys.exit(main())
