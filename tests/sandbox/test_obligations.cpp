// The obligations endpoint: its query rules, its test scenarios, and the default list that
// follows what each user filed.

#include "vat_caller.h"

#include <QDate>
#include <QtTest>

namespace {

/// An obligation as "periodKey status start end due received".
QStringList obligationLines(const QJsonObject& answer) {
    QStringList out;
    for (const QJsonValue& v : answer.value(QLatin1String("obligations")).toArray()) {
        const QJsonObject o = v.toObject();
        QStringList fields;
        for (const char* name : {"periodKey", "status", "start", "end", "due", "received"})
            if (o.contains(QLatin1String(name)))
                fields << o.value(QLatin1String(name)).toString();
        out << fields.join(' ');
    }
    return out;
}

// The whole of 2017, so its span stays within the 366-day limit the rows below probe. Some rows
// put status before this range and some after, so parameter order must not matter.
const QString validRange = QStringLiteral("from=2017-01-01&to=2017-12-31");

// The placeholder "{key}" must be replaced with a live period key before posting. The figures
// agree with each other: totalVatDue 10 = vatDueSales 10 + vatDueAcquisitions 0, and netVatDue 10
// = 10 − 0 reclaimed.
const QByteArray smallReturn =
    R"({"periodKey":"{key}","vatDueSales":10,"vatDueAcquisitions":0,"totalVatDue":10,)"
    R"("vatReclaimedCurrPeriod":0,"netVatDue":10,"totalValueSalesExVAT":50,)"
    R"("totalValuePurchasesExVAT":0,"totalValueGoodsSuppliedExVAT":0,)"
    R"("totalAcquisitionsExVAT":0,"finalised":true})";

} // namespace

// Every test function shares one sandbox and one caller, both built once in initTestCase. Tests
// that change a user's data make a new user with VatCaller::newUser instead.
class ObligationsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<VatCaller> m_user;

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        // QVERIFY ends initTestCase here when the sandbox is not ready, so m_user is never built
        // on a sandbox that failed to start.
        QVERIFY(m_sandbox->ready());
        m_user = std::make_unique<VatCaller>(*m_sandbox);
    }
    void cleanupTestCase() {
        // The caller is released before the sandbox it was constructed from, the reverse of
        // creation order.
        m_user.reset();
        m_sandbox.reset();
    }

    // The code column holds the error code expected in the JSON body. It is left empty for rows
    // that must list obligations.
    void queryRules_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code"); // empty for a listing

        // Only status=O may leave out both dates. The rows below show that status=F, no query, or
        // a half range are each refused with their own code.
        QTest::newRow("open, no dates") << "status=O" << 200 << "";
        QTest::newRow("open within dates") << "status=O&" + validRange << 200 << "";
        QTest::newRow("fulfilled within dates") << validRange + "&status=F" << 200 << "";
        QTest::newRow("both, within dates") << validRange << 200 << "";
        // The span limit counts the days between from and to. 2023-01-01 to 2024-01-02 is 366 days
        // apart and is accepted; 2024-01-03 is 367 apart and is refused. A one-day range uses
        // 2024-02-29, a real day because 2024 is a leap year.
        QTest::newRow("366 days") << "from=2023-01-01&to=2024-01-02" << 200 << "";
        QTest::newRow("one day") << "from=2024-02-29&to=2024-02-29" << 200 << "";
        QTest::newRow("unknown status") << "status=X&" + validRange << 400 << "INVALID_STATUS";
        QTest::newRow("lower-case status") << "status=o" << 400 << "INVALID_STATUS";
        QTest::newRow("fulfilled without dates") << "status=F" << 400 << "MISSING_DATE_RANGE";
        QTest::newRow("no query at all") << "" << 400 << "INVALID_DATE_FROM";
        QTest::newRow("from only") << "from=2017-01-01" << 400 << "INVALID_DATE_TO";
        QTest::newRow("open with to only") << "status=O&to=2017-03-31" << 400 << "INVALID_DATE_FROM";
        // 2017 is not a leap year, so the 29th of February is not a date and from is refused even
        // though it is well formed.
        QTest::newRow("no such day") << "from=2017-02-29&to=2017-03-31" << 400 << "INVALID_DATE_FROM";
        QTest::newRow("day first") << "from=2017-01-01&to=31-03-2017" << 400 << "INVALID_DATE_TO";
        QTest::newRow("one-digit month") << "from=2017-1-01&to=2017-03-31" << 400 << "INVALID_DATE_FROM";
        QTest::newRow("date-time") << "from=2017-01-01T00:00:00&to=2017-03-31" << 400 << "INVALID_DATE_FROM";
        QTest::newRow("to before from") << "from=2017-03-31&to=2017-01-01" << 400 << "INVALID_DATE_RANGE";
        QTest::newRow("367 days") << "from=2023-01-01&to=2024-01-03" << 400 << "DATE_RANGE_INVALID";
    }
    // Each row runs twice: once against the default list and once against a canned scenario.
    void queryRules() {
        // The query is judged before any scenario: a bad one is refused even with canned data.
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QString, code);
        for (const QByteArray& scenario : {QByteArray(), QByteArray("QUARTERLY_ONE_MET")}) {
            const HttpResult r =
                m_user->get("/obligations" + (query.isEmpty() ? QString() : '?' + query), scenario);
            // With the default list, a valid range can hold no periods and come back 404. A canned
            // scenario must give exactly the expected status, and so must every error row in both
            // passes.
            if (status == 200 && scenario.isEmpty()) // the default list may hold nothing in a range
                QVERIFY2(r.status == 200 || r.status == 404, r.body.constData());
            else
                QCOMPARE(r.status, status);
            // Error rows also need a readable message as well as the exact code.
            if (!code.isEmpty()) {
                QCOMPARE(r.jsonObject().value("code").toString(), code);
                QVERIFY(!r.jsonObject().value("message").toString().isEmpty());
            }
        }
    }

    void scenarios_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("obligations"); // or, for an error, its code

        // Each template leaves %1 for the status letter. A received date is appended only to
        // fulfilled periods. For example, q1.arg(met) + " 2017-05-06" gives "18A1 F 2017-01-01
        // 2017-03-31 2017-05-07 2017-05-06", in the field order obligationLines builds.
        const QString q1 = "18A1 %1 2017-01-01 2017-03-31 2017-05-07";
        const QString q2 = "18A2 %1 2017-04-01 2017-06-30 2017-08-07";
        const QString q3 = "18A3 %1 2017-07-01 2017-09-30 2017-11-07";
        const QString q4 = "18A4 %1 2017-10-01 2017-12-31 2018-02-07";
        const QString met = QStringLiteral("F");
        QTest::newRow("QUARTERLY_NONE_MET")
            << QByteArray("QUARTERLY_NONE_MET") << 200
            << QStringList{q1.arg('O'), q2.arg('O'), q3.arg('O'), q4.arg('O')};
        QTest::newRow("QUARTERLY_ONE_MET")
            << QByteArray("QUARTERLY_ONE_MET") << 200
            << QStringList{q1.arg(met) + " 2017-05-06", q2.arg('O'), q3.arg('O'), q4.arg('O')};
        QTest::newRow("QUARTERLY_TWO_MET")
            << QByteArray("QUARTERLY_TWO_MET") << 200
            << QStringList{q1.arg(met) + " 2017-05-06", q2.arg(met) + " 2017-08-06", q3.arg('O'),
                           q4.arg('O')};
        QTest::newRow("QUARTERLY_THREE_MET")
            << QByteArray("QUARTERLY_THREE_MET") << 200
            << QStringList{q1.arg(met) + " 2017-05-06", q2.arg(met) + " 2017-08-06",
                           q3.arg(met) + " 2017-11-06", q4.arg('O')};
        QTest::newRow("QUARTERLY_FOUR_MET")
            << QByteArray("QUARTERLY_FOUR_MET") << 200
            << QStringList{q1.arg(met) + " 2017-05-06", q2.arg(met) + " 2017-08-06",
                           q3.arg(met) + " 2017-11-06", q4.arg(met) + " 2018-02-06"};
        // The monthly periods follow the same timing as the quarterly ones: each is due one month
        // and seven days after it ends, as 2017-01-31 is due 2017-03-07.
        QTest::newRow("MONTHLY_ONE_MET") << QByteArray("MONTHLY_ONE_MET") << 200
                                         << QStringList{"18AD F 2017-01-01 2017-01-31 2017-03-07 2017-03-06",
                                                        "18AE O 2017-02-01 2017-02-28 2017-04-07",
                                                        "18AF O 2017-03-01 2017-03-31 2017-05-07"};
        QTest::newRow("MULTIPLE_OPEN_QUARTERLY")
            << QByteArray("MULTIPLE_OPEN_QUARTERLY") << 200 << QStringList{q1.arg('O'), q2.arg('O')};
        // For error scenarios the list column holds a single entry, the expected error code.
        QTest::newRow("INSOLVENT_TRADER")
            << QByteArray("INSOLVENT_TRADER") << 403 << QStringList{"RULE_INSOLVENT_TRADER"};
        QTest::newRow("NOT_FOUND") << QByteArray("NOT_FOUND") << 404 << QStringList{"NOT_FOUND"};
    }
    void scenarios() {
        QFETCH(QByteArray, scenario);
        QFETCH(int, status);
        QFETCH(QStringList, obligations);
        // Canned data is served whatever the filters say.
        for (const QString& query : QStringList{"?status=O", "?status=F&from=2024-01-01&to=2024-03-31"}) {
            // The second query asks for fulfilled periods in 2024. The canned lists hold 2017
            // periods, some of them open, so an exact match proves the filters were ignored.
            const HttpResult r = m_user->get("/obligations" + query, scenario);
            QCOMPARE(r.status, status);
            // An error code is wrapped in a one-element list so one QStringList column serves both
            // kinds of row.
            if (status == 200)
                QCOMPARE(obligationLines(r.jsonObject()), obligations);
            else
                QCOMPARE(QStringList{r.jsonObject().value("code").toString()}, obligations);
        }
    }

    // The raw body is compared rather than the parsed object, because QJsonObject keeps its keys
    // sorted. Only the text shows the member order start, end, due, status, periodKey, received.
    // The first obligation is fulfilled even though the query asks for status=O.
    void membersInPublishedOrder() {
        const HttpResult r = m_user->get(QStringLiteral("/obligations?status=O"), "QUARTERLY_ONE_MET");
        const QByteArray start =
            R"({"obligations":[{"start":"2017-01-01","end":"2017-03-31","due":"2017-05-07",)"
            R"("status":"F","periodKey":"18A1","received":"2017-05-06"},{"start":)";
        QVERIFY2(r.body.startsWith(start), r.body.constData());
        QVERIFY(r.header("Content-Type").startsWith("application/json"));
    }

    void defaultFollowsFilings() {
        // A fresh user: the four quarters that ended last, the oldest fulfilled.
        const VatCaller user = VatCaller::newUser(*m_sandbox);
        const HttpResult open = user.get(QStringLiteral("/obligations?status=O"));
        QCOMPARE(open.status, 200);
        const QJsonArray openList = open.jsonObject().value("obligations").toArray();
        QCOMPARE(openList.size(), 3);
        const QDate today = QDateTime::currentDateTimeUtc().date();
        // The first day of the current quarter. For example, on 2024-08-15: (8 − 1) / 3 * 3 + 1 =
        // 7, giving 2024-07-01. The last open period must then end on 2024-06-30.
        const QDate thisQuarter(today.year(), (today.month() - 1) / 3 * 3 + 1, 1);
        QCOMPARE(openList.last().toObject().value("end").toString(),
                 thisQuarter.addDays(-1).toString(Qt::ISODate));
        for (const QJsonValue& o : openList)
            QVERIFY(!o.toObject().contains("received"));

        // The year before thisQuarter, for example 2023-07-01 to 2024-06-30. It covers exactly the
        // four default quarters: one fulfilled and three open, hence the counts 1 and 4. The span
        // is at most 366 days, so the query is accepted.
        const QString year = "from=" + thisQuarter.addYears(-1).toString(Qt::ISODate) +
                             "&to=" + thisQuarter.addDays(-1).toString(Qt::ISODate);
        QCOMPARE(user.get("/obligations?status=F&" + year).jsonObject().value("obligations").toArray().size(),
                 1);
        QCOMPARE(user.get("/obligations?" + year).jsonObject().value("obligations").toArray().size(), 4);

        // Filing a return for the oldest open period fulfils it, received today.
        const QString key = openList.first().toObject().value("periodKey").toString();
        QByteArray body = smallReturn;
        // replace changes the copied QByteArray in place and leaves smallReturn untouched for any
        // later use.
        body.replace("{key}", key.toLatin1());
        QCOMPARE(user.post(QStringLiteral("/returns"), body).status, 201);
        const QJsonArray stillOpen =
            user.get(QStringLiteral("/obligations?status=O")).jsonObject().value("obligations").toArray();
        // One period fewer is open, and the filed key is no longer at the front.
        QCOMPARE(stillOpen.size(), 2);
        QVERIFY(stillOpen.first().toObject().value("periodKey").toString() != key);
        const QJsonArray fulfilled =
            user.get("/obligations?status=F&" + year).jsonObject().value("obligations").toArray();
        // The quarter that was already fulfilled stays at index 0. The one just filed follows at
        // index 1, received on today's UTC date.
        QCOMPARE(fulfilled.size(), 2);
        QCOMPARE(fulfilled.at(1).toObject().value("periodKey").toString(), key);
        QCOMPARE(fulfilled.at(1).toObject().value("received").toString(),
                 QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate));

        // Another user's list is their own.
        QCOMPARE(VatCaller::newUser(*m_sandbox)
                     .get(QStringLiteral("/obligations?status=O"))
                     .jsonObject()
                     .value("obligations")
                     .toArray()
                     .size(),
                 3);

        // No period of the default list in the range: 404 NOT_FOUND.
        const HttpResult none = user.get(QStringLiteral("/obligations?from=2001-01-01&to=2001-12-31"));
        // A range far before any default period must give 404 with a code, not 200 with an empty
        // list.
        QCOMPARE(none.status, 404);
        QCOMPARE(none.jsonObject().value("code").toString(), QStringLiteral("NOT_FOUND"));
    }
};

QTEST_GUILESS_MAIN(ObligationsTest)
#include "test_obligations.moc"
