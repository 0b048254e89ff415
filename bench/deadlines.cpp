// "Refresh All" over many companies against the local sandbox, with the service's rate limit switched
// on: the time the batch takes, the peak memory of the process, and the highest request rate the
// sandbox saw (the most requests that arrived within any one second of its log), which must not pass 3.
//   build with -DKORVEX_BUILD_BENCH=ON, then: bench/bench-deadlines [companies] [renewable] [options]
// `renewable` of the companies hold a grant two hours old and a refresh token, so their refresh goes
// through a renewal first; the others a grant a minute old. Options:
//   --keyring      the grants in the desktop's secret store, moved there as from an older file (the move
//                  timed too), and the batch run by a new opening with nothing read yet. Run it under
//                  tests/support/with_keyring.sh, which provides an unlocked GNOME Keyring.
//   --unthrottled  the sandbox's limit off and the pacer letting every request through at once: what
//                  the batch costs beyond the network's and the rate limit's waits.

#include "returns/deadlines.h"
#include "api/connection.h"
#include "core/clock.h"
#include "core/dates.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/deadlines_table.h"
#include "store/desktop_secret_store.h"
#include "store/secret_migration.h"
#include "support/test_sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <deque>

namespace {

/// Quietly drops what the database reports while opening; the bench reads the outcome itself.
class QuietFeedback final : public core::Feedback {
public:
    void message(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    bool confirm(const QString&) override { return true; }
    void reset() override {}
    void addLine(const QString&) override {}
    void replace(const QString&) override {}
    void showFailure() override {}
    void beep() override {}
};

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// The most entries of `moments` (ms, ascending) within any window of `windowMs`.
int mostWithin(const std::vector<double>& moments, double windowMs) {
    int most = 0;
    std::deque<double> window;
    for (double m : moments) {
        window.push_back(m);
        while (!window.empty() && window.front() <= m - windowMs)
            window.pop_front();
        most = std::max(most, static_cast<int>(window.size()));
    }
    return most;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QStringList numbers;
    bool keyring = false;
    bool unthrottled = false;
    for (const QString& arg : QCoreApplication::arguments().mid(1)) {
        if (arg == QLatin1String("--keyring"))
            keyring = true;
        else if (arg == QLatin1String("--unthrottled"))
            unthrottled = true;
        else
            numbers << arg;
    }
    const int companies = numbers.size() > 0 ? std::max(1, numbers.at(0).toInt()) : 300;
    const int renewable =
        numbers.size() > 1 ? std::clamp(numbers.at(1).toInt(), 0, companies) : companies / 3;

    TestSandbox sandbox(unthrottled ? QStringList() : QStringList{QStringLiteral("--throttle")});
    if (!sandbox.isRunning()) {
        std::fprintf(stderr, "the sandbox did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    qputenv("KORVEX_DATA_DIR", QFile::encodeName(dir.path()));
    qputenv("KORVEX_API_URL", sandbox.baseUrl().toString().toUtf8());

    QuietFeedback feedback;
    store::Database db;
    db.open(feedback);
    db.narrowSettings(store::SandboxSettingsKey);
    db.openSettings();
    core::SystemClock clock;
    api::Connection connection{clock, true};
    connection.baseUrl = api::configuredServiceAddress(true).base;
    connection.settings = &db.settings();
    connection.fraud.deviceId = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

    // Each company its own sign-in, so that each holds a refresh token of its own.
    std::fprintf(stderr, "signing in %d companies...\n", companies);
    for (int i = 0; i < companies; ++i) {
        const QJsonObject grant = sandbox.signIn();
        const qint64 age = i < renewable ? 2 * 3600 : 60;
        db.run(QStringLiteral("insert into vat_user (vu_company, vu_vrn, vu_access_token, vu_refreshToken, "
                              "vu_date_auth) values (?, ?, ?, ?, ?)"),
               {QStringLiteral("Company %1").arg(i + 1), sandbox.vrn(),
                grant.value("access_token").toString(), grant.value("refresh_token").toString(),
                core::roundDayCount4(core::toDayCount(clock.now().addSecs(-age)))});
    }
    sandbox.clearRequests();

    // The batch runs on a new opening of the file, so that every secret is read from the store once.
    store::DesktopSecretStore secrets;
    store::Database kept(QStringLiteral("batch"));
    store::Database* batchDb = &db;
    if (keyring) {
        QElapsedTimer moving;
        moving.start();
        const int moved = store::moveSecretsIntoStore(db, secrets);
        std::printf("moved %d secrets into the keyring in %.2f s\n", moved, moving.elapsed() / 1000.0);
        kept.setSecretStore(&secrets);
        kept.open(feedback);
        kept.narrowSettings(store::SandboxSettingsKey);
        kept.openSettings();
        connection.settings = &kept.settings();
        batchDb = &kept;
    }

    store::DeadlinesTable table(*batchDb);
    api::RatePacer pacer = unthrottled ? api::RatePacer([] { return qint64(0); }, [](qint64) {}, 1 << 30, 1)
                                       : api::RatePacer::answering();
    const long before = peakKilobytes();
    QElapsedTimer timer;
    timer.start();
    const returns::RefreshSummary summary =
        returns::refreshAllDeadlines(connection, *batchDb, table, pacer, {}, {});
    const double seconds = timer.elapsed() / 1000.0;

    std::vector<double> all;
    std::vector<double> vat;
    int throttled = 0;
    for (const QJsonValue& v : sandbox.requests()) {
        const QJsonObject r = v.toObject();
        const double at = r.value("receivedMs").toDouble();
        all.push_back(at);
        if (r.value("path").toString().startsWith(QLatin1String("/organisations/")))
            vat.push_back(at);
        throttled += r.value("throttled").toBool() ? 1 : 0;
    }
    std::printf("companies %d (renewable %d), secrets %s, %s: fetched %d, failed %d\n", summary.companies,
                renewable, keyring ? "in the keyring" : "in the data file",
                unthrottled ? "no rate limit" : "rate limit on", summary.fetched, summary.failed);
    std::printf("Refresh All: %.1f s for %zu requests (%zu VAT calls, %zu token exchanges)\n", seconds,
                all.size(), vat.size(), all.size() - vat.size());
    std::printf("peak memory: %.1f MB before the batch, %.1f MB after\n", before / 1024.0,
                peakKilobytes() / 1024.0);
    std::printf("most requests within any second of the sandbox's log: %d (VAT calls only: %d); refused "
                "as too many: %d\n",
                mostWithin(all, 1000), mostWithin(vat, 1000), throttled);
    sandbox.stop();
    return summary.fetched == companies && (unthrottled || mostWithin(all, 1000) <= 3) && throttled == 0 ? 0
                                                                                                         : 1;
}
