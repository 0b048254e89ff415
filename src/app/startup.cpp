/*
 * Runs the first steps of a run: hardening the process against memory dumps, reading test mode
 * from the command line, and the main window's start-up sequence over the shared Context.
 * runStartup fills the database, connection, caption, date pickers and fraud-prevention values in
 * a fixed order. Any std::exception ends the sequence and is shown through feedback.
 */
#include "app/startup.h"

#include "api/channel.h"
#include "api/fraud_prevention.h"
#include "store/credentials.h"

#include <exception>

#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace app {

bool turnOffCoreDumps() {
    const rlimit none{0, 0};
    bool off = ::setrlimit(RLIMIT_CORE, &none) == 0;
#ifdef __linux__
    // prctl is called before off is tested, so it runs even when setrlimit failed; the result is
    // true only if both calls returned 0.
    off = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && off;
#endif
    return off;
}

bool testModeFromArguments(const QStringList& arguments) {
    // Only the exact argument "T" counts: {"korvex", "T"} is true, while {"korvex", "t"},
    // {"korvex"} and {"korvex", "x", "T"} are false.
    return arguments.size() > 1 && arguments.at(1) == QStringLiteral("T");
}

void runStartup(Context& context, StartupView& view, const QStringList& arguments, core::Feedback& feedback,
                api::platform::DeviceFacts& facts) {
    try {
        context.db.open(feedback);

        const bool testMode = testModeFromArguments(arguments);
        context.connection.testMode = testMode;
        const api::ServiceAddress service = api::configuredServiceAddress(testMode);
        context.connection.baseUrl = service.base;
        // A refusal is shown but does not stop start-up; the remaining steps still run.
        if (!service.refusal.isEmpty())
            feedback.message(service.refusal);

        // Narrowing must come before openSettings, so the settings opened are the ones for the
        // chosen mode.
        context.db.narrowSettings(testMode ? store::SandboxSettingsKey : store::LiveSettingsKey);
        view.appendCaption((testMode ? QStringLiteral(" test mode") : QStringLiteral(" live mode")) +
                           QStringLiteral(" v") + QLatin1String(KORVEX_VERSION));
        context.db.openSettings();
        // Grants from before the program noted their client id were made under this service's.
        if (const auto& row = context.db.settings().row)
            store::recordUnknownGrantClients(context.db, row->id);

        const QDateTime now = context.clock.now();
        // The window runs from 100 days ago to yesterday: if today is day 101, the pickers get day
        // 1 and day 100.
        view.setDefaultDates(now.addDays(-100).date(), now.addDays(-1).date());

        context.obligations.empty();

        api::gatherFraudPreventionValues(context.connection.fraud, facts, context.clock, feedback,
                                         view.outerSize());
    } catch (const std::exception& e) {
        // One catch covers every step, so a throw skips all the steps after it.
        feedback.message(QString::fromUtf8(e.what()));
    }
}

} // namespace app
