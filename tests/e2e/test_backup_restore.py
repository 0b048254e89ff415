#!/usr/bin/env python3
"""The shipped program backs its data up and restores it while it runs: a company with a grant, then
Data > Back Up Data… into a file chosen in the file dialog; the copy holds
the company but neither its tokens nor the client secret. A second company is added, then
Data > Restore… of that copy: asked first, the file as it was kept aside, the copy's companies shown,
and the company named as needing a new sign-in.

Usage: test_backup_restore.py <korvex-vat> <korvex-sandbox>
"""

import glob
import os
import sqlite3
import sys
import tempfile

import korvex_driver as driver

COMPANY = "Fenwick Joinery Ltd"
SECOND = "Second Street Traders"


def choose_from_data_menu(program, item, dialog, path):
    """The Data menu of the menu bar, the item in it, and the file typed into the file dialog."""
    program.click(program.find("Data", role="menu item"))
    program.click(program.find(item, role="menu item", timeout=10))
    program.window(dialog)
    program.key("ctrl+a")
    program.type(path)
    program.key("Return")


def main(program_binary, sandbox_binary):
    with driver.Session(program_binary, sandbox_binary) as session, \
            tempfile.TemporaryDirectory(prefix="korvex-backups-") as elsewhere:
        program = session.program
        program.window("VAT Returns")
        session.add_company(COMPANY)
        access, refresh, _ = session.grant_authority()
        stored = [row[0] for row in driver.database_rows(session.data_dir, "select vs_secret from vat_settings")]
        secrets = [session.secret(s) for s in stored]
        if not all(secrets):
            raise driver.DriverError("the data file has no client secrets to leave out")
        # The grant and the client secrets are in the desktop's keyring; the data file names them only.
        if not all(s.startswith("keyring:") for s in stored):
            raise driver.DriverError(f"the data file holds client secrets of its own: {stored}")
        with open(os.path.join(session.data_dir, "mtdvat.sdb"), "rb") as f:
            live = f.read()
        for secret in [access, refresh] + secrets:
            if secret.encode() in live:
                raise driver.DriverError("the data file holds a token or a client secret")
        in_keyring = session.display.secrets()
        for secret in [access, refresh] + secrets:
            if secret not in in_keyring:
                raise driver.DriverError("the keyring lacks a token or a client secret")

        backup = os.path.join(elsewhere, "office.sdb")
        choose_from_data_menu(program, "Back Up Data\u2026", "Back Up Data", backup)
        program.answer_message(lambda t: t.startswith(f"The data was backed up to {backup}. "))
        with open(backup, "rb") as f:
            data = f.read()
        for secret in [access, refresh] + secrets:
            if secret.encode() in data:
                raise driver.DriverError("the backup holds a token or a client secret")
        copy = sqlite3.connect(f"file:{backup}?mode=ro", uri=True)
        try:
            companies = copy.execute("select vu_company, vu_vrn from vat_user").fetchall()
        finally:
            copy.close()
        if companies != [(COMPANY, session.sandbox.vrn)]:
            raise driver.DriverError(f"the backup holds the companies {companies}")

        session.add_company(SECOND)
        choose_from_data_menu(program, "Restore\u2026", "Restore", backup)
        program.answer_message(lambda t: t.startswith(f"Restore the data from {backup}?"))
        said = program.answer_message(lambda t: t.startswith(f"The data was restored from {backup}."))
        needed = f'These companies need a new sign-in with "Grant Authority": {COMPANY} (VRN {session.sandbox.vrn}).'
        if not said.endswith(needed):
            raise driver.DriverError(f"the restore's message does not name the company: {said!r}")

        rows = driver.database_rows(session.data_dir, "select vu_company, vu_refreshToken from vat_user")
        if rows != [(COMPANY, "")]:
            raise driver.DriverError(f"after the restore the data file holds {rows}")
        aside = glob.glob(os.path.join(session.data_dir, "mtdvat.sdb.before-restore-*"))
        if len(aside) != 1:
            raise driver.DriverError(f"expected the file as it was kept aside, found {aside}")
        kept = sqlite3.connect(f"file:{aside[0]}?mode=ro", uri=True)
        try:
            before = kept.execute("select vu_company, vu_refreshToken from vat_user order by rowid").fetchall()
        finally:
            kept.close()
        before = [(company, session.secret(token)) for company, token in before]
        if before != [(COMPANY, refresh), (SECOND, None)] and before != [(COMPANY, refresh), (SECOND, "")]:
            raise driver.DriverError(f"the file kept aside holds {before}")
        # The window shows the restored company, and the program's credentials still serve a sign-in.
        header = program.find("Company", role="text")
        driver.wait_for("the header to show the restored company", lambda: header.text() == COMPANY)
        session.grant_authority()
        program.check_alive()
        program.check_output()
    driver.log("passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
