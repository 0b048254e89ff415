/*
 * Stores one service's client ID, server token and client secret from the command line, without a
 * window. isCredentialsCommand spots the --set-credentials switch, and runCredentialsCommand then
 * parses the arguments, takes the data folder's lock, settles where secrets are kept, reads the
 * secret from standard input and passes everything to store::changeCredentials.
 * ErrorStreamFeedback takes the place of the window's feedback while the database opens, so its
 * messages go to standard error.
 */
#include "app/credentials_command.h"

#include "app/secret_place.h"
#include "app/startup.h"
#include "core/feedback.h"
#include "store/credentials.h"
#include "store/database.h"
#include "store/desktop_secret_store.h"
#include "store/folder_lock.h"
#include "store/preferences.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace app {

namespace {

// Printed for any argument it does not know, a switch with no value after it, or a missing or
// wrong service or client ID; the exit status is then 2.
const char* const Usage =
    "usage: korvex-vat --set-credentials live|sandbox --client-id ID [--server-token TOKEN]\n"
    "The client secret is read from standard input (its first line); an empty line keeps the one set.\n";

/// What the data file's opening says, on standard error; questions are answered no.
class ErrorStreamFeedback final : public core::Feedback {
public:
    void message(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    // Any question asked while the database opens is printed and answered no, since no one is
    // there to answer it.
    bool confirm(const QString& text) override {
        message(text);
        return false;
    }
    void reset() override {}
    void addLine(const QString& line) override { message(line); }
    void replace(const QString& text) override { message(text); }
    void showFailure() override {}
};

/// The first line of standard input, without echo when it is a terminal.
std::string readSecretLine() {
    // Only a terminal gets the prompt and has its echo turned off; a piped secret is read as it
    // comes.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Client secret (empty keeps the one set): ");
        std::fflush(stderr);
        // Echo goes off only when the terminal's settings could be read; saved holds them so they
        // can be put back after the line.
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        }
    }
    std::string line;
    // When input ends before any line, the line stays empty, and the secret already set is kept.
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The Enter key was not echoed, so this ends the prompt's line.
        std::fprintf(stderr, "\n");
    }
    // A line ending in CR LF would otherwise leave '\r' at the end of the secret.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

// The switch may stand anywhere after the program's name.
bool isCredentialsCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--set-credentials") == 0)
            return true;
    }
    return false;
}

int runCredentialsCommand(int argc, char** argv) {
    // The secret is about to be read into memory.
    turnOffCoreDumps();
    // This is a QCoreApplication with no windows, given the same name the windowed Application
    // sets.
    QCoreApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("korvex-vat"));

    QString service;
    QString clientId;
    QString serverToken;
    bool tokenGiven = false;
    const QStringList args = QCoreApplication::arguments();
    // Each switch takes the next argument as its value. A repeated switch keeps its last value.
    // For example "--client-id" as the last argument has no value, so it falls to the usage
    // message.
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--set-credentials") && hasValue)
            service = args.at(++i);
        else if (arg == QLatin1String("--client-id") && hasValue)
            clientId = args.at(++i);
        else if (arg == QLatin1String("--server-token") && hasValue) {
            serverToken = args.at(++i);
            tokenGiven = true;
        } else {
            std::fprintf(stderr, "%s", Usage);
            return 2;
        }
    }
    // The service must be exactly "live" or "sandbox", and a client ID must be given.
    if ((service != QLatin1String("live") && service != QLatin1String("sandbox")) || clientId.isEmpty()) {
        std::fprintf(stderr, "%s", Usage);
        return 2;
    }
    const QString settingsKey =
        service == QLatin1String("live") ? store::LiveSettingsKey : store::SandboxSettingsKey;

    // As in the windowed run, a second program on the same data folder is turned away before the
    // database is touched.
    store::FolderLock folderLock(store::dataFolder());
    if (!folderLock.tryLock()) {
        std::fprintf(stderr, "%s\n", qPrintable(folderLock.refusal()));
        return 1;
    }
    std::unique_ptr<store::DesktopSecretStore> secrets;
    {
        store::Preferences preferences;
        const QString unavailable = store::DesktopSecretStore::unavailableReason();
        // The question callback always answers no, so nothing is chosen here; that choice is left
        // to the windowed program.
        const SecretPlace place =
            chooseSecretPlace(unavailable, preferences, [](const QString&) { return false; });
        if (place == SecretPlace::Stop) {
            std::fprintf(
                stderr,
                "This desktop has no secret store that answers (%s). Start Korvex VAT once on this data "
                "folder to choose whether to keep secrets in the data file instead.\n",
                qPrintable(unavailable));
            return 1;
        }
        // Without a desktop store the pointer stays null, and the database keeps secrets in the
        // data file.
        if (place == SecretPlace::DesktopStore)
            secrets = std::make_unique<store::DesktopSecretStore>();
    }

    // The secret is asked for only after the lock and the secret place are settled, so a refused
    // run never prompts for it.
    const QString secret = QString::fromStdString(readSecretLine());
    try {
        store::Database db;
        db.setSecretStore(secrets.get());
        ErrorStreamFeedback feedback;
        db.open(feedback);
        // Without --server-token, the stored token is read back and passed on unchanged.
        if (!tokenGiven)
            serverToken = store::readCredentials(db, settingsKey).serverToken;
        // An empty secret goes as nullopt, which keeps the stored one.
        const store::CredentialsChange change =
            store::changeCredentials(db, settingsKey, clientId, serverToken,
                                     secret.isEmpty() ? std::nullopt : std::optional<QString>(secret));
        std::printf("The credentials of the %s were saved.",
                    service == QLatin1String("live") ? "live service" : "sandbox");
        // grantsDropped counts the companies whose grants were made under the old client ID.
        if (change.grantsDropped > 0)
            std::printf(" %d companies need a new sign-in: their grants were made under the old client ID.",
                        change.grantsDropped);
        std::printf("\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "The credentials were not saved: %s\n", e.what());
        return 1;
    }
}

} // namespace app
