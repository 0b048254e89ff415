#!/usr/bin/env python3
"""The shipped program grants authority: a new data folder, a company added with the sandbox user's
VAT registration number on the Companies tab, "Grant Authority", sign in and grant on the sandbox's
pages, and the tokens and the moment of the grant found stored on that company. The graphics driver
is loaded only for the sign-in window's browser engine, never at start-up.

Usage: test_grant_authority.py <korvex-vat> <korvex-sandbox>
"""

import sys
import time

import korvex_driver as driver

COMPANY = "Fenwick Joinery Ltd"


def graphics_drivers(pid):
    """The OpenGL driver files mapped into the process: the DRI drivers and the compiler they bring."""
    with open(f"/proc/{pid}/maps") as maps:
        files = {line.split()[-1] for line in maps if "/" in line}
    return sorted(f for f in files if f.endswith("_dri.so") or "/libLLVM" in f)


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
        program.check_alive()
        program.check_output()
    driver.log("passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
