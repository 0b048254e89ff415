#!/usr/bin/env python3
"""The road of a return through the shipped program, as a bookkeeper takes it: a new data folder, a
company with the sandbox user's VAT registration number and the example workbook, "Grant Authority"
and sign in; on the Templates tab the workbook is loaded, cells are clicked and assigned to boxes,
the rest typed by hand after "Edit Mode On", and the values recalculated; on "Submit VAT return" the
open obligations are listed, the return loaded, the declaration ticked and the return submitted;
then the history, the filed return, the payments and the liabilities.

One box is assigned through the accessibility action a screen reader calls rather than the mouse;
under a decimal comma one box is read from a text typed into the sheet in the locale's notation.

At each step it checks what the user sees (message boxes, the status panel, the grids), what the
sandbox received (addresses, headers, bodies; the window size sent against the window's outer size
on the X server) and what the database holds. Along the road single
requests are broken by the sandbox (a server error, a dropped connection, a rejection as a duplicate,
an answer that is not JSON, an answer cut off halfway, a time-out): each shows its message, leaves
the database as it was, and the next try of the same step succeeds.

Usage: test_return_road.py <korvex-vat> <korvex-sandbox> [--locale NAME] [--quick]

--locale NAME runs the program under that locale (LANG and LC_ALL), compiled for the test into a
folder of its own with localedef when the system lacks it. The time zone is the TZ of the
environment. --quick leaves out the time-out, which costs the program's full transfer time-out.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from decimal import ROUND_HALF_EVEN, Decimal
from xml.etree import ElementTree as ET

import korvex_driver as driver
from korvex_driver import DriverError, log, wait_for

COMPANY = "Lagan Valley Joinery Ltd"
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "example-vat-quarter.xlsx")
# Where the example workbook keeps its return: the sheet "VAT Return", box N in column C of row 3 + N.
RETURN_SHEET = "VAT Return"
FIRST_BOX_ROW = 4  # spreadsheet row of box 1
BOX_COLUMN = 2  # column C, zero-based
# Boxes assigned by clicking their cells; the others are typed by hand.
CLICKED_BOXES = (1, 2, 3, 4, 5)
TYPED_BOXES = (6, 7, 8, 9)
# Assigned through the accessibility action a screen reader calls, not the mouse.
ACTION_BOX = 2
# Under a decimal comma this box's amount is typed as a text in the locale's notation ("3.320,14") into
# the description cell of its row, column B, and read from there.
TEXT_BOX = 4
TEXT_COLUMN = 1

ACCEPT = "application/vnd.hmrc.1.0+json"
FRAUD_HEADERS = ("Gov-Client-Connection-Method", "Gov-Client-Device-ID", "Gov-Client-Local-IPs",
                 "Gov-Client-Local-IPs-Timestamp", "Gov-Client-MAC-Addresses", "Gov-Client-Screens",
                 "Gov-Client-Timezone", "Gov-Client-User-Agent", "Gov-Client-User-IDs",
                 "Gov-Client-Window-Size", "Gov-Vendor-Product-Name", "Gov-Vendor-Version")

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
      "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
      "p": "http://schemas.openxmlformats.org/package/2006/relationships"}


def return_sheet_values(path):
    """The sheet position of the return sheet and the nine box amounts its cells hold (the results a
    spreadsheet program stored with the formulas), read from the .xlsx itself."""
    with zipfile.ZipFile(path) as z:
        book = ET.fromstring(z.read("xl/workbook.xml"))
        sheets = book.findall("m:sheets/m:sheet", NS)
        names = [s.get("name") for s in sheets]
        position = names.index(RETURN_SHEET)
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        target = {r.get("Id"): r.get("Target") for r in rels.findall("p:Relationship", NS)}[
            sheets[position].get("{%s}id" % NS["r"])]
        sheet = ET.fromstring(z.read("xl/" + target.lstrip("/").removeprefix("xl/")))
        values = {}
        for cell in sheet.iter("{%s}c" % NS["m"]):
            v = cell.find("m:v", NS)
            if v is not None and cell.get("t") in (None, "n"):
                values[cell.get("r")] = Decimal(v.text)
    boxes = [values[f"C{FIRST_BOX_ROW + n}"] for n in range(9)]
    return position, boxes


def four_decimals(x):
    return x.quantize(Decimal("0.0001"), rounding=ROUND_HALF_EVEN)


def two_decimals(x):
    return x.quantize(Decimal("0.01"), rounding=ROUND_HALF_EVEN)


def whole(x):
    return int(x.quantize(Decimal("1"), rounding=ROUND_HALF_EVEN))


def grouped(x, decimals, group, point):
    """x written with thousands groups and the given number of decimals, in a locale's signs."""
    text = f"{x:,.{decimals}f}"
    return text.replace(",", "\0").replace(".", point).replace("\0", group)


def expected_body(period_key, boxes):
    """The filing request's body as the program must write it: one line, amounts with two decimals
    and a full stop, whole numbers for boxes 6 to 9."""
    names = ["vatDueSales", "vatDueAcquisitions", "totalVatDue", "vatReclaimedCurrPeriod", "netVatDue",
             "totalValueSalesExVAT", "totalValuePurchasesExVAT", "totalValueGoodsSuppliedExVAT",
             "totalAcquisitionsExVAT"]
    parts = [f'{{"periodKey":"{period_key}",']
    for n, name in enumerate(names):
        value = f"{two_decimals(boxes[n]):.2f}" if n < 5 else str(whole(boxes[n]))
        parts.append(f'"{name}":{value},')
    parts.append('"finalised":true}')
    return "".join(parts)


class Road:
    """One pass along the road, with the checks of each step."""

    def __init__(self, session, workbook, locale_signs, with_timeout):
        self.session = session
        self.program = session.program
        self.sandbox = session.sandbox
        self.workbook = workbook
        self.group, self.point = locale_signs
        self.with_timeout = with_timeout
        self.sheet_position, self.boxes = return_sheet_values(workbook)
        self.token = None
        self.period_key = None

    # Helpers

    def rows(self, sql, params=()):
        return driver.database_rows(self.session.data_dir, sql, params)

    def new_requests(self):
        """The requests received since the last call (the sandbox's log is emptied)."""
        requests = self.sandbox.requests()
        self.sandbox.forget_requests()
        return requests

    def one_request(self, method, path, query=None):
        """Checks that exactly one request came since the last look, to this address, with the headers
        every request of the program carries; returns it."""
        requests = self.new_requests()
        if len(requests) != 1:
            raise DriverError(f"expected one request {method} {path}, the sandbox received "
                              f"{[(r['method'], r['path'], r['query']) for r in requests]}")
        r = requests[0]
        if (r["method"], r["path"]) != (method, path) or (query is not None and r["query"] != query):
            raise DriverError(f"expected {method} {path}?{query}, got {r['method']} {r['path']}?{r['query']}")
        headers = self.headers(r)
        if headers.get("authorization") != [f"Bearer {self.token}"]:
            raise DriverError(f"{path}: Authorization {headers.get('authorization')}")
        if headers.get("accept") != [ACCEPT]:
            raise DriverError(f"{path}: Accept {headers.get('accept')}")
        for name in FRAUD_HEADERS:
            if len(headers.get(name.lower(), [])) != 1:
                raise DriverError(f"{path}: the header {name} is sent {headers.get(name.lower())}")
        width, height = self.program.outer_size("VAT Returns")
        if headers["gov-client-window-size"] != [f"width={width}&height={height}"]:
            raise DriverError(f"{path}: Gov-Client-Window-Size {headers['gov-client-window-size']}, the window's "
                              f"outer size is {width}x{height}")
        # The values that come from the clock and the time zone are the machine's own and valid (the
        # others are what the user typed on the main window, taken as they are).
        offset = time.strftime("%z")
        zone = f"UTC{offset[0]}{offset[1:3]}:{offset[3:5]}"
        if headers["gov-client-timezone"] != [zone]:
            raise DriverError(f"{path}: Gov-Client-Timezone {headers['gov-client-timezone']}, expected {zone}")
        verdict = r.get("fraudHeaders")
        refused = {h for e in (verdict or {}).get("errors", []) for h in e["headers"]}
        if verdict is None or refused & {"gov-client-timezone", "gov-client-local-ips-timestamp",
                                          "gov-client-connection-method"}:
            raise DriverError(f"{path}: fraud-prevention headers refused: {verdict}")
        return r

    @staticmethod
    def headers(request):
        out = {}
        for name, value in request["headers"]:
            out.setdefault(name.lower(), []).append(value)
        return out

    def scenario(self, request, expected):
        got = self.headers(request).get("gov-test-scenario")
        if got != ([expected] if expected else None):
            raise DriverError(f"{request['path']}: Gov-Test-Scenario {got}, expected {expected}")

    @staticmethod
    def default_range():
        """The query dates of a tab's date pickers as set at start-up: 100 days ago to yesterday, in
        local time, written "yyyy-mm-dd"."""
        from datetime import date, timedelta
        today = date.fromtimestamp(time.time())
        return (today - timedelta(days=100)).isoformat(), (today - timedelta(days=1)).isoformat()

    def check_range(self, request, ranges, tail=""):
        """The request asked for one of the ranges (taken before and after the press, for a press
        across midnight)."""
        allowed = {f"from={f}&to={t}{tail}" for f, t in ranges}
        if request["query"] not in allowed:
            raise DriverError(f"{request['path']} asked with {request['query']!r}, expected one of {allowed}")

    def press(self, caption):
        self.program.click(self.program.find(caption, role="push button"))

    def fault(self, step, caption, fault, message, panel, check_state, path_prefix, method="GET",
              timeout=driver.DEFAULT_TIMEOUT, confirm=None):
        """Breaks the next request of a step: presses its button (answers its question, when it asks
        one), checks the message box, the status panel and the state, and disarms the fault so the
        next try goes through."""
        log(f"fault on {step}: {fault}")
        self.sandbox.forget_requests()
        self.sandbox.arm_fault(method=method, pathPrefix=path_prefix, **fault)
        self.press(caption)
        if confirm is not None:
            self.program.answer_message(confirm)
        self.program.answer_message(message, timeout=timeout)
        if panel is not None:
            self.program.wait_status(panel)
        self.program.no_message_box()
        check_state()
        # A dropped request is resent once by the network layer; the sandbox drops that too. Both
        # are forgotten here, so the user's next try is answered.
        self.sandbox.disarm_faults()
        received = self.new_requests()
        if not received or any(r["method"] != method or not r["path"].startswith(path_prefix)
                               for r in received):
            raise DriverError(f"{step}: the broken step sent {[(r['method'], r['path']) for r in received]}")

    def run(self, name, step):
        log(f"step '{name}'")
        step()
        self.program.check_alive()

    # The road

    def company_and_grant(self):
        self.program.window("VAT Returns")
        self.session.add_company(COMPANY, self.workbook)
        stored = self.rows("select vu_filename from vat_user where vu_vrn = ?", (self.sandbox.vrn,))
        if stored != [(self.workbook,)]:
            raise DriverError(f"spreadsheet file stored as {stored}")
        # The token exchange meets a server error: its message, and no grant stored.
        self.sandbox.forget_requests()
        self.sandbox.arm_fault(method="POST", pathPrefix="/oauth/token", status=503,
                               body={"error": "server_error", "message": "The service is down for maintenance"})
        self.session.sign_in()
        self.program.answer_message(lambda t: "503" in t)
        self.program.no_message_box()
        granted = self.rows("select vu_access_token, vu_date_auth from vat_user where vu_vrn = ?", (self.sandbox.vrn,))
        if len(granted) != 1 or granted[0][0] or granted[0][1]:
            raise DriverError(f"a failed token exchange stored a grant: {granted}")
        self.sandbox.disarm_faults()

        self.sandbox.forget_requests()
        self.token, refresh, _ = self.session.grant_authority()
        exchanges = [r for r in self.new_requests() if r["path"] == "/oauth/token"]
        if len(exchanges) != 1 or exchanges[0]["method"] != "POST" or \
                "grant_type=authorization_code" not in exchanges[0]["body"]:
            raise DriverError(f"token exchange: {exchanges}")

    def templates(self):
        program = self.program
        program.tab("Templates")
        self.press("Load Spreadsheet")
        program.click(program.find(f"Sheet {RETURN_SHEET}", role="page tab"))
        cells = program.find(f"Cells of sheet {RETURN_SHEET}", role="table")
        selected = {k: program.find(f"Selected cell {k}", role="text", showing=False)
                    for k in ("value", "sheet", "row", "column")}
        for n in CLICKED_BOXES:
            row = FIRST_BOX_ROW + n - 2  # zero-based
            column = BOX_COLUMN
            if n == TEXT_BOX and self.point == ",":
                column = TEXT_COLUMN
                self.type_text_cell(cells, row, column, self.boxes[n - 1])
            cell = driver.Accessible(cells.node.queryTable().getAccessibleAt(row, column))
            program.click(cell)
            # The selection shows the cell's number in the locale's decimal sign.
            shown = self.plain(self.boxes[n - 1])
            expected = {"value": shown, "sheet": str(self.sheet_position), "row": str(row),
                        "column": str(column)}
            wait_for(f"the selection fields to show cell {'ABC'[column]}{row + 1}",
                     lambda: {k: f.text() for k, f in selected.items()} == expected)
            radio = program.find(f"Box {n}", role="radio button")
            if n == ACTION_BOX:
                program.do_action(radio, "press")
            else:
                program.click(radio)
            wait_for(f"box {n} to be stored", lambda: self.rows(
                f"select vu_b{n}sheet, vu_b{n}row, vu_b{n}col, vu_b{n}value from vat_user where vu_vrn = ?",
                (self.sandbox.vrn,)) == [(self.sheet_position, row, column,
                                          float(four_decimals(self.boxes[n - 1])))])
            program.no_message_box()
            if program.find(f"Box {n}", role="radio button").checked():
                raise DriverError(f"box {n} stays chosen after its assignment")

        # The other boxes by hand.
        self.press("Edit Mode On")
        for n in TYPED_BOXES:
            row = FIRST_BOX_ROW + n - 2
            for field, value in (("Sheet No.", self.sheet_position), ("Row", row), ("Col", BOX_COLUMN)):
                program.fill(program.find(f"Box {n} {field}", role="text"), str(value))
        self.press("Re-calculate Values")

        def recalculated():
            got = self.rows("select " + ", ".join(f"vu_b{n}value" for n in range(1, 10)) +
                            " from vat_user where vu_vrn = ?", (self.sandbox.vrn,))
            return got == [tuple(float(four_decimals(b)) for b in self.boxes)]

        wait_for("the nine recalculated values to be stored", recalculated)
        typed = self.rows("select " + ", ".join(f"vu_b{n}sheet, vu_b{n}row, vu_b{n}col" for n in TYPED_BOXES) +
                          " from vat_user where vu_vrn = ?", (self.sandbox.vrn,))[0]
        if typed != tuple(v for n in TYPED_BOXES for v in (self.sheet_position, FIRST_BOX_ROW + n - 2,
                                                           BOX_COLUMN)):
            raise DriverError(f"typed cells stored as {typed}")
        for n in range(1, 10):
            field = program.find(f"Box {n} Value", role="text").text()
            if field != self.plain(self.boxes[n - 1]):
                raise DriverError(f"box {n}'s value field shows {field!r}")
        program.no_message_box()

    def type_text_cell(self, cells, row, column, amount):
        """Types the amount, with two decimals and thousands groups in the locale's signs, into a cell
        of the sheet view, where it stays a text; then leaves the cell, so that clicking it again
        selects it anew."""
        if amount != two_decimals(amount) or abs(amount) < 1000:
            raise DriverError(f"box amount {amount} has no thousands group or more than two decimals")
        text = grouped(amount, 2, self.group, self.point)
        cell = driver.Accessible(cells.node.queryTable().getAccessibleAt(row, column))
        self.program.click(cell)
        self.program.type(text)
        self.program.key("Return")
        wait_for(f"the text {text!r} in the cell", lambda: driver.Accessible(
            cells.node.queryTable().getAccessibleAt(row, column)).name == text)
        self.program.click(driver.Accessible(cells.node.queryTable().getAccessibleAt(0, 0)))

    def plain(self, amount):
        """An amount as the template editor shows it: the shortest plain decimal form with at most four
        decimals, in the locale's decimal sign."""
        text = f"{four_decimals(amount).normalize():f}"
        return text.replace(".", self.point)

    def obligations(self):
        program = self.program
        program.tab("Submit VAT return")
        # The user makes the window bigger: the size sent is the window's as it is now, not as it was
        # built at start-up.
        program.xdotool("windowsize", program.window_id("VAT Returns"), 1000, 700)
        wait_for("the window resized", lambda: program.outer_size("VAT Returns")[0] != 880)
        vrn = self.sandbox.vrn
        path = f"/organisations/vat/{vrn}/obligations"

        def cache_empty():
            if self.rows("select count(*) from vat_obligations")[0][0] != 0:
                raise DriverError("a failed listing left obligations in the cache")

        self.fault("obligations", "Obligations", {"status": 503, "body": {"code": "SERVER_ERROR",
                                                                            "message": "Try again later"}},
                   lambda t: "503" in t, None, cache_empty, path)
        self.fault("obligations", "Obligations", {"drop": True}, lambda t: "failed" in t, None, cache_empty,
                   path)

        self.press("Obligations")
        grid = program.find("Open obligations", role="table")
        columns = ["Period From", "Period To", "Status", "Date Received", "Date Due"]
        expected = [{"Period From": "01-01-2017", "Period To": "31-03-2017", "Status": "O",
                     "Date Received": "", "Date Due": "07-05-2017"},
                    {"Period From": "01-04-2017", "Period To": "30-06-2017", "Status": "O",
                     "Date Received": "", "Date Due": "07-08-2017"}]
        got = wait_for("the open obligations listed", lambda: grid.records(columns) or None)
        if got[:2] != expected:
            raise DriverError(f"open obligations shown as {got}")
        r = self.one_request("GET", path, "status=O")
        self.scenario(r, "QUARTERLY_NONE_MET")
        stored = self.rows("select vo_periodKey, vo_status from vat_obligations order by vo_uniq")
        if stored[0] != ("18A1", "O"):
            raise DriverError(f"obligations stored as {stored}")
        self.period_key = stored[0][0]  # the first row, which the grid selects
        program.no_message_box()

    def load_vat(self):
        program = self.program
        program.tab("Submit VAT return")  # current already when the obligations were listed
        self.press("Load VAT")
        grid = program.find("Pending return", role="table")
        expected = [grouped(two_decimals(b), 2, self.group, self.point) for b in self.boxes[:5]] + \
                   [grouped(Decimal(whole(b)), 0, self.group, self.point) for b in self.boxes[5:]]
        wait_for("the pending return shown", lambda: [row[1] for row in grid.table()[1]] == expected)
        stored = self.rows("select vi_status, " + ", ".join(f"vi_box{n}" for n in range(1, 10)) +
                           " from vat_interface")
        if stored != [("O",) + tuple(float(four_decimals(b)) for b in self.boxes[:5]) +
                      tuple(whole(b) for b in self.boxes[5:])]:
            raise DriverError(f"pending return stored as {stored}")
        program.no_message_box()

    def confirmation(self, text):
        """The question before a return leaves: the company, its VRN and the net VAT; before it, where a
        box's amount was typed into the program's sheet view, that its figure is not the workbook's as
        saved, naming the box and the cell."""
        question = f"Submit the VAT return of {COMPANY} (VRN {self.sandbox.vrn}) for "
        at = text.find(question)
        if at < 0 or "(box 5)" not in text[at:]:
            return False
        warning = text[:at]
        if self.point != ",":
            return warning == ""
        cell = f"{'ABC'[TEXT_COLUMN]}{FIRST_BOX_ROW + TEXT_BOX - 1}"
        return warning.startswith(f'Box {TEXT_BOX} (cell {cell} on "{RETURN_SHEET}") is not the workbook\'s '
                                  "figure as saved: that cell was changed in the program.")

    def submit(self):
        program = self.program
        vrn = self.sandbox.vrn
        path = f"/organisations/vat/{vrn}/returns"
        declaration = program.find("When you submit this VAT information you are making a legal declaration "
                                   "that the information is true and complete. A false declaration can "
                                   "result in prosecution", role="check box")
        program.click(declaration)
        wait_for("the declaration ticked", declaration.checked)

        def still_pending():
            rows = self.rows("select vi_status, vi_periodKey, vi_processDate, vi_bundle from vat_interface")
            if len(rows) != 1 or rows[0][0] != "O" or rows[0][3]:
                raise DriverError(f"a refused submission changed the pending return: {rows}")

        duplicate = {"code": "FORBIDDEN", "message": "Forbidden",
                     "errors": [{"code": "DUPLICATE_SUBMISSION",
                                 "message": "The VAT return was already submitted for the given period."}]}
        self.fault("submit", "Submit VAT", {"status": 403, "body": duplicate},
                   lambda t: t.startswith("The tax authority already holds a VAT return for this period, so this "
                                          "one was not filed.") and
                   t.endswith("\n\nDetails: Failed with status 403 Forbidden, code FORBIDDEN"),
                   "The VAT return was already submitted for the given period.", still_pending, path, "POST",
                   confirm=self.confirmation)

        self.press("Submit VAT")
        program.answer_message(self.confirmation)
        program.answer_message("VAT return created")
        r = self.one_request("POST", path)
        self.scenario(r, None)
        if r["body"] != expected_body(self.period_key, self.boxes):
            raise DriverError(f"return sent as {r['body']!r}, expected {expected_body(self.period_key, self.boxes)!r}")
        rows = self.rows("select vi_status, vi_periodKey, vi_processDate, vi_bundle from vat_interface")
        if len(rows) != 1 or rows[0][:2] != ("F", self.period_key):
            raise DriverError(f"filed return stored as {rows}")
        _, _, processed, bundle = rows[0]
        # The sandbox's receipt: a twelve-digit bundle number and the moment of processing.
        if not (isinstance(bundle, str) and len(bundle) == 12 and bundle.isdigit()):
            raise DriverError(f"bundle number stored as {bundle!r}")
        if not (isinstance(processed, str) and re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z", processed)):
            raise DriverError(f"processing date stored as {processed!r}")
        program.wait_status(f"VAT return created bundle='{bundle}'")
        pending = program.find("Pending return", role="table")
        if any(row[1] for row in pending.table()[1]):
            raise DriverError("the pending-return grid still shows values after filing")

    def history(self):
        program = self.program
        program.tab("VAT return history")
        path = f"/organisations/vat/{self.sandbox.vrn}/obligations"

        def cache_empty():
            if self.rows("select count(*) from vat_obligations")[0][0] != 0:
                raise DriverError("a failed history left obligations in the cache")

        self.fault("history", "History",
                   {"status": 400, "body": "<html><body>Bad gateway page</body></html>", "contentType": "text/html"},
                   lambda t: t.startswith("The filed VAT returns could not be had: the tax authority refused the "
                                          "request.") and t.endswith("\n\nDetails: Failed with status 400 Bad Request"),
                   "Failed with status 400 Bad Request", cache_empty, path)

        before = self.default_range()
        self.press("History")
        grid = program.find("Fulfilled obligations", role="table")
        got = wait_for("the fulfilled obligations listed",
                       lambda: grid.records(["Period From", "Period To", "Status", "Date Received", "Date Due"]))
        if got[0] != {"Period From": "01-01-2017", "Period To": "31-03-2017", "Status": "F",
                      "Date Received": "06-05-2017", "Date Due": "07-05-2017"}:
            raise DriverError(f"history shown as {got}")
        r = self.one_request("GET", path)
        self.scenario(r, "QUARTERLY_FOUR_MET")
        self.check_range(r, (before, self.default_range()), "&status=F")
        program.no_message_box()

    def view(self):
        program = self.program
        path = f"/organisations/vat/{self.sandbox.vrn}/returns/{self.period_key}"
        filed = program.find("Filed return", role="table")

        def nothing_shown():
            if any(row[1] for row in filed.table()[1]):
                raise DriverError("a broken answer left a return shown")

        self.fault("view", "View Return", {"cutAfterBytes": 40}, lambda t: bool(t), None, nothing_shown, path)

        self.press("View Return")
        program.wait_status("VAT return found")
        expected = [grouped(two_decimals(b), 2, self.group, self.point) for b in self.boxes[:5]] + \
                   [grouped(Decimal(whole(b)), 0, self.group, self.point) for b in self.boxes[5:]]
        shown = wait_for("the filed return shown", lambda: [row[1] for row in filed.table()[1]] or None)
        if shown[:9] != expected:
            raise DriverError(f"filed return shown as {shown}, expected {expected}")
        r = self.one_request("GET", path)
        self.scenario(r, None)
        if "content-type" in self.headers(r):
            raise DriverError(f"viewing a return sent a Content-Type: {self.headers(r)['content-type']}")
        program.no_message_box()

    def payments(self):
        program = self.program
        program.tab("Payments")
        path = f"/organisations/vat/{self.sandbox.vrn}/payments"
        grid = program.find("Payments", role="table")
        if self.with_timeout:
            self.fault("payments", "Payments", {"delayMs": 40000},
                       lambda t: "timed out" in t, lambda t: "timed out" in t, lambda: None, path,
                       timeout=90)
        before = self.default_range()
        self.press("Payments")
        rows = wait_for("the payments listed", lambda: grid.records(["Received", "Amount Paid"]))
        r = self.one_request("GET", path)
        self.scenario(r, "MULTIPLE_PAYMENTS")
        self.check_range(r, (before, self.default_range()))
        log(f"payments shown: {rows}")
        # The sandbox's payments of this scenario, by date received (the one without a date first).
        # Amounts in these lists show thousands groups and a full stop, whatever the locale.
        def m(x):
            return grouped(Decimal(x), 2, ",", ".")
        expected = [("", m("91")), ("27-02-2017", m("5")), ("11-03-2017", m("50")),
                    ("11-03-2017", m("1000")), ("05-08-2017", m("321")), ("21-12-2017", m("5"))]
        got = [(row["Received"], row["Amount Paid"]) for row in rows]
        if got != expected:
            raise DriverError(f"payments shown as {got}, expected {expected}")
        program.no_message_box()

    def liabilities(self):
        program = self.program
        program.tab("Liabilities")
        path = f"/organisations/vat/{self.sandbox.vrn}/liabilities"
        self.fault("liabilities", "Liabilities",
                   {"status": 503, "body": "Service Unavailable", "contentType": "text/plain"},
                   lambda t: "503" in t, None, lambda: None, path)
        before = self.default_range()
        self.press("Liabilities")
        grid = program.find("Liabilities", role="table")
        rows = wait_for("the liabilities listed", lambda: grid.records(
            ["Period From", "Period To", "Original ", "Outstanding", "Date Due", "Payment Type"]))
        r = self.one_request("GET", path)
        self.scenario(r, "MULTIPLE_LIABILITIES")
        self.check_range(r, (before, self.default_range()))
        log(f"liabilities shown: {rows}")
        # Dates as every date of the program; amounts as in the payments list.
        def m(x):
            return grouped(Decimal(x), 2, ",", ".")
        expected = [
            ["01-01-2017", "31-03-2017", m("463872"), m("463872"), "07-05-2017", "VAT Return Debit Charge"],
            ["01-04-2017", "30-06-2017", m("8493.38"), m("7493.38"), "07-08-2017", "VAT CA Charge"],
            ["01-08-2017", "31-08-2017", m("3000"), m("2845"), "07-10-2017", "VAT OA Debit Charge"],
            ["01-10-2017", "31-12-2017", m("1534.65"), m("0"), "07-02-2018", "VAT Return Debit Charge"]]
        got = [list(row.values()) for row in rows]
        if got != expected:
            raise DriverError(f"liabilities shown as {got}, expected {expected}")
        program.no_message_box()

    def all(self):
        self.company_and_grant()
        for name in ("templates", "obligations", "load_vat", "submit", "history", "view", "payments",
                     "liabilities"):
            self.run(name, getattr(self, name))
        self.program.check_output()


def compiled_locale(name):
    """An environment under which the locale name is in force for the C library and for Qt: the
    system's own when it has it, else compiled for this test into a folder of its own (LOCPATH)."""
    env = {"LANG": name, "LC_ALL": name}
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    normal = name.lower().replace("-", "")
    if any(l.lower().replace("-", "") == normal for l in listed):
        return env, None
    folder = tempfile.mkdtemp(prefix="korvex-e2e-locale-")
    source, _, charmap = name.partition(".")
    run = subprocess.run(["localedef", "-i", source, "-f", charmap or "UTF-8", os.path.join(folder, name)],
                         capture_output=True, text=True)
    # localedef warns (status 1) about things that do not stop the locale from working.
    if not os.path.exists(os.path.join(folder, name, "LC_NUMERIC")):
        shutil.rmtree(folder, ignore_errors=True)
        raise DriverError(f"cannot compile the locale {name}: {run.stderr.strip()}")
    env["LOCPATH"] = folder
    return env, folder


def locale_signs(env):
    """The thousands and decimal signs of the locale, as the C library gives them under env."""
    probe = subprocess.run([sys.executable, "-c", "import locale; locale.setlocale(locale.LC_ALL, ''); "
                            "c = locale.localeconv(); print(repr((c['thousands_sep'], c['decimal_point'])))"],
                           env={**os.environ, **env}, capture_output=True, text=True, check=True)
    return eval(probe.stdout)


def main(args):
    program_binary, sandbox_binary = args[0], args[1]
    locale_name = None
    with_timeout = "--quick" not in args
    if "--locale" in args:
        locale_name = args[args.index("--locale") + 1]
    workbook = os.path.abspath(EXAMPLE)
    if not os.path.exists(workbook):
        raise DriverError(f"the example workbook {workbook} is missing")

    extra_env, locale_folder = ({}, None)
    signs = (",", ".")
    if locale_name:
        extra_env, locale_folder = compiled_locale(locale_name)
        signs = locale_signs(extra_env)
        log(f"locale {locale_name}: thousands sign {signs[0]!r}, decimal sign {signs[1]!r}")
        if signs[1] != ",":
            raise DriverError(f"the locale {locale_name} has the decimal sign {signs[1]!r}, not a comma")
    log(f"time zone {os.environ.get('TZ', '(system)')}: {time.strftime('%z %Z')}")
    try:
        with driver.Session(program_binary, sandbox_binary, env=extra_env) as session:
            road = Road(session, workbook, signs, with_timeout)
            road.all()
    finally:
        if locale_folder:
            shutil.rmtree(locale_folder, ignore_errors=True)
    driver.log("passed every step")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
