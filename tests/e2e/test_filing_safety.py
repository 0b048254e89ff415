#!/usr/bin/env python3
"""Filing safety in the shipped program, as a bookkeeper meets it.

A workbook whose box 3 cell is a penny off is read into the template: "Load VAT" warns in the status
panel, and "Submit VAT" refuses with one message naming box 3, what it holds, what it should hold and
its cell; the sandbox receives no return. The workbook is mended and the return submitted: its receipt
is in vat_receipts, stays there when "Load VAT" runs again, and "Save Receipt…" on the history tab
writes a one-page PDF whose text holds the bundle number and the nine figures.

Then the next period is submitted while the sandbox withholds its answer, and the program is killed
(SIGKILL) after the sandbox has filed the return: the database opens intact with the submission kept
as sent and the pending return not marked filed; the next start asks the sandbox and tells the user
that the return was filed before the program stopped, and with what.

Usage: test_filing_safety.py <korvex-vat> <korvex-sandbox>
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import zipfile

import korvex_driver as driver
from korvex_driver import DriverError, log, wait_for

COMPANY = "Lagan Valley Joinery Ltd"
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "example-vat-quarter.xlsx")
RETURN_SHEET_FILE = "xl/worksheets/sheet3.xml"  # "VAT Return", the third sheet (position 2)
SHEET_POSITION = 2
FIRST_ROW = 3  # zero-based row of box 1 (spreadsheet row 4), column C
COLUMN = 2
DECLARATION = ("When you submit this VAT information you are making a legal declaration that the information "
               "is true and complete. A false declaration can result in prosecution")


def cached_values(path):
    """The nine box amounts the return sheet's cells hold, as text."""
    with zipfile.ZipFile(path) as z:
        sheet = z.read(RETURN_SHEET_FILE).decode()
    out = []
    for n in range(9):
        m = re.search(rf'<c r="C{FIRST_ROW + n + 1}"[^>]*>.*?<v>([^<]*)</v></c>', sheet)
        out.append(m.group(1))
    return out


def penny_off_workbook(source, target):
    """The example with box 3 a penny over box 1 + box 2, typed in as a number, and box 5 the
    difference of that box 3 and box 4, so that box 3 alone breaks a rule."""
    values = [float(v) for v in cached_values(source)]
    box3 = round(values[2] + 0.01, 2)
    box5 = round(abs(box3 - values[3]), 2)

    def plain(text, cell, value):
        return re.sub(rf'<c r="{cell}"([^>]*)>.*?</c>', rf'<c r="{cell}"\1><v>{value:.2f}</v></c>', text, count=1)

    with zipfile.ZipFile(source) as zin, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == RETURN_SHEET_FILE:
                text = data.decode()
                text = plain(text, f"C{FIRST_ROW + 3}", box3)
                text = plain(text, f"C{FIRST_ROW + 5}", box5)
                data = text.encode()
            zout.writestr(item, data)
    return box3


class Filing:
    def __init__(self, session, folder):
        self.session = session
        self.sandbox = session.sandbox
        self.folder = folder
        self.workbook = os.path.join(folder, "quarter.xlsx")
        self.good = [float(v) for v in cached_values(EXAMPLE)]

    @property
    def program(self):
        return self.session.program

    def rows(self, sql, params=()):
        return driver.database_rows(self.session.data_dir, sql, params)

    def press(self, caption):
        self.program.click(self.program.find(caption, role="push button"))

    def posts(self):
        return [r for r in self.sandbox.requests() if r["method"] == "POST" and r["path"].endswith("/returns")]

    def template(self, first):
        """Loads the workbook on the Templates tab, points the nine boxes at the return sheet's cells
        (the first time) and recalculates; waits for the values read."""
        program = self.program
        program.tab("Templates")
        self.press("Load Spreadsheet")
        program.find(f"Sheet VAT Return", role="page tab")
        if first:
            self.press("Edit Mode On")
            for n in range(1, 10):
                for field, value in (("Sheet No.", SHEET_POSITION), ("Row", FIRST_ROW + n - 1), ("Col", COLUMN)):
                    program.fill(program.find(f"Box {n} {field}", role="text"), str(value))
        self.press("Re-calculate Values")
        expected = [float(v) for v in cached_values(self.workbook)]
        wait_for("the nine values read", lambda: self.rows(
            "select " + ", ".join(f"vu_b{n}value" for n in range(1, 10)) + " from vat_user")
            == [tuple(expected)])
        program.no_message_box()

    def list_and_load(self, start=None):
        """Lists the open obligations, selects the one starting on `start` (the first row when
        none) and loads the return."""
        program = self.program
        program.tab("Submit VAT return")
        self.press("Obligations")
        grid = program.find("Open obligations", role="table")
        wait_for("the open obligations listed", lambda: grid.records(["Period From"]) or None)
        if start:
            program.click(program.find(start, role="table cell", under=grid))
        self.press("Load VAT")

    def refused_before_sending(self):
        box3 = penny_off_workbook(EXAMPLE, self.workbook)
        self.template(first=True)
        self.list_and_load()
        # The cell named as the sheet shows it (sheet 2, row 5, column 2 of the template).
        warning = ("Box 3 is {:.2f}, but box 1 ({:.2f}) and box 2 ({:.2f}) add up to {:.2f}. Box 3 is read from "
                   "cell C6 on \"VAT Return\" of the workbook.").format(box3, self.good[0], self.good[1],
                                                                       self.good[0] + self.good[1])
        self.program.wait_status(lambda t: warning in t and "Warning" in t)
        declaration = self.program.find(DECLARATION, role="check box")
        self.program.click(declaration)
        wait_for("the declaration ticked", declaration.checked)
        self.sandbox.forget_requests()
        self.press("Submit VAT")
        self.program.answer_message(warning)
        if self.posts():
            raise DriverError(f"a return with a wrong box 3 was sent: {self.posts()}")
        if self.rows("select count(*) from vat_receipts")[0][0] != 0:
            raise DriverError("a refused return left a receipt row")

    def submitted(self):
        shutil.copyfile(EXAMPLE, self.workbook)
        self.template(first=False)
        self.list_and_load()
        self.program.wait_status(lambda t: "Warning" not in t)
        self.sandbox.forget_requests()
        self.press("Submit VAT")
        self.program.answer_message(lambda t: t.startswith(f"Submit the VAT return of {COMPANY} (VRN "))
        self.program.answer_message("VAT return created")
        posts = self.posts()
        if len(posts) != 1:
            raise DriverError(f"expected one return sent, the sandbox received {posts}")
        receipts = self.rows("select vr_status, vr_periodKey, vr_body, vr_bundle, vr_paymentIndicator, "
                             "vr_chargeRef, vr_correlationId, vr_processDate from vat_receipts")
        if len(receipts) != 1 or receipts[0][:3] != ("F", "18A1", posts[0]["body"]):
            raise DriverError(f"receipt kept as {receipts}")
        self.bundle = receipts[0][3]
        if not re.fullmatch(r"[1-9]\d{11}", self.bundle or "") or receipts[0][4] != "BANK" or \
                not receipts[0][5] or not re.fullmatch(r"[0-9a-f-]{36}", receipts[0][6] or ""):
            raise DriverError(f"receipt kept as {receipts}")
        self.program.wait_status(f"VAT return created bundle='{self.bundle}'")

        # The next load replaces the pending row; the receipt stays.
        self.press("Load VAT")
        wait_for("the pending return loaded again",
                 lambda: self.rows("select vi_status from vat_interface") == [("O",)])
        if self.rows("select vr_bundle from vat_receipts") != [(self.bundle,)]:
            raise DriverError("loading the next return lost the receipt")

    def save_receipt(self):
        program = self.program
        program.tab("VAT return history")
        self.press("History")
        grid = program.find("Fulfilled obligations", role="table")
        wait_for("the history listed", lambda: grid.records(["Period From"]) or None)
        save = program.find("Save Receipt\u2026", role="push button")
        wait_for("Save Receipt enabled", lambda: save.node.getState().contains(program.pyatspi.STATE_ENABLED))
        program.click(save)
        dialog = program.window("Save Receipt")
        target = os.path.join(self.folder, "receipt-18A1.pdf")
        program.key("ctrl+a")
        program.type(target)
        program.key("Return")
        program.window_gone("Save Receipt")
        wait_for("the receipt written", lambda: os.path.exists(target))
        program.wait_status(f"Receipt saved to {target}")
        text = " ".join(subprocess.run(["pdftotext", target, "-"], capture_output=True, text=True,
                                       check=True).stdout.split())
        pages = subprocess.run(["pdfinfo", target], capture_output=True, text=True, check=True).stdout
        if not re.search(r"Pages:\s+1\n", pages):
            raise DriverError(f"the receipt is not one page: {pages}")
        expected = [f"{v:,.2f}" for v in self.good[:5]] + [f"{round(v):,}" for v in self.good[5:]]
        # The period is named by its dates, never by the tax authority's key for it.
        for part in [self.bundle, COMPANY, self.sandbox.vrn, "01-01-2017 to 31-03-2017"] + expected:
            if part not in text:
                raise DriverError(f"{part!r} is not in the receipt's text: {text}")
        if "18A1" in text:
            raise DriverError(f"the period key is in the receipt's text: {text}")
        log(f"receipt text: {text}")

    def killed_before_the_answer(self):
        program = self.program
        self.list_and_load("01-04-2017")  # 18A2
        wait_for("the pending return loaded", lambda: self.rows("select vi_status from vat_interface") == [("O",)])
        # The declaration covered the return filed before; this one is declared afresh.
        declaration = program.find(DECLARATION, role="check box")
        program.click(declaration)
        wait_for("the declaration ticked", declaration.checked)
        self.sandbox.forget_requests()
        # The sandbox files the return and sends the answer's headers, then nothing.
        self.sandbox.arm_fault(method="POST", pathPrefix="/organisations/vat/", stallMs=30000)
        self.press("Submit VAT")
        program.answer_message(lambda t: t.startswith(f"Submit the VAT return of {COMPANY} (VRN "))
        wait_for("the sandbox to file the return", lambda: [p for p in self.posts() if p.get("status") == 201])
        log("killing korvex-vat while it waits for the answer")
        program.process._signal(signal.SIGKILL)
        program.process.popen.wait(10)

        if self.rows("pragma integrity_check") != [("ok",)]:
            raise DriverError("the database is damaged after the kill")
        kept = self.rows("select vr_status, vr_periodKey, vr_bundle from vat_receipts order by vr_uniq")
        marked = self.rows("select vi_status, vi_bundle from vat_interface")
        # Neither the receipt nor the filed mark: the submission kept as sent, without an answer.
        if kept[-1] != ("S", "18A2", None) or marked != [("O", None)]:
            raise DriverError(f"after the kill: receipts {kept}, pending {marked}")
        self.sandbox.disarm_faults()

        self.sandbox.forget_requests()
        restarted = driver.Program(self.session.program_binary, self.session.args, self.session.env,
                                   self.session.display)
        self.session._closers.append(restarted.close)
        self.session.program = restarted
        text = restarted.answer_message(lambda t: t.startswith(
            f"The VAT return of {COMPANY} for period 18A2 (01-04-2017 to 30-06-2017) was sent to the tax "
            "authority on ")
            and "before the program stopped, without an answer. The tax authority holds it, so it is recorded "
                "as filed." in t)
        for n, v in enumerate(self.good, start=1):
            shown = f"{v:.2f}" if n <= 5 else str(round(v))
            if f"box {n}: {shown}" not in text:
                raise DriverError(f"box {n} ({shown}) is not named in {text!r}")
        kept = self.rows("select vr_status, vr_periodKey, vr_held from vat_receipts order by vr_uniq")
        if kept[-1][:2] != ("F", "18A2") or '"periodKey":"18A2"' not in (kept[-1][2] or ""):
            raise DriverError(f"the settled submission is kept as {kept}")
        views = [r for r in self.sandbox.requests() if r["method"] == "GET"]
        if [r["path"] for r in views] != [f"/organisations/vat/{self.sandbox.vrn}/returns/18A2"]:
            raise DriverError(f"the start asked {views}")
        restarted.no_message_box()


def main(args):
    program_binary, sandbox_binary = args[0], args[1]
    folder = tempfile.mkdtemp(prefix="korvex-e2e-filing-")
    try:
        with driver.Session(program_binary, sandbox_binary) as session:
            session.program.window("VAT Returns")
            filing = Filing(session, folder)
            penny_off_workbook(EXAMPLE, filing.workbook)
            session.add_company(COMPANY, filing.workbook)
            session.grant_authority()
            for step in ("refused_before_sending", "submitted", "save_receipt", "killed_before_the_answer"):
                log(f"step '{step}'")
                getattr(filing, step)()
                session.program.check_alive()
            session.program.check_output()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    log("passed every step")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
