#pragma once

namespace app {

/// True when the command line asks for --set-credentials.
bool isCredentialsCommand(int argc, char** argv);

/// `korvex-vat --set-credentials live|sandbox --client-id ID [--server-token TOKEN]`: stores one
/// service's credentials without a window, as the Credentials dialog does. The client secret is the
/// first line of standard input (asked for without echo on a terminal); an empty line keeps the one
/// set. Secrets go where the program keeps them for the data folder. Returns the exit status: 0 when
/// stored, 1 when refused or failed, 2 for a command line it does not understand.
int runCredentialsCommand(int argc, char** argv);

} // namespace app
