#!/usr/bin/env python3
"""The shipped program's Deadlines tab with five companies the sandbox sets up as (a) a return due in 5
days with 3 of 4 penalty points, (b) a return 10 days late, (c) VAT unpaid 5 days after its due date,
(d) VAT unpaid 20 days with the first late-payment penalty posted, (e) nothing due. After "Refresh
All" the four that need attention come first, in bold and saying why in words, (e) last; each
company's reminders say what to do next with the dates worked out; the penalty details of (d) show
the posted penalty, and its financial details the interest. Never more than 3 requests a second; a
restart shows the columns at once without asking again, and a second "Refresh All" within the day
fetches the obligations only.

Usage: test_penalties_desk.py <korvex-vat> <korvex-sandbox>
"""

import datetime
import sqlite3
import sys
import time

import korvex_driver as driver

COLUMNS = ["Attention", "Company", "Due", "Points", "Late Return Costs", "VAT Outstanding", "Late Payment",
           "Note"]
TODAY = datetime.date.today()


def shown(days):
    return (TODAY + datetime.timedelta(days=days)).strftime("%d-%m-%Y")


def main(program_binary, sandbox_binary):
    with driver.Session(program_binary, sandbox_binary) as session:
        sandbox = session.sandbox
        program = session.program
        program.window("VAT Returns")

        users = [(sandbox.user_id, sandbox.password, sandbox.vrn)] + [sandbox.create_test_user() for _ in range(4)]
        companies = ["Due Soon Ltd", "Late Return Ltd", "Unpaid Ltd", "Penalised Ltd", "Nothing Due Ltd"]
        setups = [{"situation": "returnDue", "days": 5, "points": 3, "threshold": 4},
                  {"situation": "returnLate", "days": 10},
                  {"situation": "unpaid", "days": 5, "amount": 4310},
                  {"situation": "firstPenaltyPosted", "days": 20, "amount": 2400},
                  {"situation": "nothingDue"}]
        rows = []
        now = time.time()
        for name, (user_id, password, vrn), setup in zip(companies, users, setups):
            sandbox.control("POST", "penalties", {"vrn": vrn, **setup})
            grant = sandbox.grant(user_id, password)
            rows.append((name, vrn, grant["access_token"], grant["refresh_token"], driver.day_count(now)))

        program.close()
        connection = sqlite3.connect(f"{session.data_dir}/mtdvat.sdb", timeout=10)
        with connection:
            connection.executemany("insert into vat_user (vu_company, vu_vrn, vu_access_token, vu_refreshToken, "
                                   "vu_date_auth) values (?, ?, ?, ?, ?)", rows)
        connection.close()

        program = session.restart()
        program.tab("Deadlines")
        grid = program.find("Deadlines", role="table")
        sandbox.forget_requests()
        program.click(program.find("Refresh All", role="push button"))
        program.wait_status(lambda t: "Deadlines fetched for 5 of 5 companies" in t, timeout=90)
        program.no_message_box()

        records = grid.records(COLUMNS)
        driver.log(f"rows: {records}")
        order = [r["Company"] for r in records]
        if sorted(order[:4]) != sorted(companies[:4]) or set(order[4:]) != {"Nothing Due Ltd"}:
            raise driver.DriverError(f"the four that need attention are not first: {order}")
        # Among them, by due date: the late return, the one due soon, then those without an open return.
        if order[:2] != ["Late Return Ltd", "Due Soon Ltd"]:
            raise driver.DriverError(f"attention rows not by due date: {order}")
        first = {r["Company"]: r for r in reversed(records)}
        expected = {
            "Due Soon Ltd": {"Attention": "Return due in 5 days", "Due": shown(5), "Points": "3 of 4 points",
                             "Late Return Costs": "A point", "VAT Outstanding": "None"},
            "Late Return Ltd": {"Attention": "Return overdue", "Due": shown(-10), "Points": "1 of 4 points"},
            "Unpaid Ltd": {"Attention": "VAT unpaid for 5 days", "VAT Outstanding": f"£4,310.00 due {shown(-5)}",
                           "Late Payment": "None"},
            "Penalised Ltd": {"Attention": "VAT unpaid for 20 days", "VAT Outstanding": f"£2,400.00 due {shown(-20)}"},
            "Nothing Due Ltd": {"Attention": "", "Points": "No points", "VAT Outstanding": "None",
                                "Late Payment": "None"},
        }
        for company, cells in expected.items():
            for column, text in cells.items():
                if first[company][column] != text:
                    raise driver.DriverError(f"{company} {column}: {first[company][column]!r}, expected {text!r}")
        if not first["Penalised Ltd"]["Late Payment"].endswith(" posted"):
            raise driver.DriverError(f"the posted penalty: {first['Penalised Ltd']}")
        if any(r["Note"] not in ("", "No open obligations") for r in records):
            raise driver.DriverError(f"a problem noted on a fetched row: {records}")

        log = sandbox.requests()
        kinds = sorted(r["path"].rsplit("/", 1)[-1] for r in log)
        driver.log(f"requests: {kinds}")
        if kinds != sorted(["obligations", "penalties", "liabilities"] * 5):
            raise driver.DriverError(f"requests {kinds}")
        rate = driver.most_within_a_second(log)
        driver.log(f"most requests within any second: {rate}")
        if rate > 3:
            raise driver.DriverError(f"{rate} requests within one second")

        # Each company's reminders: what to do next, with the dates worked out.
        reminders = program.find("Reminders")
        wanted = {
            "Due Soon Ltd": [f"is due on {shown(5)}, in 5 days. Filing it late earns a penalty point (3 of 4 held now).",
                             "The business holds 3 penalty points (the threshold is 4). Filing every return on "
                             "time until"],
            "Late Return Ltd": [f"was due on {shown(-10)}, 10 days ago: file it now."],
            "Unpaid Ltd": [f"£4,310.00 of VAT was due on {shown(-5)} and is unpaid for 5 days. Pay it, or agree a "
                           f"payment plan, by {shown(10)} to avoid a late-payment penalty; interest runs from "
                           f"{shown(-5)}."],
            "Penalised Ltd": [f"£2,400.00 of VAT was due on {shown(-20)} and is unpaid for 20 days",
                              "A first late-payment penalty of £",
                              f"has been charged on the VAT due on {shown(-20)}",
                              f"Pay the £2,400.00 of VAT by {shown(10)} to stop it rising."],
            "Nothing Due Ltd": ["Nothing is due: no open return, no VAT owed, no penalty."],
        }
        for company, lines in wanted.items():
            program.click(program.find(company, role="table cell", under=grid))
            title = program.find(f"What to do next for {company}", timeout=10)
            driver.wait_for(f"the reminders of {company}", lambda: all(l in reminders.text() for l in lines),
                            timeout=10)
            driver.log(f"{title.name}: {reminders.text()!r}")
        if "How to pay a VAT bill" not in reminders.text():
            raise driver.DriverError("no link to how to pay")

        # The details of (d): the posted penalty, then its charges with the interest.
        program.click(program.find("Penalised Ltd", role="table cell", under=grid))
        program.click(program.find("Penalty Details", role="push button"))
        dialog = program.find("Penalties of Penalised Ltd", timeout=10)
        payments = program.find("Late-payment penalties", role="table", under=dialog)
        penalties = payments.records(["VAT Due", "Penalty", "Status", "Amount", "Day 16"])
        driver.log(f"late-payment penalties: {penalties}")
        if not penalties or penalties[0]["Penalty"] != "First" or penalties[0]["Status"] != "Posted" or \
                penalties[0]["VAT Due"] != shown(-20) or not penalties[0]["Amount"].startswith("£") or \
                "of £2,400.00" not in penalties[0]["Day 16"]:
            raise driver.DriverError(f"the posted penalty: {penalties}")
        program.click(program.find(penalties[0]["VAT Due"], role="table cell", under=payments))
        program.click(program.find("Financial Details", role="push button", under=dialog))
        charge = program.find("Charge details", under=dialog)
        driver.wait_for("the charge's interest", lambda: "interest" in charge.text(), timeout=20)
        driver.log(f"charge details: {charge.text()!r}")
        program.click(program.find("Close", role="push button", under=dialog))
        program.window_gone("Penalties of Penalised Ltd")

        # A restart shows the same at once; a second "Refresh All" within the day fetches the
        # obligations only.
        program.close()
        program = session.restart()
        sandbox.forget_requests()
        program.tab("Deadlines")
        grid = program.find("Deadlines", role="table")
        again = grid.records(COLUMNS)
        if again != records:
            raise driver.DriverError(f"after the restart: {again}")
        if sandbox.requests():
            raise driver.DriverError("opening the tab sent requests")
        program.click(program.find("Refresh All", role="push button"))
        program.wait_status(lambda t: "Deadlines fetched for 5 of 5 companies" in t, timeout=90)
        kinds = [r["path"].rsplit("/", 1)[-1] for r in sandbox.requests()]
        if kinds != ["obligations"] * 5:
            raise driver.DriverError(f"the second refresh asked for {kinds}")
        program.check_alive()
        program.check_output()
    driver.log("passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
