"""What the tests that drive the real executable from outside share: finding controls in the
accessibility tree as a screen reader does, reading them, pressing keys, and the fixture site."""

import os
import shutil
import subprocess
import sys
import time

import pyatspi

TITLE = "Tavisk Media Downloader Version 1.002"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except Exception:  # the tree changes under us while the window builds
            value = None
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)



def wait_until(predicate, timeout):
    """The predicate's first true value within timeout seconds, else None: no exception, so that
    one thing not seen does not hide the checks after it."""
    try:
        return wait_for(predicate, timeout, "")
    except AssertionError:
        return None

def descendants(root):
    """Every accessible below root, breadth first."""
    queue = [root]
    while queue:
        node = queue.pop(0)
        yield node
        try:
            queue.extend(child for child in node if child is not None)
        except Exception:
            continue


def find_window(title):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for child in app:
            if child is not None and child.name == title:
                return child
    return None


def find_frame():
    return find_window(TITLE)


def by_name(root, name, roles=None):
    """The first control named name; the framed groups and their captions, which share names
    with the fields in them ("Media URL", "Output Folder"), are passed over unless asked for."""
    for node in descendants(root):
        if node.name != name:
            continue
        role = node.getRole()
        if (roles is None and role not in (pyatspi.ROLE_PANEL, pyatspi.ROLE_FILLER,
                                                       pyatspi.ROLE_LABEL)) or (
                roles is not None and role in roles):
            return node
    return None


def relation_names(node, kind):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == kind:
            names.extend(relation.getTarget(i).name for i in range(relation.getNTargets()))
    return names


def text_of(node):
    return node.queryText().getText(0, -1)


def table_rows(table):
    cells = table.queryTable()
    return [[cells.getAccessibleAt(r, c).name for c in range(cells.nColumns)]
            for r in range(cells.nRows)]


def table_headers(table):
    cells = table.queryTable()
    return [cells.getColumnHeader(c).name for c in range(cells.nColumns)]


def check_labelled(root, name, label):
    node = by_name(root, name)
    check(node is not None, f"no control named {name!r}")
    if node is not None:
        labels = relation_names(node, pyatspi.RELATION_LABELLED_BY)
        check(labels == [label], f"{name!r} is labelled by {labels}")


def open_dialog(window, keys, title):
    """Opens a dialog by its keys and gives its accessible once it is showing."""
    xdotool("windowfocus", "--sync", window)
    for key in keys.split():
        xdotool("key", key)
        time.sleep(0.3)
    return wait_for(lambda: find_window(title), 30, f"the dialog {title!r}")


def close_dialog(title):
    xdotool("windowfocus", "--sync", x_window(title, 10))
    xdotool("key", "Escape")
    wait_for(lambda: find_window(title) is None, 10, f"{title!r} to close on Escape")


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def start_site(script, cache):
    site = subprocess.Popen([sys.executable, script, "--cache", cache], stdout=subprocess.PIPE,
                            text=True)
    for line in site.stdout:
        if line.startswith("PORT "):
            return site, int(line.split()[1])
    raise AssertionError("the fixture site did not start")


def children_of(pid):
    """The pids of pid's descendants."""
    found = []
    pending = [pid]
    while pending:
        parent = pending.pop()
        result = subprocess.run(["pgrep", "-P", str(parent)], capture_output=True, text=True)
        for line in result.stdout.split():
            found.append(int(line))
            pending.append(int(line))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False


def start_notifications(shown_file):
    """The stand-in for the desktop's notification service, recording into shown_file, once it
    owns its name on the bus."""
    service = subprocess.Popen(
        [sys.executable, os.path.join(os.path.dirname(__file__), "fake_notifications.py"),
         shown_file], stdout=subprocess.PIPE, text=True)
    check(service.stdout.readline().strip() == "READY",
          "the stand-in notification service did not start")
    return service


def x_window(title, timeout):
    """The X window id of the visible window titled exactly title."""
    return wait_for(lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
        capture_output=True, text=True).stdout.split()[0], timeout, f"the X window of {title!r}")


def launch(exe, portable, environment=None):
    """The executable copied into the portable folder with its catalogues (locale/ beside it, as
    in the portable folder `make run` stages) and started there, with the variables in
    environment added to ours; what it prints goes to stdout.txt in that folder."""
    shutil.copy(exe, os.path.join(portable, "Tavisk-Media-Downloader"))
    catalogues = os.path.join(os.path.dirname(os.path.abspath(exe)), "locale")
    if os.path.isdir(catalogues) and not os.path.exists(os.path.join(portable, "locale")):
        shutil.copytree(catalogues, os.path.join(portable, "locale"))
    with open(os.path.join(portable, "stdout.txt"), "w") as output:
        return subprocess.Popen(["./Tavisk-Media-Downloader"], cwd=portable, stdout=output,
                                stderr=subprocess.STDOUT,
                                env=dict(os.environ, **(environment or {})))


class RunningProgram:
    """One run of the executable in a portable folder, found in the accessibility tree: its
    status line, URL field and queue, read as a screen reader reads them, and real keys."""

    TABLE_ROLES = [pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE]

    def __init__(self, exe, portable, environment=None):
        self.portable = portable
        self.environment = environment or {}
        self.process = self.start(exe, portable)
        try:
            self.frame = wait_for(find_frame, 60, "the window in the accessibility tree")
        except AssertionError:
            # What the program said of itself, since its folder goes with the test.
            state = "running" if self.process.poll() is None else f"exit {self.process.poll()}"
            print(f"The program ({state}) never showed its window. Its log:\n{self.log()[-3000:]}"
                  f"\nIts output:\n{self.output()[-3000:]}", flush=True)
            raise
        self.shown_at = time.monotonic()
        self.window = x_window(TITLE, 30)
        self.status_box = wait_for(lambda: by_name(self.frame, "Download Status",
                                                   [pyatspi.ROLE_TEXT]), 10, "the status box")
        self.status_bar = wait_for(lambda: next(
            n for n in descendants(self.frame) if n.getRole() == pyatspi.ROLE_STATUS_BAR), 10,
            "the status bar")
        self.url_field = by_name(self.frame, "Media URL")
        self.queue = by_name(self.frame, "Download Queue", self.TABLE_ROLES)
        self.app = self.frame.getApplication()

    def start(self, exe, portable):
        """The running process; a copy in a portable folder unless a subclass says otherwise."""
        return launch(exe, portable, self.environment)

    def log_path(self):
        return os.path.join(self.portable, "tavisk.log")

    def log(self):
        try:
            with open(self.log_path(), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def output(self):
        """What the program printed (launch() sends it to stdout.txt in the portable folder)."""
        try:
            with open(os.path.join(self.portable, "stdout.txt"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def status(self):
        return text_of(self.status_box)

    def wait_status(self, sentence, timeout):
        """Whether the status line came to read sentence; checks the status bar says the same."""
        seen = wait_until(lambda: self.status() == sentence, timeout)
        check(seen, f"the status line reads {self.status()!r}, not {sentence!r}")
        if seen:
            check(self.status_bar.name == sentence,
                  f"the status bar reads {self.status_bar.name!r}, not {sentence!r}")
        return seen

    def keys(self, *keys):
        xdotool("windowfocus", "--sync", self.window)
        for key in keys:
            xdotool("key", key)
            time.sleep(0.2)

    def enter_url(self, url):
        self.keys("ctrl+n")
        xdotool("type", "--delay", "2", url)
        wait_for(lambda: text_of(self.url_field) == url, 10, "the typed URL " + url)

    def rows(self):
        return table_rows(self.queue)

    def close(self):
        """Alt+F4, and a clean exit within 30 s."""
        self.keys("alt+F4")
        status = self.process.wait(timeout=30)
        check(status == 0, f"exit status {status}")

    def end(self):
        """Kills the program if it still runs."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def report(summary):
    """The test's exit status, after its closing line."""
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print(summary)
    return 0
