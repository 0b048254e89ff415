#!/usr/bin/env python3
"""The shipped program grants authority: a new data folder, a company added with the sandbox user's
VAT registration number on the Companies tab, "Grant Authority", sign in and grant on the sandbox's
pages, and the tokens and the moment of the grant found stored on that company. The sign-in used PKCE:
the authorise address carried an S256 challenge and the token exchange its verifier, which is kept
nowhere. The graphics driver
is loaded only for the sign-in window's browser engine, never at start-up.

Usage: test_grant_authority.py <korvex-vat> <korvex-sandbox>
"""

import base64
import hashlib
import os
import sys
import time
import urllib.parse

import korvex_driver as driver

COMPANY = "Fenwick Joinery Ltd"


def graphics_drivers(pid):
    """The OpenGL driver files mapped into the process: the DRI drivers and the compiler they bring."""
    with open(f"/proc/{pid}/maps") as maps:
        files = {line.split()[-1] for line in maps if "/" in line}
    return sorted(f for f in files if f.endswith("_dri.so") or "/libLLVM" in f)


def check_pkce(session):
    """The sandbox's log holds one authorise request with an S256 challenge and one code exchange with
    the verifier of that challenge; the verifier is in neither the data file nor the program's output."""
    requests = session.sandbox.requests()
    authorise = [r for r in requests if r["path"] == "/oauth/authorize"]
    exchange = [r for r in requests if r["path"] == "/oauth/token"]
    if len(authorise) != 1 or len(exchange) != 1:
        raise driver.DriverError(f"expected one authorise and one token request: {requests}")
    query = urllib.parse.parse_qs(authorise[0]["query"])
    form = urllib.parse.parse_qs(exchange[0]["body"])
    if query.get("code_challenge_method") != ["S256"]:
        raise driver.DriverError(f"the authorise request's query: {authorise[0]['query']}")
    verifier = form.get("code_verifier", [""])[0]
    challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
    if len(verifier) < 43 or query.get("code_challenge") != [challenge]:
        raise driver.DriverError("the token request's code_verifier does not match the authorise request's "
                                 "code_challenge")
    with open(os.path.join(session.data_dir, "mtdvat.sdb"), "rb") as data:
        if verifier.encode() in data.read():
            raise driver.DriverError("the data file holds the PKCE verifier")
    if verifier in session.program.output():
        raise driver.DriverError("the program's output holds the PKCE verifier")
    driver.log("PKCE: S256 challenge at authorise, its verifier at the token exchange")


def main(program_binary, sandbox_binary):
    with driver.Session(program_binary, sandbox_binary) as session:
        program = session.program
        program.window("VAT Returns")
        loaded = graphics_drivers(program.process.pid)
        if loaded:
            raise driver.DriverError(f"the program loads a graphics driver at start-up: {loaded}")

        session.add_company(COMPANY)

        started = time.time()
        access, refresh, moment = session.grant_authority()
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
        check_pkce(session)
        program.check_alive()
        program.check_output()
    driver.log("passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
