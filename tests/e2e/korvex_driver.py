"""Drives the built korvex-vat as a user would: its own X display (Xvfb), its own session bus with the
accessibility bus (controls are found by their accessible names), the local sandbox of the tax
authority, a new data folder, and the keyboard and mouse through xdotool.

Every wait has a time limit; every process started here is ended when the driver is closed.
"""

import html
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

DEFAULT_TIMEOUT = 30.0
# The title of the program's message boxes.
MESSAGE_TITLE = "Korvex VAT"


class DriverError(AssertionError):
    pass


def log(text):
    print(f"[driver {time.strftime('%H:%M:%S')}] {text}", flush=True)


def wait_for(what, probe, timeout=DEFAULT_TIMEOUT, interval=0.1):
    """Calls probe until it returns something true and returns that; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise DriverError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Process:
    """A child process in a process group of its own, ended with its children at close()."""

    def __init__(self, name, args, env=None, stdout=subprocess.PIPE, stderr=None, pass_fds=(), stdin=None):
        self.name = name
        log(f"start {name}: {' '.join(args)}")
        self.popen = subprocess.Popen(args, env=env, stdin=stdin, stdout=stdout, stderr=stderr, pass_fds=pass_fds,
                                      start_new_session=True)

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def close(self, grace=5.0):
        if self.running():
            self._signal(signal.SIGTERM)
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                self._signal(signal.SIGKILL)
                self.popen.wait()
        else:
            # Children the process left behind in its group.
            self._signal(signal.SIGKILL)
        if self.popen.stdout:
            self.popen.stdout.close()
        return self.popen.returncode

    def _signal(self, sig):
        try:
            os.killpg(self.popen.pid, sig)
        except ProcessLookupError:
            pass


def read_line(process, what, timeout=DEFAULT_TIMEOUT):
    """One line of the process's standard output, within the time limit."""
    import selectors
    selector = selectors.DefaultSelector()
    selector.register(process.popen.stdout, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not selector.select(left):
            raise DriverError(f"timed out waiting for {what} from {process.name}")
        chunk = os.read(process.popen.stdout.fileno(), 1)
        if not chunk:
            raise DriverError(f"{process.name} ended before printing {what}")
        line += chunk
    selector.close()
    return line.decode().rstrip("\n")


class Sandbox:
    """korvex-sandbox on a free port, with its test user."""

    def __init__(self, binary, env, args=()):
        # KORVEX_E2E_SANDBOX_LOG names a file that collects the sandbox's line for each request it
        # answers ("GET /organisations/vat/<vrn>/obligations?status=O -> 200"): the requests of a road,
        # to compare before and after a change of the request side.
        request_log = os.environ.get("KORVEX_E2E_SANDBOX_LOG")
        if request_log:
            with open(request_log, "ab") as log_file:
                self.process = Process("korvex-sandbox", [binary, "--port", "0"] + list(args), env=env,
                                       stderr=log_file)
        else:
            self.process = Process("korvex-sandbox", [binary, "--port", "0", "--quiet"] + list(args), env=env)
        self.base_url = read_line(self.process, "its address")
        fields = {}
        # The test user (user id, password, vrn, vat registration date), then the test agent (agent user
        # id, agent password, arn).
        for _ in range(7):
            key, _, value = read_line(self.process, "the test user and agent").partition(": ")
            fields[key] = value
        self.user_id = fields["user id"]
        self.password = fields["password"]
        self.vrn = fields["vrn"]
        self.registration_date = fields["vat registration date"]
        self.agent_user_id = fields["agent user id"]
        self.agent_password = fields["agent password"]
        self.arn = fields["arn"]
        log(f"sandbox at {self.base_url}, user {self.user_id}, VRN {self.vrn}, agent {self.agent_user_id}, "
            f"ARN {self.arn}")

    def control(self, method, what, body=None):
        """A test control of the sandbox under /__sandbox/: the decoded JSON answer, or None."""
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"{self.base_url}/__sandbox/{what}", data=data, method=method,
                                         headers={"Content-Type": "application/json"} if data else {})
        try:
            with urllib.request.urlopen(request, timeout=DEFAULT_TIMEOUT) as answer:
                text = answer.read()
        except urllib.error.HTTPError as e:
            raise DriverError(f"sandbox control {method} {what}: {e.code} {e.read().decode(errors='replace')}")
        return json.loads(text) if text else None

    def requests(self):
        """The requests the sandbox received, oldest first (the control requests are not among them)."""
        return self.control("GET", "requests")

    def create_test_user(self):
        """A new organisation test user of the sandbox: (user id, password, VRN)."""
        request = urllib.request.Request(f"{self.base_url}/create-test-user/organisations",
                                         data=json.dumps({"serviceNames": ["mtd-vat"]}).encode(), method="POST",
                                         headers={"Content-Type": "application/json",
                                                  "Accept": "application/vnd.hmrc.1.0+json"})
        with urllib.request.urlopen(request, timeout=DEFAULT_TIMEOUT) as answer:
            user = json.loads(answer.read())
        return user["userId"], user["password"], user["vrn"]

    def grant(self, user_id, password):
        """A grant of a test user, got the way the sign-in window gets one (the sign-in page, "Grant
        authority", the code exchanged with the sandbox client's credentials, which the test's
        environment names): the token answer as a dict."""
        client_id = os.environ["KORVEX_SANDBOX_CLIENT_ID"]
        oob = "urn:ietf:wg:oauth:2.0:oob"
        query = urllib.parse.urlencode({"response_type": "code", "client_id": client_id, "scope": "read:vat write:vat",
                                        "state": "e2e", "redirect_uri": oob})

        def fetch(url, form=None):
            data = urllib.parse.urlencode(form).encode() if form is not None else None
            request = urllib.request.Request(url if url.startswith("http") else self.base_url + url, data=data,
                                             method="POST" if data is not None else "GET")
            with urllib.request.urlopen(request, timeout=DEFAULT_TIMEOUT) as answer:
                return answer.read().decode()

        def first_form(page):
            form = re.search(r'<form[^>]*action="([^"]*)"[^>]*>(.*?)</form>', page, re.S)
            if not form:
                raise DriverError(f"no form on the sign-in page: {page[:400]}")
            fields = dict((html.unescape(k), html.unescape(v)) for k, v in
                          re.findall(r'<input type="hidden" name="([^"]*)" value="([^"]*)">', form.group(2)))
            return html.unescape(form.group(1)), fields

        action, fields = first_form(fetch(f"/oauth/authorize?{query}"))
        action, fields = first_form(fetch(action, {**fields, "user_id": user_id, "password": password}))
        granted = fetch(action, {**fields, "decision": "grant"})
        code = re.search(r"<title>Success code=([^<\s]+)</title>", granted)
        if not code:
            raise DriverError(f"no code after granting: {granted[:400]}")
        return json.loads(fetch("/oauth/token", {"grant_type": "authorization_code", "code": code.group(1),
                                                 "client_id": client_id,
                                                 "client_secret": os.environ["KORVEX_SANDBOX_CLIENT_SECRET"],
                                                 "redirect_uri": oob}))

    def add_client(self, vrn=None, registration_date=None):
        """A new business of the sandbox for an agent to act for: a dict of userId, password, vrn and
        registrationDate."""
        action = {"action": "addClient"}
        if vrn:
            action["vrn"] = vrn
        if registration_date:
            action["registrationDate"] = registration_date
        return self.control("POST", "agents", action)

    def authorise_agent(self, vrn, arn=None):
        """The business with that VRN authorises the agent (the test agent unless arn is given)."""
        self.control("POST", "agents", {"action": "authorise", "arn": arn or self.arn, "vrn": vrn})

    def forget_requests(self):
        self.control("DELETE", "requests")

    def arm_fault(self, **fault):
        """Arms a one-shot fault: method, pathPrefix, status, body, contentType, delayMs, drop,
        cutAfterBytes, stallMs."""
        log(f"sandbox fault armed: {fault}")
        self.control("POST", "fault", fault)

    def disarm_faults(self):
        """Disarms every fault, and forgets a dropped request, so its resend is answered."""
        self.control("DELETE", "fault")

    def close(self):
        self.process.close()


class Display:
    """Xvfb on a display number it picks itself, and a session bus on which the accessibility bus
    starts on demand. With `keyring`, GNOME Keyring's secret service runs on the bus, unlocked, with its
    keyrings in a new folder (a signed-in desktop); without, no secret service is there nor can be
    started (a minimal desktop)."""

    def __init__(self, env, keyring=True):
        read_end, write_end = os.pipe()
        self.xvfb = Process("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "-noreset"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            deadline = time.monotonic() + DEFAULT_TIMEOUT
            import select
            while not number.endswith(b"\n"):
                if not select.select([pipe], [], [], max(0.0, deadline - time.monotonic()))[0]:
                    raise DriverError("timed out waiting for Xvfb's display number")
                chunk = os.read(pipe.fileno(), 16)
                if not chunk:
                    raise DriverError("Xvfb ended before naming its display")
                number += chunk
        self.name = ":" + number.decode().strip()
        self.home = tempfile.mkdtemp(prefix="korvex-e2e-desktop-")
        if keyring:
            bus_args = ["--session"]
        else:
            # The bus of a desktop without a secret store: only the accessibility bus can be started.
            services = os.path.join(self.home, "services")
            os.mkdir(services)
            shutil.copy("/usr/share/dbus-1/services/org.a11y.Bus.service", services)
            config = os.path.join(self.home, "bus.conf")
            with open(config, "w") as f:
                f.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                        "<auth>EXTERNAL</auth><servicedir>" + services + "</servicedir>"
                        "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                        "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>")
            bus_args = ["--config-file=" + config]
        self.bus = Process("dbus-daemon", ["dbus-daemon"] + bus_args + ["--nofork", "--print-address=1"],
                           env=env, stderr=subprocess.DEVNULL)
        self.bus_address = read_line(self.bus, "the bus address")
        self.keyring = None
        if keyring:
            self._start_keyring(env)
        log(f"display {self.name}, session bus {self.bus_address}, keyring {'on' if keyring else 'none'}")

    def _start_keyring(self, base):
        env = dict(base)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env["XDG_DATA_HOME"] = os.path.join(self.home, "data")
        env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(env["XDG_DATA_HOME"], mode=0o700)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        # A password unlocks (and first creates) the login keyring without a prompt.
        self.keyring = Process("gnome-keyring-daemon",
                               ["gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"],
                               env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        self.keyring.popen.stdin.write(b"korvex")
        self.keyring.popen.stdin.close()

        def owned():
            answer = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                env=env, capture_output=True, text=True, timeout=30)
            return "boolean true" in answer.stdout
        wait_for("the secret service on the session bus", owned, timeout=30)

    def secret(self, stored):
        """The secret a data file's column names: looked up in the keyring when the column holds a
        reference to it, else the column's own text."""
        if not stored or not str(stored).startswith("keyring:"):
            return stored
        answer = subprocess.run(["secret-tool", "lookup", "server", "korvex-vat", "user", stored[len("keyring:"):]],
                                env=self.environment(os.environ), capture_output=True, text=True, timeout=60)
        if answer.returncode != 0:
            raise DriverError(f"the keyring holds no secret for {stored}: {answer.stderr.strip()}")
        return answer.stdout

    def secrets(self):
        """Every secret the program keeps in the keyring (labels and values)."""
        answer = subprocess.run(["secret-tool", "search", "--all", "server", "korvex-vat"],
                                env=self.environment(os.environ), capture_output=True, text=True, timeout=60)
        return [line.split(" = ", 1)[1] for line in answer.stdout.splitlines() if line.startswith("secret = ")]

    def environment(self, base):
        env = dict(base)
        env["DISPLAY"] = self.name
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def close(self):
        if self.keyring is not None:
            self.keyring.close()
        self.bus.close()
        self.xvfb.close()
        shutil.rmtree(self.home, ignore_errors=True)


class Accessible:
    """A thin view of one node of the accessibility tree."""

    def __init__(self, node):
        self.node = node

    @property
    def name(self):
        return self.node.name or ""

    @property
    def role(self):
        return self.node.getRoleName()

    def centre(self):
        import pyatspi
        extents = self.node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if extents.width <= 0 or extents.height <= 0:
            raise DriverError(f"'{self.name}' ({self.role}) has no area on the screen")
        return extents.x + extents.width // 2, extents.y + extents.height // 2

    def showing(self):
        import pyatspi
        return self.node.getState().contains(pyatspi.STATE_SHOWING)

    def checked(self):
        import pyatspi
        return self.node.getState().contains(pyatspi.STATE_CHECKED)

    def enabled(self):
        import pyatspi
        return self.node.getState().contains(pyatspi.STATE_ENABLED)

    def text(self):
        """The text a text control holds."""
        text = self.node.queryText()
        return text.getText(0, text.characterCount)

    def table(self):
        """The rows of a grid as lists of the cells' texts, and the column titles."""
        table = self.node.queryTable()
        titles = []
        for c in range(table.nColumns):
            header = table.getColumnHeader(c)
            titles.append(header.name if header is not None else table.getColumnDescription(c))
        rows = []
        for r in range(table.nRows):
            row = []
            for c in range(table.nColumns):
                cell = table.getAccessibleAt(r, c)
                row.append(cell.name if cell is not None else "")
            rows.append(row)
        return titles, rows

    def records(self, columns):
        """The rows of a grid as dicts of the named columns' texts."""
        titles, rows = self.table()
        titles = [t.strip() for t in titles]
        columns = [c.strip() for c in columns]
        missing = [c for c in columns if c not in titles]
        if missing:
            raise DriverError(f"grid '{self.name}' has no column {missing}; its titles: {titles}")
        return [{c: row[titles.index(c)] for c in columns} for row in rows]


class Program:
    """The shipped korvex-vat, found on the accessibility bus and driven with keyboard and mouse."""

    def __init__(self, binary, args, env, display):
        self.env = env
        self.display = display
        # Its diagnostics go to a file as well as to this test's output, to be checked.
        self.log_path = os.path.join(tempfile.mkdtemp(prefix="korvex-e2e-log-"), "korvex-vat.log")
        self._log = open(self.log_path, "w+b")
        self.process = Process("korvex-vat", [binary] + list(args), env=env, stdout=self._log,
                               stderr=subprocess.STDOUT)
        # pyatspi connects to the bus named in the environment when it is first imported.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = display.bus_address
        os.environ["DISPLAY"] = display.name
        import pyatspi
        self.pyatspi = pyatspi
        self.app = wait_for("korvex-vat on the accessibility bus", self._find_application, timeout=120)

    def _find_application(self):
        self.check_alive()
        # The desktop's list of applications is cached and kept up to date by events, which only a
        # running main loop delivers: a program started after the first look (a restart) may never
        # show in it otherwise. The events that have arrived are handled first, then the cache cleared.
        try:
            from gi.repository import GLib
            context = GLib.MainContext.default()
            while context.pending():
                context.iteration(False)
        except Exception:
            pass
        desktop = self.pyatspi.Registry.getDesktop(0)
        try:
            desktop.clear_cache()
        except Exception:
            pass
        for i in range(desktop.childCount):
            try:
                child = desktop.getChildAtIndex(i)
                if child is not None and child.get_process_id() == self.process.pid:
                    return child
            except Exception:
                continue
        return None

    def check_alive(self):
        code = self.process.popen.poll()
        if code is not None:
            how = f"signal {signal.Signals(-code).name}" if code < 0 else f"status {code}"
            raise DriverError(f"korvex-vat ended with {how}")

    def output(self):
        """What the program has written on its standard output and error so far."""
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def check_output(self):
        """Fails on the diagnostics that mean Qt was set up wrongly for the program: the browser
        engine, loaded from a module, reports a missing shared graphics context (in an optimised
        build the process then dies; under the sanitizers it may limp on)."""
        text = self.output()
        for sign in ("Qt WebEngine seems to be initialized from a plugin",
                     "WebEngineContext used before QtWebEngineCore::initialize()",
                     "ERROR: AddressSanitizer", "runtime error:"):
            if sign in text:
                raise DriverError(f"korvex-vat reported: {sign}")

    # Finding controls

    def _search(self, root, match, limit=20000):
        """Depth-first search of the tree under root for the first node match accepts."""
        stack = [root]
        seen = 0
        while stack and seen < limit:
            node = stack.pop()
            seen += 1
            if node is None:
                continue
            try:
                if match(node):
                    return node
                count = node.childCount
                for i in reversed(range(count)):
                    stack.append(node.getChildAtIndex(i))
            except Exception:
                continue
        return None

    def find(self, name, role=None, timeout=DEFAULT_TIMEOUT, under=None, showing=True):
        """The control with this accessible name (and role name, if given), once it is showing."""

        def match(node):
            # Tab captions carry padding spaces; the name is the words.
            if (node.name or "").strip() != name:
                return False
            if role is not None and node.getRoleName() != role:
                return False
            return not showing or node.getState().contains(self.pyatspi.STATE_SHOWING)

        def probe():
            self.check_alive()
            found = self._search(under.node if under else self.app, match)
            return Accessible(found) if found is not None else None

        label = f"'{name}'" + (f" ({role})" if role else "")
        return wait_for(label, probe, timeout)

    def window(self, title, timeout=DEFAULT_TIMEOUT):
        """A top-level window or dialog of the program whose title starts with title, once it is
        showing."""

        def probe():
            self.check_alive()
            for i in range(self.app.childCount):
                child = self.app.getChildAtIndex(i)
                if child is not None and (child.name or "").startswith(title) and \
                        child.getState().contains(self.pyatspi.STATE_SHOWING):
                    return Accessible(child)
            return None

        return wait_for(f"the window '{title}'", probe, timeout)

    def window_gone(self, title, timeout=DEFAULT_TIMEOUT):
        def probe():
            self.check_alive()
            for i in range(self.app.childCount):
                child = self.app.getChildAtIndex(i)
                if child is not None and child.name == title and \
                        child.getState().contains(self.pyatspi.STATE_SHOWING):
                    return False
            return True

        wait_for(f"the window '{title}' to close", probe, timeout)

    def message_box(self, timeout=DEFAULT_TIMEOUT):
        """The program's message box once it shows: (the box, its text)."""

        def probe():
            self.check_alive()
            for i in range(self.app.childCount):
                child = self.app.getChildAtIndex(i)
                if child is None or child.name != MESSAGE_TITLE or \
                        not child.getState().contains(self.pyatspi.STATE_SHOWING):
                    continue
                label = self._search(child, lambda n: n.getRoleName() == "label" and (n.name or ""))
                if label is not None:
                    return Accessible(child), label.name
            return None

        return wait_for("a message box", probe, timeout)

    def answer_message(self, expected, timeout=DEFAULT_TIMEOUT, button="OK"):
        """Waits for the message box, checks its text (a string, or a function that judges it) and
        presses its OK button (or the button named). Returns the text."""
        box, text = self.message_box(timeout)
        log(f"message box: {text!r}")
        good = expected(text) if callable(expected) else text == expected
        if not good:
            raise DriverError(f"the message box says {text!r}, expected {expected!r}")
        self.click(self.find(button, role="push button", under=box))
        wait_for("the message box to close", lambda: not self._showing_message(box))
        return text

    def no_message_box(self):
        """Fails when a message box shows."""
        for i in range(self.app.childCount):
            child = self.app.getChildAtIndex(i)
            if child is not None and self._showing_message(Accessible(child)):
                label = self._search(child, lambda n: n.getRoleName() == "label" and (n.name or ""))
                raise DriverError(f"unexpected message box: {label.name if label else '?'}")

    def _showing_message(self, box):
        try:
            return box.node.name == MESSAGE_TITLE and box.node.getState().contains(self.pyatspi.STATE_SHOWING)
        except Exception:
            return False

    def status_text(self):
        """The text of the status panel under the tabs."""
        return self.find("Status", role="text").text()

    def wait_status(self, expected, timeout=DEFAULT_TIMEOUT):
        """Waits for the status panel to read expected (a string, or a function that judges it)."""
        panel = self.find("Status", role="text")
        judge = expected if callable(expected) else (lambda t: t == expected)

        def probe():
            text = panel.text()
            return (text,) if judge(text) else None

        try:
            return wait_for(f"the status panel to read {expected!r}", probe, timeout)[0]
        except DriverError:
            raise DriverError(f"the status panel reads {panel.text()!r}, expected {expected!r}") from None

    def tab(self, caption):
        """Clicks the tab with this caption; the controls of its page are then found as they show."""
        tab = self.find(caption, role="page tab")
        self.click(tab)
        return tab

    def dump(self, root=None, depth=0, limit=400):
        """The tree as text, for a failure's report."""
        lines = []
        stack = [(root.node if root else self.app, 0)]
        while stack and len(lines) < limit:
            node, level = stack.pop()
            if node is None:
                continue
            try:
                lines.append("  " * level + f"{node.getRoleName()} '{node.name}'")
                for i in reversed(range(node.childCount)):
                    stack.append((node.getChildAtIndex(i), level + 1))
            except Exception as e:
                lines.append("  " * level + f"<{e}>")
        return "\n".join(lines)

    def window_id(self, title):
        """The X window of the program's top-level window whose title begins with title."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                                "^" + re.escape(title)], env=self.env, capture_output=True, text=True,
                               timeout=30).stdout.split()
        if len(found) != 1:
            raise DriverError(f"expected one window '{title}' of the program, found {found}")
        return found[0]

    def outer_size(self, title):
        """The width and height the X server gives the program's top-level window whose title begins
        with title: the window manager's frame included when there is one."""
        window = self.window_id(title)

        def info(*args):
            return subprocess.run(["xwininfo"] + list(args), env=self.env, capture_output=True, text=True,
                                  check=True, timeout=30).stdout

        def field(text, name):
            match = re.search(rf"{name}:\s*(\S+)", text)
            if not match:
                raise DriverError(f"xwininfo printed no {name}: {text}")
            return match.group(1)

        # Up to the child of the root window, which is the frame when a window manager framed it.
        while True:
            tree = info("-tree", "-id", window)
            root, parent = field(tree, "Root window id"), field(tree, "Parent window id")
            if int(parent, 16) == int(root, 16):
                break
            window = parent
        geometry = info("-id", window)
        border = int(field(geometry, "Border width"))
        return int(field(geometry, "Width")) + 2 * border, int(field(geometry, "Height")) + 2 * border

    def do_action(self, control, name):
        """Calls the control's accessibility action of that name, as a screen reader does."""
        actions = control.node.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        log(f"action '{name}' of '{control.name}' ({control.role}); it offers {names}")
        matching = [i for i, n in enumerate(names) if n.lower() == name.lower()]
        if not matching:
            raise DriverError(f"'{control.name}' offers no action '{name}', only {names}")
        if not actions.doAction(matching[0]):
            raise DriverError(f"'{control.name}' refused its action '{name}'")

    # Keyboard and mouse

    def xdotool(self, *args):
        self.check_alive()
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True, timeout=30)

    def click(self, control):
        x, y = control.centre()
        log(f"click '{control.name}' ({control.role}) at {x},{y}")
        # "mousemove --sync" waits for the pointer to arrive, which it never does when it is there
        # already (a second click on the same button): xdotool then waits many seconds first.
        if self.mouse_location() == (x, y):
            self.xdotool("click", "1")
        else:
            self.xdotool("mousemove", "--sync", x, y, "click", "1")

    def mouse_location(self):
        """Where the pointer is on the screen."""
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.env, capture_output=True,
                             text=True, timeout=30).stdout
        fields = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        try:
            return int(fields["X"]), int(fields["Y"])
        except (KeyError, ValueError):
            return None

    def type(self, text):
        self.xdotool("type", "--delay", "20", text)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def fill(self, control, text):
        """Clicks into the field, selects what it holds and types the text over it."""
        self.click(control)
        self.key("ctrl+a")
        self.type(text)

    def close(self):
        code = self.process.close()
        self._log.close()
        text = self.output()
        if text.strip():
            log("korvex-vat's output:\n" + text.rstrip())
        shutil.rmtree(os.path.dirname(self.log_path), ignore_errors=True)
        return code


def database_rows(data_dir, sql, params=()):
    """Rows of a query on the program's database file, opened read-only."""
    path = os.path.join(data_dir, "mtdvat.sdb")
    connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10)
    try:
        return connection.execute(sql, params).fetchall()
    finally:
        connection.close()


def sign_in(program, sandbox, user_id=None, password=None):
    """"Grant Authority", then on the sandbox's pages sign in as its test user (or the one given;
    unless the browser is still signed in) and grant; returns once the sign-in window has closed."""
    program.click(program.find("Grant Authority", role="push button"))
    signin = program.window("Grant Authority", timeout=60)

    # The sandbox's pages, inside the browser engine.
    def page():
        for name, role in (("User ID", "text"), ("Grant authority", "push button")):
            try:
                return program.find(name, role=role, under=signin, timeout=0)
            except DriverError:
                pass
        return None

    first = wait_for("the sandbox's sign-in page", page, timeout=60)
    if first.name == "User ID":
        program.fill(first, user_id or sandbox.user_id)
        program.fill(program.find("Password", role="password text", under=signin), password or sandbox.password)
        program.click(program.find("Sign in", role="push button", under=signin))
    program.click(program.find("Grant authority", role="push button", under=signin, timeout=60))

    # The window closes by itself once the token has come; the user may also close it.
    try:
        program.window_gone("Grant Authority", timeout=30)
    except DriverError:
        log("the sign-in window stayed open: closing it")
        program.click(program.find("Close", role="push button", under=signin))
        program.window_gone("Grant Authority")


def most_within_a_second(log):
    """The most requests of the sandbox's log received within any one second."""
    moments = sorted(r["receivedMs"] for r in log)
    return max((sum(1 for n in moments[i:] if n < m + 1000) for i, m in enumerate(moments)), default=0)


def day_count(unix):
    """A local day count from 30 December 1899, the fraction the time of day: how the data file keeps
    a moment."""
    return (unix + time.localtime(unix).tm_gmtoff) / 86400 + 25569


class Session:
    """Everything one road needs: display, sandbox, a new data folder, the program. Use with 'with'."""

    def __init__(self, program, sandbox, args=("T",), env=None, assist=False, keyring=True, sandbox_args=()):
        self.program_binary = program
        self.sandbox_binary = sandbox
        self.args = args
        # HMRC Assist asks for feedback at every "Load VAT" of an open period: on only for the roads
        # that are about it, so that the others see the requests they make and no more.
        self.assist = assist
        self.extra_env = dict(env or {})
        self.keyring = keyring
        self.sandbox_args = tuple(sandbox_args)
        self._closers = []
        self.program = None

    def __enter__(self):
        try:
            base = dict(os.environ)
            self.data_dir = tempfile.mkdtemp(prefix="korvex-e2e-")
            self._closers.append(lambda: shutil.rmtree(self.data_dir, ignore_errors=True))
            if not self.assist:
                with open(os.path.join(self.data_dir, "korvex-vat.ini"), "w") as preferences:
                    preferences.write("[assist]\nenabled=false\n")
            self.display = Display(base, keyring=self.keyring)
            self._closers.append(self.display.close)
            self.sandbox = Sandbox(self.sandbox_binary, base, self.sandbox_args)
            self._closers.append(self.sandbox.close)
            env = self.display.environment(base)
            env.update({
                "KORVEX_DATA_DIR": self.data_dir,
                "KORVEX_API_URL": self.sandbox.base_url,
                "QT_QPA_PLATFORM": "xcb",
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "QT_ACCESSIBILITY": "1",
                # The browser engine exposes its pages to the accessibility bus only when asked.
                "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY": "1",
            })
            env.update(self.extra_env)
            if os.geteuid() == 0:
                # The browser engine's own sandbox refuses to run as root.
                env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
            self.env = env
            self.program = Program(self.program_binary, self.args, env, self.display)
            self._closers.append(self.program.close)
            return self
        except BaseException:
            self.close()
            raise

    def __exit__(self, kind, value, traceback):
        if kind is not None and self.program is not None:
            try:
                log("accessibility tree at the failure:\n" + self.program.dump())
            except Exception as e:
                log(f"(no tree: {e})")
            shot = os.path.abspath("e2e-failure.png")
            if subprocess.run(["import", "-window", "root", shot], env=self.env, timeout=30).returncode == 0:
                log(f"screen at the failure: {shot}")
        self.close()
        return False

    def restart(self):
        """Starts the program again on the same data folder, once the one before has been closed."""
        old = self.program
        self._closers = [c for c in self._closers if c != old.close]
        self.program = Program(self.program_binary, self.args, self.env, self.display)
        self._closers.append(self.program.close)
        self.program.window("VAT Returns")
        return self.program

    # Steps of the road that several tests take

    def add_company(self, name, workbook=None):
        """Adds a company with the sandbox user's VAT registration number on the Companies tab (and the
        spreadsheet file, typed into its field) and waits until it is stored."""
        program = self.program
        program.tab("Companies")
        program.click(program.find("Add a company", role="push button"))
        program.fill(program.find("Company Name", role="text"), name)
        program.fill(program.find("VAT Registration No.", role="text"), self.sandbox.vrn)
        if workbook is not None:
            program.fill(program.find("Spreadsheet File", role="text"), workbook)
        program.click(program.find("Save Details", role="push button"))
        if workbook is not None and not os.path.isfile(workbook):
            # A workbook that is not there is asked about before the company is saved.
            program.answer_message(lambda t: t.startswith(f"The workbook {workbook} does not exist"))
        wait_for("the company to be stored", lambda: database_rows(
            self.data_dir, "select count(*) from vat_user where vu_vrn = ? and vu_company = ?",
            (self.sandbox.vrn, name))[0][0] == 1)

    def sign_in(self):
        """"Grant Authority", then on the sandbox's pages sign in as its test user (unless the browser
        is still signed in) and grant; returns once the sign-in window has closed."""
        sign_in(self.program, self.sandbox)

    def grant_authority(self):
        """Signs in and grants; returns the stored access token, refresh token and grant moment once
        they are stored."""
        self.sign_in()

        def stored():
            rows = database_rows(
                self.data_dir,
                "select vu_access_token, vu_refreshToken, vu_date_auth from vat_user where vu_vrn = ?",
                (self.sandbox.vrn,))
            return rows[0] if rows and rows[0][0] and rows[0][1] and rows[0][2] else None

        access, refresh, moment = wait_for("the grant stored on the company", stored)
        return self.display.secret(access), self.display.secret(refresh), moment

    def secret(self, stored):
        """The secret a data file's column names (see Display.secret)."""
        return self.display.secret(stored)

    def close(self):
        while self._closers:
            closer = self._closers.pop()
            try:
                closer()
            except Exception as e:
                print(f"cleanup: {e}", file=sys.stderr)
