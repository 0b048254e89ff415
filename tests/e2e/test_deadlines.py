#!/usr/bin/env python3
"""The shipped program's Deadlines tab with five companies: one with a current grant, one whose grant is
two hours old with a refresh token, one never granted, one whose obligations call is refused, and one
overdue. "Refresh All" shows each as it should, never faster than 3 requests a second by the sandbox's
log; "Cancel" stops it between companies; a restart shows the stored rows at once; Enter on a row opens
that company's return; with the sandbox stopped, "Refresh All" stops after three companies with one
message.

Usage: test_deadlines.py <korvex-vat> <korvex-sandbox>
"""

import datetime
import sqlite3
import sys
import time

import korvex_driver as driver

NEED_GRANT = "You need to grant authority to the application"
COLUMNS = ["Company", "Due", "Days Left", "Authority", "Fetched", "Note"]


def canned(due):
    return {"obligations": [{"status": "O", "periodKey": "26A1", "start": "2026-01-01", "end": "2026-03-31",
                             "due": due.isoformat()}]}


def main(program_binary, sandbox_binary):
    with driver.Session(program_binary, sandbox_binary) as session:
        sandbox = session.sandbox
        program = session.program
        program.window("VAT Returns")
        session.add_company("Current Ltd")
        access, refresh, _ = session.grant_authority()

        program.close()
        now = time.time()
        connection = sqlite3.connect(f"{session.data_dir}/mtdvat.sdb", timeout=10)
        with connection:
            connection.execute("update vat_user set vu_refreshToken = null, vu_date_auth = ?", (driver.day_count(now),))
            rows = [("Renewable Ltd", sandbox.vrn, access, refresh, driver.day_count(now - 2 * 3600)),
                    ("Never Granted Ltd", "123456780", None, None, None),
                    ("Refused Ltd", "987654321", access, None, driver.day_count(now)),
                    ("Overdue Ltd", sandbox.vrn, access, None, driver.day_count(now))]
            connection.executemany("insert into vat_user (vu_company, vu_vrn, vu_access_token, vu_refreshToken, "
                                   "vu_date_auth) values (?, ?, ?, ?, ?)", rows)
        connection.close()

        program = session.restart()
        program.tab("Deadlines")
        grid = program.find("Deadlines", role="table")
        before = grid.records(COLUMNS)
        if sorted(r["Note"] for r in before) != ["Not fetched yet"] * 5:
            raise driver.DriverError(f"before any refresh: {before}")

        today = datetime.date.today()
        prefix = f"/organisations/vat/{sandbox.vrn}/obligations"
        # Taken in order by the calls for the same VAT number: Current, Renewable, Overdue.
        # Each answer a little slow, so that the progress can be watched.
        for days in (20, 40, -3):
            sandbox.arm_fault(pathPrefix=prefix, status=200, delayMs=800,
                              body=canned(today + datetime.timedelta(days=days)))
        sandbox.forget_requests()
        program.click(program.find("Refresh All", role="push button"))
        bar = program.find("Companies fetched", role="progress bar", timeout=10)
        seen = set()

        def finished():
            try:
                seen.add(int(bar.node.queryValue().currentValue))
            except Exception:
                pass
            return "Deadlines fetched for" in program.status_text()

        driver.wait_for("Refresh All to finish", finished, timeout=60, interval=0.05)
        driver.log(f"progress values seen: {sorted(seen)}")
        if len([v for v in seen if v >= 0]) < 2:
            raise driver.DriverError(f"the progress bar did not move: {sorted(seen)}")
        program.wait_status(lambda t: "Deadlines fetched for 3 of 5 companies" in t, timeout=10)
        program.no_message_box()

        rows = {r["Company"]: r for r in grid.records(COLUMNS)}
        order = [r["Company"] for r in grid.records(COLUMNS)]
        driver.log(f"rows: {grid.records(COLUMNS)}")
        if order[:3] != ["Overdue Ltd", "Current Ltd", "Renewable Ltd"]:
            raise driver.DriverError(f"not sorted by due date: {order}")
        if rows["Overdue Ltd"]["Days Left"] != "3 days overdue":
            raise driver.DriverError(f"the overdue row: {rows['Overdue Ltd']}")
        if rows["Current Ltd"]["Days Left"] != "20 days left" or rows["Renewable Ltd"]["Days Left"] != "40 days left":
            raise driver.DriverError(f"days left: {rows}")
        if rows["Renewable Ltd"]["Authority"] != "current":
            raise driver.DriverError(f"the renewed grant: {rows['Renewable Ltd']}")
        if rows["Never Granted Ltd"]["Note"] != NEED_GRANT or rows["Never Granted Ltd"]["Authority"] != "sign-in needed":
            raise driver.DriverError(f"the company never granted: {rows['Never Granted Ltd']}")
        if not (rows["Refused Ltd"]["Note"].startswith("The tax authority says that this sign-in may not act for") and
                rows["Refused Ltd"]["Note"].endswith("(Failed with status 403 Forbidden, code "
                                                     "CLIENT_OR_AGENT_NOT_AUTHORISED)")):
            raise driver.DriverError(f"the refused company: {rows['Refused Ltd']}")
        if not all(rows[c]["Fetched"] for c in ("Overdue Ltd", "Current Ltd", "Renewable Ltd")):
            raise driver.DriverError("a fetched row without its moment")

        log = sandbox.requests()
        paths = [r["path"] for r in log]
        # Each company fetched has its penalties and liabilities fetched after its obligations.
        standing = [f"/organisations/vat/{sandbox.vrn}/penalties", f"/organisations/vat/{sandbox.vrn}/liabilities"]
        expected = ([prefix, *standing, "/oauth/token", prefix, *standing,
                     "/organisations/vat/987654321/obligations", prefix, *standing])
        if paths != expected:
            raise driver.DriverError(f"requests {paths}, expected {expected}")
        rate = driver.most_within_a_second(log)
        driver.log(f"most requests within any second: {rate}")
        if rate > 3:
            raise driver.DriverError(f"{rate} requests within one second")
        if any(r["throttled"] for r in log):
            raise driver.DriverError("a request was refused as too many")

        # Cancel while the first company's answer is slow: the batch stops before the next one. Its
        # penalties and liabilities, fetched within the last day, are not fetched again.
        sandbox.forget_requests()
        sandbox.arm_fault(pathPrefix=prefix, delayMs=3000)
        program.click(program.find("Refresh All", role="push button"))
        progress = program.find("Refreshing deadlines", timeout=10)
        program.click(program.find("Cancel", role="push button", under=progress))
        program.wait_status(lambda t: "Refresh cancelled" in t, timeout=30)
        calls = [r["path"] for r in sandbox.requests()]
        driver.log(f"after cancel: {calls}")
        if len(calls) > 2:
            raise driver.DriverError(f"the batch went on after Cancel: {calls}")

        # The first company was fetched again before the Cancel took effect: what shows now is what
        # a restart must show.
        rows = {r["Company"]: r for r in grid.records(COLUMNS)}

        # A restart shows the stored rows at once, without asking the tax authority.
        program.close()
        program = session.restart()
        sandbox.forget_requests()
        program.tab("Deadlines")
        grid = program.find("Deadlines", role="table")
        again = {r["Company"]: r for r in grid.records(COLUMNS)}
        for company in ("Overdue Ltd", "Current Ltd", "Renewable Ltd"):
            if again[company]["Due"] != rows[company]["Due"] or again[company]["Fetched"] != rows[company]["Fetched"]:
                raise driver.DriverError(f"after the restart: {again[company]} (was {rows[company]})")
        if sandbox.requests():
            raise driver.DriverError("opening the tab sent requests")

        # Enter on a row: that company becomes current and its return opens.
        # (A company may have more than one open period, each on a row of its own.)
        place = [r["Company"] for r in grid.records(COLUMNS)].index("Renewable Ltd")
        program.click(grid)
        program.key("ctrl+Home")
        for _ in range(place):
            program.key("Down")
        program.key("Return")
        header = program.find("Company", role="text")
        driver.wait_for("Renewable Ltd current", lambda: header.text() == "Renewable Ltd", timeout=10)
        program.find("Obligations", role="push button", timeout=10)

        # With the tax authority out of reach, the batch stops after three companies in a row with one
        # plain message, instead of one error a company.
        sandbox.close()
        program.tab("Deadlines")
        program.click(program.find("Refresh All", role="push button"))
        program.answer_message(
            "The tax authority's service could not be reached for 3 companies in a row, so \"Refresh All\" "
            "stopped there. Check the internet connection, then press \"Refresh All\" again; the other "
            "companies show the deadlines of their last refresh.", timeout=60)
        program.wait_status(lambda t: "Refresh stopped: the tax authority could not be reached" in t)
        program.no_message_box()
        grid = program.find("Deadlines", role="table")
        unreachable = [r["Company"] for r in grid.records(COLUMNS)
                       if r["Note"].startswith("The open VAT periods could not be had: the tax authority could "
                                               "not be reached")]
        driver.log(f"not reached: {unreachable}")
        if len(unreachable) != 3:
            raise driver.DriverError(f"companies marked unreachable: {unreachable}")
        program.check_alive()
        program.check_output()
    driver.log("passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
