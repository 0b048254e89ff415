#!/usr/bin/env python3
"""An agent's desk in the shipped program: one sign-in of the agent serves every client.

On the Companies tab an agent is added with its name and agent reference number, and three client
companies are added as filed by that agent, each with its VAT registration date; two of the
businesses have authorised the agent (through the sandbox's control), one has not. "Grant Authority"
on a client opens the sign-in window for the agent's services account, and the agent signs in there
once. The open obligations of both authorised clients are then listed with the agent's bearer token,
without another sign-in; the client that has not authorised the agent is told so in plain words. A
return is filed for the first client under the agent's declaration, and the kept receipt names the
agent. The sandbox saw exactly one exchange of an authorisation code.

Usage: test_agent_desk.py <korvex-vat> <korvex-sandbox>
"""

import os
import shutil
import sys
import tempfile
import urllib.parse

import korvex_driver as driver
from korvex_driver import DriverError, log, wait_for

AGENT = "Ledgerwise Accountants"
AGENT_DECLARATION = ("I confirm that my client has received a copy of the information contained in this return "
                     "and approved the information as being correct and complete to the best of their knowledge "
                     "and belief.")
# The companies in the order they are added: the last one added stays current for the sign-in.
UNAUTHORISED = "Curlew Cabinets Ltd"
SECOND = "Bramble Tearooms Ltd"
FIRST = "Alder Joinery Ltd"
# A return that passes every figure check: box 3 = 1 + 2, box 5 = 3 - 4.
FIGURES = ["1250.00", "0.00", "1250.00", "450.00", "800.00", "6250", "2250", "0", "0"]


class Desk:
    def __init__(self, session, folder):
        self.session = session
        self.sandbox = session.sandbox
        self.workbook = os.path.join(folder, "alder-return.csv")
        with open(self.workbook, "w") as f:
            f.write("".join(f"{value}\n" for value in FIGURES))
        self.clients = {}

    @property
    def program(self):
        return self.session.program

    def rows(self, sql, params=()):
        return driver.database_rows(self.session.data_dir, sql, params)

    def press(self, caption):
        self.program.click(self.program.find(caption, role="push button"))

    @staticmethod
    def bearer(request):
        return [value for name, value in request["headers"] if name.lower() == "authorization"]

    def agent_token(self):
        stored = self.rows("select vg_access_token from vat_agents")
        return self.session.secret(stored[0][0])

    def add_agent(self):
        program = self.program
        program.tab("Companies")
        program.fill(program.find("Agent Name", role="text"), AGENT)
        program.fill(program.find("Agent Reference Number", role="text"), self.sandbox.arn)
        self.press("Save Agent")
        wait_for("the agent stored", lambda: self.rows("select vg_name, vg_arn from vat_agents") ==
                 [(AGENT, self.sandbox.arn)])

    def add_client(self, name, authorised, workbook=None):
        client = self.sandbox.add_client()
        if authorised:
            self.sandbox.authorise_agent(client["vrn"])
        self.clients[name] = client
        program = self.program
        program.tab("Companies")
        self.press("Add a company")
        program.fill(program.find("Company Name", role="text"), name)
        program.fill(program.find("VAT Registration No.", role="text"), client["vrn"])
        if workbook:
            program.fill(program.find("Spreadsheet File", role="text"), workbook)
        # "Filed by" (the bus names a combo box by the entry it shows): the list opens, the agent below
        # "the business itself" is chosen.
        program.click(program.find("the business itself", role="combo box"))
        program.key("Down")
        program.key("Return")
        program.fill(program.find("VAT Registration Date", role="text"), client["registrationDate"])
        self.press("Save Details")
        wait_for(f"{name} stored as a client of the agent", lambda: self.rows(
            "select u.vu_company, c.vn_registered from vat_user u join vat_clients c on c.vn_user = u.rowid "
            "join vat_agents g on g.vg_uniq = c.vn_agent where u.vu_vrn = ?", (client["vrn"],)) ==
            [(name, client["registrationDate"])])
        program.no_message_box()

    def sign_in_once(self):
        program = self.program
        self.sandbox.forget_requests()
        program.tab("Companies")
        driver.sign_in(program, self.sandbox, self.sandbox.agent_user_id, self.sandbox.agent_password)
        wait_for("the agent's grant stored", lambda: self.rows(
            "select count(*) from vat_agents where coalesce(vg_access_token, '') <> '' and "
            "coalesce(vg_refreshToken, '') <> '' and vg_date_auth is not null") == [(1,)])
        if self.rows("select count(*) from vat_user where coalesce(vu_access_token, '') <> ''") != [(0,)]:
            raise DriverError("the agent's grant was stored on a company")
        authorise = [r for r in self.sandbox.requests() if r["path"] == "/oauth/authorize"]
        scope = urllib.parse.parse_qs(authorise[0]["query"]).get("scope") if authorise else None
        if scope != ["read:vat write:vat write:sent-invitations read:sent-invitations read:check-relationship "
                     "write:cancel-invitations"]:
            raise DriverError(f"the agent's sign-in asked for the scope {scope}")

    def open_periods(self):
        grid = self.program.find("Open obligations", role="table")
        return [r["Period From"] for r in grid.records(["Period From"])]

    def choose(self, name):
        """Makes the company current through "Find a company" on the Companies tab."""
        program = self.program
        program.tab("Companies")
        search = program.find("Find a company", role="text")
        program.fill(search, name)
        program.key("Return")
        wait_for(f"{name} current", lambda: program.find("Company Name", role="text").text() == name)
        program.click(search)
        program.key("Escape")

    def list_obligations(self, name):
        self.choose(name)
        self.sandbox.forget_requests()
        self.program.tab("Submit VAT return")
        self.press("Obligations")

    def authorised_clients(self):
        token = self.agent_token()
        for name in (FIRST, SECOND):
            self.list_obligations(name)
            wait_for(f"the open obligations of {name} listed", lambda: self.open_periods() or None)
            calls = [r for r in self.sandbox.requests()
                     if r["path"] == f"/organisations/vat/{self.clients[name]['vrn']}/obligations"]
            if len(calls) != 1 or calls[0]["status"] != 200 or self.bearer(calls[0]) != [f"Bearer {token}"]:
                raise DriverError(f"the obligations of {name} were asked as {calls}")
            self.program.no_message_box()

    def unauthorised_client(self):
        vrn = self.clients[UNAUTHORISED]["vrn"]
        self.list_obligations(UNAUTHORISED)
        self.program.answer_message(lambda t: t.startswith(
            f"The tax authority does not let agent {AGENT} ({self.sandbox.arn}) act for VAT registration number "
            f"{vrn}: the client has not authorised this agent for VAT, or the client is not signed up for Making "
            "Tax Digital, or the agent is not subscribed to agent services.") and
            "Ask the client to authorise" in t and "through the tax authority's service" in t)

    def file_for_first_client(self):
        program = self.program
        self.choose(FIRST)
        program.tab("Templates")
        self.press("Load Spreadsheet")
        program.find("Sheet alder-return", role="page tab")
        self.press("Edit Mode On")
        for n in range(1, 10):
            for field, value in (("Sheet No.", 0), ("Row", n - 1), ("Col", 0)):
                program.fill(program.find(f"Box {n} {field}", role="text"), str(value))
        self.press("Re-calculate Values")
        wait_for("the nine figures read", lambda: self.rows(
            "select count(*) from vat_box_reads where vb_file = ?", (self.workbook,)) == [(9,)])
        program.no_message_box()

        self.list_obligations(FIRST)
        wait_for("the open obligations listed", lambda: self.open_periods() or None)
        self.press("Load VAT")
        wait_for("the return loaded", lambda: self.rows("select vi_status from vat_interface") == [("O",)])
        declaration = program.find(AGENT_DECLARATION, role="check box")
        program.click(declaration)
        wait_for("the agent's declaration ticked", declaration.checked)
        self.sandbox.forget_requests()
        self.press("Submit VAT")
        program.answer_message(lambda t: t.startswith(f"Submit the VAT return of {FIRST} (VRN "
                                                       f"{self.clients[FIRST]['vrn']}) for "))
        program.answer_message("VAT return created")
        posts = [r for r in self.sandbox.requests() if r["method"] == "POST" and r["path"].endswith("/returns")]
        if len(posts) != 1 or posts[0]["path"] != f"/organisations/vat/{self.clients[FIRST]['vrn']}/returns" or \
                self.bearer(posts[0]) != [f"Bearer {self.agent_token()}"]:
            raise DriverError(f"the return was sent as {posts}")
        kept = self.rows("select r.vr_company, r.vr_status, a.vw_name, a.vw_arn from vat_receipts r "
                         "join vat_receipt_agents a on a.vw_receipt = r.vr_uniq")
        if kept != [(FIRST, "F", AGENT, self.sandbox.arn)]:
            raise DriverError(f"the kept receipt says {kept}")

    def one_code_exchange(self, log_of_the_run):
        exchanges = [r for r in log_of_the_run
                     if r["path"] == "/oauth/token" and "grant_type=authorization_code" in r.get("body", "")]
        if len(exchanges) != 1:
            raise DriverError(f"{len(exchanges)} authorisation-code exchanges, expected one")
        renewals = [r for r in log_of_the_run if r["path"] == "/oauth/token" and r not in exchanges]
        if renewals:
            raise DriverError(f"the agent's fresh grant was renewed: {renewals}")


def main(args):
    program_binary, sandbox_binary = args[0], args[1]
    folder = tempfile.mkdtemp(prefix="korvex-e2e-agent-")
    try:
        with driver.Session(program_binary, sandbox_binary) as session:
            session.program.window("VAT Returns")
            desk = Desk(session, folder)
            desk.add_agent()
            desk.add_client(UNAUTHORISED, authorised=False)
            desk.add_client(SECOND, authorised=True)
            desk.add_client(FIRST, authorised=True, workbook=desk.workbook)
            # Every request from the sign-in on: the sandbox's log is forgotten only before it.
            desk.sign_in_once()
            seen = list(session.sandbox.requests())
            original_forget = session.sandbox.forget_requests

            def forget_keeping():
                seen.extend(r for r in session.sandbox.requests() if r not in seen)
                original_forget()

            session.sandbox.forget_requests = forget_keeping
            for step in ("authorised_clients", "unauthorised_client", "file_for_first_client"):
                log(f"step '{step}'")
                getattr(desk, step)()
                session.program.check_alive()
            session.sandbox.forget_requests()
            desk.one_code_exchange(seen)
            session.program.check_output()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    log("passed every step")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
