#!/usr/bin/env python3
"""Wrong returns that must not leave, in the shipped program, as a business owner meets them.

A company whose workbook path names no file: "Load Spreadsheet" says the workbook was not found and
what to do; "Load VAT" refuses, naming the path, the boxes never read and what to do; "Submit VAT"
then has nothing to send, and the sandbox receives no return.

The company's workbook is a nil return (nine zeros, a .csv file): its figures are read into the
template, loaded, and "Submit VAT" asks first whether this nil return is meant; cancelled, nothing
leaves; confirmed, the return is filed. The filed period then leaves the open list and the
declaration clears; listed again from an old answer, loaded and declared again, a second "Submit VAT"
is stopped with the date of the filing, and the sandbox receives nothing more.

Usage: test_filing_faults.py <korvex-vat> <korvex-sandbox>
"""

import os
import shutil
import sys
import tempfile

import korvex_driver as driver
from korvex_driver import DriverError, log, wait_for

COMPANY = "Kestrel Bakery Ltd"
DECLARATION = ("When you submit this VAT information you are making a legal declaration that the information "
               "is true and complete. A false declaration can result in prosecution")


class Faults:
    def __init__(self, session, folder):
        self.session = session
        self.sandbox = session.sandbox
        self.missing = os.path.join(folder, "Kestrel Q3 2026.xlsx")
        self.nil = os.path.join(folder, "nil-return.csv")
        with open(self.nil, "w") as f:
            f.write("0\n" * 9)

    @property
    def program(self):
        return self.session.program

    def rows(self, sql, params=()):
        return driver.database_rows(self.session.data_dir, sql, params)

    def press(self, caption):
        self.program.click(self.program.find(caption, role="push button"))

    def posts(self):
        return [r for r in self.sandbox.requests() if r["method"] == "POST" and r["path"].endswith("/returns")]

    def declare(self):
        declaration = self.program.find(DECLARATION, role="check box")
        if not declaration.checked():
            self.program.click(declaration)
        wait_for("the declaration ticked", declaration.checked)
        return declaration

    def open_periods(self):
        grid = self.program.find("Open obligations", role="table")
        return [r["Period From"] for r in grid.records(["Period From"])]

    def list_obligations(self):
        self.program.tab("Submit VAT return")
        self.press("Obligations")
        return wait_for("the open obligations listed", lambda: self.open_periods() or None)

    def missing_workbook(self):
        program = self.program
        program.tab("Templates")
        self.press("Load Spreadsheet")
        program.answer_message(f"The workbook {self.missing} was not found. Choose the company's workbook again "
                               "with \"...\" beside \"Spreadsheet File\" on the \"Companies\" tab.")
        self.list_obligations()
        self.sandbox.forget_requests()
        self.press("Load VAT")
        program.answer_message(lambda t: t.startswith(
            "The VAT return was not loaded: these figures were not read from the company's workbook "
            f"{self.missing}.") and "Box 1 was never read from the workbook." in t and
            "Box 9 was never read from the workbook." in t and "The workbook was not found" in t and
            "press \"Load Spreadsheet\", then \"Re-calculate Values\"" in t)
        if self.rows("select count(*) from vat_interface")[0][0] != 0:
            raise DriverError("figures never read were loaded")
        self.declare()
        self.press("Submit VAT")
        program.answer_message("Load the VAT return before submitting")
        if self.posts():
            raise DriverError(f"a return was sent without figures read from a workbook: {self.posts()}")

    def nil_return(self):
        program = self.program
        program.tab("Companies")
        self.press("Edit Details")
        program.fill(program.find("Spreadsheet File", role="text"), self.nil)
        self.press("Save Details")
        wait_for("the workbook path stored", lambda: self.rows("select vu_filename from vat_user") == [(self.nil,)])
        program.tab("Templates")
        self.press("Load Spreadsheet")
        program.find("Sheet nil-return", role="page tab")
        self.press("Edit Mode On")
        for n in range(1, 10):
            for field, value in (("Sheet No.", 0), ("Row", n - 1), ("Col", 0)):
                program.fill(program.find(f"Box {n} {field}", role="text"), str(value))
        self.press("Re-calculate Values")
        wait_for("the nine zeros read", lambda: self.rows(
            "select count(*) from vat_box_reads where vb_value = 0 and vb_file = ?", (self.nil,)) == [(9,)])
        program.no_message_box()

        periods = self.list_obligations()
        self.filed_period = periods[0]
        self.press("Load VAT")
        wait_for("the nil return loaded", lambda: self.rows("select vi_status from vat_interface") == [("O",)])
        self.declare()
        self.sandbox.forget_requests()
        nil = lambda t: t.startswith("This is a nil return: all nine boxes are 0.") and COMPANY in t
        self.press("Submit VAT")
        program.answer_message(nil, button="Cancel")
        program.no_message_box()
        if self.posts():
            raise DriverError(f"a cancelled nil return was sent: {self.posts()}")
        self.press("Submit VAT")
        program.answer_message(nil)
        program.answer_message("VAT return created")
        posts = self.posts()
        if len(posts) != 1 or '"vatDueSales":0.00' not in posts[0]["body"]:
            raise DriverError(f"the nil return was sent as {posts}")

    def filed_once(self):
        program = self.program
        wait_for("the filed period gone from the open list",
                 lambda: self.filed_period not in self.open_periods())
        declaration = program.find(DECLARATION, role="check box")
        if declaration.checked():
            raise DriverError("the declaration stays ticked after filing")
        # An old listing shows the period again; loaded and declared again, it is still not sent.
        periods = self.list_obligations()
        if periods[0] != self.filed_period:
            raise DriverError(f"the listing begins with {periods}")
        self.press("Load VAT")
        wait_for("the return loaded again", lambda: self.rows("select vi_status from vat_interface") == [("O",)])
        self.declare()
        self.sandbox.forget_requests()
        self.press("Submit VAT")
        program.answer_message(lambda t: t.startswith(f"The VAT return for {self.filed_period} to ") and
                               "was already filed on " in t and "so nothing was sent" in t)
        if self.posts():
            raise DriverError(f"a filed period was sent again: {self.posts()}")
        program.no_message_box()


def main(args):
    program_binary, sandbox_binary = args[0], args[1]
    folder = tempfile.mkdtemp(prefix="korvex-e2e-faults-")
    try:
        with driver.Session(program_binary, sandbox_binary) as session:
            session.program.window("VAT Returns")
            faults = Faults(session, folder)
            session.add_company(COMPANY, faults.missing)
            session.grant_authority()
            for step in ("missing_workbook", "nil_return", "filed_once"):
                log(f"step '{step}'")
                getattr(faults, step)()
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
