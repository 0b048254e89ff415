#!/usr/bin/env python3
"""HMRC Assist in the shipped program, as a bookkeeper meets it before filing.

The example workbook is read into the template and the open obligations listed. "Load VAT" sends the
draft figures to HMRC Assist (in test mode with the sandbox's scenario MULTIPLE_FEEDBACK); the sandbox is
made to take a few seconds over its answer, and meanwhile "Submit VAT" is disabled and the status panel
says that the program is waiting. The five messages then show in the feedback list word for word and in
their order (compared with the sandbox's own answer), and the sandbox has received the acknowledgement
with the report's id and correlation id and the moment they were shown.

"Load VAT" again, with the sandbox withholding its answer past the program's time limit: "Submit VAT"
is allowed again and the panel says that no feedback could be fetched. "Load VAT" once more, the
feedback comes, and the return is submitted: it is filed, and the receipt kept holds the report's id.

Usage: test_assist.py <korvex-vat> <korvex-sandbox>
"""

import json
import os
import shutil
import sys
import tempfile
import urllib.request

import korvex_driver as driver
from korvex_driver import DriverError, log, wait_for

COMPANY = "Lagan Valley Joinery Ltd"
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "example-vat-quarter.xlsx")
SHEET_POSITION = 2  # "VAT Return"
FIRST_ROW = 3  # zero-based row of box 1, column C
COLUMN = 2
DECLARATION = ("When you submit this VAT information you are making a legal declaration that the information "
               "is true and complete. A false declaration can result in prosecution")
ASSIST = "/misc/transaction-risking/assist/"
ACKNOWLEDGE = "/misc/transaction-risking/acknowledge/"
# The program's time limit for the feedback, in seconds.
TIME_LIMIT = 10


class Road:
    def __init__(self, session):
        self.session = session
        self.program = session.program
        self.sandbox = session.sandbox

    def rows(self, sql, params=()):
        return driver.database_rows(self.session.data_dir, sql, params)

    def press(self, caption):
        self.program.click(self.program.find(caption, role="push button"))

    def template_and_obligations(self):
        program = self.program
        program.tab("Templates")
        self.press("Load Spreadsheet")
        program.find("Sheet VAT Return", role="page tab")
        self.press("Edit Mode On")
        for n in range(1, 10):
            for field, value in (("Sheet No.", SHEET_POSITION), ("Row", FIRST_ROW + n - 1), ("Col", COLUMN)):
                program.fill(program.find(f"Box {n} {field}", role="text"), str(value))
        self.press("Re-calculate Values")
        wait_for("the nine values read", lambda: all(v is not None for v in self.rows(
            "select " + ", ".join(f"vu_b{n}value" for n in range(1, 10)) + " from vat_user")[0]))
        program.tab("Submit VAT return")
        self.press("Obligations")
        grid = program.find("Open obligations", role="table")
        wait_for("the open obligations listed", lambda: grid.records(["Period From"]) or None)
        program.no_message_box()

    def published_feedback(self):
        """What the sandbox answers for these figures with MULTIPLE_FEEDBACK: the English messages."""
        body = next(r["body"] for r in self.sandbox.requests() if r["path"].startswith(ASSIST))
        token = self.session.secret(self.rows("select vu_access_token from vat_user")[0][0])
        request = urllib.request.Request(
            f"{self.sandbox.base_url}{ASSIST}{self.sandbox.vrn}", data=body.encode(), method="POST",
            headers={"Accept": "application/vnd.hmrc.1.0+json", "Authorization": f"Bearer {token}",
                     "Gov-Test-Scenario": "MULTIPLE_FEEDBACK", "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.loads(answer.read())["englishFeedback"]

    def feedback_shown_in_order(self):
        program = self.program
        submit = program.find("Submit VAT", role="push button")
        self.sandbox.forget_requests()
        # Long enough to look at the window while it waits, well within the time limit.
        self.sandbox.arm_fault(method="POST", pathPrefix=ASSIST, delayMs=4000)
        self.press("Load VAT")
        program.wait_status(lambda t: t.startswith("Waiting for HMRC Assist"), timeout=TIME_LIMIT)
        if submit.enabled():
            raise DriverError('"Submit VAT" is enabled while the program waits for HMRC Assist')
        log('"Submit VAT" disabled while waiting')
        program.wait_status(lambda t: t.startswith("HMRC Assist's feedback on the draft figures is shown below: "
                                                   "5 messages from HMRC"), timeout=TIME_LIMIT + 5)
        wait_for('"Submit VAT" enabled again', submit.enabled)

        shown = program.find("HMRC Assist feedback").text()
        reports = self.sandbox.control("GET", "assist")
        if len(reports) != 1 or len(reports[0]["acknowledged"]) != 1:
            raise DriverError(f"the sandbox holds the reports {reports}")
        report = reports[0]
        acknowledgements = [r for r in self.sandbox.requests() if r["path"].startswith(ACKNOWLEDGE)]
        expected_path = f"{ACKNOWLEDGE}{self.sandbox.vrn}/{report['reportId']}/{report['correlationId']}"
        if [(r["path"], r["status"]) for r in acknowledgements] != [(expected_path, 204)]:
            raise DriverError(f"acknowledgements received: {acknowledgements}")
        if acknowledgements[0]["query"] != f"presentedDateTime={report['acknowledged'][0]}":
            raise DriverError(f"acknowledged with {acknowledgements[0]['query']}")

        # Word for word, in the order they came, each title before its body, action and links.
        at = 0
        for message in self.published_feedback():
            for part in [message["title"], message["body"], message.get("action", "")] + \
                        [link["title"] for link in message.get("links", [])]:
                found = shown.find(part, at)
                if found < 0:
                    raise DriverError(f"{part!r} is not shown in its place; the list reads:\n{shown}")
                at = found + len(part)
        program.no_message_box()
        return report

    def withheld_past_the_limit(self):
        program = self.program
        submit = program.find("Submit VAT", role="push button")
        self.sandbox.arm_fault(method="POST", pathPrefix=ASSIST, delayMs=(TIME_LIMIT + 10) * 1000)
        self.press("Load VAT")
        told = program.wait_status(lambda t: t.startswith("No feedback could be fetched from HMRC Assist"),
                                   timeout=TIME_LIMIT + 15)
        if not told.endswith("The return may be submitted without it."):
            raise DriverError(f"the panel says {told!r}")
        wait_for('"Submit VAT" enabled again', submit.enabled)
        program.no_message_box()
        self.sandbox.disarm_faults()

    def submitted_after_feedback(self):
        program = self.program
        self.sandbox.forget_requests()
        self.press("Load VAT")
        program.wait_status(lambda t: t.startswith("HMRC Assist's feedback on the draft figures is shown below"),
                            timeout=TIME_LIMIT + 5)
        report = self.sandbox.control("GET", "assist")[-1]
        declaration = program.find(DECLARATION, role="check box")
        program.click(declaration)
        wait_for("the declaration ticked", declaration.checked)
        self.press("Submit VAT")
        program.answer_message(lambda t: t.startswith(f"Submit the VAT return of {COMPANY} (VRN "))
        program.answer_message("VAT return created")
        kept = self.rows("select r.vr_status, r.vr_periodKey, a.va_report_id, a.va_correlation_id, "
                         "a.va_language, a.va_acknowledged, a.va_messages from vat_receipts r join "
                         "vat_assist_reports a on a.va_receipt = r.vr_uniq")
        if len(kept) != 1 or kept[0][:6] != ("F", "18A1", report["reportId"], report["correlationId"], "en", 1):
            raise DriverError(f"the receipt keeps {kept}; the report was {report}")
        if [m["title"] for m in json.loads(kept[0][6])] != [m["title"] for m in self.published_feedback()]:
            raise DriverError(f"the receipt keeps the messages {kept[0][6]}")
        # The feedback was on the figures now filed: the list is gone.
        wait_for("the feedback list hidden", lambda: not program.find("HMRC Assist feedback", showing=False).showing())


def main(args):
    program_binary, sandbox_binary = args[0], args[1]
    folder = tempfile.mkdtemp(prefix="korvex-e2e-assist-")
    try:
        workbook = os.path.join(folder, "quarter.xlsx")
        shutil.copyfile(EXAMPLE, workbook)
        with driver.Session(program_binary, sandbox_binary, assist=True) as session:
            session.program.window("VAT Returns")
            session.add_company(COMPANY, workbook)
            session.grant_authority()
            road = Road(session)
            for step in ("template_and_obligations", "feedback_shown_in_order", "withheld_past_the_limit",
                         "submitted_after_feedback"):
                log(f"step '{step}'")
                getattr(road, step)()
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
