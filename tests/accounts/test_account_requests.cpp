// "Payments" and "Liabilities" against the local sandbox: the list emptied before anything else,
// the request on the wire, and what each kind of answer leaves in the list and the status panel.

#include "accounts/liabilities.h"
#include "accounts/payments.h"
#include "api/api_fixture.h"

#include <QtTest>

namespace {

// Picks which of the two actions a data row drives; the same rows are generated for both values,
// and Q_DECLARE_METATYPE below lets it be a QTest column.
enum class List { Payments, Liabilities };

// Expected for both a company whose grant is missing and one whose grant is over an hour old, so
// checks_data shares it across those two rows.
const QString NeedGrant = QStringLiteral("You need to grant authority to the application");

/// Both lists, each holding one row of an earlier fetch.
struct Lists {
    accounts::PaymentsTable payments;
    accounts::LiabilitiesTable liabilities;

    // Each list starts with one row so that a row count of 0 after a click proves the list was
    // emptied, not merely never filled.
    Lists() {
        payments.fill({{QDate(2020, 1, 1), core::Amount::fromUnits(10000)}});
        liabilities.fill({{QStringLiteral("2020-01-01"), {}, {}, {}, {}, QStringLiteral("earlier")}});
    }

    int rows(List list) const {
        return list == List::Payments ? payments.rowCount() : liabilities.rowCount();
    }

    // Runs the action as the button would, through the fixture's connection, companies and
    // feedback; the default dates (2024-01-31 to 2024-04-30) are used wherever a test does not
    // care about them.
    void click(List list, ApiFixture& f, QDate start = QDate(2024, 1, 31), QDate end = QDate(2024, 4, 30)) {
        if (list == List::Payments)
            accounts::listPayments(*f.connection, *f.companies, f.feedback, payments, start, end);
        else
            accounts::listLiabilities(*f.connection, *f.companies, f.feedback, liabilities, start, end);
    }
};

// One name serves three uses: the data row's label, the last segment of the request path and the
// JSON member the answer must hold.
QString nameOf(List list) {
    return list == List::Payments ? QStringLiteral("payments") : QStringLiteral("liabilities");
}

/// A message box event as the user reads it: the plain words, the technical detail beneath.
QString told(const QString& plain, const QString& detail) {
    // Mirrors the feedback's record of a message box: "message: " plus the plain words, then
    // "\n\nDetails: " (11 characters, which brokenAnswers relies on when it cuts the detail back
    // out) plus the detail.
    return QStringLiteral("message: ") + plain + QStringLiteral("\n\nDetails: ") + detail;
}

/// What the list is about, at the start of a sentence.
QString plainSubject(List list) {
    return list == List::Payments ? QStringLiteral("The payments") : QStringLiteral("The amounts owed");
}

/// The tax authority's "none between those dates" (404), in plain words.
QString plainNothing(List list) {
    // Expected both for a faked 404 in answers and for the sandbox's own 404 in live mode.
    return list == List::Payments ? QStringLiteral("The tax authority shows no payments for this company "
                                                   "between those dates.")
                                  : QStringLiteral("The tax authority shows nothing owed by this company for "
                                                   "periods between those dates.");
}

// Starts with a blank because it is appended straight to plainSubject, as in "The payments could
// not be had: ...".
const QString Unreachable =
    QStringLiteral(" could not be had: the tax authority could not be reached or did not answer. Check the "
                   "internet connection and try again in a few minutes.");

} // namespace

// Without this, addColumn<List> and QFETCH(List, ...) would not compile.
Q_DECLARE_METATYPE(List)

class TestAccountRequests final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;
    // Taken once for the whole run; every company the tests add carries it, and request() compares
    // the Authorization header against it.
    QString m_token;

private Q_SLOTS:
    // Runs once before all tests; a sandbox that is not running or gives no token fails the run
    // here rather than in every row.
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->isRunning());
        m_token = m_sandbox->accessToken();
        QVERIFY(!m_token.isEmpty());
    }

    // Runs before every data row; each row compares m_sandbox->requests().size() with 0, 1 or 2
    // and sets its own fault, so it depends on this reset.
    void init() { m_sandbox->reset(); }

    /// A failed check ends the action before anything is sent, with the list already empty.
    void checks_data() {
        QTest::addColumn<List>("list");
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("message");
        for (List list : {List::Payments, List::Liabilities}) {
            const QByteArray name = nameOf(list).toLatin1();
            // "none" adds no company at all, so the message is the one for a missing token or VAT
            // number.
            QTest::addRow("%s, no company", name.constData()) << list << "none"
                                                              << "Access Token or vrn not found";
            QTest::addRow("%s, never granted", name.constData()) << list << "ungranted" << NeedGrant;
            QTest::addRow("%s, grant over an hour old", name.constData()) << list << "expired" << NeedGrant;
        }
    }

    // Test mode throughout; only the company's grant differs between rows.
    void checks() {
        QFETCH(List, list);
        QFETCH(QString, company);
        QFETCH(QString, message);
        ApiFixture f(true, m_sandbox.get());
        // "none" falls through both branches, leaving the fixture without a company.
        if (company == QLatin1String("ungranted"))
            f.addCompany(m_sandbox->vrn(), m_token, QVariant());
        else if (company == QLatin1String("expired"))
            f.addCompany(m_sandbox->vrn(), m_token,
                         core::roundDayCount4(core::toDayCount(f.clock.now().addSecs(-3700))));
        Lists lists;
        lists.click(list, f);
        // The list is empty even though the action stopped at its check: emptying comes before the
        // check.
        QCOMPARE(lists.rows(list), 0);
        QCOMPARE(f.feedback.events, (QStringList{"reset", "message: " + message}));
        // Zero requests shows the check ends the action before anything is sent.
        QCOMPARE(m_sandbox->requests().size(), 0);
    }

    /// The address from the dates, the scenario only in test mode, and the device values with a
    /// timestamp taken afresh for each request.
    void request_data() {
        QTest::addColumn<List>("list");
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QString>("scenario");
        for (List list : {List::Payments, List::Liabilities}) {
            const QByteArray name = nameOf(list).toLatin1();
            // Only test mode sends a scenario; the live rows expect the header to be empty.
            const QString scenario = list == List::Payments ? QStringLiteral("MULTIPLE_PAYMENTS")
                                                            : QStringLiteral("MULTIPLE_LIABILITIES");
            QTest::addRow("%s, test mode", name.constData()) << list << true << scenario;
            QTest::addRow("%s, live mode", name.constData()) << list << false << QString();
        }
    }

    void request() {
        QFETCH(List, list);
        QFETCH(bool, testMode);
        QFETCH(QString, scenario);
        ApiFixture f(testMode, m_sandbox.get());
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        Lists lists;
        QStringList stamps;
        // Two clicks so the timestamp can be shown to be taken for each request; f.clock moves
        // only through advanceMs, so the time read right after a click is the time that click's
        // request carried.
        for (int i = 0; i < 2; ++i) {
            lists.click(list, f, QDate(2017, 1, 5), QDate(2017, 12, 31));
            stamps << f.clock.now().toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
            // 90.5 s between clicks makes the two stamps differ in both seconds and milliseconds,
            // so a reused timestamp fails the check on Gov-Client-Local-IPs-Timestamp.
            f.clock.advanceMs(90500);
        }
        const QJsonArray log = m_sandbox->requests();
        QCOMPARE(log.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QJsonObject r = log.at(i).toObject();
            QCOMPARE(r.value("method").toString(), QStringLiteral("GET"));
            // For example /organisations/vat/<vrn>/payments, using nameOf for the last segment.
            QCOMPARE(r.value("path").toString(),
                     "/organisations/vat/" + m_sandbox->vrn() + "/" + nameOf(list));
            // The dates go as from and to in yyyy-MM-dd.
            QCOMPARE(r.value("query").toString(), QStringLiteral("from=2017-01-05&to=2017-12-31"));
            QCOMPARE(headerValue(r, "Gov-Test-Scenario"), scenario);
            QCOMPARE(headerValue(r, "Content-Type"), QStringLiteral("application/json"));
            QCOMPARE(headerValue(r, "Authorization"), "Bearer " + m_token);
            QCOMPARE(headerValue(r, "Gov-Client-Local-IPs-Timestamp"), stamps.at(i));
            // Device ID and vendor version vary by machine and build, so only their presence is
            // checked.
            QVERIFY(!headerValue(r, "Gov-Client-Device-ID").isEmpty());
            QVERIFY(!headerValue(r, "Gov-Vendor-Version").isEmpty());
        }
    }

    /// What each answer leaves: the list (emptied first, so never an earlier answer) and the panel.
    void answers_data() {
        QTest::addColumn<List>("list");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("rows");
        // Lists the events expected after the first "reset"; the answers test prepends "reset"
        // itself.
        QTest::addColumn<QStringList>("events"); // after "reset"

        const QString json = QStringLiteral("application/json");
        const QString failed = QStringLiteral("Failed with status 404 Not Found");
        // The 503 detail names the host the request went to and carries the message from the
        // answer's body.
        const QString e503 =
            QStringLiteral("The server 127.0.0.1 answered with status 503 Service Unavailable: "
                           "Service is down for maintenance");
        for (List list : {List::Payments, List::Liabilities}) {
            const QByteArray name = nameOf(list).toLatin1();
            const QString member = nameOf(list);
            const QString nothing = plainNothing(list);
            // Said when the answer is JSON but holds no array under the list's member.
            const QString none = "message: The tax authority's answer holds no " + member;
            const QString two =
                list == List::Payments
                    ? QStringLiteral(R"({"payments":[{"amount":5,"received":"2024-02-01"},{"amount":1}]})")
                    : QStringLiteral(R"({"liabilities":[{"type":"A"},{"taxPeriod":{"from":"2024-01-01"}}]})");
            // Labels the row "<list>, <what>" and puts the list column in first; returning
            // QTestData& lets each row chain the remaining columns.
            auto row = [&](const char* what) -> QTestData& {
                return QTest::addRow("%s, %s", name.constData(), what) << list;
            };
            // Elements with members missing still make rows: the second element of each answer has
            // a single member.
            row("two elements") << 200 << json << two << 2 << QStringList{};
            row("201 is success too") << 201 << json << two << 2 << QStringList{};
            row("empty array") << 200 << json << "{\"" + member + "\":[]}" << 0 << QStringList{};
            // A missing member, a member that is not an array, a null member and an array at the
            // top all give 0 rows and the same "holds no" message.
            row("no such member") << 200 << json << R"({"code":"OK"})" << 0 << QStringList{none};
            row("member not an array")
                << 200 << json << "{\"" + member + "\":{\"amount\":5}}" << 0 << QStringList{none};
            row("member null") << 200 << json << "{\"" + member + "\":null}" << 0 << QStringList{none};
            row("answer is an array") << 200 << json << "[{\"" + member + "\":[]}]" << 0 << QStringList{none};
            // Unlike a missing member, an empty body, a body that is not JSON and JSON cut off
            // halfway leave the list empty with nothing said.
            row("empty body") << 200 << json << "" << 0 << QStringList{};
            row("not JSON") << 200 << "text/html"
                            << "<html>maintenance</html>" << 0 << QStringList{};
            row("JSON cut off halfway") << 200 << json << two.left(two.size() / 2) << 0 << QStringList{};
            // Without a JSON body the detail is just the status, and addLine follows showFailure.
            row("404 without JSON") << 404 << "text/plain"
                                    << "Not here" << 0
                                    << QStringList{told(nothing, failed), "showFailure",
                                                   "addLine: " + failed};
            // With a JSON body the code is appended to the detail and its message goes to addLine
            // before showFailure, the reverse of the row above.
            row("404 with a message")
                << 404 << json
                << R"({"code":"NOT_FOUND","message":"The remote endpoint has indicated that no data can be found"})"
                << 0
                << QStringList{told(nothing, failed + ", code NOT_FOUND"),
                               "addLine: The remote endpoint has indicated that no data can be found",
                               "showFailure"};
            // A 5xx status counts as not reached, so the words are plainSubject plus Unreachable,
            // not the 404 wording.
            row("503 is an error") << 503 << json
                                   << R"({"code":"SERVER_ERROR","message":"Service is down for maintenance"})"
                                   << 0
                                   << QStringList{told(plainSubject(list) + Unreachable, e503),
                                                  "addLine: " + e503, "showFailure"};
        }
    }

    void answers() {
        QFETCH(List, list);
        QFETCH(int, status);
        QFETCH(QString, contentType);
        QFETCH(QString, body);
        QFETCH(int, rows);
        QFETCH(QStringList, events);

        // The fault is set before the fixture is built so the single request of this row gets the
        // faked answer.
        QVERIFY(
            m_sandbox->fault(QJsonObject{{"status", status}, {"body", body}, {"contentType", contentType}}));
        ApiFixture f(true, m_sandbox.get());
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        Lists lists;
        lists.click(list, f);
        QCOMPARE(lists.rows(list), rows);
        QCOMPARE(f.feedback.events, QStringList{"reset"} + events);
        // Exactly one request for every answer, error statuses included.
        QCOMPARE(m_sandbox->requests().size(), 1);
    }

    /// The sandbox's own answers: the published scenario data in test mode, nothing found in live
    /// mode, and its refusal of dates it does not serve.
    void sandboxAnswers_data() {
        QTest::addColumn<List>("list");
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QDate>("start");
        QTest::addColumn<QDate>("end");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("events"); // after "reset"

        // Dec 2017 to Nov 2018 is within a year and starts on 2017-12-01, the earliest start the
        // sandbox accepts, as the last rows show.
        const QDate start(2017, 12, 1);
        const QDate end(2018, 11, 30);
        const QString none =
            QStringLiteral("addLine: The remote endpoint has indicated that no data can be found");
        // These are display texts: dates as dd-MM-yyyy, amounts with thousands groups, and an
        // empty date for the payment without one; the scenario's rows appear even where their
        // dates lie before the start.
        QTest::newRow("payments, test mode")
            << List::Payments << true << start << end << QStringList{"|91.00",
                                                                     "27-02-2017|5.00",
                                                                     "11-03-2017|50.00",
                                                                     "11-03-2017|1,000.00",
                                                                     "05-08-2017|321.00",
                                                                     "21-12-2017|5.00"}
            << QStringList{};
        QTest::newRow("liabilities, test mode")
            << List::Liabilities << true << start << end
            << QStringList{"01-01-2017|31-03-2017|463,872.00|463,872.00|07-05-2017|VAT Return Debit Charge",
                           "01-04-2017|30-06-2017|8,493.38|7,493.38|07-08-2017|VAT CA Charge",
                           "01-08-2017|31-08-2017|3,000.00|2,845.00|07-10-2017|VAT OA Debit Charge",
                           "01-10-2017|31-12-2017|1,534.65|0.00|07-02-2018|VAT Return Debit Charge"}
            << QStringList{};
        for (List list : {List::Payments, List::Liabilities}) {
            const QByteArray name = nameOf(list).toLatin1();
            // In live mode the sandbox finds nothing, so its 404 carries the code NOT_FOUND and
            // the message shown as addLine.
            QTest::addRow("%s, live mode: nothing found", name.constData())
                << list << false << start << end << QStringList{}
                << QStringList{told(plainNothing(list), "Failed with status 404 Not Found, code NOT_FOUND"),
                               none, "showFailure"};
            // The end and start are swapped here, which the sandbox refuses with
            // INVALID_DATE_RANGE.
            QTest::addRow("%s, start after end", name.constData())
                << list << true << end << start << QStringList{}
                << QStringList{
                       told(QStringLiteral("The dates were not accepted: the end date must not be before the "
                                           "start date, and the period may span at most a year. Choose the "
                                           "dates again."),
                            "Failed with status 400 Bad Request, code INVALID_DATE_RANGE"),
                       "addLine: Invalid date range: to is before from", "showFailure"};
            // A start before 2017-12-01 is refused with INVALID_DATE_FROM.
            QTest::addRow("%s, before the service began", name.constData())
                << list << true << QDate(2017, 1, 1) << QDate(2017, 12, 31) << QStringList{}
                << QStringList{told(QStringLiteral(
                                        "The start or end date was not accepted. Choose both dates again."),
                                    "Failed with status 400 Bad Request, code INVALID_DATE_FROM"),
                               "addLine: Invalid date from: 2017-12-01 or later", "showFailure"};
        }
    }

    void sandboxAnswers() {
        QFETCH(List, list);
        QFETCH(bool, testMode);
        QFETCH(QDate, start);
        QFETCH(QDate, end);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, events);
        ApiFixture f(testMode, m_sandbox.get());
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        Lists lists;
        lists.click(list, f, start, end);
        QCOMPARE(f.feedback.events, QStringList{"reset"} + events);
        // The cast gives both branches of the conditional one type; the loop then reads each
        // cell's display text.
        const QAbstractItemModel& model = list == List::Payments
                                              ? static_cast<const QAbstractItemModel&>(lists.payments)
                                              : lists.liabilities;
        QStringList shown;
        for (int r = 0; r < model.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model.columnCount(); ++c)
                cells << model.index(r, c).data().toString();
            shown << cells.join(QLatin1Char('|'));
        }
        QCOMPARE(shown, rows);
    }

    /// An answer broken off on the way never lists part of it: a connection closed before any
    /// answer or after half the body, or an answer that stalls until the time-out.
    void brokenAnswers_data() {
        QTest::addColumn<List>("list");
        QTest::addColumn<QJsonObject>("fault");
        // An empty error accepts either outcome, a silent empty list or the failure messages,
        // since it depends on whether the transport notices the cut.
        QTest::addColumn<QString>("error"); // the start of the error's text; empty: either outcome
        const QString body = QStringLiteral(
            R"({"payments":[{"amount":5,"received":"2024-02-01"}],"liabilities":[{"type":"A"},{"type":"B"}]})");
        for (List list : {List::Payments, List::Liabilities}) {
            const QByteArray name = nameOf(list).toLatin1();
            QTest::addRow("%s, dropped", name.constData())
                << list << QJsonObject{{"drop", true}} << "The request to 127.0.0.1 failed";
            QTest::addRow("%s, cut off halfway", name.constData())
                << list << QJsonObject{{"status", 200}, {"body", body}, {"cutAfterBytes", body.size() / 2}}
                << QString();
            QTest::addRow("%s, stalled", name.constData())
                << list << QJsonObject{{"status", 200}, {"body", body}, {"stallMs", 5000}} << QString();
        }
    }

    void brokenAnswers() {
        QFETCH(List, list);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, error);
        QVERIFY(m_sandbox->fault(fault));
        ApiFixture f(true, m_sandbox.get());
        // The stall of 5000 ms is ten times this time-out, so the stalled rows fail by time-out
        // quickly.
        f.connection->channels.timeoutMs = 500;
        f.addGrantedCompany(m_sandbox->vrn(), m_token);
        Lists lists;
        lists.click(list, f);
        // Whatever broke, no part of the answer is listed.
        QCOMPARE(lists.rows(list), 0);
        const QStringList& events = f.feedback.events;
        // Where the transport does not notice the cut, the rest is no JSON and nothing is said.
        if (error.isEmpty() && events == QStringList{"reset"})
            return;
        // Otherwise: reset, the message box, addLine, showFailure.
        QCOMPARE(events.size(), 4);
        // Cuts everything after "\n\nDetails: " (11 characters), so the addLine check uses the
        // exact detail even when only its start is given; with an empty error the startsWith below
        // checks the plain words only.
        const QString detail = events.at(1).mid(events.at(1).indexOf("\n\nDetails: ") + 11);
        QVERIFY2(events.at(1).startsWith(told(plainSubject(list) + Unreachable, error)),
                 qPrintable(events.at(1)));
        QCOMPARE(events.at(2), "addLine: " + detail);
        QCOMPARE(events.at(3), QStringLiteral("showFailure"));
    }
};

// Runs without a GUI application, since the lists are item models.
QTEST_GUILESS_MAIN(TestAccountRequests)
#include "test_account_requests.moc"
