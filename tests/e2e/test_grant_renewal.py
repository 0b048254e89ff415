#!/usr/bin/env python3
"""The shipped program renews an expired grant by its refresh token: a company granted through the
sign-in window, its grant then made two hours old, and after a restart "Obligations" lists the open
periods without a sign-in window; the sandbox's log shows one refresh exchange and then the obligations
call with the new token, which is stored with the new refresh token and the moment. Then the refresh
token is one the authority refuses: the old message appears and nothing is stored.

Usage: test_grant_renewal.py <korvex-vat> <korvex-sandbox>
"""

import sqlite3
import sys
import time
import urllib.parse

import korvex_driver as driver

COMPANY = "Fenwick Joinery Ltd"
NEED_GRANT = "You need to grant authority to the application"


def write(data_dir, sql, params=()):
    connection = sqlite3.connect(f"{data_dir}/mtdvat.sdb", timeout=10)
    try:
        connection.execute(sql, params)
        connection.commit()
    finally:
        connection.close()


def grant(session):
    """The stored grant, its tokens looked up where the program keeps them."""
    access, refresh, moment = driver.database_rows(
        session.data_dir, "select vu_access_token, vu_refreshToken, vu_date_auth from vat_user")[0]
    return session.secret(access), session.secret(refresh), moment


def main(program_binary, sandbox_binary):
    with driver.Session(program_binary, sandbox_binary) as session:
        program = session.program
        program.window("VAT Returns")
        session.add_company(COMPANY)
        access, refresh, _ = session.grant_authority()

        # Two hours later, by the grant's stored moment.
        program.close()
        write(session.data_dir, "update vat_user set vu_date_auth = ?", (driver.day_count(time.time() - 2 * 3600),))
        program = session.restart()
        session.sandbox.forget_requests()
        started = driver.day_count(time.time())
        program.tab("Submit VAT return")
        program.click(program.find("Obligations", role="push button"))
        program.wait_status(f"Authority renewed for {COMPANY}")
        grid = program.find("Open obligations", role="table")
        driver.wait_for("the open obligations listed", lambda: grid.table()[1])
        program.no_message_box()
        try:
            program.window("Grant Authority", timeout=0)
            raise driver.DriverError("a sign-in window opened")
        except driver.DriverError as e:
            if "sign-in window opened" in str(e):
                raise

        log = session.sandbox.requests()
        paths = [(r["method"], r["path"]) for r in log]
        driver.log(f"requests: {paths}")
        if paths != [("POST", "/oauth/token"), ("GET", f"/organisations/vat/{session.sandbox.vrn}/obligations")]:
            raise driver.DriverError(f"expected one refresh exchange and then the obligations call: {paths}")
        form = dict(urllib.parse.parse_qsl(log[0]["body"]))
        if form.get("grant_type") != "refresh_token" or form.get("refresh_token") != refresh:
            raise driver.DriverError(f"the exchange did not send the stored refresh token: {form}")
        if any(name.lower().startswith("gov-") or name.lower() == "authorization" for name, _ in log[0]["headers"]):
            raise driver.DriverError("the refresh exchange carried the VAT calls' headers")
        new_access, new_refresh, moment = grant(session)
        if new_access == access or new_refresh == refresh or not new_refresh:
            raise driver.DriverError("the renewed tokens were not stored")
        if not (started - 0.001 <= moment <= driver.day_count(time.time()) + 0.001):
            raise driver.DriverError(f"the stored moment {moment} is not the renewal's")
        bearer = [v for n, v in log[1]["headers"] if n.lower() == "authorization"]
        if bearer != [f"Bearer {new_access}"]:
            raise driver.DriverError(f"the obligations call did not carry the new token: {bearer}")

        # The refresh token is then one already spent: the authority refuses it.
        program.close()
        write(session.data_dir, "update vat_user set vu_date_auth = ?, vu_refreshToken = ?",
              (driver.day_count(time.time() - 2 * 3600), refresh))
        before = grant(session)
        program = session.restart()
        session.sandbox.forget_requests()
        program.tab("Submit VAT return")
        program.click(program.find("Obligations", role="push button"))
        program.answer_message(NEED_GRANT)
        paths = [(r["method"], r["path"], r["status"]) for r in session.sandbox.requests()]
        if paths != [("POST", "/oauth/token", 400)]:
            raise driver.DriverError(f"expected one refused exchange and no VAT call: {paths}")
        if grant(session) != before:
            raise driver.DriverError("something was stored after a refused renewal")
        program.check_alive()
        program.check_output()
    driver.log("passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
