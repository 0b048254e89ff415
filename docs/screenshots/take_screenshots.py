#!/usr/bin/env python3
"""Takes the README's pictures of the program: the built korvex-vat in test mode on its own X display,
against a fresh local sandbox, on a demo data folder prepared as the run script prepares it, driven
through a first return (grant, template, obligations, load with HMRC Assist's feedback, submit, history,
payments, liabilities), the deadlines of every company, a search of the guide, and the return's tab with
larger text (scale 1.5 and 2 on the 1280x1024 screen).

Usage: take_screenshots.py <korvex-vat> <korvex-sandbox> <korvex-demo-seed> <workbook> <output folder>
Run by scripts/screenshots. Needs Debian's python3 with python3-pyatspi, Xvfb, xdotool, ImageMagick.

When KORVEX_SHOTS_HOME names a home folder (scripts/screenshots gives one that exists only for this
run), the pictures show the paths a newcomer has: the workbook in ~/korvex-vat/examples, the demo data
in ~/.local/share/korvex-vat-demo. Otherwise both live in a temporary folder.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import korvex_driver as driver  # noqa: E402


DECLARATION = ("When you submit this VAT information you are making a legal declaration that the information "
               "is true and complete. A false declaration can result in prosecution")


class Shooter:
    def __init__(self, program, env, folder):
        self.program = program
        self.env = env
        self.folder = folder
        self.taken = []

    def shot(self, name, window, height=None):
        """A PNG of the window as it shows now (its top `height` pixels when given), cut out of the screen."""
        import pyatspi
        time.sleep(0.8)  # let the last repaint land
        e = window.node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        h = min(height, e.height) if height else e.height
        path = os.path.join(self.folder, name + ".png")
        subprocess.run(["import", "-window", "root", "-crop", f"{e.width}x{h}+{e.x}+{e.y}", "+repage",
                        path], env=self.env, check=True, timeout=60)
        driver.log(f"took {path} ({e.width}x{h})")
        self.taken.append(path)


def main(program_binary, sandbox_binary, seed_binary, workbook, out):
    os.makedirs(out, exist_ok=True)
    base = dict(os.environ)
    closers = []
    try:
        home = os.environ.get("KORVEX_SHOTS_HOME")
        if not home:
            home = tempfile.mkdtemp(prefix="korvex-shots-")
            closers.append(lambda: shutil.rmtree(home, ignore_errors=True))
        base["HOME"] = home
        data_dir = os.path.join(home, ".local", "share", "korvex-vat-demo")
        shown_workbook = os.path.join(home, "korvex-vat", "examples", os.path.basename(workbook))
        os.makedirs(os.path.dirname(shown_workbook), exist_ok=True)
        shutil.copyfile(workbook, shown_workbook)
        display = driver.Display(base)
        closers.append(display.close)
        sandbox = driver.Sandbox(sandbox_binary, base)
        closers.append(sandbox.close)
        env = display.environment(base)
        env.update({
            "KORVEX_DATA_DIR": data_dir,
            "KORVEX_API_URL": sandbox.base_url,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY": "1",
        })
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        subprocess.run([seed_binary, "--vrn", sandbox.vrn, "--workbook", shown_workbook], env=env,
                       check=True, timeout=60)

        program = driver.Program(program_binary, ["T"], env, display)
        closers.append(program.close)
        shots = Shooter(program, env, out)
        main_window = program.window("VAT Returns")

        def tab(name):
            program.click(program.find(name, role="page tab"))

        def press(name, under=None, timeout=driver.DEFAULT_TIMEOUT):
            program.click(program.find(name, role="push button", under=under, timeout=timeout))

        import pyatspi

        def first_row(grid_name):
            """Clicks the first row of a grid (just under its header)."""
            grid = program.find(grid_name, timeout=10)
            e = grid.node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            program.xdotool("mousemove", "--sync", e.x + 80, e.y + 35, "click", "1")

        def count(sql):
            return driver.database_rows(data_dir, sql)[0][0]

        def companies():
            tab("Companies")
            shots.shot("companies", main_window)

        def sign_in():
            press("Grant Authority")
            signin = program.window("Grant Authority", timeout=60)
            program.fill(program.find("User ID", role="text", under=signin, timeout=60), sandbox.user_id)
            program.fill(program.find("Password", role="password text", under=signin), sandbox.password)
            shots.shot("sign-in", signin, height=330)
            press("Sign in", under=signin)
            press("Grant authority", under=signin, timeout=60)
            program.window_gone("Grant Authority", timeout=30)
            driver.wait_for("the grant stored on the demo company",
                            lambda: count("select count(*) from vat_user where vu_access_token is not null") == 1)

        def templates():
            tab("Templates")
            press("Load Spreadsheet")
            time.sleep(1)
            press("Re-calculate Values")
            driver.wait_for("the nine values read",
                            lambda: count("select count(*) from vat_box_reads where vb_value is not null") == 9)
            # The return sheet, whose cells the template points at, beside the values read from it.
            program.click(program.find("Sheet VAT Return", role="page tab"))
            shots.shot("templates", program.window("VAT Returns"))

        def submit():
            tab("Submit VAT return")
            press("Obligations")
            time.sleep(1)
            first_row("Open obligations")
            press("Load VAT")
            driver.wait_for("the pending return loaded",
                            lambda: count("select count(*) from vat_interface where vi_status = 'O'") == 1)
            # HMRC Assist's feedback on the draft figures, in its order, under the nine boxes.
            program.wait_status(lambda t: t.startswith("HMRC Assist's feedback on the draft figures is shown"),
                                timeout=30)
            shots.shot("assist", program.window("VAT Returns"))
            program.click(program.find(DECLARATION, role="check box"))
            # The open periods and the pending return, ready to be sent.
            shots.shot("submit", program.window("VAT Returns"))
            press("Submit VAT")
            # The question that names the company, the period and the net VAT before anything leaves.
            question, _ = program.message_box()
            shots.shot("confirm", question)
            program.answer_message(lambda t: t.startswith("Submit the VAT return of "))
            # The receipt's message box is modal: answered before the next tab is reached.
            program.answer_message("VAT return created")
            driver.wait_for("the return filed",
                            lambda: count("select count(*) from vat_interface where vi_status = 'F'") == 1)

        def history():
            tab("VAT return history")
            press("History")
            time.sleep(1)
            first_row("Fulfilled obligations")
            press("View Return")
            filed = program.find("Filed return", role="table")
            driver.wait_for("the filed return shown", lambda: any(row[1] for row in filed.table()[1]))
            shots.shot("history", program.window("VAT Returns"))

        def receipt():
            # "Save Receipt…" beside "View Return": the PDF it writes, as its first page looks.
            press("Save Receipt\u2026")
            program.window("Save Receipt")
            pdf = os.path.join(home, "receipt.pdf")
            program.key("ctrl+a")
            program.type(pdf)
            program.key("Return")
            driver.wait_for("the receipt written", lambda: os.path.exists(pdf))
            subprocess.run(["pdftoppm", "-png", "-r", "70", "-singlefile", pdf, os.path.join(out, "receipt")],
                           check=True, timeout=60)
            shots.taken.append(os.path.join(out, "receipt.png"))

        def listing(name):
            tab(name)
            press(name)
            grid = program.find(name, role="table")
            driver.wait_for(f"the {name.lower()} listed", lambda: grid.table()[1])
            shots.shot(name.lower(), program.window("VAT Returns"))

        def deadlines():
            tab("Deadlines")
            press("Refresh All")
            driver.wait_for("the deadlines fetched", lambda: count("select count(*) from vat_deadlines") >= 1,
                            timeout=60)
            grid = program.find("Deadlines", role="table")
            driver.wait_for("the deadlines listed", lambda: any(row[5] for row in grid.table()[1]))
            # The first company chosen: its reminders show below the list.
            first_row("Deadlines")
            program.find("What to do next for Lagan Valley Joinery Ltd", timeout=10)
            shots.shot("deadlines", program.window("VAT Returns"))

        def penalty_details():
            # The chosen company's penalties, and the financial details of its first late-payment
            # penalty's charges.
            tab("Deadlines")
            press("Penalty Details")
            dialog = program.window("Penalties of Lagan Valley Joinery Ltd", timeout=20)
            try:
                payments = program.find("Late-payment penalties", role="table", under=dialog)
                driver.wait_for("the late-payment penalties listed", lambda: payments.table()[1])
                # The first penalty's VAT due date: a cell of its row.
                program.click(program.find(payments.table()[1][0][1], role="table cell", under=payments))
                press("Financial Details", under=dialog)
                charge = program.find("Charge details", under=dialog)
                driver.wait_for("the charge's interest", lambda: "interest" in charge.text(), timeout=20)
                shots.shot("penalty-details", dialog)
            finally:
                # The dialog is modal: the steps after need it closed whatever happened.
                press("Close", under=dialog)
                program.window_gone("Penalties of Lagan Valley Joinery Ltd")

        def backup():
            # Data, Back Up Data…: the copy written while the program runs, and its confirmation
            # (backup.png; the README's "Where the data lives" shows it once it is taken).
            program.click(program.find("Data", role="menu item"))
            program.click(program.find("Back Up Data\u2026", role="menu item", timeout=10))
            program.window("Back Up Data")
            copy = os.path.join(home, "korvex-vat-backup.sdb")
            program.key("ctrl+a")
            program.type(copy)
            program.key("Return")
            box, _ = program.message_box()
            shots.shot("backup", box)
            program.answer_message(lambda t: t.startswith("The data was backed up to "))
            driver.wait_for("the backup written", lambda: os.path.exists(copy))

        def credentials():
            # Settings, Credentials…: both services' client ids and server tokens, whether a secret is set.
            program.click(program.find("Settings", role="menu item"))
            program.click(program.find("Credentials\u2026", role="menu item", timeout=10))
            dialog = program.window("Credentials")
            program.find("Live service client ID", role="text", under=dialog)
            shots.shot("credentials", dialog)
            program.click(program.find("Cancel", role="push button", under=dialog))
            program.window_gone("Credentials")

        def no_secret_store():
            # A desktop without a secret store: the question asked once at the start of a data folder. The
            # program runs on a bus of its own on which no secret service can start; the accessibility
            # tree is the first bus's, so the box is found by its title on the X display.
            bare = driver.Display(base, keyring=False)
            closers.append(bare.close)
            folder = tempfile.mkdtemp(prefix="korvex-shots-bare-")
            closers.append(lambda: shutil.rmtree(folder, ignore_errors=True))
            bare_env = dict(env, DBUS_SESSION_BUS_ADDRESS=bare.bus_address, KORVEX_DATA_DIR=folder)
            asking = driver.Process("korvex-vat", [program_binary, "T"], env=bare_env, stdout=subprocess.DEVNULL)
            closers.append(asking.close)

            def box():
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Korvex VAT$"], env=env,
                                       capture_output=True, text=True)
                return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None
            window = driver.wait_for("the question about the secret store", box, timeout=60)
            time.sleep(1.0)
            geometry = dict(line.split("=", 1) for line in subprocess.run(
                ["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True, text=True,
                check=True).stdout.split())
            path = os.path.join(out, "no-secret-store.png")
            subprocess.run(["import", "-window", "root", "-crop",
                            f"{geometry['WIDTH']}x{geometry['HEIGHT']}+{geometry['X']}+{geometry['Y']}", "+repage",
                            path], env=env, check=True, timeout=60)
            driver.log(f"took {path}")
            shots.taken.append(path)
            asking.close()

        def help_find():
            # Ctrl+F on the Help tab, a word, Enter: the guide at its first place, "1 of N" beside.
            tab("Help")
            program.find("Help document", timeout=30)
            program.key("ctrl+f")
            program.type("overdue")
            program.key("Return")
            driver.wait_for("the word found", lambda: program._search(
                program.app, lambda n: (n.name or "").startswith("Search result: ") and " of " in n.name))
            shots.shot("help", program.window("VAT Returns"))

        def agent_client():
            # An agent sign-in, and a business of the sandbox that has authorised it, added as its client.
            client = sandbox.add_client()
            sandbox.authorise_agent(client["vrn"])
            tab("Companies")
            program.fill(program.find("Agent Name", role="text"), "Ledgerwise Accountants")
            program.fill(program.find("Agent Reference Number", role="text"), sandbox.arn)
            press("Save Agent")
            driver.wait_for("the agent stored", lambda: count("select count(*) from vat_agents") == 1)
            press("Add a company")
            program.fill(program.find("Company Name", role="text"), "Bluebell Florists")
            program.fill(program.find("VAT Registration No.", role="text"), client["vrn"])
            program.click(program.find("the business itself", role="combo box"))
            program.key("Down")
            program.key("Return")
            program.fill(program.find("VAT Registration Date", role="text"), client["registrationDate"])
            press("Save Details")
            driver.wait_for("the client stored", lambda: count("select count(*) from vat_clients") == 1)
            shots.shot("agent-client", main_window)

        def scaled():
            # Larger text: the first window fits the 1280x1024 screen and each tab scrolls where it must.
            # The program is started afresh (one program a data folder, no kept window) at each scale.
            nonlocal program
            for factor in ("1.5", "2"):
                program.close()
                closers.remove(program.close)
                kept = os.path.join(data_dir, "korvex-vat.ini")
                if os.path.exists(kept):
                    os.remove(kept)
                program = driver.Program(program_binary, ["T"], {**env, "QT_SCALE_FACTOR": factor}, display)
                closers.append(program.close)
                program.window("VAT Returns")
                # As a screen reader chooses a tab (the caption may be scrolled out of the tab bar).
                program.do_action(program.find("Submit VAT return", role="page tab", showing=False), "press")
                program.find("Load VAT", role="push button", timeout=10)
                time.sleep(0.8)
                path = os.path.join(out, f"scale-{factor}.png")
                subprocess.run(["import", "-window", "root", path], env=env, check=True, timeout=60)
                driver.log(f"took {path} (the whole 1280x1024 screen)")
                shots.taken.append(path)

        failed = []
        for name, step in [("companies", companies), ("sign-in", sign_in), ("templates", templates),
                           ("submit", submit), ("history", history), ("receipt", receipt),
                           ("payments", lambda: listing("Payments")),
                           ("liabilities", lambda: listing("Liabilities")), ("deadlines", deadlines),
                           ("penalty-details", penalty_details), ("agent-client", agent_client),
                           ("backup", backup), ("credentials", credentials), ("help", help_find),
                           ("scaled", scaled), ("no-secret-store", no_secret_store)]:
            try:
                step()
            except driver.DriverError as e:
                driver.log(f"no picture of {name}: {e}")
                failed.append(name)
                # A message box the step left open would stop the next one.
                for _ in range(3):
                    try:
                        box = program.window("Korvex VAT", timeout=1)
                        driver.log("message box: " + program.dump(box).replace("\n", " | "))
                        program.click(program.find("OK", role="push button", under=box))
                    except driver.DriverError:
                        break

        program.check_alive()
        driver.log("screenshots: " + " ".join(shots.taken))
        if failed:
            driver.log("missing: " + " ".join(failed))
        return 1 if failed else 0
    finally:
        for close in reversed(closers):
            try:
                close()
            except Exception as e:  # keep closing the rest
                driver.log(f"while closing: {e}")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
