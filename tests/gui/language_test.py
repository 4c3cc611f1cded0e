#!/usr/bin/python3
"""The program in German, as a German user runs it: the real executable with its catalogues,
started with general.language "de", read through the accessibility bus and heard through Orca.

What the window shows is looked up in the German catalogue the program was built with (po/de.po),
so the test follows the translation as it changes; the texts that read otherwise in German must do
so, so that a window that fell back to English fails. Checked: the window's title, the URL
field's label and name and the status line's name, the menu bar's menus, the Settings dialog's
tabs and its "Language:" choice, which reads "Deutsch"; the sentence after an analysis of a fixture
page, on the status line; and Orca speaking the URL field's German label when it takes the focus.

Usage: language_test.py EXECUTABLE FIXTURE_SITE_SCRIPT FIXTURE_CACHE GERMAN_CATALOGUE.po
"""

import json
import os
import shutil
import sys
import tempfile
import time

import polib  # Debian's python3-polib
import pyatspi

from atspi_support import (by_name, check, check_labelled, descendants, find_window, launch,
                           report, start_site, text_of, wait_for, wait_until, x_window, xdotool)
from orca_test import Listener, focus, press

PAGE_TITLE = "Morning Walk in the Park"


class German:
    """The catalogue's translations, by context and source."""

    def __init__(self, path):
        self.entries = {(e.msgctxt, e.msgid): e.msgstr for e in polib.pofile(path)
                        if e.msgstr and "fuzzy" not in e.flags}

    def __call__(self, source, context=None, **places):
        text = self.entries.get((context, source))
        check(text, f"the catalogue has no German for {source!r}")
        text = text or source
        return text.format(**places) if places else text

    def differs(self, source, context=None):
        """The German of a text that must read otherwise than the English (most do; a few, such
        as the window's title, are the same words)."""
        text = self(source, context)
        check(text != source, f"the German for {source!r} is the English")
        return text


def no_mnemonic(text):
    return text.replace("&&", "\0").replace("&", "").replace("\0", "&")


def main():
    exe, site_script, cache, catalogue = sys.argv[1:5]
    de = German(catalogue)
    site, port = start_site(site_script, cache)
    portable = tempfile.mkdtemp(prefix="tavisk-language-")
    scratch = tempfile.mkdtemp(prefix="tavisk-language-orca-")
    os.makedirs(os.path.join(portable, "config"))
    with open(os.path.join(portable, "config", "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"general": {"language": "de"}}, f)
    process = launch(exe, portable)
    listener = None
    try:
        title = de("{app_name} Version {version}", app_name="Tavisk Media Downloader",
                   version="1.002")
        frame = wait_for(lambda: find_window(title), 60, f"a window titled {title!r}")
        window = x_window(title, 30)
        with open(os.path.join(portable, "tavisk.log"), encoding="utf-8") as f:
            check("Language: de." in f.read(), "the log does not say the program speaks German")

        check_labelled(frame, de.differs("Media URL"), de.differs("Media URL:"))
        status = wait_for(lambda: by_name(frame, de.differs("Download Status"),
                                          [pyatspi.ROLE_TEXT]), 10,
                          "the German status line")
        menus = [n.name for n in descendants(frame) if n.getRole() == pyatspi.ROLE_MENU and
                 n.parent is not None and n.parent.getRole() == pyatspi.ROLE_MENU_BAR]
        expected = [no_mnemonic(de(m, "Menu bar")) for m in
                    ("&File", "&Download", "&Media", "Pla&ylist", "&History", "&Tools",
                     "Settin&gs", "&Help")]
        check(menus == expected, f"the menu bar reads {menus}, not {expected}")

        # A dialog: the Settings dialog's tabs and the language choice, in German.
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "ctrl+comma")
        dialog = wait_for(lambda: find_window(de.differs("Settings")), 30,
                          "the German Settings dialog")
        tabs = [n.name for n in descendants(dialog) if n.getRole() == pyatspi.ROLE_PAGE_TAB]
        wanted = [de(t, "Settings dialog tab") for t in ("General", "Download", "Output")]
        check(tabs[:3] == wanted, f"the Settings dialog's tabs read {tabs[:3]}, not {wanted}")
        check_labelled(dialog, de.differs("Language"), de.differs("Language:"))
        choice = by_name(dialog, de("Language"), [pyatspi.ROLE_COMBO_BOX])
        chosen = choice.querySelection().getSelectedChild(0) if choice else None
        check(chosen is not None and chosen.name == "Deutsch",
              f"the language choice reads {chosen and chosen.name!r}")
        xdotool("key", "Escape")
        wait_until(lambda: find_window(de("Settings")) is None, 10)

        # An analysis: its sentence on the status line in German.
        focus(title)
        press("ctrl+n")
        xdotool("type", "--delay", "2", f"http://127.0.0.1:{port}/page/ascii.html")
        press("ctrl+e")
        sentence = de.differs("Media found: {title}").format(title=PAGE_TITLE)
        check(wait_until(lambda: text_of(status) == sentence, 60),
              f"after the analysis the status line reads {text_of(status)!r}, not {sentence!r}")

        # Orca speaks the field's German label when it takes the focus.
        listener = Listener(scratch)
        focus(title)
        press("ctrl+n")
        press("Tab")
        mark = listener.mark()
        press("shift+Tab")
        label = de("Media URL:")
        def since_mark():
            return [text for echo, text in listener.output()[mark:] if not echo]
        heard = wait_until(lambda: [s for s in since_mark() if label in s], 10)
        check(heard, f"Orca did not say {label!r}; it said {since_mark()}")
        if heard:
            print("Orca said:", heard[0])
        press("alt+F4")
        process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
        if listener is not None:
            listener.stop()
        site.terminate()
        shutil.rmtree(portable, ignore_errors=True)
        shutil.rmtree(scratch, ignore_errors=True)
    return report("language test: the window, a dialog, a sentence and Orca in German")


if __name__ == "__main__":
    sys.exit(main())
