#!/usr/bin/env python3
"""Digital links in the shipped program: the figures reach the tax authority from the workbook unchanged.

The example workbook is read into the template and the return loaded. The workbook is then saved again
on disk (the same figures, other bytes): "Submit VAT" refuses with the program's message naming the
workbook, and the sandbox receives no return.

The workbook is read again and box 1's cell typed over in the program's sheet view, with the figure it
already held: before sending, the question names box 1 and its cell; it is cancelled and nothing leaves.

Read once more, the return is filed. On the history tab "View Return" shows, beside the filed return,
where each figure came from: nine lines, each with the workbook and a SHA-256 equal to that of the file
on disk. The receipt saved as PDF ends with the same: the workbook with that SHA-256 and the nine boxes'
sheet and cell.

Usage: test_digital_links.py <korvex-vat> <korvex-sandbox>
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

import korvex_driver as driver
from korvex_driver import DriverError, log, wait_for

COMPANY = "Lagan Valley Joinery Ltd"
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "example-vat-quarter.xlsx")
RETURN_SHEET = "VAT Return"
RETURN_SHEET_FILE = "xl/worksheets/sheet3.xml"  # "VAT Return", the third sheet (position 2)
SHEET_POSITION = 2
FIRST_ROW = 3  # zero-based row of box 1 (spreadsheet row 4), column C
COLUMN = 2
DECLARATION = ("When you submit this VAT information you are making a legal declaration that the information "
               "is true and complete. A false declaration can result in prosecution")
LINK_COLUMNS = ["Box", "Workbook", "SHA-256", "Sheet", "Cell", "Formula", "Value"]
LINKS = "Where each figure came from"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def box_cell(box):
    return f"C{FIRST_ROW + box}"


def cached_value(path, box):
    """The figure the return sheet's cell of the box holds, as the workbook saved it."""
    with zipfile.ZipFile(path) as z:
        sheet = z.read(RETURN_SHEET_FILE).decode()
    return float(re.search(rf'<c r="{box_cell(box)}"[^>]*>.*?<v>([^<]*)</v></c>', sheet).group(1))


def saved_again(path):
    """Writes the workbook anew with the same parts and a comment: the same figures, other bytes."""
    with zipfile.ZipFile(path) as z:
        parts = [(item, z.read(item.filename)) for item in z.infolist()]
    with zipfile.ZipFile(path, "w") as z:
        for item, data in parts:
            z.writestr(item, data)
        z.comment = b"saved again"


class Links:
    def __init__(self, session, folder):
        self.session = session
        self.program = session.program
        self.sandbox = session.sandbox
        self.folder = folder
        self.workbook = os.path.join(folder, "quarter.xlsx")

    def rows(self, sql, params=()):
        return driver.database_rows(self.session.data_dir, sql, params)

    def press(self, caption):
        self.program.click(self.program.find(caption, role="push button"))

    def posts(self):
        return [r for r in self.sandbox.requests() if r["method"] == "POST" and r["path"].endswith("/returns")]

    def read_workbook(self, first=False, edit_box=None):
        """"Load Spreadsheet" on the Templates tab (pointing the nine boxes at the return sheet's cells
        the first time), the box's cell typed over in the sheet view with what it holds, "Re-calculate
        Values"; then the open obligations listed and "Load VAT"."""
        program = self.program
        program.tab("Templates")
        self.press("Load Spreadsheet")
        program.click(program.find(f"Sheet {RETURN_SHEET}", role="page tab"))
        if first:
            self.press("Edit Mode On")
            for n in range(1, 10):
                for field, value in (("Sheet No.", SHEET_POSITION), ("Row", FIRST_ROW + n - 1), ("Col", COLUMN)):
                    program.fill(program.find(f"Box {n} {field}", role="text"), str(value))
        if edit_box is not None:
            cells = program.find(f"Cells of sheet {RETURN_SHEET}", role="table")
            row = FIRST_ROW + edit_box - 1
            figure = cached_value(self.workbook, edit_box)
            cell = driver.Accessible(cells.node.queryTable().getAccessibleAt(row, COLUMN))
            program.click(cell)
            program.type(f"{figure:.2f}")
            program.key("Return")
            # The figure it held, now typed in place of its formula.
            wait_for(f"the figure typed into {box_cell(edit_box)}", lambda: float(driver.Accessible(
                cells.node.queryTable().getAccessibleAt(row, COLUMN)).name.replace(",", "")) == figure)
            program.click(driver.Accessible(cells.node.queryTable().getAccessibleAt(0, 0)))
        self.press("Re-calculate Values")
        expected = tuple(cached_value(self.workbook, n) for n in range(1, 10))
        wait_for("the nine values read", lambda: self.rows(
            "select " + ", ".join(f"vu_b{n}value" for n in range(1, 10)) + " from vat_user") == [expected])
        program.no_message_box()

        program.tab("Submit VAT return")
        self.press("Obligations")
        grid = program.find("Open obligations", role="table")
        wait_for("the open obligations listed", lambda: grid.records(["Period From"]) or None)
        self.press("Load VAT")
        pending = program.find("Pending return", role="table")
        wait_for("the pending return shown", lambda: all(row[1] for row in pending.table()[1]))
        program.no_message_box()

    def declare_and_submit(self):
        declaration = self.program.find(DECLARATION, role="check box")
        if not declaration.checked():
            self.program.click(declaration)
            wait_for("the declaration ticked", declaration.checked)
        self.sandbox.forget_requests()
        self.press("Submit VAT")

    def changed_on_disk(self):
        self.read_workbook(first=True)
        before = sha256(self.workbook)
        saved_again(self.workbook)
        if sha256(self.workbook) == before:
            raise DriverError("the workbook saved again has the same bytes")
        self.declare_and_submit()
        self.program.answer_message(
            f"The VAT return was not sent: the workbook {self.workbook} has changed since its figures were "
            "read, so they may no longer be the business's records. On the \"Templates\" tab press \"Load "
            "Spreadsheet\" and \"Re-calculate Values\", then \"Load VAT\" again and check the figures before "
            "you submit.")
        if self.posts():
            raise DriverError(f"a return read from a changed workbook was sent: {self.posts()}")
        if self.rows("select count(*) from vat_receipts")[0][0] != 0:
            raise DriverError("a refused return left a receipt row")
        self.program.no_message_box()

    def edited_in_the_program(self):
        self.read_workbook(edit_box=1)
        self.declare_and_submit()
        question = f"Submit the VAT return of {COMPANY} (VRN {self.sandbox.vrn}) for "
        warning = (f"Box 1 (cell {box_cell(1)} on \"{RETURN_SHEET}\") is not the workbook's figure as saved: that "
                   "cell was changed in the program.")
        self.program.answer_message(lambda t: t.startswith(warning) and question in t, button="Cancel")
        if self.posts():
            raise DriverError(f"a cancelled return was sent: {self.posts()}")
        self.program.no_message_box()

    def filed(self):
        self.read_workbook()
        self.declare_and_submit()
        self.program.answer_message(lambda t: t.startswith(f"Submit the VAT return of {COMPANY} (VRN "))
        self.program.answer_message("VAT return created")
        if len(self.posts()) != 1:
            raise DriverError(f"expected one return sent, the sandbox received {self.posts()}")

    def shown_in_history(self):
        program = self.program
        program.tab("VAT return history")
        self.press("History")
        grid = program.find("Fulfilled obligations", role="table")
        wait_for("the history listed", lambda: grid.records(["Period From"]) or None)
        program.click(program.find("01-01-2017", role="table cell", under=grid))
        self.press("View Return")
        filed = program.find("Filed return", role="table")
        wait_for("the filed return shown", lambda: all(row[1] for row in filed.table()[1]))
        program.click(program.find(LINKS, role="page tab"))
        table = program.find(LINKS, role="table")
        shown = wait_for("the links shown", lambda: table.records(LINK_COLUMNS) or None)
        digest = sha256(self.workbook)
        expected = [{"Box": str(n), "Workbook": self.workbook, "SHA-256": digest, "Sheet": RETURN_SHEET,
                     "Cell": box_cell(n)} for n in range(1, 10)]
        if [{k: line[k] for k in expected[0]} for line in shown] != expected:
            raise DriverError(f"the links shown are {shown}; the workbook's SHA-256 is {digest}")
        program.no_message_box()

    def receipt_ends_with_the_links(self):
        program = self.program
        self.press("Save Receipt\u2026")
        program.window("Save Receipt")
        target = os.path.join(self.folder, "receipt.pdf")
        program.key("ctrl+a")
        program.type(target)
        program.key("Return")
        program.window_gone("Save Receipt")
        wait_for("the receipt written", lambda: os.path.exists(target))
        program.wait_status(f"Receipt saved to {target}")
        text = " ".join(subprocess.run(["pdftotext", target, "-"], capture_output=True, text=True,
                                       check=True).stdout.split())
        # The PDF's font joins "fi", "ff" and "fl" into one glyph, which the text extraction keeps.
        text = text.replace("\ufb01", "fi").replace("\ufb00", "ff").replace("\ufb02", "fl")
        if LINKS not in text:
            raise DriverError(f"the receipt has no section '{LINKS}': {text}")
        section = text[text.rindex(LINKS):]
        log(f"the receipt's last section: {section}")
        # One workbook, named once with its SHA-256, which every box's line refers to. The hash and the
        # path may wrap inside their cells.
        compact = "".join(section.split())
        digest = sha256(self.workbook)
        if section.count("SHA-256") != 1 or compact.count("".join(self.workbook.split())) != 1:
            raise DriverError("the receipt's last section does not name the one workbook once")
        if digest not in compact:
            raise DriverError(f"the workbook's SHA-256 {digest} is not in the receipt's last section")
        links = re.findall(rf"\b([1-9]) {RETURN_SHEET} (C\d+)\b", section)
        if links != [(str(n), box_cell(n)) for n in range(1, 10)]:
            raise DriverError(f"the receipt's links are {links}")


def main(args):
    program_binary, sandbox_binary = args[0], args[1]
    folder = tempfile.mkdtemp(prefix="korvex-e2e-links-")
    try:
        with driver.Session(program_binary, sandbox_binary) as session:
            session.program.window("VAT Returns")
            links = Links(session, folder)
            shutil.copyfile(EXAMPLE, links.workbook)
            session.add_company(COMPANY, links.workbook)
            session.grant_authority()
            for step in ("changed_on_disk", "edited_in_the_program", "filed", "shown_in_history",
                         "receipt_ends_with_the_links"):
                log(f"step '{step}'")
                getattr(links, step)()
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
