// HMRC Assist: feedback on a draft return (its body rules and every scenario) and the acknowledgement
// of a report (its format rules, the report's own correlation id, every scenario).

#include "vat_caller.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// The draft's boxes agree: totalVatDue 100.50 is vatDueSales 100.50 plus vatDueAcquisitions 0.00,
// and netVatDue 80.50 is 100.50 minus vatReclaimedCurrPeriod 20.00, so the body passes the sum
// rules unless a test edits it. It holds exactly one closing brace, which draftBodyRules_data
// relies on.
const QByteArray draftReturn = R"({"periodKey":"18A1","vatDueSales":100.50,"vatDueAcquisitions":0.00,)"
                               R"("totalVatDue":100.50,"vatReclaimedCurrPeriod":20.00,"netVatDue":80.50,)"
                               R"("totalValueSalesExVAT":500,"totalValuePurchasesExVAT":100,)"
                               R"("totalValueGoodsSuppliedExVAT":0,"totalAcquisitionsExVAT":0})";

// An anchored lowercase UUID of version 4 form: the third group starts with 4 and the fourth with
// 8, 9, a or b. Uppercase or braced ids do not match.
const QString Uuid = QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// An empty scenario sends no Gov-Test-Scenario header at all, so the sandbox gives its default
// answer rather than one for an empty name.
RawHeaders vatHeaders(const QByteArray& token, const QByteArray& scenario) {
    RawHeaders headers{{"Accept", "application/vnd.hmrc.1.0+json"}, {"Authorization", "Bearer " + token}};
    if (!scenario.isEmpty())
        headers << qMakePair(QByteArray("Gov-Test-Scenario"), scenario);
    return headers;
}

} // namespace

class AssistTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestSandbox> m_sandbox;

    // Every argument has a default, so ask() sends the consistent draft, with no scenario, for the
    // sandbox's own VRN. An explicit vrn only replaces the path segment; the token stays the
    // sandbox's own.
    HttpResult ask(const QByteArray& body = draftReturn, const QByteArray& scenario = {},
                   const QString& vrn = {}) {
        RawHeaders headers = vatHeaders(m_sandbox->token().toLatin1(), scenario);
        headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        return TestSandbox::send(
            "POST",
            m_sandbox->url("/misc/transaction-risking/assist/" + (vrn.isEmpty() ? m_sandbox->vrn() : vrn)),
            headers, body);
    }

    // Sends no body and no Content-Type. rest is appended verbatim after the acknowledge path, so
    // it carries the VRN, report id, correlation id and query string. An empty token falls back to
    // the sandbox's own.
    HttpResult acknowledge(const QString& rest, const QByteArray& scenario = {},
                           const QByteArray& token = {}) {
        return TestSandbox::send(
            "POST", m_sandbox->url("/misc/transaction-risking/acknowledge/" + rest),
            vatHeaders(token.isEmpty() ? m_sandbox->token().toLatin1() : token, scenario));
    }

private Q_SLOTS:
    // One sandbox serves every test function. ready() must hold first; otherwise every row would
    // fail on the connection rather than on content.
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->ready());
    }
    void cleanupTestCase() { m_sandbox.reset(); }

    // Each row gives the expected status, error code and number of feedback messages. Error rows
    // expect zero messages but return before the message checks.
    void feedbackScenarios_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("messages");
        QTest::newRow("none: one message") << QByteArray() << 200 << QString() << 1;
        QTest::newRow("MULTIPLE_FEEDBACK") << QByteArray("MULTIPLE_FEEDBACK") << 200 << QString() << 5;
        QTest::newRow("NO_FEEDBACK") << QByteArray("NO_FEEDBACK") << 200 << QString() << 0;
        QTest::newRow("INVALID_VRN") << QByteArray("INVALID_VRN") << 400 << "VRN_INVALID" << 0;
        QTest::newRow("INVALID_PERIODKEY")
            << QByteArray("INVALID_PERIODKEY") << 400 << "PERIOD_KEY_INVALID" << 0;
        QTest::newRow("INVALID_REQUEST") << QByteArray("INVALID_REQUEST") << 400 << "INVALID_REQUEST" << 0;
        QTest::newRow("TAX_PERIOD_NOT_ENDED")
            << QByteArray("TAX_PERIOD_NOT_ENDED") << 403 << "TAX_PERIOD_NOT_ENDED" << 0;
        QTest::newRow("INSOLVENT_TRADER")
            << QByteArray("INSOLVENT_TRADER") << 403 << "RULE_INSOLVENT_TRADER" << 0;
    }
    void feedbackScenarios() {
        QFETCH(QByteArray, scenario);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(int, messages);
        const HttpResult r = ask(draftReturn, scenario);
        QCOMPARE(r.status, status);
        const QJsonObject answer = r.jsonObject();
        // A 200 answer has no code member, so toString() yields an empty string, which equals the
        // row's null QString.
        QCOMPARE(answer.value(QLatin1String("code")).toString(), code);
        if (status != 200)
            return;
        QVERIFY(
            QRegularExpression(Uuid).match(answer.value(QLatin1String("reportId")).toString()).hasMatch());
        const QString correlation = answer.value(QLatin1String("correlationId")).toString();
        QVERIFY(QRegularExpression(Uuid).match(correlation).hasMatch());
        // The body's correlation id must equal the X-CorrelationId response header exactly.
        QCOMPARE(QString::fromLatin1(r.header("X-CorrelationId")), correlation);
        const QJsonArray english = answer.value(QLatin1String("englishFeedback")).toArray();
        const QJsonArray welsh = answer.value(QLatin1String("welshFeedback")).toArray();
        QCOMPARE(english.size(), messages);
        QCOMPARE(welsh.size(), messages);
        // Message i is compared with the Welsh message at the same index, so both lists must keep
        // the same order.
        for (int i = 0; i < messages; ++i) {
            const QJsonObject en = english.at(i).toObject();
            const QJsonObject cy = welsh.at(i).toObject();
            // Numbered in priority order, each about a box member, in both languages alike.
            QCOMPARE(en.value(QLatin1String("itemNumber")).toString(),
                     QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0')));
            QCOMPARE(cy.value(QLatin1String("itemNumber")), en.value(QLatin1String("itemNumber")));
            QCOMPARE(cy.value(QLatin1String("path")), en.value(QLatin1String("path")));
            QVERIFY(en.value(QLatin1String("path")).toString().startsWith(QLatin1Char('/')));
            QVERIFY(!en.value(QLatin1String("title")).toString().isEmpty());
            QVERIFY(!en.value(QLatin1String("body")).toString().isEmpty());
            // Titles must differ between the languages, which catches an answer that copies the
            // English list into the Welsh one.
            QVERIFY(en.value(QLatin1String("title")) != cy.value(QLatin1String("title")));
            // links is optional: a missing member becomes an empty array, and the loop then checks
            // nothing.
            for (const QJsonValue& link : en.value(QLatin1String("links")).toArray())
                QVERIFY(link.toObject()
                            .value(QLatin1String("url"))
                            .toString()
                            .startsWith(QLatin1String("https://")));
        }
        if (messages == 5) {
            // Optional members are optional: the list holds a message without an action or links.
            bool bare = false;
            // bare latches true once any item lacks both action and links; an item missing only
            // one of them does not count.
            for (const QJsonValue& item : english)
                bare = bare || (!item.toObject().contains(QLatin1String("action")) &&
                                !item.toObject().contains(QLatin1String("links")));
            QVERIFY(bare);
        }
    }

    // A draft is a submission's members without "finalised", by the same rules.
    void draftBodyRules_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errors");
        QByteArray finalised = draftReturn;
        // replace swaps every closing brace. draftReturn has one, so this appends "finalised":true
        // as the last member and the JSON stays valid.
        finalised.replace("}", R"(,"finalised":true})");
        QTest::newRow("finalised is no member of a draft") << finalised << "INVALID_REQUEST /finalised";
        QByteArray missing = draftReturn;
        // The trailing comma goes with the member, so the object stays valid JSON and only the
        // missing-box rule fires.
        missing.replace(R"("vatDueSales":100.50,)", "");
        QTest::newRow("missing box") << missing << "MANDATORY_FIELD_MISSING /vatDueSales";
        QByteArray total = draftReturn;
        // Raising box 3 by 0.01 breaks two rules at once. 100.51 is no longer 100.50 plus 0.00,
        // and netVatDue 80.50 is no longer 100.51 minus 20.00, so both errors are expected, in
        // that order.
        total.replace(R"("totalVatDue":100.50)", R"("totalVatDue":100.51)");
        QTest::newRow("box 3 not the sum")
            << total << "VAT_TOTAL_VALUE /totalVatDue, VAT_NET_VALUE /netVatDue";
        // An unparseable body is still INVALID_REQUEST, but with no per-member error entries.
        QTest::newRow("not JSON") << QByteArray("{") << QString();
    }
    void draftBodyRules() {
        QFETCH(QByteArray, body);
        QFETCH(QString, errors);
        // The stored report count must not change: a rejected draft must never be kept as a
        // report.
        const int before = m_sandbox->assistReports().size();
        // MULTIPLE_FEEDBACK would otherwise answer 200, so the expected 400 shows that body
        // validation takes precedence over the test scenario.
        const HttpResult r = ask(body, "MULTIPLE_FEEDBACK");
        QCOMPARE(r.status, 400);
        QCOMPARE(r.jsonObject().value(QLatin1String("code")).toString(), QStringLiteral("INVALID_REQUEST"));
        QCOMPARE(errorList(r.jsonObject()), errors);
        QCOMPARE(m_sandbox->assistReports().size(), before);
    }

    void commonRules() {
        // An eight-digit VRN in the path is refused as VRN_INVALID. A well-formed VRN of another
        // test user is refused with 403, because the token belongs to the sandbox's own user.
        QCOMPARE(ask(draftReturn, {}, QStringLiteral("12345678"))
                     .jsonObject()
                     .value(QLatin1String("code"))
                     .toString(),
                 QStringLiteral("VRN_INVALID"));
        const TestSandbox::TestUser other = m_sandbox->createTestUser();
        const HttpResult foreign = ask(draftReturn, {}, other.vrn);
        QCOMPARE(foreign.status, 403);
        QCOMPARE(foreign.jsonObject().value(QLatin1String("code")).toString(),
                 QStringLiteral("CLIENT_OR_AGENT_NOT_AUTHORISED"));
        // Only the token is wrong here; the VRN, ids and moment are well formed, so the 401 comes
        // from the credentials alone.
        const HttpResult noToken =
            acknowledge(m_sandbox->vrn() +
                            "/00000000-0000-4000-8000-000000000000/x?presentedDateTime=2024-01-01T00:00:00Z",
                        {}, "not-a-token");
        QCOMPARE(noToken.status, 401);
    }

    // The acknowledgement names the report by its id and its correlation id, and the moment it was shown.
    void acknowledgement() {
        // This report supplies a real report id and correlation id. Each refused case below reuses
        // them and changes one part.
        const QJsonObject report = ask(draftReturn, "MULTIPLE_FEEDBACK").jsonObject();
        const QString id = report.value(QLatin1String("reportId")).toString();
        const QString correlation = report.value(QLatin1String("correlationId")).toString();
        const QString vrn = m_sandbox->vrn();
        // A UTC moment with milliseconds; the accepted acknowledgement must record this string
        // unchanged.
        const QString moment = QStringLiteral("?presentedDateTime=2027-04-12T10:15:30.123Z");

        struct Case {
            const char* what;
            QString rest;
            int status;
            const char* code;
        };
        // A UUID-form id the sandbox never issued. It passes the format check, so it can fail only
        // on the lookup or on the correlation match.
        const QString unknown = QStringLiteral("0f0f0f0f-0000-4000-8000-000000000000");
        const std::vector<Case> refused = {
            {"the correlation id of another report", vrn + '/' + id + '/' + unknown + moment, 403,
             "CORRELATION_ID"},
            {"an unknown report", vrn + '/' + unknown + '/' + correlation + moment, 404,
             "MATCHING_RESOURCE_NOT_FOUND"},
            {"a report id that is no UUID", vrn + "/report-1/" + correlation + moment, 400,
             "FORMAT_REPORT_ID"},
            {"no moment", vrn + '/' + id + '/' + correlation, 400, "FORMAT_DATETIME"},
            {"a moment without its zone",
             vrn + '/' + id + '/' + correlation + "?presentedDateTime=2027-04-12T10:15:30", 400,
             "FORMAT_DATETIME"},
            {"a moment that is no date",
             vrn + '/' + id + '/' + correlation + "?presentedDateTime=2027-13-12T10:15:30Z", 400,
             "FORMAT_DATETIME"},
            {"a VRN of the wrong form", "12345/" + id + '/' + correlation + moment, 400, "FORMAT_VRN"},
        };
        for (const Case& c : refused) {
            const HttpResult r = acknowledge(c.rest);
            // QVERIFY2 names the failing case, since one loop covers all seven.
            QVERIFY2(r.status == c.status, c.what);
            QVERIFY2(r.jsonObject().value(QLatin1String("code")).toString() == QLatin1String(c.code), c.what);
        }
        // None of those counted.
        const auto acknowledged = [&] {
            // Returns the recorded acknowledgement moments of this report. When no report has this
            // id, it returns a one-element sentinel array instead, so a vanished report can never
            // pass as one with no acknowledgements yet.
            for (const QJsonValue& r : m_sandbox->assistReports())
                if (r.toObject().value(QLatin1String("reportId")).toString() == id)
                    return r.toObject().value(QLatin1String("acknowledged")).toArray();
            return QJsonArray{QStringLiteral("no such report")};
        };
        // An empty list proves that none of the seven refused requests was recorded.
        QCOMPARE(acknowledged(), QJsonArray());

        const HttpResult accepted = acknowledge(vrn + '/' + id + '/' + correlation + moment);
        QCOMPARE(accepted.status, 204);
        QVERIFY(accepted.body.isEmpty());
        // Exactly one entry, holding the presentedDateTime string as sent, milliseconds included.
        QCOMPARE(acknowledged(), QJsonArray{QStringLiteral("2027-04-12T10:15:30.123Z")});

        // Another user's report is not found for this one.
        VatCaller other = VatCaller::newUser(*m_sandbox);
        // The other user sends their own VRN and token, so authorisation passes; the report is
        // still not found for them, giving 404 rather than 403.
        const HttpResult foreign = acknowledge(other.vrn() + '/' + id + '/' + correlation + moment, {},
                                               m_sandbox->accessToken(other.vrn()).toLatin1());
        QCOMPARE(foreign.status, 404);
    }

    void acknowledgementScenarios_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("INVALID_VRN") << QByteArray("INVALID_VRN") << 400 << "FORMAT_VRN";
        QTest::newRow("INVALID_REPORTID") << QByteArray("INVALID_REPORTID") << 400 << "FORMAT_REPORT_ID";
        QTest::newRow("INVALID_DATETIME") << QByteArray("INVALID_DATETIME") << 400 << "FORMAT_DATETIME";
        QTest::newRow("INVALID_CREDENTIALS")
            << QByteArray("INVALID_CREDENTIALS") << 401 << "INVALID_CREDENTIALS";
        QTest::newRow("NOT_AUTHORISED")
            << QByteArray("NOT_AUTHORISED") << 403 << "CLIENT_OR_AGENT_NOT_AUTHORISED";
        QTest::newRow("CORRELATION_ID") << QByteArray("CORRELATION_ID") << 403 << "CORRELATION_ID";
        QTest::newRow("NOT_FOUND") << QByteArray("NOT_FOUND") << 404 << "MATCHING_RESOURCE_NOT_FOUND";
    }
    void acknowledgementScenarios() {
        QFETCH(QByteArray, scenario);
        QFETCH(int, status);
        QFETCH(QString, code);
        // A scenario answers whatever the request: here one that would otherwise be acknowledged.
        const QJsonObject report = ask().jsonObject();
        // This moment has no fractional seconds, which is also a valid form, so each row's error
        // comes from the scenario header alone.
        const HttpResult r =
            acknowledge(m_sandbox->vrn() + '/' + report.value(QLatin1String("reportId")).toString() + '/' +
                            report.value(QLatin1String("correlationId")).toString() +
                            "?presentedDateTime=2027-04-12T10:15:30Z",
                        scenario);
        QCOMPARE(r.status, status);
        QCOMPARE(r.jsonObject().value(QLatin1String("code")).toString(), code);
    }
};

// Runs every private slot in declaration order without a GUI application; the moc include is
// needed because the Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(AssistTest)
#include "test_assist.moc"
