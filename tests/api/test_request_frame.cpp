// The request frame: grant validity, checks, the family's headers on the wire, the address, and
// the judgement of answers, against the local sandbox.

#include "api/api_fixture.h"
#include "api/grant.h"
#include "api/request_frame.h"
#include "returns/obligations.h"
#include "returns/submit_return.h"
#include "returns/view_return.h"

#include <QtTest>

using api::familyRowOf;
using api::Operation;

// Tests api::runFrame for each operation against the local sandbox. It covers grant age, the
// ordered checks, the headers and address on the wire, how answers are judged and reported,
// failures in transport or in the answer's body, and header values refused before anything is
// sent. callFor builds a typical FrameCall for an operation, and run passes it to runFrame. When
// the outcome has no usable answer, run tells it with the function the operation's own caller
// uses, so the feedback events match what a user sees. The sandbox logs every request it gets and
// can be made, with fault, to answer with a chosen status, body, delay, cut or drop. Operation is
// declared a metatype so that it can be a column of test data.
Q_DECLARE_METATYPE(api::Operation)

namespace {

const QString NeedGrant = QStringLiteral("You need to grant authority to the application");
// The order matters. familyHeaders expects these names in this order on the wire, and its list of
// values is matched to them by index.
const QStringList FraudNames = {"Gov-Client-Connection-Method", "Gov-Client-Device-ID",
                                "Gov-Client-Local-IPs",         "Gov-Client-Local-IPs-Timestamp",
                                "Gov-Client-MAC-Addresses",     "Gov-Client-Screens",
                                "Gov-Client-Timezone",          "Gov-Client-User-Agent",
                                "Gov-Client-User-IDs",          "Gov-Client-Window-Size",
                                "Gov-Vendor-Product-Name",      "Gov-Vendor-Version"};
// What Qt's HTTP stack adds by itself; everything else on the wire is the frame's.
const QStringList ClientOwn = {
    "host",       "user-agent",    "accept-charset", "accept-encoding", "accept-language",
    "connection", "content-length"};

// Gives each operation the arguments its address markers need: a date range for the list
// operations, a period key for viewing, three values for the acknowledgement, and an identifier
// for financial details. Submitting and Assist carry a JSON body instead. The switch names every
// enumerator and has no default, so a compiler that warns on unhandled enumerators flags any new
// operation left out.
api::FrameCall callFor(Operation operation) {
    api::FrameCall call;
    call.operation = operation;
    switch (operation) {
    case Operation::ReturnHistory:
    case Operation::Payments:
    case Operation::Liabilities:
    case Operation::DeskLiabilities:
        call.arguments = {QStringLiteral("2024-01-01"), QStringLiteral("2024-12-31")};
        break;
    case Operation::ViewReturn:
        call.arguments = {QStringLiteral("18A1")};
        break;
    case Operation::SubmitReturn:
        call.body = R"({"periodKey":"18A1","finalised":true})";
        break;
    case Operation::Assist:
        call.body = R"({"periodKey":"18A1"})";
        break;
    case Operation::AssistAcknowledge:
        // These three arguments end up as two path segments and the presentedDateTime query value,
        // as familyHeaders expects.
        call.arguments = {QStringLiteral("f2b4c2d0-0000-4000-8000-000000000001"),
                          QStringLiteral("c0ffee00-0000-4000-8000-000000000002"),
                          QStringLiteral("2027-04-12T10:15:30.123Z")};
        break;
    case Operation::FinancialDetails:
        call.arguments = {QStringLiteral("XV001000000001")};
        break;
    case Operation::OpenObligations:
    case Operation::Deadlines:
    case Operation::GrantCheck:
    case Operation::Penalties:
    case Operation::VatInformation:
        break;
    }
    return call;
}

/// Runs the operation's request through the frame, and tells an outcome without a usable answer the
/// way the operation's own caller does.
api::FrameResult run(ApiFixture& f, const api::FrameCall& call) {
    api::FrameResult result = api::runFrame(*f.connection, *f.companies, f.feedback, call);
    // An answered result is returned untold. Reporting a success is left to the operation.
    if (result.answered())
        return result;
    // Obligations, viewing and submitting each have their own way of telling a failure. Every
    // other operation uses the common one.
    switch (call.operation) {
    case Operation::OpenObligations:
        returns::tellOpenObligationsFailure(f.feedback, result);
        break;
    case Operation::ViewReturn:
        returns::tellViewFailure(f.feedback, result);
        break;
    case Operation::SubmitReturn:
        returns::tellSubmitFailure(f.feedback, result);
        break;
    default:
        api::tellFailure(f.feedback, result);
        break;
    }
    return result;
}

} // namespace

class TestRequestFrame final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;
    // One access token, taken in initTestCase and given to every granted company, so the
    // Authorization header can be compared with it.
    QString m_token;

    QJsonArray logged() const { return m_sandbox->requests(); }

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->isRunning());
        m_token = m_sandbox->accessToken();
        QVERIFY(!m_token.isEmpty());
    }

    void init() { m_sandbox->reset(); }

    void grantIsCurrent_data() {
        // A QVariant, so the stored value can be NULL, empty text, unreadable text or a number
        // held as text.
        QTest::addColumn<QVariant>("dateAuth");
        // The clock's offset from the grant, in milliseconds.
        QTest::addColumn<qint64>("clockAfterGrantMs");
        QTest::addColumn<bool>("current");

        // 45413.4167 is 2024-05-01 10:00:02.880 local time (a day count with four decimals).
        const QVariant granted = 45413.4167;
        QTest::newRow("just granted") << granted << qint64(0) << true;
        // The hour is inclusive: 3600000 ms is still current, and 3600001 ms is not.
        QTest::newRow("exactly one hour later") << granted << qint64(3600000) << true;
        QTest::newRow("one hour and a millisecond later") << granted << qint64(3600001) << false;
        // A clock behind the grant still counts as current, so only a grant that is too old
        // expires.
        QTest::newRow("clock set back a day") << granted << qint64(-86400000) << true;
        QTest::newRow("never granted (NULL)") << QVariant() << qint64(0) << false;
        QTest::newRow("never granted (empty text)") << QVariant(QString()) << qint64(0) << false;
        QTest::newRow("unreadable text") << QVariant(QStringLiteral("yesterday")) << qint64(0) << false;
        // Text that reads as a number is taken as that day count.
        QTest::newRow("stored as text") << QVariant(QStringLiteral("45413.4167")) << qint64(60000) << true;
    }

    void grantIsCurrent() {
        QFETCH(QVariant, dateAuth);
        QFETCH(qint64, clockAfterGrantMs);
        QFETCH(bool, current);
        const QDateTime grantedAt = core::fromDayCount(45413.4167);
        // Pins fromDayCount's conversion, so each row's offset is measured from a known instant.
        QCOMPARE(grantedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0, 2, 880)));
        // The clock is fixed at the grant plus the row's offset, and grantIsCurrent judges the
        // stored value against it.
        core::FixedClock clock(grantedAt.addMSecs(clockAfterGrantMs));
        QCOMPARE(api::grantIsCurrent(dateAuth, clock), current);
    }

    /// Every check of every operation, in its order: the first failing one shows its message and
    /// nothing is prepared or sent.
    void checks_data() {
        QTest::addColumn<Operation>("operation");
        // The "hour" kind, used below, is granted exactly one hour before the clock.
        QTest::addColumn<QString>("company"); // none, ungranted, expired, granted, granted-no-vrn
        // The digits of this call's own checks that fail. Only viewing and submitting use them.
        QTest::addColumn<QString>("failingOwn");
        QTest::addColumn<QString>("message"); // empty: every check passes and the request is sent

        using O = Operation;
        QTest::newRow("obligations: no company") << O::OpenObligations << "none"
                                                 << ""
                                                 << "No Vat Registration Number";
        QTest::newRow("obligations: empty VRN") << O::OpenObligations << "granted-no-vrn"
                                                << ""
                                                << "No Vat Registration Number";
        QTest::newRow("obligations: never granted") << O::OpenObligations << "ungranted"
                                                    << "" << NeedGrant;
        QTest::newRow("obligations: grant one hour and a millisecond old") << O::OpenObligations << "expired"
                                                                           << "" << NeedGrant;
        QTest::newRow("obligations: grant exactly one hour old") << O::OpenObligations << "hour"
                                                                 << ""
                                                                 << "";
        QTest::newRow("history: empty VRN") << O::ReturnHistory << "granted-no-vrn"
                                            << ""
                                            << "No Vat Registration Number";
        QTest::newRow("history: never granted") << O::ReturnHistory << "ungranted"
                                                << "" << NeedGrant;
        // Own check 0 comes first, so it fails even with a granted company.
        QTest::newRow("view: nothing listed") << O::ViewReturn << "granted"
                                              << "0"
                                              << "Select a vat return period ";
        // With no company, the common companyReadable check gives the message it was built with.
        QTest::newRow("view: no company") << O::ViewReturn << "none"
                                          << ""
                                          << "Access Token not found";
        QTest::newRow("view: period key unreadable") << O::ViewReturn << "granted"
                                                     << "1"
                                                     << "Access Token not found";
        // Own check 2 runs before grantCurrent, so an ungranted company still gets the period-key
        // message.
        QTest::newRow("view: period key empty before the grant") << O::ViewReturn << "ungranted"
                                                                 << "2"
                                                                 << "Select a valid vat return period";
        QTest::newRow("view: never granted") << O::ViewReturn << "ungranted"
                                             << "" << NeedGrant;
        // The declaration check runs first, so it fails even when there is no company.
        QTest::newRow("submit: not declared before anything else")
            << O::SubmitReturn << "none"
            << "0"
            << "To submit the return you must tick the checkbox to state all information is correct";
        QTest::newRow("submit: no company") << O::SubmitReturn << "none"
                                            << ""
                                            << "No access token please authorise";
        // grantCurrent comes before own check 1 in submitting, so the grant message wins.
        QTest::newRow("submit: grant before the obligation") << O::SubmitReturn << "ungranted"
                                                             << "1" << NeedGrant;
        QTest::newRow("submit: no obligation") << O::SubmitReturn << "granted"
                                               << "1"
                                               << "You need to select the relevant obligation";
        QTest::newRow("submit: empty period key") << O::SubmitReturn << "granted"
                                                  << "2"
                                                  << "You need to select the relevant obligation";
        QTest::newRow("payments: no company") << O::Payments << "none"
                                              << ""
                                              << "Access Token or vrn not found";
        QTest::newRow("payments: never granted") << O::Payments << "ungranted"
                                                 << "" << NeedGrant;
        // Payments has no VRN check, so with an empty VRN the request still goes out.
        QTest::newRow("payments: an empty VRN is not checked") << O::Payments << "granted-no-vrn"
                                                               << ""
                                                               << "";
        QTest::newRow("liabilities: expired") << O::Liabilities << "expired"
                                              << "" << NeedGrant;
        QTest::newRow("penalties: no company") << O::Penalties << "none"
                                               << ""
                                               << "Access Token or vrn not found";
        QTest::newRow("financial details: never granted") << O::FinancialDetails << "ungranted"
                                                          << "" << NeedGrant;
        QTest::newRow("VAT information: expired") << O::VatInformation << "expired"
                                                  << "" << NeedGrant;
        QTest::newRow("VAT information: an hour old") << O::VatInformation << "hour"
                                                      << ""
                                                      << "";
    }

    void checks() {
        QFETCH(Operation, operation);
        QFETCH(QString, company);
        QFETCH(QString, failingOwn);
        QFETCH(QString, message);

        ApiFixture f(true, m_sandbox.get());
        // The grant is rounded the way it is stored, and grantedAt is the rounded instant, so the
        // clock offsets below count exactly from the stored value.
        const double grant = core::roundDayCount4(core::toDayCount(f.clock.now()));
        const QDateTime grantedAt = core::fromDayCount(grant);
        if (company == QLatin1String("ungranted"))
            f.addCompany(m_sandbox->vrn(), m_token, QVariant());
        else if (company == QLatin1String("granted-no-vrn"))
            f.addCompany(QString(), m_token, grant);
        else if (company != QLatin1String("none"))
            f.addCompany(m_sandbox->vrn(), m_token, grant);
        // The clock goes 3600001 ms past the grant for "expired" and 3600000 ms for "hour". Every
        // other kind is one second after its grant.
        f.clock.set(grantedAt.addMSecs(company == QLatin1String("expired") ? 3600001
                                       : company == QLatin1String("hour")  ? 3600000
                                                                           : 1000));

        api::FrameCall call = callFor(operation);
        // Viewing and submitting give their checks with the call: their own (numbered here, failing
        // as the row says) among the common ones.
        const auto own = [&](const QString& text, const char* number) {
            // A check pairs its message with a test of the cursor and clock. This test passes
            // unless failingOwn holds the check's digit.
            return api::FrameCheck{text,
                                   [&failingOwn, number](const store::CompanyCursor&, const core::Clock&) {
                                       return !failingOwn.contains(QLatin1String(number));
                                   }};
        };
        if (operation == Operation::ViewReturn) {
            const QString notFound = QStringLiteral("Access Token not found");
            // The list order is the order the checks run in. Here the call's own checks sit
            // between the common ones.
            call.checks = {own(QStringLiteral("Select a vat return period "), "0"),
                           api::companyReadable(notFound), own(notFound, "1"),
                           own(QStringLiteral("Select a valid vat return period"), "2"), api::grantCurrent()};
        } else if (operation == Operation::SubmitReturn) {
            const QString select = QStringLiteral("You need to select the relevant obligation");
            call.checks = {own(QStringLiteral("To submit the return you must tick the checkbox to state all "
                                              "information is correct"),
                               "0"),
                           api::companyReadable(QStringLiteral("No access token please authorise")),
                           api::grantCurrent(), own(select, "1"), own(select, "2")};
        }
        bool prepared = false;
        // The frame calls prepare only after every check has passed, so the flag shows whether
        // anything was prepared.
        call.prepare = [&] { prepared = true; };

        run(f, call);

        // An empty message means every check passed: one request was sent and no grant message
        // appeared.
        if (message.isEmpty()) {
            QVERIFY(prepared);
            QCOMPARE(logged().size(), 1);
            QVERIFY(!f.feedback.events.join('\n').contains(NeedGrant));
        } else {
            QCOMPARE(f.feedback.events, (QStringList{"reset", "message: " + message}));
            QVERIFY(!prepared);
            QCOMPARE(logged().size(), 0);
        }
    }

    /// The headers of every operation as they arrive, in order, in both modes.
    void familyHeaders_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("contentType");
        QTest::addColumn<QString>("scenario");

        // path is relative to /organisations/vat/<vrn> unless it holds {vrn}. contentType says
        // whether the frame adds a Content-Type header ahead of the others. scenario is the
        // Gov-Test-Scenario value, sent only in test mode.
        struct Row {
            const char* name;
            Operation op;
            const char* method;
            const char* path;
            const char* query;
            bool contentType;
            const char* scenario;
        };
        const Row rows[] = {
            {"obligations", Operation::OpenObligations, "GET", "/obligations", "status=O", true,
             "QUARTERLY_NONE_MET"},
            {"history", Operation::ReturnHistory, "GET", "/obligations",
             "from=2024-01-01&to=2024-12-31&status=F", true, "QUARTERLY_FOUR_MET"},
            {"view return", Operation::ViewReturn, "GET", "/returns/18A1", "", false, ""},
            {"submit", Operation::SubmitReturn, "POST", "/returns", "", false, ""},
            {"payments", Operation::Payments, "GET", "/payments", "from=2024-01-01&to=2024-12-31", true,
             "MULTIPLE_PAYMENTS"},
            {"liabilities", Operation::Liabilities, "GET", "/liabilities", "from=2024-01-01&to=2024-12-31",
             true, "MULTIPLE_LIABILITIES"},
            {"deadlines", Operation::Deadlines, "GET", "/obligations", "status=O", true, ""},
            {"grant check", Operation::GrantCheck, "GET", "/obligations", "status=O", true, ""},
            // Outside organisations/vat: the whole path, {vrn} where the VRN goes.
            {"HMRC Assist", Operation::Assist, "POST", "/misc/transaction-risking/assist/{vrn}", "", false,
             "MULTIPLE_FEEDBACK"},
            {"HMRC Assist acknowledgement", Operation::AssistAcknowledge, "POST",
             "/misc/transaction-risking/acknowledge/{vrn}/f2b4c2d0-0000-4000-8000-000000000001/"
             "c0ffee00-0000-4000-8000-000000000002",
             "presentedDateTime=2027-04-12T10:15:30.123Z", false, ""},
            // What lateness costs is asked without a scenario in either mode.
            {"penalties", Operation::Penalties, "GET", "/penalties", "", false, ""},
            {"financial details", Operation::FinancialDetails, "GET", "/financial-details/XV001000000001", "",
             false, ""},
            {"VAT information", Operation::VatInformation, "GET", "/information", "", false, ""},
            {"deadlines' liabilities", Operation::DeskLiabilities, "GET", "/liabilities",
             "from=2024-01-01&to=2024-12-31", true, ""},
        };
        for (const Row& r : rows) {
            // Each operation is run once in test mode and once in live mode. In live mode the
            // scenario is empty, so no Gov-Test-Scenario header is expected.
            for (const bool test : {true, false}) {
                QTest::addRow("%s, %s mode", r.name, test ? "test" : "live")
                    << r.op << test << QString::fromLatin1(r.method) << QString::fromLatin1(r.path)
                    << QString::fromLatin1(r.query) << r.contentType
                    << (test ? QString::fromLatin1(r.scenario) : QString());
            }
        }
    }

    void familyHeaders() {
        QFETCH(Operation, operation);
        QFETCH(bool, testMode);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(bool, contentType);
        QFETCH(QString, scenario);

        ApiFixture f(testMode, m_sandbox.get());
        // A company whose grant is current, so every check passes and the request goes out.
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        run(f, callFor(operation));

        const QJsonArray log = logged();
        QCOMPARE(log.size(), 1);
        const QJsonObject request = log.at(0).toObject();
        QCOMPARE(request.value("method").toString(), method);
        // A path holding {vrn} is the whole address with the VRN put in its place. Any other path
        // is appended to the VAT organisation prefix.
        const QString wholePath = path.contains(QLatin1String("{vrn}"))
                                      ? QString(path).replace(QLatin1String("{vrn}"), m_sandbox->vrn())
                                      : "/organisations/vat/" + m_sandbox->vrn() + path;
        QCOMPARE(request.value("path").toString(), wholePath);
        QCOMPARE(request.value("query").toString(), query);

        // The frame's headers in wire order: the family's Content-Type, then the scenario in test
        // mode, Accept, Authorization, and the twelve fraud-prevention headers. A call with a body
        // ends with that body's Content-Type.
        QStringList expected;
        if (contentType)
            expected << "Content-Type";
        if (!scenario.isEmpty())
            expected << "Gov-Test-Scenario";
        expected << "Accept"
                 << "Authorization" << FraudNames;
        const bool hasBody = operation == Operation::SubmitReturn || operation == Operation::Assist;
        if (hasBody)
            expected << "Content-Type"; // the body's own type
        // Headers Qt adds by itself are left out. They are compared in lower case, since the
        // logged names keep their own case.
        QStringList frameHeaders;
        for (const QString& name : headerNames(request))
            if (!ClientOwn.contains(name.toLower()))
                frameHeaders << name;
        QCOMPARE(frameHeaders, expected);

        if (contentType || hasBody)
            QCOMPARE(headerValue(request, "Content-Type"), QStringLiteral("application/json"));
        QCOMPARE(headerValue(request, "Gov-Test-Scenario"), scenario.isEmpty() ? QString() : scenario);
        QCOMPARE(headerValue(request, "Accept"), QStringLiteral("application/vnd.hmrc.1.0+json"));
        QCOMPARE(headerValue(request, "Authorization"), "Bearer " + m_token);

        // The values line up with FraudNames by index. The first is the fixed connection method,
        // and the rest come from the connection.
        const api::FraudValues& v = f.connection->fraud;
        const QStringList values = {
            "DESKTOP_APP_DIRECT", v.deviceId,  v.localIp, v.utcDate,    v.localMac,    v.clientScreen,
            v.clientTimezone,     v.userAgent, v.userId,  v.windowSize, v.productName, v.vendorVersion};
        // A null value arrives as an empty header value.
        for (qsizetype i = 0; i < FraudNames.size(); ++i)
            QCOMPARE(headerValue(request, FraudNames[i]),
                     values[i].isNull() ? QStringLiteral("") : values[i]);
        // The timestamp is taken from the clock just before the headers are added.
        QCOMPARE(v.utcDate, f.clock.now().toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ")));
        if (operation == Operation::SubmitReturn)
            QCOMPARE(request.value("body").toString(),
                     QStringLiteral(R"({"periodKey":"18A1","finalised":true})"));
    }

    /// The VRN is placed as typed, but stays one path segment.
    void vrnInPath_data() {
        QTest::addColumn<QString>("vrn");
        QTest::addColumn<QString>("segment");
        // Rows marked false are checked only by pathSegment, not sent.
        QTest::addColumn<bool>("onWire"); // the sandbox turns away control characters in a path itself

        QTest::newRow("plain") << "123456789"
                               << "123456789" << true;
        // Blanks are percent-encoded, not trimmed.
        QTest::newRow("leading and trailing blanks are kept") << " 123456789 "
                                                              << "%20123456789%20" << true;
        QTest::newRow("slash") << "123/456789"
                               << "123%2F456789" << true;
        QTest::newRow("query and fragment marks") << "12?3#4"
                                                  << "12%3F3%234" << true;
        // A percent sign is encoded as %25, so text that already looks encoded stays as typed and
        // is not decoded as a slash.
        QTest::newRow("percent") << "12%2F3"
                                 << "12%252F3" << true;
        QTest::newRow("tab and newline") << "12\t3\n4"
                                         << "12%093%0A4" << false;
        QTest::newRow("letters and digits as typed") << "GB123456789"
                                                     << "GB123456789" << true;
    }

    void vrnInPath() {
        QFETCH(QString, vrn);
        QFETCH(QString, segment);
        QFETCH(bool, onWire);
        // The encoding is checked on its own first. It is then checked on the wire for the rows
        // the sandbox accepts.
        QCOMPARE(api::pathSegment(vrn), segment);
        if (!onWire)
            return;

        ApiFixture f(true, m_sandbox.get());
        f.addGrantedCompany(vrn, m_token);
        run(f, callFor(Operation::OpenObligations));
        const QJsonArray log = logged();
        // On failure the feedback events are printed, to show why nothing was sent.
        QVERIFY2(log.size() == 1, qPrintable(f.feedback.events.join('|')));
        QCOMPARE(log.at(0).toObject().value("path").toString(),
                 "/organisations/vat/" + segment + "/obligations");
        QCOMPARE(log.at(0).toObject().value("query").toString(), QStringLiteral("status=O"));
    }

    /// A VRN or period key of "." or ".." would be resolved out of its segment (the URL layer decodes
    /// an encoded dot): refused before anything is sent, with the bearer token nowhere.
    void dotSegmentsAreRefused_data() {
        QTest::addColumn<QString>("vrn");
        QTest::addColumn<QString>("periodKey");
        QTest::addColumn<QString>("message");
        const QString form =
            QStringLiteral("message: The request was not sent: \"%1\" as %2 would change the address the "
                           "request goes to.");
        const QString fix = QStringLiteral(" Correct it on the Companies tab.");
        // For a VRN the message adds where to correct it. For a period key it names only a value
        // of the address.
        QTest::newRow("VRN ..") << ".."
                                << "18A1" << form.arg("..", "the VAT registration number") + fix;
        QTest::newRow("VRN .") << "."
                               << "18A1" << form.arg(".", "the VAT registration number") + fix;
        QTest::newRow("period key ..")
            << m_sandbox->vrn() << ".." << form.arg("..", "a value of the address");
        // "1..2" is not a whole dot segment, so it needs no encoding and goes out.
        QTest::newRow("dots inside a VRN are sent") << "1..2"
                                                    << "18A1" << QString();
    }

    void dotSegmentsAreRefused() {
        QFETCH(QString, vrn);
        QFETCH(QString, periodKey);
        QFETCH(QString, message);
        ApiFixture f(true, m_sandbox.get());
        f.addGrantedCompany(vrn, m_token);
        api::FrameCall call = callFor(Operation::ViewReturn);
        // The row's period key replaces the one callFor gives.
        call.arguments = {periodKey};
        run(f, call);
        if (message.isEmpty()) {
            QCOMPARE(logged().size(), 1);
            QCOMPARE(logged().at(0).toObject().value("path").toString(),
                     "/organisations/vat/" + vrn + "/returns/" + periodKey);
            return;
        }
        // A refused value gives exactly the reset and its message, and no request.
        QCOMPARE(f.feedback.events, (QStringList{"reset", message}));
        QCOMPARE(logged().size(), 0);
    }

    void argumentsFillTheirOwnMarkers_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("dates") << QStringList{"2024-01-01", "2024-12-31"}
                               << "/obligations?from=2024-01-01&to=2024-12-31&status=F";
        // Each marker is filled once. The "%1" given as the second argument is encoded to %251,
        // and is not read as a marker for the first argument's value.
        QTest::newRow("an encoded first argument is not a marker")
            << QStringList{"a\x01", "%1"} << "/obligations?from=a%01&to=%251&status=F";
        // A hash in a value is encoded, so it cannot start a fragment.
        QTest::newRow("period key with its hash")
            << QStringList{"#001", "b"} << "/obligations?from=%23001&to=b&status=F";
    }

    void argumentsFillTheirOwnMarkers() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, suffix);
        QCOMPARE(api::fillPath(QStringLiteral("/obligations?from=%1&to=%2&status=F"), arguments), suffix);
    }

    /// Answers by status and body, and how each family's report shows them.
    void judgement_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("events"); // after "reset"

        using O = Operation;
        const QString msg = QStringLiteral(
            R"({"code":"NOT_FOUND","message":"The remote endpoint has indicated that no data can be found"})");
        const QString noData = QStringLiteral("The remote endpoint has indicated that no data can be found");
        const QString json = QStringLiteral("application/json");
        const QString text = QStringLiteral("text/plain");

        QTest::newRow("200") << O::OpenObligations << 200 << json << R"({"obligations":[]})" << true
                             << QStringList{};
        // Any status from 200 to 299 is success. 299 is the top of that range.
        QTest::newRow("299") << O::Payments << 299 << json << R"({"payments":[]})" << true << QStringList{};
        // What the user reads: the refusal in plain words, the technical detail beneath it.
        const auto told = [](const QString& plain, const QString& detail) {
            return QStringLiteral("message: ") + plain + QStringLiteral("\n\nDetails: ") + detail;
        };
        const QString again =
            QStringLiteral(" Try again later; if it happens again, report it with the details "
                           "below.");
        const QString noOpen = QStringLiteral(
            "The tax authority shows no open VAT periods for this company: no return is due at present.");
        const QString noneFiled =
            QStringLiteral("The tax authority holds no filed VAT returns for this company "
                           "between those dates. Choose other dates to look further back.");
        const QString noneOwed = QStringLiteral(
            "The tax authority shows nothing owed by this company for periods between those dates.");
        const QString noReturn =
            QStringLiteral("The tax authority holds no VAT return for this period. If you "
                           "have just filed it, try again in a few minutes.");
        const QString refusedReturn =
            QStringLiteral("The tax authority refused the VAT return. Nothing was filed.") + again;
        const QString notFound = QStringLiteral("Failed with status 404 Not Found");
        // A 300 is a refusal. Obligations tells it with the general refusal text, then replaces
        // its view with the answer's message and shows the failure.
        QTest::newRow("300") << O::OpenObligations << 300 << json << msg << false
                             << QStringList{
                                    told(QStringLiteral("The open VAT periods could not be had: the tax "
                                                        "authority refused the request.") +
                                             again,
                                         "Failed with status 300 Multiple Choice, code NOT_FOUND"),
                                    "replace: " + noData, "showFailure"};
        QTest::newRow("404 with message, obligations")
            << O::OpenObligations << 404 << json << msg << false
            << QStringList{told(noOpen, notFound + ", code NOT_FOUND"), "replace: " + noData, "showFailure"};
        // Without a message in the answer, only the told message follows: no replace and no
        // showFailure.
        QTest::newRow("404 object without message, obligations")
            << O::OpenObligations << 404 << json << R"({"code":"NOT_FOUND"})" << false
            << QStringList{told(noOpen, notFound + ", code NOT_FOUND")};
        QTest::newRow("404 with message, history")
            << O::ReturnHistory << 404 << json << msg << false
            << QStringList{told(noneFiled, notFound + ", code NOT_FOUND"), "addLine: " + noData,
                           "showFailure"};
        // Without JSON, the list families show the failure first and then add the status line.
        QTest::newRow("404 not JSON, history") << O::ReturnHistory << 404 << text << "Not here" << false
                                               << QStringList{told(noneFiled, notFound), "showFailure",
                                                              "addLine: Failed with status 404 Not Found"};
        QTest::newRow("404 JSON array, liabilities")
            << O::Liabilities << 404 << json << R"(["message"])" << false
            << QStringList{told(noneOwed, notFound), "showFailure",
                           "addLine: Failed with status 404 Not Found"};
        // An empty body gives viewing's fixed "not found" text in place of a message.
        QTest::newRow("404 empty, view return")
            << O::ViewReturn << 404 << json << "" << false
            << QStringList{told(noReturn, notFound), "replace: Vat return not found"};
        QTest::newRow("404 with message, view return")
            << O::ViewReturn << 404 << json << msg << false
            << QStringList{told(noReturn, notFound + ", code NOT_FOUND"), "replace: " + noData,
                           "showFailure"};
        // For a business error, the message of the first entry in errors is what replaces the
        // view.
        QTest::newRow("403 business error, submit")
            << O::SubmitReturn << 403 << json
            << R"({"code":"BUSINESS_ERROR","message":"Business validation error","errors":[{"code":"DUPLICATE_SUBMISSION","message":"The VAT return was already submitted for the given period."}]})"
            << false
            << QStringList{
                   told(QStringLiteral("The tax authority already holds a VAT return for this period, so "
                                       "this one was not filed. Press \"History\" to see the return it "
                                       "holds. A mistake in a filed return is corrected on a later return "
                                       "or by telling the tax authority."),
                        "Failed with status 403 Forbidden, code BUSINESS_ERROR"),
                   "replace: The VAT return was already submitted for the given period.", "showFailure"};
        QTest::newRow("400 with message, submit")
            << O::SubmitReturn << 400 << json << R"({"code":"INVALID_REQUEST","message":"Invalid request"})"
            << false
            << QStringList{told(refusedReturn, "Failed with status 400 Bad Request, code INVALID_REQUEST"),
                           "replace: Invalid request", "showFailure"};
        // A submission refused without JSON is told only once.
        QTest::newRow("400 not JSON, submit")
            << O::SubmitReturn << 400 << text << "bad" << false
            << QStringList{told(refusedReturn, "Failed with status 400 Bad Request")};

        // The detail of a 5xx names the server and the status, followed by the answer's message
        // when it has one.
        const QString e500 =
            QStringLiteral("The server 127.0.0.1 answered with status 500 Internal Server Error");
        const QString e503 =
            QStringLiteral("The server 127.0.0.1 answered with status 503 Service Unavailable: "
                           "Service is down for maintenance");
        const QString down =
            QStringLiteral(R"({"code":"SERVER_ERROR","message":"Service is down for maintenance"})");
        const QString unreachable =
            QStringLiteral(" could not be had: the tax authority could not be reached or "
                           "did not answer. Check the internet connection and try again "
                           "in a few minutes.");
        QTest::newRow("500, obligations") << O::OpenObligations << 500 << text << "" << false
                                          << QStringList{told("The open VAT periods" + unreachable, e500)};
        QTest::newRow("503, payments")
            << O::Payments << 503 << json << down << false
            << QStringList{told("The payments" + unreachable, e503), "addLine: " + e503, "showFailure"};
        QTest::newRow("503, view return")
            << O::ViewReturn << 503 << json << down << false
            << QStringList{told("The VAT return" + unreachable, e503), "replace: " + e503};
        // A submission that got a 5xx is not known to be filed or not, so the user is told not to
        // send it again.
        QTest::newRow("503, submit")
            << O::SubmitReturn << 503 << json << down << false
            << QStringList{
                   told(QStringLiteral("The tax authority did not answer, so it is not known yet whether "
                                       "the VAT return was filed. Do not submit it again: the program asks "
                                       "the tax authority at its next start and when you press "
                                       "\"History\", and says what it finds."),
                        e503),
                   "replace: " + e503, "showFailure"};
    }

    void judgement() {
        QFETCH(Operation, operation);
        QFETCH(int, status);
        QFETCH(QString, contentType);
        QFETCH(QString, body);
        QFETCH(bool, success);
        QFETCH(QStringList, events);

        // The fault is set before the fixture, so the operation's first request gets it.
        QVERIFY(
            m_sandbox->fault(QJsonObject{{"status", status}, {"body", body}, {"contentType", contentType}}));
        ApiFixture f(true, m_sandbox.get());
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        const api::FrameResult result = run(f, callFor(operation));

        QCOMPARE(result.answered(), success);
        // A fault of the service (5xx) is no answer: whether a submission was filed is not known.
        QCOMPARE(result.outcome, success         ? api::Outcome::Answered
                                 : status >= 500 ? api::Outcome::NoAnswer
                                                 : api::Outcome::Refused);
        // An answered body is kept byte for byte.
        if (result.answered()) {
            QCOMPARE(result.answer.status, status);
            QCOMPARE(result.answer.body, body.toUtf8());
            QVERIFY(result.answer.hasJson());
        }
        QCOMPARE(f.feedback.events, QStringList{"reset"} + events);
        // One request for every status: neither a refusal nor a 5xx is sent again.
        QCOMPARE(logged().size(), 1);
    }

    /// A status the HTTP layer treats as informational never ends as success.
    void informationalStatus() {
        // 199 is below the success range.
        QVERIFY(m_sandbox->fault(QJsonObject{{"status", 199}, {"body", "{}"}}));
        ApiFixture f(true, m_sandbox.get());
        // The time-out is shortened to one second, so the row finishes quickly whatever the HTTP
        // layer does with 199.
        f.connection->channels.timeoutMs = 1000;
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        QVERIFY(!run(f, callFor(Operation::ReturnHistory)).answered());
        QCOMPARE(f.feedback.events.first(), QStringLiteral("reset"));
        // Four events: the reset, the message, showFailure as checked below, and one more that is
        // not checked here.
        QCOMPARE(f.feedback.events.size(), 4);
        QVERIFY2(f.feedback.events.at(1).startsWith(
                     QStringLiteral("message: The filed VAT returns could not be "
                                    "had: the tax authority refused the request.")) &&
                     f.feedback.events.at(1).contains(QStringLiteral("\n\nDetails: Failed with status 199 ")),
                 qPrintable(f.feedback.events.join('|')));
        QCOMPARE(f.feedback.events.at(2), QStringLiteral("showFailure"));
    }

    void transportFailures_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("error");

        // A 3000 ms delay is well past the 500 ms time-out below. The message quotes that time-out
        // as 0.5 seconds.
        QTest::newRow("time-out") << QJsonObject{{"delayMs", 3000}, {"status", 200}, {"body", "{}"}}
                                  << "No answer from 127.0.0.1 within 0.5 seconds: the request timed out.";
        // "drop" closes the connection without an answer.
        QTest::newRow("dropped connection")
            << QJsonObject{{"drop", true}} << "The request to 127.0.0.1 failed: Connection closed";
    }

    void transportFailures() {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, error);
        QVERIFY(m_sandbox->fault(fault));
        ApiFixture f(true, m_sandbox.get());
        f.connection->channels.timeoutMs = 500;
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        // Liabilities reports as a list: the message, then the error as a line, then showFailure.
        QVERIFY(!run(f, callFor(Operation::Liabilities)).answered());
        QCOMPARE(
            f.feedback.events,
            (QStringList{"reset",
                         "message: The amounts owed could not be had: the tax authority could not be "
                         "reached or did not answer. Check the internet connection and try again in a few "
                         "minutes.\n\nDetails: " +
                             error,
                         "addLine: " + error, "showFailure"}));
    }

    /// An answer whose status arrived but whose body broke off or stalled is an error while sending,
    /// reported as each operation reports one; nothing of it is kept, and the next try succeeds.
    void brokenAnswers_data() {
        QTest::addColumn<Operation>("operation");
        // "cut" sends half the body and "cut-all" none of it. "stall" pauses the body.
        // "failure-cut" cuts a 400 answer in half.
        QTest::addColumn<QString>("fault");  // cut, cut-all, stall, failure-cut
        // How the operation reports: "obligations" only tells the message, "list" adds a line and
        // shows the failure, "view" replaces its view, and "submit" replaces and shows the
        // failure.
        QTest::addColumn<QString>("report"); // obligations, list, view, submit

        using O = Operation;
        const std::pair<Operation, const char*> operations[] = {
            {O::OpenObligations, "obligations"}, {O::ReturnHistory, "list"}, {O::ViewReturn, "view"},
            {O::SubmitReturn, "submit"},         {O::Payments, "list"},      {O::Liabilities, "list"}};
        // Each of the six operations gets a cut row and a stall row, which with the two rows below
        // makes fourteen.
        for (const auto& [operation, report] : operations) {
            const QString name = familyRowOf(operation).name;
            for (const char* fault : {"cut", "stall"})
                QTest::addRow("%s, %s", qPrintable(name), fault)
                    << operation << QString::fromLatin1(fault) << QString::fromLatin1(report);
        }
        QTest::newRow("open obligations, nothing of the body") << O::OpenObligations << "cut-all"
                                                               << "obligations";
        QTest::newRow("submit return, a failure cut short") << O::SubmitReturn << "failure-cut"
                                                            << "submit";
    }

    void brokenAnswers() {
        QFETCH(Operation, operation);
        QFETCH(QString, fault);
        QFETCH(QString, report);

        const bool submit = operation == Operation::SubmitReturn;
        // A 400 for the cut failure, 201 for a successful submission, and 200 for everything else.
        const int status = fault == QLatin1String("failure-cut") ? 400 : submit ? 201 : 200;
        // The operations that are not submitting share one JSON body.
        const QString body =
            fault == QLatin1String("failure-cut")
                ? QStringLiteral(R"({"code":"INVALID_REQUEST","message":"Invalid request"})")
            : submit
                ? QStringLiteral(R"({"processingDate":"2024-05-01T10:00:00.000Z","paymentIndicator":"BANK",)"
                                 R"("formBundleNumber":"123456789012","chargeRefNumber":"XM002610011594"})")
                : QStringLiteral(R"({"obligations":[],"payments":[],"liabilities":[],"periodKey":"18A1"})");
        QJsonObject broken{{"status", status}, {"body", body}};
        // A 20000 ms stall is far longer than the 500 ms time-out set below.
        if (fault == QLatin1String("stall"))
            broken.insert("stallMs", 20000);
        else
            broken.insert("cutAfterBytes", fault == QLatin1String("cut-all") ? 0 : int(body.size() / 2));
        QVERIFY(m_sandbox->fault(broken));

        ApiFixture f(true, m_sandbox.get());
        f.connection->channels.timeoutMs = 500;
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        const api::FrameCall call = callFor(operation);
        QVERIFY(!run(f, call).answered());

        QVERIFY2(f.feedback.events.size() >= 2 &&
                     f.feedback.events.at(1).startsWith(QLatin1String("message: ")),
                 qPrintable(f.feedback.events.join('|')));
        // The technical detail beneath the plain message says what broke.
        const QString told = f.feedback.events.at(1);
        // 11 is the length of "\n\nDetails: ": two line breaks plus the nine characters of
        // "Details: ". The check on the next line makes sure that marker is present.
        const QString error = told.mid(told.indexOf(QLatin1String("\n\nDetails: ")) + 11);
        QVERIFY2(told.contains(QLatin1String("\n\nDetails: ")), qPrintable(told));
        const QString head = QStringLiteral("The answer from 127.0.0.1 (status %1) ").arg(status);
        // A stall is reported as a time-out quoting 0.5 seconds, from the 500 ms time-out. A cut
        // gives the start and end checked here, with the reason in between.
        if (fault == QLatin1String("stall"))
            QCOMPARE(error, head + QStringLiteral("stopped arriving for 0.5 seconds: the request timed out "
                                                  "and nothing of the answer was used."));
        else
            QVERIFY2(error.startsWith(head + QStringLiteral("broke off before its end: ")) &&
                         error.endsWith(QLatin1String(". Nothing of the answer was used.")),
                     qPrintable(error));
        // "obligations" expects nothing after the told message.
        QStringList expected{"reset", told};
        if (report == QLatin1String("list"))
            expected << "addLine: " + error << "showFailure";
        else if (report == QLatin1String("view"))
            expected << "replace: " + error;
        else if (report == QLatin1String("submit"))
            expected << "replace: " + error << "showFailure";
        QCOMPARE(f.feedback.events, expected);

        // Nothing of the broken answer is left for the operation to read.
        const api::ResponsePart& kept = f.connection->channels[familyRowOf(operation).channel].response;
        QCOMPARE(kept.status, 0);
        QVERIFY(kept.body.isEmpty());
        QVERIFY(!kept.hasJson());
        // The network layer may send a GET once more after the cut (it is idempotent; nothing of either
        // answer is used, as the events above show); a submission is never sent twice.
        const QJsonArray log = logged();
        QVERIFY2(submit ? log.size() == 1 : log.size() >= 1 && log.size() <= 2,
                 qPrintable(QString::number(log.size())));
        // The sandbox marks the first logged request as one whose answer it cut short.
        QVERIFY(log.at(0).toObject().value("cutShort").toBool());

        // The next try gets the whole answer.
        f.feedback.events.clear();
        // A new fault sends the same status and the whole body.
        QVERIFY(m_sandbox->fault(QJsonObject{{"status", submit ? 201 : 200}, {"body", body}}));
        const api::FrameResult result = run(f, call);
        QVERIFY2(result.answered(), qPrintable(f.feedback.events.join('|')));
        QCOMPARE(result.answer.status, submit ? 201 : 200);
        QCOMPARE(result.answer.body, body.toUtf8());
        // The reset is the only event: nothing from the earlier failure comes back.
        QCOMPARE(f.feedback.events, QStringList{"reset"});
    }

    /// A value with a line break or another control character is never put on the wire.
    void headerInjection_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("header");

        QTest::newRow("CR LF in the token") << "abc\r\nX-Injected: 1"
                                            << "os=ann"
                                            << "Authorization";
        QTest::newRow("LF alone in the token") << "abc\nX-Injected: 1"
                                               << "os=ann"
                                               << "Authorization";
        QTest::newRow("newline in a device value") << "abc"
                                                   << "os=ann\nX-Injected: 1"
                                                   << "Gov-Client-User-IDs";
        // The explicit length of 8 keeps the NUL and the "x" after it, which a NUL-terminated read
        // would drop.
        QTest::newRow("NUL in a device value")
            << "abc" << QString::fromUtf8("os=ann\0x", 8) << "Gov-Client-User-IDs";
        // DEL, 0x7f, is refused as well as the characters below space.
        QTest::newRow("DEL in a device value")
            << "abc" << QString::fromUtf8("os=ann\x7f") << "Gov-Client-User-IDs";
    }

    void headerInjection() {
        QFETCH(QString, token);
        QFETCH(QString, userId);
        QFETCH(QString, header);
        ApiFixture f(true, m_sandbox.get());
        // The user id goes into Gov-Client-User-IDs, and the token into Authorization.
        f.connection->fraud.userId = userId;
        f.addGrantedCompany(m_sandbox->vrn(), token);
        QVERIFY(!run(f, callFor(Operation::OpenObligations)).answered());
        // The message names the header that was refused, and no request reaches the sandbox.
        QCOMPARE(
            f.feedback.events,
            (QStringList{"reset", "message: The request was not sent: the header \"" + header +
                                      "\" holds a line break or another character a header may not hold."}));
        QCOMPARE(logged().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRequestFrame)
#include "test_request_frame.moc"
