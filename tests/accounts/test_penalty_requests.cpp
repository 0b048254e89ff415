// Penalties, the financial details of a charge a penalty names, and the business's information,
// fetched through the frame against the local sandbox: the requests on the wire, the rows read from
// the sandbox's answers, and every refusal the tax authority lists told in plain words.

#include "accounts/penalties.h"
#include "api/api_fixture.h"

#include <QtTest>

namespace {

// One value per fetch, so a single data table can drive all three calls through make.
enum class Call { Penalties, FinancialDetails, Information };

const QString Reference = QStringLiteral("XV001000000001"); // DEFAULT's VAT penalised

/// The call as the desk makes it; whether it gave rows.
bool make(Call call, ApiFixture& f, const QString& reference = Reference) {
    // Each fetch returns an optional that holds rows only when the call succeeded and its answer
    // was read. make reduces that to a bool.
    switch (call) {
    case Call::Penalties:
        return accounts::fetchPenalties(*f.connection, *f.companies, f.feedback).has_value();
    case Call::FinancialDetails:
        return accounts::fetchFinancialDetails(*f.connection, *f.companies, f.feedback, reference)
            .has_value();
    case Call::Information:
        return accounts::fetchVatInformation(*f.connection, *f.companies, f.feedback).has_value();
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

// Builds a "message:" feedback event as the fixture records one: the plain words, a blank line,
// then "Details: " and the detail.
QString told(const QString& plain, const QString& detail) {
    return QStringLiteral("message: ") + plain + QStringLiteral("\n\nDetails: ") + detail;
}

} // namespace

// Needed for QTest::addColumn<Call> and QFETCH to carry a Call through the data tables.
Q_DECLARE_METATYPE(Call)

class TestPenaltyRequests final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;
    // The default business's access token, fetched once and used by every test that signs in as
    // that business.
    QString m_token;

private Q_SLOTS:
    // Stops the whole run early if the sandbox did not start or gave no token.
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->isRunning());
        m_token = m_sandbox->accessToken();
        QVERIFY(!m_token.isEmpty());
    }

    // Runs before each test function and each data row, so each request count below starts from
    // the sandbox's reset state.
    void init() { m_sandbox->reset(); }

    /// The address, no test scenario even in test mode (the sandbox answers from its calendar and
    /// the business's situation), and the headers of every VAT call.
    void request_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QString>("path");
        // Every call is made once in test mode and once in live mode, each with the path that
        // follows the VRN.
        for (const bool testMode : {true, false}) {
            const char* mode = testMode ? "test mode" : "live mode";
            QTest::addRow("penalties, %s", mode) << Call::Penalties << testMode << "/penalties";
            QTest::addRow("financial details, %s", mode)
                << Call::FinancialDetails << testMode << "/financial-details/" + Reference;
            QTest::addRow("information, %s", mode) << Call::Information << testMode << "/information";
        }
    }
    void request() {
        QFETCH(Call, call);
        QFETCH(bool, testMode);
        QFETCH(QString, path);
        ApiFixture f(testMode, m_sandbox.get());
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        // make returns true only when the fetch gave rows.
        QVERIFY(make(call, f));
        const QJsonArray log = m_sandbox->requests();
        // Exactly one request per call, with no retry and no preliminary request.
        QCOMPARE(log.size(), 1);
        const QJsonObject r = log.at(0).toObject();
        QCOMPARE(r.value("method").toString(), QStringLiteral("GET"));
        // The path is /organisations/vat/, the VRN, then the call's own suffix. For financial
        // details, that suffix carries the reference.
        QCOMPARE(r.value("path").toString(), "/organisations/vat/" + m_sandbox->vrn() + path);
        QCOMPARE(r.value("query").toString(), QString());
        // No scenario header is sent, even in test mode.
        QCOMPARE(headerValue(r, "Gov-Test-Scenario"), QString());
        QCOMPARE(headerValue(r, "Accept"), QStringLiteral("application/vnd.hmrc.1.0+json"));
        QCOMPARE(headerValue(r, "Authorization"), "Bearer " + m_token);
        QCOMPARE(headerValue(r, "Gov-Client-Connection-Method"), QStringLiteral("DESKTOP_APP_DIRECT"));
        // The timestamp comes from the fixture's clock, in UTC with milliseconds and a Z, so the
        // comparison can be exact.
        QCOMPARE(headerValue(r, "Gov-Client-Local-IPs-Timestamp"),
                 f.clock.now().toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ")));
        QCOMPARE(headerValue(r, "Gov-Client-Device-ID"), ApiFixture::fraudValues().deviceId);
        QCOMPARE(headerValue(r, "Gov-Vendor-Version"), ApiFixture::fraudValues().vendorVersion);
        // A successful fetch resets the feedback and reports nothing more.
        QCOMPARE(f.feedback.events, QStringList{"reset"});
    }

    /// The desk's way: the penalties, then each charge they name, then the information.
    void followCharges() {
        ApiFixture f(true, m_sandbox.get());
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        const std::optional<accounts::Penalties> penalties =
            accounts::fetchPenalties(*f.connection, *f.companies, f.feedback);
        QVERIFY(penalties);
        QCOMPARE(penalties->faults, QStringList());
        QVERIFY(!penalties->none());
        // The sandbox's default business has active points below the threshold and a compliance
        // date.
        QVERIFY(penalties->summary && penalties->summary->activePoints > 0);
        QVERIFY(!penalties->summary->atThreshold());
        QVERIFY(penalties->summary->complianceAchieved);
        QVERIFY(!penalties->latePayments.empty());
        const QStringList references = penalties->chargeReferences();
        // At least the principal charge and the first penalty's own charge must be named.
        QVERIFY(references.size() >= 2);

        // The VAT penalised: its details, with the interest on it, as the first penalty counted it.
        const accounts::LatePaymentPenalty& first = penalties->latePayments.front();
        // The first late payment must be the LPP1, whose two references lead to both charges
        // fetched below.
        QCOMPARE(first.category, accounts::LatePaymentPenalty::Category::First);
        const std::optional<accounts::FinancialDetails> vat = accounts::fetchFinancialDetails(
            *f.connection, *f.companies, f.feedback, first.principalChargeReference);
        QVERIFY(vat);
        QCOMPARE(vat->faults, QStringList());
        // The principal charge comes back as a single document.
        QCOMPARE(vat->documents.size(), std::size_t(1));
        const accounts::ChargeDocument& document = vat->documents.front();
        // The principal document's total equals the amount the first penalty was reckoned on at
        // the lower rate.
        QCOMPARE(document.total, first.day16Amount);
        QCOMPARE(document.lines.at(0).due, first.principalDue);
        QVERIFY(document.interestPosted > core::Amount());
        // totals is dereferenced directly, so this answer must carry totals. With one document,
        // they equal that document's interest.
        QCOMPARE(vat->totals->interestPosted, document.interestPosted);
        QCOMPARE(vat->totals->interestAccruing, document.interestAccruing);

        // The penalty's own charge.
        QVERIFY(!first.penaltyChargeReference.isEmpty());
        const std::optional<accounts::FinancialDetails> charge = accounts::fetchFinancialDetails(
            *f.connection, *f.companies, f.feedback, first.penaltyChargeReference);
        QVERIFY(charge);
        // The penalty's own charge totals the posted penalty and falls due on the penalty's due
        // date.
        QCOMPARE(charge->documents.at(0).total, first.posted);
        QCOMPARE(charge->documents.at(0).lines.at(0).due, first.penaltyChargeDue);

        const std::optional<accounts::VatInformation> info =
            accounts::fetchVatInformation(*f.connection, *f.companies, f.feedback);
        QVERIFY(info);
        QCOMPARE(info->registeredFrom, QDate(2017, 1, 1));
        QVERIFY(info->flatRateScheme);
        QCOMPARE(info->flatRateCategory, QStringLiteral("001"));
        // None of the four calls may leave a message.
        QCOMPARE(f.feedback.messages(), QStringList());
        // Four requests: the penalties, two financial details and the information.
        QCOMPARE(m_sandbox->requests().size(), 4);
    }

    /// A situation set up for the business without a scenario: what the desk's reminders read.
    void businessSituation() {
        // A fresh test user, so the situation set below leaves the default business untouched.
        const TestSandbox::TestUser user = m_sandbox->createTestUser();
        // setPenalties answers 204 when it accepts the situation.
        QCOMPARE(m_sandbox
                     ->setPenalties({{"vrn", user.vrn},
                                     {"situation", "secondPenaltyAccruing"},
                                     {"days", 35},
                                     {"amount", 1200.5}})
                     .status,
                 204);
        ApiFixture f(true, m_sandbox.get());
        // The token for the new user's VRN, not m_token.
        f.addGrantedCompany(user.vrn, m_sandbox->accessToken(user.vrn));
        const std::optional<accounts::Penalties> p =
            accounts::fetchPenalties(*f.connection, *f.companies, f.feedback);
        QVERIFY(p);
        // Here the posted LPP1 comes before the accruing LPP2, the opposite of FullPenalties, so
        // the indexes follow the sandbox's order.
        QCOMPARE(p->latePayments.size(), std::size_t(2));
        const accounts::LatePaymentPenalty& first = p->latePayments.at(0);
        const accounts::LatePaymentPenalty& second = p->latePayments.at(1);
        QCOMPARE(first.status, accounts::LatePaymentPenalty::Status::Posted);
        // The 1200.5 given to setPenalties comes back as the amount both rates were reckoned on.
        // parse's optional compares directly with the optional field.
        QCOMPARE(first.day16Amount, core::Amount::parse(QStringLiteral("1200.50")));
        QCOMPARE(first.day31Amount, core::Amount::parse(QStringLiteral("1200.50")));
        QCOMPARE(second.category, accounts::LatePaymentPenalty::Category::Second);
        QCOMPARE(second.status, accounts::LatePaymentPenalty::Status::Accruing);
        QCOMPARE(second.secondPenaltyDays, 5);
        QVERIFY(second.accruing > core::Amount());
        // An accruing penalty has no charge of its own yet, so it has no reference.
        QVERIFY(second.penaltyChargeReference.isEmpty());
        // The principal charge can still be fetched while the second penalty accrues.
        QVERIFY(accounts::fetchFinancialDetails(*f.connection, *f.companies, f.feedback,
                                                first.principalChargeReference));

        // The same user and fixture are reused, and the next fetch reads the new situation.
        QCOMPARE(m_sandbox->setPenalties({{"vrn", user.vrn}, {"situation", "nothingDue"}}).status, 204);
        const std::optional<accounts::Penalties> none =
            accounts::fetchPenalties(*f.connection, *f.companies, f.feedback);
        // With nothing due, the answer counts as none and has neither summary nor totals.
        QVERIFY(none && none->none() && !none->summary && !none->totals);
        QCOMPARE(f.feedback.messages(), QStringList());
    }

    /// A reference of another form is refused before anything is sent, or the grant is looked at.
    void referenceChecked_data() {
        QTest::addColumn<QString>("reference");
        // 13 characters: X, V and 11 digits.
        QTest::newRow("too short") << "XV00100000000";
        QTest::newRow("lower case") << "xv001000000000";
        // Built into the financial-details path, this text would form a different address, so it
        // must be refused before sending.
        QTest::newRow("a path") << "../penalties";
        QTest::newRow("empty") << "";
    }
    void referenceChecked() {
        QFETCH(QString, reference);
        ApiFixture f(true, m_sandbox.get());
        f.addCompany(m_sandbox->vrn(), m_token, QVariant()); // never granted: not what is said
        // make fails on the reference's form alone.
        QVERIFY(!make(Call::FinancialDetails, f, reference));
        // There is only the reset and one message, with no showFailure, unlike a refusal from the
        // tax authority.
        QCOMPARE(f.feedback.events,
                 (QStringList{"reset", "message: \"" + reference +
                                           "\" is not a charge reference: a charge reference is X, a capital "
                                           "letter and 12 digits, as the penalty names it."}));
        // No request reaches the sandbox.
        QCOMPARE(m_sandbox->requests().size(), 0);
    }

    /// Each refusal the tax authority lists for these calls, in plain words with the detail beneath.
    void refusals_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("plain");
        // %1 in these texts is filled with the sandbox VRN in refusals.
        const QString authority =
            "The tax authority says that this sign-in may not act for VAT registration number %1. Check the "
            "number on the \"Companies\" tab; if it is right, press \"Grant Authority\" and sign in with the "
            "Government Gateway user ID of the business that number belongs to.";
        const QString vrnInvalid = "The tax authority does not accept %1 as a VAT registration number. "
                                   "Correct it on the \"Companies\" "
                                   "tab: it is nine digits, without \"GB\" or spaces.";
        const QString scenario =
            "The tax authority's test service did not know the test scenario asked for. This "
            "is a fault of the program; please report it with the details below.";
        // The 403 and VRN_INVALID refusals are listed for all three calls. The rows after the loop
        // each belong to one call.
        for (const Call call : {Call::Penalties, Call::FinancialDetails, Call::Information}) {
            const char* name = call == Call::Penalties          ? "penalties"
                               : call == Call::FinancialDetails ? "financial details"
                                                                : "information";
            QTest::addRow("%s, 403 CLIENT_OR_AGENT_NOT_AUTHORISED", name)
                << call << 403 << "CLIENT_OR_AGENT_NOT_AUTHORISED" << authority;
            QTest::addRow("%s, 400 VRN_INVALID", name) << call << 400 << "VRN_INVALID" << vrnInvalid;
        }
        // Only the penalties call is expected to meet an unknown test scenario.
        QTest::newRow("penalties, 400 RULE_INCORRECT_GOV_TEST_SCENARIO")
            << Call::Penalties << 400 << "RULE_INCORRECT_GOV_TEST_SCENARIO" << scenario;
        QTest::newRow("financial details, 404 MATCHING_RESOURCE_NOT_FOUND")
            << Call::FinancialDetails << 404 << "MATCHING_RESOURCE_NOT_FOUND"
            << "The tax authority holds no charge with this reference for this company: it may have been "
               "paid, "
               "cancelled or replaced. Fetch the penalties again.";
        QTest::newRow("financial details, 400 CHARGE_REFERENCE_INVALID")
            << Call::FinancialDetails << 400 << "CHARGE_REFERENCE_INVALID"
            << "The tax authority did not accept the charge reference. This is a fault of the program; "
               "please "
               "report it with the details below.";
        // The information 404 names the VRN, unlike the financial-details 404, which names no
        // number.
        QTest::newRow("information, 404") << Call::Information << 404 << "MATCHING_RESOURCE_NOT_FOUND"
                                          << "The tax authority holds no VAT registration details for VAT "
                                             "registration number %1. Check the "
                                             "number on the \"Companies\" tab.";
    }
    void refusals() {
        QFETCH(Call, call);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, plain);
        const QString message = QStringLiteral("The tax authority says no");
        // The sandbox answers the next request with this status and body.
        QVERIFY(m_sandbox->fault(
            QJsonObject{{"status", status}, {"body", QJsonObject{{"code", code}, {"message", message}}}}));
        ApiFixture f(true, m_sandbox.get());
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        QVERIFY(!make(call, f));
        // The reason phrase for each status. For example, 403 gives "Failed with status 403
        // Forbidden, code CLIENT_OR_AGENT_NOT_AUTHORISED".
        const QString reason = status == 403 ? "Forbidden" : status == 404 ? "Not Found" : "Bad Request";
        // The order is fixed: the reset, the plain message with its detail, the tax authority's
        // own message as an added line, then showFailure.
        QCOMPARE(f.feedback.events,
                 (QStringList{
                     "reset",
                     told(plain.contains("%1") ? plain.arg(m_sandbox->vrn()) : plain,
                          QStringLiteral("Failed with status %1 %2, code %3").arg(status).arg(reason, code)),
                     "addLine: " + message, "showFailure"}));
    }

    /// The service's faults (500, 503 SERVICE_UNAVAILABLE) leave it unknown when to try again.
    void serviceFaults_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("subject");
        QTest::newRow("penalties, 503") << Call::Penalties << 503 << "The penalties";
        QTest::newRow("penalties, 500") << Call::Penalties << 500 << "The penalties";
        QTest::newRow("financial details, 503")
            << Call::FinancialDetails << 503 << "The details of the charge";
        QTest::newRow("information, 500") << Call::Information << 500 << "The VAT registration details";
    }
    void serviceFaults() {
        QFETCH(Call, call);
        QFETCH(int, status);
        QFETCH(QString, subject);
        // A 503 comes with SERVICE_UNAVAILABLE and a 500 with INTERNAL_SERVER_ERROR.
        QVERIFY(m_sandbox->fault(QJsonObject{
            {"status", status},
            {"body", QJsonObject{{"code", status == 503 ? "SERVICE_UNAVAILABLE" : "INTERNAL_SERVER_ERROR"},
                                 {"message", "Try later"}}}}));
        ApiFixture f(true, m_sandbox.get());
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        QVERIFY(!make(call, f));
        // The reset, the message, one further event and showFailure. Only the message's opening
        // and the last event are checked.
        QCOMPARE(f.feedback.events.size(), 4);
        QVERIFY2(f.feedback.events.at(1).startsWith(
                     "message: " + subject +
                     " could not be had: the tax authority could not be reached or did not answer."),
                 qPrintable(f.feedback.events.at(1)));
        QCOMPARE(f.feedback.events.at(3), QStringLiteral("showFailure"));
    }

    /// An answer that is not a JSON object is never read as no penalties; a malformed member is
    /// named on the panel, the rest still read.
    void unreadable_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("rows");
        QTest::addColumn<QStringList>("events"); // after "reset"
        // An empty body and an array are both unreadable: no rows, one message and no showFailure.
        QTest::newRow("penalties, empty body")
            << Call::Penalties << "" << false
            << QStringList{
                   "message: The tax authority's answer about penalties could not be read. Try again later."};
        QTest::newRow("penalties, an array")
            << Call::Penalties << "[]" << false
            << QStringList{
                   "message: The tax authority's answer about penalties could not be read. Try again later."};
        // A body cut off in the middle of a list is unreadable too, and the message names the
        // charge reference.
        QTest::newRow("financial details, cut off")
            << Call::FinancialDetails << R"({"documentDetails":[)" << false
            << QStringList{"message: The tax authority's answer about the charge " + Reference +
                           " could not be read. Try again later."};
        // One bad member still gives rows. The panel gets a heading line, then one line per fault
        // in the reader's format.
        QTest::newRow("penalties, a bad date")
            << Call::Penalties
            << R"({"lateSubmissionPenalty":{"summary":{"activePenaltyPoints":1,"periodOfComplianceAchievement":"soon"}}})"
            << true
            << QStringList{
                   "addLine: Part of the tax authority's answer could not be read and is not shown:",
                   R"(addLine: lateSubmissionPenalty.summary.periodOfComplianceAchievement: not a date (yyyy-mm-dd) ("soon"))"};
        // An empty object is read as rows with nothing in them, and no message is given.
        QTest::newRow("information, {}") << Call::Information << "{}" << true << QStringList{};
    }
    void unreadable() {
        QFETCH(Call, call);
        QFETCH(QString, body);
        QFETCH(bool, rows);
        QFETCH(QStringList, events);
        // A 200 carrying the raw body text, so the reader gets the body exactly as written in the
        // data row.
        QVERIFY(m_sandbox->fault(QJsonObject{{"status", 200}, {"body", body}}));
        ApiFixture f(true, m_sandbox.get());
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        QCOMPARE(make(call, f), rows);
        QCOMPARE(f.feedback.events, QStringList{"reset"} + events);
    }
};

QTEST_GUILESS_MAIN(TestPenaltyRequests)
#include "test_penalty_requests.moc"
