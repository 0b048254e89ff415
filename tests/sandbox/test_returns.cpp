// Submitting and viewing returns: the body rules with their error answers, the totals
// cross-checks, the receipt, duplicates, the test scenarios, and the period-key rules of viewing.

#include "vat_caller.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

/// A valid return for period key {key}; rows edit its text to make it otherwise.
const QByteArray validReturn =
    R"({"periodKey":"{key}","vatDueSales":100.50,"vatDueAcquisitions":0.00,)"
    R"("totalVatDue":100.50,"vatReclaimedCurrPeriod":20.00,"netVatDue":80.50,)"
    R"("totalValueSalesExVAT":500,"totalValuePurchasesExVAT":100,)"
    R"("totalValueGoodsSuppliedExVAT":0,"totalAcquisitionsExVAT":0,"finalised":true})";

QByteArray returnFor(const QByteArray& key, const QStringList& edits = {}) {
    QByteArray body = validReturn;
    body.replace("{key}", key);
    for (qsizetype i = 0; i + 1 < edits.size(); i += 2)
        body.replace(edits.at(i).toUtf8(), edits.at(i + 1).toUtf8());
    return body;
}

// hasMatch finds a match anywhere in the text, so callers anchor their patterns with ^ and $.
bool matches(const QString& pattern, const QString& text) {
    return QRegularExpression(pattern).match(text).hasMatch();
}

} // namespace

class ReturnsTest : public QObject {
    Q_OBJECT

private:
    // One sandbox and one caller are shared by every test in this class. Returns filed by one test
    // therefore stay stored for the tests that follow.
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<VatCaller> m_user;
    // freshKey turns this counter into K100, K101 and so on. Every key is unique and four
    // characters long, so no row collides with a stored return.
    int m_nextKey = 0;

    /// A period key no earlier test has filed.
    QByteArray freshKey() { return "K" + QByteArray::number(100 + m_nextKey++); }

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        // The caller is built only once the sandbox reports ready.
        QVERIFY(m_sandbox->ready());
        m_user = std::make_unique<VatCaller>(*m_sandbox);
    }
    void cleanupTestCase() {
        // The caller is released before the sandbox it was built from, in the reverse order of
        // initTestCase.
        m_user.reset();
        m_sandbox.reset();
    }

    void bodyRules_data() {
        QTest::addColumn<QStringList>("edits"); // pairs: text of the valid return, its replacement
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // This is the whole errorList text: each entry as "CODE /member", joined by ", " in the
        // order the answer lists them.
        QTest::addColumn<QString>("errors");

        // Adds one data row, turning the code and errors literals into QStrings.
        const auto row = [](const char* name, QStringList edits, int status, const char* code,
                            const char* errors) {
            QTest::newRow(name) << edits << status << QString::fromLatin1(code)
                                << QString::fromLatin1(errors);
        };
        row("valid", {}, 201, "", "");
        row("exponent with two decimals", {"\"vatDueSales\":100.50", "\"vatDueSales\":1.0050e2"}, 201, "",
            "");
        row("amounts without decimals", {"\"vatDueAcquisitions\":0.00", "\"vatDueAcquisitions\":0"}, 201, "",
            "");
        row("whole number written with .0",
            {"\"totalValueSalesExVAT\":500", "\"totalValueSalesExVAT\":500.0"}, 201, "", "");
        // Reclaiming 120.50 against 100.50 due gives net = |100.50 - 120.50| = 20.00. A net figure
        // that is the absolute difference passes the cross-check.
        row("repayment: net is the absolute difference",
            {"\"vatReclaimedCurrPeriod\":20.00", "\"vatReclaimedCurrPeriod\":120.50", "\"netVatDue\":80.50",
             "\"netVatDue\":20.00"},
            201, "", "");
        // Sales, total and reclaimed are each 9999999999999.99 with no acquisitions, so net is
        // |total - reclaimed| = 0. A negative sales value of -9999999999999 shows that
        // whole-number members may be negative.
        row("largest amounts",
            {"\"vatDueSales\":100.50", "\"vatDueSales\":9999999999999.99", "\"totalVatDue\":100.50",
             "\"totalVatDue\":9999999999999.99", "\"vatReclaimedCurrPeriod\":20.00",
             "\"vatReclaimedCurrPeriod\":9999999999999.99", "\"netVatDue\":80.50", "\"netVatDue\":0",
             "\"totalValueSalesExVAT\":500", "\"totalValueSalesExVAT\":-9999999999999"},
            201, "", "");
        row("three decimals", {"\"vatDueSales\":100.50", "\"vatDueSales\":100.505"}, 400, "INVALID_REQUEST",
            "INVALID_MONETARY_AMOUNT /vatDueSales");
        row("a third decimal that is zero", {"\"vatDueSales\":100.50", "\"vatDueSales\":100.500"}, 400,
            "INVALID_REQUEST", "INVALID_MONETARY_AMOUNT /vatDueSales");
        row("amount as text", {"\"vatDueSales\":100.50", "\"vatDueSales\":\"100.50\""}, 400,
            "INVALID_REQUEST", "INVALID_MONETARY_AMOUNT /vatDueSales");
        row("amount too large",
            {"\"vatReclaimedCurrPeriod\":20.00", "\"vatReclaimedCurrPeriod\":10000000000000.00"}, 400,
            "INVALID_REQUEST", "INVALID_MONETARY_AMOUNT /vatReclaimedCurrPeriod");
        // Only the amount error is reported here, not VAT_NET_VALUE. The cross-checks are expected
        // only when the members they use are themselves valid.
        row("negative net", {"\"netVatDue\":80.50", "\"netVatDue\":-80.50"}, 400, "INVALID_REQUEST",
            "INVALID_MONETARY_AMOUNT /netVatDue");
        // 100000000000.00 is far below the general amount limit but is refused for netVatDue,
        // which has its own lower bound.
        row("net above its own limit", {"\"netVatDue\":80.50", "\"netVatDue\":100000000000.00"}, 400,
            "INVALID_REQUEST", "INVALID_MONETARY_AMOUNT /netVatDue");
        row("whole number with a fraction",
            {"\"totalValueSalesExVAT\":500", "\"totalValueSalesExVAT\":500.5"}, 400, "INVALID_REQUEST",
            "INVALID_NUMERIC_VALUE /totalValueSalesExVAT");
        row("whole number too large",
            {"\"totalValuePurchasesExVAT\":100", "\"totalValuePurchasesExVAT\":10000000000000"}, 400,
            "INVALID_REQUEST", "INVALID_NUMERIC_VALUE /totalValuePurchasesExVAT");
        row("whole number as null", {"\"totalAcquisitionsExVAT\":0", "\"totalAcquisitionsExVAT\":null"}, 400,
            "INVALID_REQUEST", "INVALID_NUMERIC_VALUE /totalAcquisitionsExVAT");
        // The trailing comma is removed too, so the rest of the body stays valid JSON.
        row("missing member", {"\"totalAcquisitionsExVAT\":0,", ""}, 400, "INVALID_REQUEST",
            "MANDATORY_FIELD_MISSING /totalAcquisitionsExVAT");
        row("member not of a return", {"\"finalised\":true", "\"finalised\":true,\"note\":\"x\""}, 400,
            "INVALID_REQUEST", "INVALID_REQUEST /note");
        // Puts a "5" in front of the key, so K100 becomes the five-character 5K100.
        row("period key of five", {"\"periodKey\":\"", "\"periodKey\":\"5"}, 400, "INVALID_REQUEST",
            "PERIOD_KEY_INVALID /periodKey");
        // This edit names {key}, which only matches because bodyRules puts the real key into the
        // edits first.
        row("period key as a number", {"\"periodKey\":\"{key}\"", "\"periodKey\":1801"}, 400,
            "INVALID_REQUEST", "INVALID_STRING_VALUE /periodKey");
        // The total 100.51 is not 100.50 + 0.00. The net is checked against the submitted total,
        // 100.51 - 20.00 = 80.51, not 80.50, so two errors are reported.
        row("total is not the sum", {"\"totalVatDue\":100.50", "\"totalVatDue\":100.51"}, 400,
            "INVALID_REQUEST", "VAT_TOTAL_VALUE /totalVatDue, VAT_NET_VALUE /netVatDue");
        row("net is not the difference", {"\"netVatDue\":80.50", "\"netVatDue\":80.49"}, 400,
            "INVALID_REQUEST", "VAT_NET_VALUE /netVatDue");
        // vatDueSales is removed together with its comma, and the sales total becomes a boolean.
        // The errors follow the members' order in the return, and no total check is reported once
        // vatDueSales is missing.
        row("several faults, in member order",
            {"\"vatDueSales\":100.50,", "", "\"totalValueSalesExVAT\":500", "\"totalValueSalesExVAT\":true"},
            400, "INVALID_REQUEST",
            "MANDATORY_FIELD_MISSING /vatDueSales, INVALID_NUMERIC_VALUE /totalValueSalesExVAT");
        row("finalised as text", {"\"finalised\":true", "\"finalised\":\"true\""}, 400, "INVALID_REQUEST",
            "INVALID_REQUEST /finalised");
        // Not finalised is a 403 with its own code and no errors list.
        row("not finalised", {"\"finalised\":true", "\"finalised\":false"}, 403, "NOT_FINALISED", "");
        // Dropping the opening brace and quote leaves text that does not parse as JSON.
        row("not json", {"{\"periodKey\"", "periodKey"}, 400, "INVALID_REQUEST", "");
        // Wrapping the object in brackets gives valid JSON that is an array, not an object.
        row("an array", {"{\"periodKey\"", "[{\"periodKey\"", "true}", "true}]"}, 400, "INVALID_REQUEST", "");
    }
    void bodyRules() {
        QFETCH(QStringList, edits);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, errors);

        // A fresh key per row means the valid rows never hit a duplicate. It also means a refused
        // row can be checked as unstored under its own key.
        const QByteArray key = freshKey();
        // The key is put into the edit texts because returnFor replaces {key} before applying the
        // edits.
        QStringList keyed = edits;
        for (QString& e : keyed)
            e.replace(QLatin1String("{key}"), QString::fromLatin1(key));
        const HttpResult r = m_user->post(QStringLiteral("/returns"), returnFor(key, keyed));
        // QVERIFY2 prints the answer body when the status differs.
        QVERIFY2(r.status == status, r.body.constData());
        const QJsonObject answer = r.jsonObject();
        if (status == 201) {
            // Accepted rows only check that the form bundle number has 12 digits; the receipt test
            // checks the rest of the answer.
            QVERIFY(matches(QStringLiteral("^[0-9]{12}$"), answer.value("formBundleNumber").toString()));
            return;
        }
        QCOMPARE(answer.value("code").toString(), code);
        QVERIFY(!answer.value("message").toString().isEmpty());
        QCOMPARE(errorList(answer), errors);
        for (const QJsonValue& e : answer.value("errors").toArray())
            QVERIFY(!e.toObject().value("message").toString().isEmpty());
        // A refused return is not stored.
        QCOMPARE(m_user->get("/returns/" + QString::fromLatin1(key)).status, 404);
    }

    void receipt_data() {
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<bool>("debitDue");
        // An unchanged return has net 80.50 due, which is a debit.
        QTest::newRow("debit") << QStringList() << true;
        QTest::newRow("repayment") << QStringList{"\"vatReclaimedCurrPeriod\":20.00",
                                                  "\"vatReclaimedCurrPeriod\":120.50", "\"netVatDue\":80.50",
                                                  "\"netVatDue\":20.00"}
                                   << false;
        // Reclaimed equals the total due, 100.50, so net is 0.00 and there is nothing to pay.
        QTest::newRow("nothing to pay or reclaim")
            << QStringList{"\"vatReclaimedCurrPeriod\":20.00", "\"vatReclaimedCurrPeriod\":100.50",
                           "\"netVatDue\":80.50", "\"netVatDue\":0.00"}
            << false;
    }
    void receipt() {
        QFETCH(QStringList, edits);
        QFETCH(bool, debitDue);
        const HttpResult r = m_user->post(QStringLiteral("/returns"), returnFor(freshKey(), edits));
        QCOMPARE(r.status, 201);
        const QJsonObject answer = r.jsonObject();
        const QString processingDate = answer.value("processingDate").toString();
        // The pattern requires exactly three millisecond digits and a trailing Z.
        const QString isoMoment = QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$");
        QVERIFY2(matches(isoMoment, processingDate), qPrintable(processingDate));
        // Only the date part is compared, against today's date in UTC.
        QCOMPARE(QDateTime::fromString(processingDate, Qt::ISODateWithMs).date(),
                 QDateTime::currentDateTimeUtc().date());
        // This is stricter than bodyRules: twelve digits, and the first must not be 0.
        QVERIFY(matches(QStringLiteral("^[1-9][0-9]{11}$"), answer.value("formBundleNumber").toString()));
        // The body's text order matters here, and processingDate must be the first member.
        QVERIFY(r.body.startsWith("{\"processingDate\":\""));
        // A debit adds a BANK payment indicator and a 16-character charge reference. Their order
        // in the body text is paymentIndicator, then formBundleNumber, then chargeRefNumber.
        if (debitDue) {
            QCOMPARE(answer.value("paymentIndicator").toString(), QStringLiteral("BANK"));
            QVERIFY(matches(QStringLiteral("^[A-Za-z0-9]{16}$"), answer.value("chargeRefNumber").toString()));
            QVERIFY(r.body.indexOf("paymentIndicator") < r.body.indexOf("formBundleNumber"));
            QVERIFY(r.body.indexOf("formBundleNumber") < r.body.indexOf("chargeRefNumber"));
        } else {
            // With no debit, both payment members are left out entirely, not sent as empty values.
            QVERIFY(!answer.contains("paymentIndicator"));
            QVERIFY(!answer.contains("chargeRefNumber"));
        }
        // The receipt timestamp header repeats processingDate exactly.
        QCOMPARE(r.header("Receipt-Timestamp"), processingDate.toLatin1());
        // The pattern is a lower-case version 4 UUID, with version digit 4 and variant digit 8, 9,
        // a or b.
        QVERIFY(
            matches(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"),
                    QString::fromLatin1(r.header("Receipt-ID"))));
        const QString uuid =
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
        QVERIFY(matches(uuid, QString::fromLatin1(r.header("X-CorrelationId"))));
        // The receipt id and correlation id are separate values even within one answer.
        QVERIFY(r.header("Receipt-ID") != r.header("X-CorrelationId"));

        // Each answer has its own receipt and correlation ids.
        const HttpResult next = m_user->post(QStringLiteral("/returns"), returnFor(freshKey(), edits));
        QCOMPARE(next.status, 201);
        QVERIFY(next.header("Receipt-ID") != r.header("Receipt-ID"));
        QVERIFY(next.header("X-CorrelationId") != r.header("X-CorrelationId"));
        QVERIFY(next.jsonObject().value("formBundleNumber") != answer.value("formBundleNumber"));
        // Only a debit answer carries a charge reference that could be compared.
        if (debitDue)
            QVERIFY(next.jsonObject().value("chargeRefNumber") != answer.value("chargeRefNumber"));
    }

    void filedReturnIsViewedAndNotFiledTwice() {
        // The key is kept as the obligation gave it: "#001" in the body, "%23001" in the address.
        const QByteArray body = returnFor("#001");
        const HttpResult first = m_user->post(QStringLiteral("/returns"), body);
        QCOMPARE(first.status, 201);

        const HttpResult again = m_user->post(QStringLiteral("/returns"), body);
        // The second, identical submission by the same user is refused as a business error.
        QCOMPARE(again.status, 403);
        QCOMPARE(again.jsonObject().value("code").toString(), QStringLiteral("BUSINESS_ERROR"));
        QCOMPARE(errorList(again.jsonObject()), QStringLiteral("DUPLICATE_SUBMISSION"));
        QCOMPARE(again.jsonObject().value("errors").toArray().first().toObject().value("message").toString(),
                 QStringLiteral("The VAT return was already submitted for the given period."));

        // The # must be written as %23 in the address.
        const HttpResult view = m_user->get(QStringLiteral("/returns/%23001"));
        QCOMPARE(view.status, 200);
        // The view normalises amounts: 100.50 becomes 100.5, 0.00 becomes 0 and 20.00 becomes 20.
        // It keeps member order and leaves out finalised, and the body is compared byte for byte.
        const QByteArray stored = R"({"periodKey":"#001","vatDueSales":100.5,"vatDueAcquisitions":0,)"
                                  R"("totalVatDue":100.5,"vatReclaimedCurrPeriod":20,"netVatDue":80.5,)"
                                  R"("totalValueSalesExVAT":500,"totalValuePurchasesExVAT":100,)"
                                  R"("totalValueGoodsSuppliedExVAT":0,"totalAcquisitionsExVAT":0})";
        QCOMPARE(view.body, stored);

        // Returns belong to their user: another one has none, and may file the same period.
        const VatCaller other = VatCaller::newUser(*m_sandbox);
        QCOMPARE(other.get(QStringLiteral("/returns/%23001")).status, 404);
        QCOMPARE(other.post(QStringLiteral("/returns"), body).status, 201);
    }

    void submitScenarios_data() {
        // The scenario is passed as the third argument to post or get. Each row forces its error
        // even though the body is valid.
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("errors");
        // Only the BUSINESS_ERROR rows carry an errors list.
        QTest::newRow("INVALID_VRN") << QByteArray("INVALID_VRN") << 400 << "VRN_INVALID"
                                     << "";
        QTest::newRow("INVALID_PERIODKEY") << QByteArray("INVALID_PERIODKEY") << 400 << "PERIOD_KEY_INVALID"
                                           << "";
        QTest::newRow("INVALID_PAYLOAD") << QByteArray("INVALID_PAYLOAD") << 400 << "INVALID_REQUEST"
                                         << "";
        QTest::newRow("DUPLICATE_SUBMISSION") << QByteArray("DUPLICATE_SUBMISSION") << 403 << "BUSINESS_ERROR"
                                              << "DUPLICATE_SUBMISSION";
        QTest::newRow("TAX_PERIOD_NOT_ENDED") << QByteArray("TAX_PERIOD_NOT_ENDED") << 403 << "BUSINESS_ERROR"
                                              << "TAX_PERIOD_NOT_ENDED";
        QTest::newRow("INSOLVENT_TRADER") << QByteArray("INSOLVENT_TRADER") << 403 << "RULE_INSOLVENT_TRADER"
                                          << "";
    }
    void submitScenarios() {
        QFETCH(QByteArray, scenario);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, errors);
        const QByteArray key = freshKey();
        // The key is fresh, so any refusal comes from the scenario and not from a duplicate.
        const HttpResult r = m_user->post(QStringLiteral("/returns"), returnFor(key), scenario);
        QCOMPARE(r.status, status);
        QCOMPARE(r.jsonObject().value("code").toString(), code);
        QVERIFY(!r.jsonObject().value("message").toString().isEmpty());
        QCOMPARE(errorList(r.jsonObject()), errors);
        // Nothing was stored: the same return is accepted afterwards without the scenario.
        QCOMPARE(m_user->get("/returns/" + QString::fromLatin1(key)).status, 404);
        // The same key and body then succeed, which shows the forced refusal left nothing behind.
        QCOMPARE(m_user->post(QStringLiteral("/returns"), returnFor(key)).status, 201);
    }

    void viewRules_data() {
        QTest::addColumn<QString>("rest");
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code"); // empty: no body at all

        // A well-formed key that was never filed gives 404 with no body.
        QTest::newRow("never filed") << "/returns/18A1" << QByteArray() << 404 << "";
        // %23999 decodes to "#999", which is four characters and well formed, so it gives 404 and
        // not 400.
        QTest::newRow("never filed, encoded") << "/returns/%23999" << QByteArray() << 404 << "";
        QTest::newRow("three characters") << "/returns/18A" << QByteArray() << 400 << "PERIOD_KEY_INVALID";
        QTest::newRow("five characters") << "/returns/18A12" << QByteArray() << 400 << "PERIOD_KEY_INVALID";
        QTest::newRow("lower case") << "/returns/18a1" << QByteArray() << 400 << "PERIOD_KEY_INVALID";
        // %2318A1 decodes to "#18A1", which is five characters and so invalid.
        QTest::newRow("encoded, five") << "/returns/%2318A1" << QByteArray() << 400 << "PERIOD_KEY_INVALID";
        // A key placed raw in the address loses "#001" to the fragment: the service sees no key.
        QTest::newRow("raw #, read as a fragment")
            << "/returns/#001" << QByteArray() << 400 << "PERIOD_KEY_INVALID";
        // The same well-formed key, now given a scenario that forces a 403.
        QTest::newRow("DATE_RANGE_TOO_LARGE")
            << "/returns/18A1" << QByteArray("DATE_RANGE_TOO_LARGE") << 403 << "DATE_RANGE_TOO_LARGE";
        QTest::newRow("INSOLVENT_TRADER")
            << "/returns/18A1" << QByteArray("INSOLVENT_TRADER") << 403 << "RULE_INSOLVENT_TRADER";
    }
    void viewRules() {
        QFETCH(QString, rest);
        QFETCH(QByteArray, scenario);
        QFETCH(int, status);
        QFETCH(QString, code);
        // An empty scenario row sends the plain request.
        const HttpResult r = m_user->get(rest, scenario);
        QCOMPARE(r.status, status);
        // An empty code means the answer must have no body at all and must say so with
        // Content-Length 0.
        if (code.isEmpty()) {
            QCOMPARE(r.body, QByteArray());
            QCOMPARE(r.header("Content-Length"), QByteArray("0"));
        } else {
            QCOMPARE(r.jsonObject().value("code").toString(), code);
        }
    }
};

QTEST_GUILESS_MAIN(ReturnsTest)
#include "test_returns.moc"
