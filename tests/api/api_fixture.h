#pragma once

#include "api/connection.h"
#include "core/clock.h"
#include "core/dates.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/obligations_cache.h"
#include "store/pending_return.h"
#include "store/receipts.h"
#include "support/recording_feedback.h"
#include "support/test_sandbox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

/// What the actions work on, built as the application builds it but on a fresh database in a
/// temporary folder: a fixed clock, a connection with device values of a plausible form, the
/// companies, the obligations cache with its two lists, the pending return and the receipts. The API address
/// points at the given sandbox (if any).
struct ApiFixture {
    QTemporaryDir dir;
    core::FixedClock clock{QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0))};
    std::unique_ptr<store::Database> db;
    std::unique_ptr<store::CompanyCursor> companies;
    std::unique_ptr<api::Connection> connection;
    std::unique_ptr<store::ObligationsCache> obligations;
    std::unique_ptr<store::ObligationList> openObligations;
    std::unique_ptr<store::ObligationList> fulfilledObligations;
    std::unique_ptr<store::PendingReturn> pendingReturn;
    std::unique_ptr<store::Receipts> receipts;
    RecordingFeedback feedback;

    explicit ApiFixture(bool testMode, const TestSandbox* sandbox = nullptr) {
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(dir.path()));
        if (sandbox)
            qputenv("KORVEX_API_URL", sandbox->baseUrl().toString().toUtf8());
        else
            qunsetenv("KORVEX_API_URL");
        db = std::make_unique<store::Database>();
        db->open(feedback);
        db->narrowSettings(testMode ? store::SandboxSettingsKey : store::LiveSettingsKey);
        db->openSettings();
        companies = std::make_unique<store::CompanyCursor>(*db);
        connection.reset(new api::Connection{clock, testMode, fraudValues()});
        // Aimed at the sandbox in either mode: live mode takes no other address from the environment.
        connection->baseUrl =
            sandbox ? sandbox->baseUrl().toString() : api::serviceAddress(testMode, {}).base;
        connection->channels.timeoutMs = 5000;
        connection->settings = &db->settings();
        obligations = std::make_unique<store::ObligationsCache>(*db);
        openObligations = std::make_unique<store::ObligationList>(*obligations, false);
        fulfilledObligations = std::make_unique<store::ObligationList>(*obligations, true);
        pendingReturn = std::make_unique<store::PendingReturn>(*db);
        receipts = std::make_unique<store::Receipts>(*db);
        feedback.events.clear();
    }

    static api::FraudValues fraudValues() {
        api::FraudValues v;
        v.deviceId = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
        v.localIp = QString(); // a machine without IPv4: the header goes out empty
        v.localMac = QStringLiteral("00-1a-2b-3c-4d-5e");
        v.clientScreen = QStringLiteral("width=1920&height=1080&scaling-factor=1&colour-depth=24");
        v.userAgent = QStringLiteral("os-family=Linux&os-version=12");
        v.userId = QStringLiteral("os=ann%20smith");
        v.windowSize = QStringLiteral("width=880&height=580");
        v.productName = QStringLiteral("KorvexVAT");
        v.vendorVersion = QStringLiteral("KorvexVAT=1.7");
        return v;
    }

    /// Adds a company and makes it current; dateAuth NULL means never granted.
    void addCompany(const QString& vrn, const QString& token, const QVariant& dateAuth) {
        companies->insert();
        companies->setValue(QStringLiteral("vu_company"), QStringLiteral("Fenwick Joinery Ltd"));
        companies->setValue(QStringLiteral("vu_vrn"), vrn);
        companies->setValue(QStringLiteral("vu_access_token"), token);
        companies->setValue(QStringLiteral("vu_date_auth"), dateAuth);
        companies->post();
    }

    /// Adds a company whose grant was made `ageSeconds` ago with these tokens and makes it current.
    void addCompanyGrantedAgo(const QString& name, const QString& vrn, const QString& token,
                              const QString& refreshToken, qint64 ageSeconds) {
        companies->insert();
        companies->setValue(QStringLiteral("vu_company"), name);
        companies->setValue(QStringLiteral("vu_vrn"), vrn);
        companies->setValue(QStringLiteral("vu_access_token"), token);
        companies->setValue(QStringLiteral("vu_refreshToken"), refreshToken);
        companies->setValue(QStringLiteral("vu_date_auth"),
                            core::roundDayCount4(core::toDayCount(clock.now().addSecs(-ageSeconds))));
        companies->post();
    }

    /// A company granted authority a minute ago.
    void addGrantedCompany(const QString& vrn, const QString& token) {
        addCompany(vrn, token, core::roundDayCount4(core::toDayCount(clock.now().addSecs(-60))));
    }
};

/// The names of the headers a request arrived with, in arrival order.
inline QStringList headerNames(const QJsonObject& logged) {
    QStringList out;
    for (const QJsonValue& h : logged.value(QStringLiteral("headers")).toArray())
        out << h.toArray().at(0).toString();
    return out;
}

/// The first value of a logged header (names compared without regard to case); null when absent.
inline QString headerValue(const QJsonObject& logged, const QString& name) {
    for (const QJsonValue& h : logged.value(QStringLiteral("headers")).toArray())
        if (h.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return h.toArray().at(1).toString(QStringLiteral(""));
    return QString();
}
