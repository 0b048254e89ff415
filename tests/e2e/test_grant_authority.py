#!/usr/bin/env python3
"""The shipped program grants authority: a new data folder, a company added with the sandbox user's
VAT registration number on the Companies tab, "Grant Authority", sign in and grant on the sandbox's
pages, and the tokens and the moment of the grant found stored on that company.

Usage: test_grant_authority.py <korvex-vat> <korvex-sandbox>
"""

import sys
import time

import korvex_driver as driver

COMPANY = "Fenwick Joinery Ltd"


def main(program_binary, sandbox_binary):
    with driver.Session(program_binary, sandbox_binary) as session:
        program = session.program
        sandbox = session.sandbox
        program.window("VAT Returns")

        program.click(program.find("Companies", role="page tab"))
        program.click(program.find("Add a company", role="push button"))
        program.fill(program.find("Company Name", role="text"), COMPANY)
        program.fill(program.find("VAT Registration No.", role="text"), sandbox.vrn)
        program.click(program.find("Save Details", role="push button"))
        driver.wait_for("the company to be stored", lambda: driver.database_rows(
            session.data_dir, "select count(*) from vat_user where vu_vrn = ?", (sandbox.vrn,))[0][0] == 1)

        started = time.time()
        program.click(program.find("Grant Authority", role="push button"))
        signin = program.window("Grant Authority", timeout=60)

        # The sandbox's pages, inside the browser engine.
        program.fill(program.find("User ID", role="text", under=signin, timeout=60), sandbox.user_id)
        program.fill(program.find("Password", role="password text", under=signin), sandbox.password)
        program.click(program.find("Sign in", role="push button", under=signin))
        program.click(program.find("Grant authority", role="push button", under=signin, timeout=60))

        # The window closes by itself once the token has come; the user may also close it.
        try:
            program.window_gone("Grant Authority", timeout=30)
        except driver.DriverError:
            driver.log("the sign-in window stayed open: closing it")
            program.click(program.find("Close", role="push button", under=signin))
            program.window_gone("Grant Authority")

        def stored():
            rows = driver.database_rows(
                session.data_dir,
                "select vu_access_token, vu_refreshToken, vu_date_auth from vat_user where vu_vrn = ?",
                (sandbox.vrn,))
            return rows[0] if rows and rows[0][0] and rows[0][1] and rows[0][2] else None

        access, refresh, moment = driver.wait_for("the grant stored on the company", stored)
        # The moment is a local day count from 30 December 1899 with a fraction for the time of day.
        def day_count(moment):
            return (moment + time.localtime(moment).tm_gmtoff) / 86400 + 25569

        unix_days = day_count(time.time())
        started_days = day_count(started)
        driver.log(f"stored: access token {len(access)} characters, refresh token {len(refresh)} "
                   f"characters, grant moment {moment}")
        if not (started_days - 0.001 <= moment <= unix_days + 0.001):
            raise driver.DriverError(f"grant moment {moment} is not between {started_days} and {unix_days}")
        if access == refresh:
            raise driver.DriverError("the access token and the refresh token are the same")
        program.check_alive()
        program.check_output()
    driver.log("passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
