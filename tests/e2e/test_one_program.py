#!/usr/bin/env python3
"""One data folder, one program, and no core dumps. Started from a shell that allows core files, the
shipped program turns them off for itself; a second start on the same data folder is told which
process on which host holds it and ends without opening the database; once the first program is
killed (its lock file left behind), the next start takes the folder over.

Usage: test_one_program.py <korvex-vat> <korvex-sandbox>
"""

import resource
import signal
import socket
import sys

import korvex_driver as driver


def core_limits(pid):
    """The soft and hard limits of the process's core file size, as /proc shows them."""
    with open(f"/proc/{pid}/limits") as limits:
        for line in limits:
            if line.startswith("Max core file size"):
                return tuple(line.split()[4:6])
    raise driver.DriverError(f"/proc/{pid}/limits names no core file size")


def main(program_binary, sandbox_binary):
    # As after `ulimit -c unlimited` (as far as this machine's hard limit goes): what the program
    # inherits is what it must turn off itself.
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
    if hard == 0:
        driver.log("this machine allows no core files at all: the limit check proves little here")

    with driver.Session(program_binary, sandbox_binary) as session:
        first = session.program
        first.window("VAT Returns")
        limits = core_limits(first.process.pid)
        driver.log(f"core file size of the running program: {limits}")
        if limits != ("0", "0"):
            raise driver.DriverError(f"the running program allows core files: {limits}")

        expected = (f"The data folder {session.data_dir} is in use by another Korvex VAT: process "
                    f"{first.process.pid} on host {socket.gethostname()}. Only one program at a time may "
                    "use it; close that one first.")
        second = driver.Program(program_binary, session.args, session.env, session.display)
        try:
            second.answer_message(expected)
            driver.wait_for("the second program to end", lambda: not second.process.running())
            code = second.process.popen.returncode
            if code != 1:
                raise driver.DriverError(f"the second program ended with {code}, expected 1")
            if expected not in second.output():
                raise driver.DriverError("the refusal is not on the second program's standard error")
        finally:
            second.close()
        first.check_alive()

        # A crash leaves the lock file; the next start is let in.
        first.process.popen.send_signal(signal.SIGKILL)
        first.process.popen.wait()
        third = driver.Program(program_binary, session.args, session.env, session.display)
        try:
            third.window("VAT Returns")
            third.no_message_box()
            third.check_output()
        finally:
            third.close()
    driver.log("passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
