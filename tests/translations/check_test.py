#!/usr/bin/python3
"""scripts/translations check on small catalogues, one fault each, against one template: every
fault the shipped catalogues must not have is found and named, and a sound catalogue passes.

Usage: check_test.py SCRIPT
"""
import os
import subprocess
import sys
import tempfile

TEMPLATE = r'''
msgid ""
msgstr "Content-Type: text/plain; charset=UTF-8\n"

msgid "Settings saved."
msgstr ""

#, python-brace-format
msgid "Download completed: {title}. Saved to {path}"
msgstr ""

#, python-brace-format
msgid "{count} item added to the queue."
msgid_plural "{count} items added to the queue."
msgstr[0] ""
msgstr[1] ""

msgctxt "File menu"
msgid "&Open..."
msgstr ""

msgctxt "File menu"
msgid "E&xit"
msgstr ""

msgctxt "Edit menu"
msgid "&Copy"
msgstr ""
'''

HEADER = ('msgid ""\nmsgstr ""\n"Project-Id-Version: t\\n"\n'
          '"PO-Revision-Date: 2027-01-02 00:00+0000\\n"\n'
          '"Last-Translator: t\\n"\n"Language-Team: t\\n"\n"MIME-Version: 1.0\\n"\n'
          '"Content-Transfer-Encoding: 8bit\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
          '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n"Language: de\\n"\n\n')

SOUND = {
    "saved": 'msgid "Settings saved."\nmsgstr "Einstellungen gespeichert."\n',
    "completed": ('#, python-brace-format\nmsgid "Download completed: {title}. Saved to {path}"\n'
                  'msgstr "Gespeichert unter {path}: {title}."\n'),
    "plural": ('#, python-brace-format\nmsgid "{count} item added to the queue."\n'
               'msgid_plural "{count} items added to the queue."\n'
               'msgstr[0] "{count} Eintrag zur Warteschlange hinzugefügt."\n'
               'msgstr[1] "{count} Einträge zur Warteschlange hinzugefügt."\n'),
    "open": 'msgctxt "File menu"\nmsgid "&Open..."\nmsgstr "Ö&ffnen..."\n',
    "exit": 'msgctxt "File menu"\nmsgid "E&xit"\nmsgstr "&Beenden"\n',
    # Another menu may use the letter its neighbour's menu uses.
    "copy": 'msgctxt "Edit menu"\nmsgid "&Copy"\nmsgstr "&Beenden wäre falsch, Kopieren"\n',
}

CASES = [
    ("a sound catalogue", {}, None),
    ("a fuzzy entry", {"saved": '#, fuzzy\nmsgid "Settings saved."\nmsgstr "Gespeichert."\n'},
     "'Settings saved.' is fuzzy"),
    ("an untranslated entry", {"saved": 'msgid "Settings saved."\nmsgstr ""\n'},
     "'Settings saved.' is not translated"),
    ("one plural form missing", {"plural": SOUND["plural"].replace(
        'msgstr[1] "{count} Einträge zur Warteschlange hinzugefügt."', 'msgstr[1] ""')},
     "'{count} item added to the queue.' is not translated"),
    ("an entry of the sources missing", {"saved": ""},
     "'Settings saved.' of the sources is missing"),
    ("a place misspelt", {"completed": SOUND["completed"].replace("unter {path}", "unter {pfad}")},
     "for argument 'path' doesn't exist in 'msgstr'"),
    ("a place left out", {"completed": SOUND["completed"].replace(" unter {path}", "")},
     "for argument 'path' doesn't exist in 'msgstr'"),
    ("a place the source lacks",
     {"completed": SOUND["completed"].replace("{path}: {title}.", "{path}: {title} {size}.")},
     "for argument 'size' doesn't exist in 'msgid'"),
    # xgettext leaves the flag off C++ texts: the places are compared without it too.
    ("a place misspelt in an entry without the flag",
     {"completed": SOUND["completed"].replace("#, python-brace-format\n", "").replace(
         "unter {path}", "unter {pfad}")},
     "for argument 'path' doesn't exist in 'msgstr'"),
    ("two items of one menu on one key", {"exit": SOUND["exit"].replace("&Beenden", "Ö&ffnen")},
     "in 'File menu', 'Ö&ffnen...' and 'Ö&ffnen' share the accelerator 'f'"),
]


def main():
    script = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        template = os.path.join(scratch, "t.pot")
        with open(template, "w", encoding="utf-8") as f:
            f.write(TEMPLATE)
        for name, changes, expected in CASES:
            entries = dict(SOUND, **changes)
            path = os.path.join(scratch, "de.po")
            with open(path, "w", encoding="utf-8") as f:
                f.write(HEADER + "\n".join(text for text in entries.values() if text))
            answer = subprocess.run([script, "check", "--template", template, path],
                                    capture_output=True, text=True)
            said = answer.stdout + answer.stderr
            if expected is None:
                good = answer.returncode == 0 and not said.strip()
            else:
                good = answer.returncode == 1 and expected in said
            if not good:
                failures += 1
                print(f"FAIL: {name}: exit {answer.returncode}, said:\n{said}")
    if failures:
        sys.exit(1)
    print(f"PASS: {len(CASES)} catalogues")


if __name__ == "__main__":
    main()
