#!/usr/bin/env python3
"""The installed program: `cmake --install` into a new prefix, then the installed korvex-vat (with the
installed korvex-sandbox) on a demo data folder made by korvex-demo-seed. Nothing of the build tree
sits beside the installed executable, so the program must find its help document in
share/korvex-vat and its modules (sign-in window, help viewer, network transport) in lib/korvex-vat,
relative to its own folder.

Usage: test_installed_program.py <build folder>
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

import korvex_driver as driver


def no_message_box(program, seconds=3.0):
    """True when no message box of the program appears within the time."""
    try:
        program.window("Korvex VAT", timeout=seconds)
        return False
    except driver.DriverError:
        return True


def main(build):
    prefix = tempfile.mkdtemp(prefix="korvex-install-")
    closers = [lambda: shutil.rmtree(prefix, ignore_errors=True)]
    try:
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL,
                       timeout=120)
        program_binary = os.path.join(prefix, "bin", "korvex-vat")
        modules = glob.glob(os.path.join(prefix, "lib*", "**", "korvex-vat", "korvex-signin.so"), recursive=True)
        help_modules = glob.glob(os.path.join(prefix, "lib*", "**", "korvex-vat", "korvex-help.so"), recursive=True)
        transports = glob.glob(os.path.join(prefix, "lib*", "**", "korvex-vat", "korvex-transport.so"),
                               recursive=True)
        workbook_modules = glob.glob(os.path.join(prefix, "lib*", "**", "korvex-vat", "korvex-workbook.so"),
                                     recursive=True)
        guides = glob.glob(os.path.join(prefix, "share", "korvex-vat", "MTDKorvexVAThelpFINISH.pdf"))
        if len(modules) != 1 or len(help_modules) != 1 or len(transports) != 1 or len(workbook_modules) != 1 \
                or len(guides) != 1:
            raise driver.DriverError(f"installed modules {modules} {help_modules} {transports} {workbook_modules}, "
                                     f"guide {guides}")
        # The program itself links none of the workbook engine's libraries.
        linked = subprocess.run(["ldd", program_binary], check=True, capture_output=True, text=True).stdout
        if any(name in linked for name in ("liborcus", "libixion", "libzip")):
            raise driver.DriverError(f"the program links the workbook engine's libraries:\n{linked}")
        for wanted in ("bin/korvex-sandbox", "share/applications/korvex-vat.desktop",
                       "share/icons/hicolor/scalable/apps/korvex-vat.svg",
                       "share/icons/hicolor/48x48/apps/korvex-vat.png",
                       "share/korvex-vat/examples/example-vat-quarter.xlsx"):
            if not os.path.isfile(os.path.join(prefix, wanted)):
                raise driver.DriverError(f"not installed: {wanted}")
        module, guide = modules[0], guides[0]

        base = dict(os.environ)
        base.pop("KORVEX_SIGNIN_DIR", None)
        base.pop("KORVEX_HELP_DIR", None)
        base.pop("KORVEX_TRANSPORT_DIR", None)
        base.pop("KORVEX_WORKBOOK_DIR", None)
        data_dir = tempfile.mkdtemp(prefix="korvex-installed-data-")
        closers.append(lambda: shutil.rmtree(data_dir, ignore_errors=True))
        display = driver.Display(base)
        closers.append(display.close)
        sandbox = driver.Sandbox(os.path.join(prefix, "bin", "korvex-sandbox"), base)
        closers.append(sandbox.close)
        env = display.environment(base)
        env.update({"KORVEX_DATA_DIR": data_dir, "KORVEX_API_URL": sandbox.base_url, "QT_QPA_PLATFORM": "xcb",
                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1",
                    "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY": "1"})
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        subprocess.run([os.path.join(build, "examples", "korvex-demo-seed"), "--vrn", sandbox.vrn, "--workbook",
                        os.path.join(prefix, "share", "korvex-vat", "examples", "example-vat-quarter.xlsx")],
                       env=env, check=True, timeout=60)

        # The guide is moved away first, so that the check below is seen to notice its absence.
        hidden = guide + ".away"
        os.rename(guide, hidden)
        program = driver.Program(program_binary, ["T"], env, display)
        closers.append(program.close)
        program.window("VAT Returns")

        def mapped(part):
            with open(f"/proc/{program.process.pid}/maps") as f:
                return {line.split()[-1] for line in f if part in line}

        # Started, nothing sent: neither the transport module nor the network library is loaded (the
        # help viewer's PDF library brings the network library with it later).
        if mapped("korvex-transport") or mapped("libQt6Network"):
            raise driver.DriverError(f"loaded at start: {mapped('korvex-transport')} {mapped('libQt6Network')}")
        # Nor the workbook engine: it waits for the first workbook.
        if mapped("korvex-workbook") or mapped("liborcus") or mapped("libzip"):
            raise driver.DriverError(f"loaded at start: {mapped('korvex-workbook')} {mapped('liborcus')}")
        program.click(program.find("Help", role="page tab"))
        box = program.window("Korvex VAT")
        program.find("help file does not exist", under=box)
        program.click(program.find("OK", role="push button", under=box))
        program.window_gone("Korvex VAT")

        os.rename(hidden, guide)
        program.click(program.find("Companies", role="page tab"))
        program.click(program.find("Help", role="page tab"))
        if not no_message_box(program):
            raise driver.DriverError("the installed guide was not found: " + program.dump())
        with open(f"/proc/{program.process.pid}/maps") as f:
            loaded = {line.split()[-1] for line in f if "korvex-help" in line}
        if loaded != {os.path.realpath(help_modules[0])}:
            raise driver.DriverError(f"help module loaded from {loaded}, not {help_modules[0]}")

        # The sign-in window, from the installed module, showing the sandbox's pages; the grant's
        # token exchange goes through the installed transport module.
        driver.sign_in(program, sandbox)
        if mapped("korvex-signin") != {os.path.realpath(module)}:
            raise driver.DriverError(f"sign-in module loaded from {mapped('korvex-signin')}, not {module}")
        driver.wait_for("the grant stored on the company", lambda: driver.database_rows(
            data_dir, "select count(*) from vat_user where vu_vrn = ? and vu_access_token is not null "
            "and vu_date_auth is not null", (sandbox.vrn,))[0][0] == 1)
        if mapped("korvex-transport") != {os.path.realpath(transports[0])}:
            raise driver.DriverError(f"transport module loaded from {mapped('korvex-transport')}, "
                                     f"not {transports[0]}")

        # The demo company's workbook, read from the installed workbook module.
        program.click(program.find("Templates", role="page tab"))
        if mapped("korvex-workbook"):
            raise driver.DriverError("the workbook module was loaded by showing the Templates tab")
        program.click(program.find("Load Spreadsheet", role="push button"))
        program.find("Sheet VAT Return", role="page tab")
        if mapped("korvex-workbook") != {os.path.realpath(workbook_modules[0])}:
            raise driver.DriverError(f"workbook module loaded from {mapped('korvex-workbook')}, "
                                     f"not {workbook_modules[0]}")
        program.check_alive()
        program.check_output()
        driver.log(f"installed under {prefix}: guide, help, sign-in, transport and workbook modules found")
        return 0
    finally:
        for close in reversed(closers):
            try:
                close()
            except Exception as e:
                driver.log(f"while closing: {e}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
