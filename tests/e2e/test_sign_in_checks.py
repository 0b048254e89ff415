#!/usr/bin/env python3
"""The shipped program checks a sign-in before it keeps it. "Grant Authority" for a company, signed in
with another business's user ID: the window is titled with the company it is for, the program says the
sign-in belongs to another business, and the data file holds no grant; the company's own user is then
accepted and stored. In live mode, a plain-http KORVEX_API_URL is refused with a message at start and
nothing goes to that address.

Usage: test_sign_in_checks.py <korvex-vat> <korvex-sandbox> [--live-mode-address]
(one road per run: the accessibility bus is joined once per process)
"""

import sys

import korvex_driver as driver

COMPANY = "Bluebell Florists"


def stored_grant(session):
    return driver.database_rows(
        session.data_dir, "select vu_access_token, vu_refreshToken, vu_date_auth from vat_user where vu_company = ?",
        (COMPANY,))[0]


def another_business(program_binary, sandbox_binary):
    with driver.Session(program_binary, sandbox_binary) as session:
        program = session.program
        program.window("VAT Returns")
        session.add_company(COMPANY)
        vrn = session.sandbox.vrn
        other_user, other_password, other_vrn = session.sandbox.create_test_user()
        if other_vrn == vrn:
            raise driver.DriverError("the second test user has the first one's VRN")

        program.click(program.find("Grant Authority", role="push button"))
        program.window(f"Grant Authority for {COMPANY} (VRN {vrn})", timeout=60)
        driver.sign_in(program, session.sandbox, other_user, other_password)
        program.answer_message(
            f"This sign-in belongs to another business: the tax authority does not accept it for {COMPANY} "
            f"(VRN {vrn}). Nothing was stored. Grant authority again and sign in with the user ID of {COMPANY} "
            "itself (or of an agent it has authorised).", timeout=60)
        if any(stored_grant(session)):
            raise driver.DriverError(f"a refused sign-in was stored: {stored_grant(session)}")

        access, refresh, moment = session.grant_authority()
        program.no_message_box()
        driver.log(f"the company's own user: access token {len(access)} characters stored")
        program.check_alive()
        program.check_output()


def live_mode_address(program_binary, sandbox_binary):
    # The session aims KORVEX_API_URL at the local sandbox over plain http; live mode must not use it.
    with driver.Session(program_binary, sandbox_binary, args=()) as session:
        program = session.program
        session.sandbox.forget_requests()
        program.answer_message(
            f"The address in KORVEX_API_URL (\"{session.sandbox.base_url}\") is not the tax authority's own "
            "secure address. In live mode your sign-in and your returns go only to "
            "https://api.service.hmrc.gov.uk, so that address is used instead.", timeout=60)
        program.window("VAT Returns live mode")
        program.no_message_box()
        if session.sandbox.requests():
            raise driver.DriverError(f"live mode sent to the configured address: {session.sandbox.requests()}")
        program.check_alive()


def main(program_binary, sandbox_binary, road):
    road(program_binary, sandbox_binary)
    driver.log("passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3:
        sys.exit(main(sys.argv[1], sys.argv[2], another_business))
    if len(sys.argv) == 4 and sys.argv[3] == "--live-mode-address":
        sys.exit(main(sys.argv[1], sys.argv[2], live_mode_address))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
