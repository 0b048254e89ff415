#!/usr/bin/env python3
"""The shipped program with 60 client companies: "Find a company" on the Companies tab finds one by part
of its name and Enter makes it current; Deadlines sorts by a click on "Due" (both ways) and keeps only the
companies a filter names; after a restart the current company, the tab and the window's size are those
the program was left with.

Usage: test_many_clients.py <korvex-vat> <korvex-sandbox>
"""

import datetime
import sqlite3
import sys
import time

import korvex_driver as driver

CLIENTS = 60
SOUGHT = "Harbour Lights Bakery Ltd"


def due_dates(records):
    return [datetime.datetime.strptime(r["Due"], "%d-%m-%Y").date() for r in records if r["Due"]]


def seed(data_dir):
    """60 clients and the bakery, each with a stored deadline: due dates spread over four months."""
    today = datetime.date.today()
    now = time.time()
    connection = sqlite3.connect(f"{data_dir}/mtdvat.sdb", timeout=10)
    with connection:
        names = [f"Client {n:02d} Ltd" for n in range(1, CLIENTS + 1)] + [SOUGHT]
        for i, name in enumerate(names):
            vrn = f"{100000000 + i:09d}"
            cursor = connection.execute("insert into vat_user (vu_company, vu_vrn) values (?, ?)", (name, vrn))
            due = today + datetime.timedelta(days=(i * 37) % 120 - 30)
            start = due - datetime.timedelta(days=97)
            connection.execute(
                "insert into vat_deadlines (vd_user, vd_vrn, vd_periodKey, vd_from, vd_to, vd_due, vd_fetched, "
                "vd_problem) values (?, ?, ?, ?, ?, ?, ?, '')",
                (cursor.lastrowid, vrn, f"K{i:03d}", start.isoformat(),
                 (start + datetime.timedelta(days=90)).isoformat(), due.isoformat(), driver.day_count(now)))
    connection.close()


def main(program_binary, sandbox_binary):
    with driver.Session(program_binary, sandbox_binary) as session:
        program = session.program
        program.window("VAT Returns")
        program.close()
        seed(session.data_dir)
        program = session.restart()

        # Part of a name, then Enter: that company is current.
        program.tab("Companies")
        search = program.find("Find a company", role="text")
        program.click(search)
        program.type("lights bak")
        program.key("Return")
        header = program.find("Company", role="text")
        driver.wait_for(f"{SOUGHT} current", lambda: header.text() == SOUGHT, timeout=10)

        # Deadlines: what needs attention first, each part by due date (here the earliest due are the ones
        # that need attention); a click on "Due" sorts by it, a second turns the order round.
        program.tab("Deadlines")
        grid = program.find("Deadlines", role="table")
        rows = grid.records(["Company", "Due"])
        if len(rows) != CLIENTS + 1:
            raise driver.DriverError(f"{len(rows)} rows, expected {CLIENTS + 1}")
        if due_dates(rows) != sorted(due_dates(rows)):
            raise driver.DriverError(f"not sorted by due date: {[r['Due'] for r in rows]}")
        # The titles are found afresh after each sort, which makes new cells of them.
        program.click(program.find("Due", role="table column header", under=grid))
        driver.wait_for("the earliest due first",
                        lambda: due_dates(grid.records(["Due"])) == sorted(due_dates(rows)))
        program.click(program.find("Due", role="table column header", under=grid))
        driver.wait_for("the latest due first",
                        lambda: due_dates(grid.records(["Due"])) == sorted(due_dates(rows), reverse=True))

        # The filter keeps the companies whose name holds its text: Client 10 to Client 19.
        program.fill(program.find("Filter companies", role="text"), "client 1")
        expected = sorted(f"Client {n} Ltd" for n in range(10, 20))
        driver.wait_for("only clients 10 to 19", lambda: sorted(r["Company"] for r in grid.records(["Company"]))
                        == expected)

        # A size of the user's own, then a restart: the company, the tab and the size come back.
        window = program.window_id("VAT Returns")
        program.xdotool("windowsize", "--sync", window, "1000", "700")
        time.sleep(1.5)  # the place is kept half a second after the last change
        size_before = program.outer_size("VAT Returns")
        program.close()
        program = session.restart()
        header = program.find("Company", role="text")
        driver.wait_for(f"{SOUGHT} current after the restart", lambda: header.text() == SOUGHT, timeout=10)
        # The Deadlines page is the one shown: its button is on the screen.
        program.find("Refresh All", role="push button", timeout=10)
        size_after = program.outer_size("VAT Returns")
        driver.log(f"window size before the restart {size_before}, after {size_after}")
        if size_after != size_before:
            raise driver.DriverError(f"the window came back {size_after}, was {size_before}")
        program.check_output()
    driver.log("passed every step")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
