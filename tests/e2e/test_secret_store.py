#!/usr/bin/env python3
"""Where the shipped program keeps grants and client secrets.

--keyring: on a desktop with a secret store. A data file from before secrets left it (tokens and client
secrets in plain text) is moved into the keyring at the next start and its grant still lists the
obligations. A firm's own application (the sandbox knows only its client id and secret) is entered in
Settings → Credentials…, without rebuilding; the next sign-in uses it, with PKCE, and the grant made
under the old client id needs a new sign-in. `korvex-vat --set-credentials` does the same from the
command line.

--no-store: on a desktop without one. The program says so and offers a choice: Quit leaves nothing
behind and is asked again; Keep in the Data File is remembered and honoured: grants are kept in the data
file, and nothing is lost.

Usage: test_secret_store.py <korvex-vat> <korvex-sandbox> --keyring|--no-store
"""

import base64
import hashlib
import os
import sqlite3
import subprocess
import sys
import urllib.parse

import korvex_driver as driver

COMPANY = "Larkspur Bakery Ltd"
FIRM_ID = "firm-own-application-01"
FIRM_SECRET = "firm-secret-5c1e7a9d3b2f40e6"
PLAIN_SECRET_COLUMNS = "select vu_access_token, vu_refreshToken from vat_user"


def write(data_dir, sql, params=()):
    connection = sqlite3.connect(os.path.join(data_dir, "mtdvat.sdb"), timeout=10)
    try:
        connection.execute(sql, params)
        connection.commit()
    finally:
        connection.close()


def file_bytes(data_dir):
    with open(os.path.join(data_dir, "mtdvat.sdb"), "rb") as f:
        return f.read()


def list_obligations(session):
    program = session.program
    session.sandbox.forget_requests()
    program.tab("Submit VAT return")
    program.click(program.find("Obligations", role="push button"))
    return driver.wait_for("the obligations request", lambda: [
        r for r in session.sandbox.requests() if "/obligations" in r["path"]])


def keyring(program_binary, sandbox_binary):
    with driver.Session(program_binary, sandbox_binary,
                        sandbox_args=("--client-id", FIRM_ID, "--client-secret", FIRM_SECRET)) as session:
        program = session.program
        program.window("VAT Returns")
        session.add_company(COMPANY)

        # An older data file: the firm's client id and secret in plain text, as a file seeded before
        # secrets left it holds them.
        program.close()
        write(session.data_dir, "update vat_settings set vs_id = ?, vs_secret = ? where vs_application = 'testtax'",
              (FIRM_ID, FIRM_SECRET))
        program = session.restart()
        stored = driver.database_rows(session.data_dir, "select vs_secret from vat_settings")
        if not all(s and s.startswith("keyring:") for (s,) in stored):
            raise driver.DriverError(f"the client secrets were not moved into the keyring: {stored}")
        if FIRM_SECRET.encode() in file_bytes(session.data_dir):
            raise driver.DriverError("the data file still holds the client secret after the move")
        if FIRM_SECRET not in session.display.secrets():
            raise driver.DriverError("the keyring lacks the moved client secret")

        access, refresh, _ = session.grant_authority()
        program.close()
        write(session.data_dir, "update vat_user set vu_access_token = ?, vu_refreshToken = ?", (access, refresh))
        program = session.restart()
        rows = driver.database_rows(session.data_dir, PLAIN_SECRET_COLUMNS)
        if not all(v.startswith("keyring:") for v in rows[0]):
            raise driver.DriverError(f"the grant was not moved into the keyring: {rows}")
        data = file_bytes(session.data_dir)
        if access.encode() in data or refresh.encode() in data:
            raise driver.DriverError("the data file still holds a token after the move")
        sent = list_obligations(session)
        bearer = [v for n, v in sent[0]["headers"] if n.lower() == "authorization"]
        if bearer != [f"Bearer {access}"]:
            raise driver.DriverError(f"the moved grant was not the one sent: {bearer}")
        program.no_message_box()

        # The firm's application again, entered in the dialog: a new client id drops the grant made
        # under the old one once the user agrees.
        session.sandbox.forget_requests()
        program.click(program.find("Settings", role="menu item"))
        program.click(program.find("Credentials\u2026", role="menu item", timeout=10))
        dialog = program.window("Credentials")
        state = program.find("Sandbox (test mode) client secret: Set", role="label", under=dialog)
        program.fill(program.find("Sandbox (test mode) client ID", role="text", under=dialog), FIRM_ID + "-b")
        program.fill(program.find("Sandbox (test mode) new client secret", role="password text", under=dialog),
                     FIRM_SECRET + "-b")
        program.click(program.find("Save", role="push button", under=dialog))
        program.answer_message(lambda t: t.startswith(
            f'The client ID of the sandbox (test mode) changes from "{FIRM_ID}" to "{FIRM_ID}-b".'))
        program.answer_message("The credentials were saved. One company's grant of authority was made under the "
                               'old client ID: sign in again with "Grant Authority" for each company that needs it.')
        if driver.database_rows(session.data_dir, PLAIN_SECRET_COLUMNS)[0] != ("", ""):
            raise driver.DriverError("the grant made under the old client id was kept")
        if f"{FIRM_SECRET}-b".encode() in file_bytes(session.data_dir):
            raise driver.DriverError("the new client secret was written into the data file")
        del state

        # The sandbox now knows the firm's second application only: the next sign-in must use it.
        program.close()
        session.sandbox.close()
        session.sandbox = driver.Sandbox(session.sandbox_binary, dict(os.environ),
                                         ("--client-id", FIRM_ID + "-b", "--client-secret", FIRM_SECRET + "-b"))
        session._closers.append(session.sandbox.close)
        session.env["KORVEX_API_URL"] = session.sandbox.base_url
        write(session.data_dir, "update vat_user set vu_vrn = ?", (session.sandbox.vrn,))
        program = session.restart()
        session.grant_authority()
        requests = session.sandbox.requests()
        authorise = [r for r in requests if r["path"] == "/oauth/authorize"]
        exchange = [r for r in requests if r["path"] == "/oauth/token"]
        query = urllib.parse.parse_qs(authorise[-1]["query"])
        form = urllib.parse.parse_qs(exchange[-1]["body"])
        if query.get("client_id") != [FIRM_ID + "-b"] or form.get("client_id") != [FIRM_ID + "-b"]:
            raise driver.DriverError(f"the sign-in did not use the entered client id: {query} {form}")
        verifier = form.get("code_verifier", [""])[0]
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        if query.get("code_challenge") != [challenge] or query.get("code_challenge_method") != ["S256"]:
            raise driver.DriverError("the sign-in with the entered credentials did not use PKCE")
        driver.log("the sign-in used the client id entered in the dialog, with PKCE")

        # From the command line, as a packager would: the program must not be running.
        program.close()
        done = subprocess.run([program_binary, "--set-credentials", "live", "--client-id", "packaged-live-id",
                               "--server-token", "packaged-token"], input="packaged-secret-77\n", env=session.env,
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0 or done.stdout.strip() != "The credentials of the live service were saved.":
            raise driver.DriverError(f"--set-credentials: {done.returncode} {done.stdout!r} {done.stderr!r}")
        live = driver.database_rows(session.data_dir, "select vs_id, vs_server_token, vs_secret from vat_settings "
                                                      "where vs_application = 'dadorerururadezu'")[0]
        if live[:2] != ("packaged-live-id", "packaged-token") or session.secret(live[2]) != "packaged-secret-77":
            raise driver.DriverError(f"--set-credentials stored {live}")
        refused = subprocess.run([program_binary, "--set-credentials", "live"], input="", env=session.env,
                                 capture_output=True, text=True, timeout=60)
        if refused.returncode != 2 or "usage:" not in refused.stderr:
            raise driver.DriverError(f"--set-credentials without a client id: {refused.returncode} {refused.stderr!r}")
    driver.log("passed")


def no_store(program_binary, sandbox_binary):
    question = "This desktop has no secret store that answers ("
    with driver.Session(program_binary, sandbox_binary, keyring=False) as session:
        program = session.program
        box, text = program.message_box(timeout=180)
        if not text.startswith(question):
            raise driver.DriverError(f"the first message is {text!r}")
        program.click(program.find("Quit", role="push button", under=box))
        driver.wait_for("the program to end", lambda: not program.process.running(), timeout=30)
        if program.process.popen.returncode != 0:
            raise driver.DriverError(f"Quit ended the program with {program.process.popen.returncode}")
        if os.path.exists(os.path.join(session.data_dir, "mtdvat.sdb")):
            raise driver.DriverError("Quit left a data file behind")

        # Asked again, since Quit chose nothing; this time the grants stay in the data file.
        session._closers = [c for c in session._closers if c != program.close]
        program = driver.Program(session.program_binary, session.args, session.env, session.display)
        session.program = program
        session._closers.append(program.close)
        program.answer_message(lambda t: t.startswith(question), timeout=180, button="Keep in the Data File")
        program.window("VAT Returns")
        session.add_company(COMPANY)
        access, refresh, _ = session.grant_authority()
        if access.startswith("keyring:") or not access:
            raise driver.DriverError(f"the grant is not in the data file: {access!r}")
        program.close()

        # Remembered for this data folder: no question, the grant still there and working.
        program = session.restart()
        program.no_message_box()
        if driver.database_rows(session.data_dir, PLAIN_SECRET_COLUMNS)[0] != (access, refresh):
            raise driver.DriverError("the grant kept in the data file changed")
        sent = list_obligations(session)
        program.no_message_box()
        driver.log(f"obligations listed with the grant kept in the data file: {sent[0]['path']}")
    driver.log("passed")


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[3] not in ("--keyring", "--no-store"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    road = keyring if sys.argv[3] == "--keyring" else no_store
    road(sys.argv[1], sys.argv[2])
