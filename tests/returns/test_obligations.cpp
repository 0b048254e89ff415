// Listing open and fulfilled obligations against the sandbox: checks, requests, the mapping of the
// answer into the cache, the reports of each listing, and answers that are not what they should be.

#include "returns/obligations.h"
#include "returns_fixture.h"

#include <QAbstractItemModelTester>

using returns::listOpenObligations;
using returns::listReturnHistory;

namespace {

// Chooses which listing run() calls; it is a data column in checks, request, mapping, reports and
// refusedStoreKeepsTheEarlierListing, so each row states the listing it exercises.
enum class Action { Open, History };

// The line an open listing adds to the panel when the answer's list is empty; the history listing
// adds nothing in that case (see "history: empty list, no message").
const QString NoneFound = QStringLiteral("No obligations found within the period specified");
// The message both listings stop with when the company was never granted authority or its grant is
// more than an hour old.
const QString NeedGrant = QStringLiteral("You need to grant authority to the application");

// Wraps the given elements as {"obligations":[...]} in compact JSON; answerOf({}) gives an
// accepted answer with an empty list.
QByteArray answerOf(const QJsonArray& obligations) {
    return QJsonDocument(QJsonObject{{"obligations", obligations}}).toJson(QJsonDocument::Compact);
}

// One obligation element with its dates as text; status defaults to "O", and history rows pass "F"
// so the stored status can be told apart.
QJsonObject element(const char* key, const char* start, const char* end, const char* due,
                    const char* status = "O") {
    return QJsonObject{{"start", start}, {"end", end}, {"due", due}, {"status", status}, {"periodKey", key}};
}

// Both listings take the same connection, company, cache and feedback; only the history is also
// given dates, fixed here so request can expect "from=2019-03-31&to=2019-06-30" in its query.
void run(Action action, ReturnsFixture& f, returns::ObligationRows& table) {
    if (action == Action::Open)
        listOpenObligations(*f.connection, *f.companies, *f.obligations, f.feedback, table);
    else
        listReturnHistory(*f.connection, *f.companies, *f.obligations, f.feedback, table, QDate(2019, 3, 31),
                          QDate(2019, 6, 30));
}

/// The cache as "key status from to due received" lines, dates as stored (empty when NULL).
QStringList cached(ReturnsFixture& f) {
    // Each cached row becomes one line of six cells, so a whole listing compares as one
    // QStringList.
    QStringList out;
    // Ordered by vo_uniq so the lines keep a fixed order and can be compared with the answer's
    // element order.
    QSqlQuery q = f.db->run(QStringLiteral("select vo_periodKey, vo_status, vo_from, vo_to, vo_due, "
                                           "vo_received from vat_obligations order by vo_uniq"));
    while (q.next()) {
        QStringList cells;
        // A NULL column prints as "-": a row "18A1 O 2017-01-01 2017-03-31 2017-05-07 -" holds no
        // date received.
        for (int i = 0; i < 6; ++i)
            cells << (q.value(i).isNull() ? QStringLiteral("-") : q.value(i).toString());
        out << cells.join(QLatin1Char(' '));
    }
    return out;
}

} // namespace

// Registers Action with Qt's meta-type system; without it QTest::addColumn<Action> and
// QFETCH(Action, ...) do not compile.
Q_DECLARE_METATYPE(Action)

class TestObligations final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;

private Q_SLOTS:
    // One sandbox serves the whole test case; if it is not ready, initTestCase fails and Qt Test
    // skips every other function.
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->ready());
    }

    // Each test function starts from a reset sandbox rather than from what the previous function
    // left there.
    void init() { m_sandbox->reset(); }

    // Rows with a valid date must be read as that date; the rest must throw. Single-digit month
    // and day are accepted, but a wrong order, other separators, letters, a sign, an impossible
    // date or empty text are refused.
    void sdt_data() {
        QTest::addColumn<QString>("text");
        // An invalid QDate marks a row that must raise ConversionError.
        QTest::addColumn<QDate>("date"); // invalid: a conversion error
        QTest::newRow("a date") << "2018-04-01" << QDate(2018, 4, 1);
        QTest::newRow("one-digit month and day") << "2018-4-1" << QDate(2018, 4, 1);
        QTest::newRow("leap day") << "2020-02-29" << QDate(2020, 2, 29);
        QTest::newRow("month 13") << "2018-13-01" << QDate();
        QTest::newRow("no leap day") << "2019-02-29" << QDate();
        QTest::newRow("day first") << "01-04-2018" << QDate();
        QTest::newRow("slashes") << "2018/04/01" << QDate();
        QTest::newRow("letters") << "2018-0A-01" << QDate();
        QTest::newRow("signed") << "2018-+4-01" << QDate();
        QTest::newRow("empty") << "" << QDate();
    }

    // Checks dateOfAnswer on its own, outside any listing.
    void sdt() {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        if (date.isValid()) {
            QCOMPARE(returns::dateOfAnswer(text), date);
            return;
        }
        // A refused text must throw, not return an invalid date. QFAIL catches a call that
        // returns, and the message must quote the text, e.g. "'2019-02-29' is not a valid date".
        try {
            returns::dateOfAnswer(text);
            QFAIL("no conversion error");
        } catch (const returns::ConversionError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("'%1' is not a valid date").arg(text));
        }
    }

    /// The checks of both listings, in order: the first failing one is the only message, nothing is
    /// sent and the cache keeps its rows.
    void checks_data() {
        // Four cases for each listing give eight rows. "no-vrn-never-granted" lacks both the VRN
        // and the grant and must still report the VRN, so that check comes before the grant check.
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("company"); // none, no-vrn, never-granted, expired
        QTest::addColumn<QString>("message");
        for (const Action a : {Action::Open, Action::History}) {
            const char* name = a == Action::Open ? "open" : "history";
            QTest::addRow("%s: no company", name) << a << "none"
                                                  << "No Vat Registration Number";
            QTest::addRow("%s: empty VRN before the grant", name) << a << "no-vrn-never-granted"
                                                                  << "No Vat Registration Number";
            QTest::addRow("%s: never granted", name) << a << "never-granted" << NeedGrant;
            QTest::addRow("%s: grant older than an hour", name) << a << "expired" << NeedGrant;
        }
    }

    // Each row starts from one cached obligation, so the test can show that a failed check leaves
    // the cache and the open list untouched.
    void checks() {
        QFETCH(Action, action);
        QFETCH(QString, company);
        QFETCH(QString, message);
        ReturnsFixture f(true, *m_sandbox, m_sandbox->token());
        f.list({obligation("18A1")});
        f.companies->edit();
        // startsWith and contains together let "no-vrn-never-granted" clear both the VRN and the
        // grant date in one edit.
        if (company.startsWith(QLatin1String("no-vrn")))
            f.companies->setValue(QStringLiteral("vu_vrn"), QString());
        if (company.contains(QLatin1String("never-granted")))
            f.companies->setValue(QStringLiteral("vu_date_auth"), QVariant());
        f.companies->post();
        // Removing the company happens after post(), so "none" leaves no company at all rather
        // than an edited one.
        if (company == QLatin1String("none"))
            f.companies->remove();
        // 3601 seconds is one second past an hour, just beyond the grant's limit.
        if (company == QLatin1String("expired"))
            f.clock.set(f.clock.now().addSecs(3601));

        returns::ObligationRows table;
        run(action, f, table);
        // Exactly two events, a reset and one message: no request line, no failure look and no
        // second message.
        QCOMPARE(f.feedback.events, (QStringList{"reset", "message: " + message}));
        QCOMPARE(f.vatRequests().size(), 0);
        QCOMPARE(f.cacheRows(), 1);
        QCOMPARE(f.openObligations->count(), 1);
    }

    /// The request line of each listing in both modes; the history asks for the dates it is given.
    void request_data() {
        // Four rows: each listing in test mode and in live mode.
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("scenario");
        // Only test mode sends a Gov-Test-Scenario header, and its value differs between the
        // listings; live rows leave the scenario empty.
        QTest::newRow("open, test mode") << Action::Open << true << "status=O"
                                         << "QUARTERLY_NONE_MET";
        QTest::newRow("open, live mode") << Action::Open << false << "status=O"
                                         << "";
        QTest::newRow("history, test mode")
            << Action::History << true << "from=2019-03-31&to=2019-06-30&status=F"
            << "QUARTERLY_FOUR_MET";
        QTest::newRow("history, live mode")
            << Action::History << false << "from=2019-03-31&to=2019-06-30&status=F"
            << "";
    }

    void request() {
        QFETCH(Action, action);
        QFETCH(bool, testMode);
        QFETCH(QString, query);
        QFETCH(QString, scenario);
        // The first argument selects test mode. An empty accepted list is enough here, because
        // only the outgoing request is inspected.
        ReturnsFixture f(testMode, *m_sandbox, m_sandbox->token());
        QVERIFY(f.answer(200, answerOf({})));
        returns::ObligationRows table;
        run(action, f, table);

        // Exactly one VAT request for one listing, so neither listing retries or sends anything
        // else.
        const QJsonArray requests = f.vatRequests();
        QCOMPARE(requests.size(), 1);
        const QJsonObject r = requests.at(0).toObject();
        QCOMPARE(r.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(r.value("path").toString(), "/organisations/vat/" + m_sandbox->vrn() + "/obligations");
        QCOMPARE(r.value("query").toString(), query);
        // A live-mode row expects a null QString from headerValue, not an empty header.
        QCOMPARE(headerValue(r, "Gov-Test-Scenario"), scenario.isEmpty() ? QString() : scenario);
        QCOMPARE(headerValue(r, "Content-Type"), QStringLiteral("application/json"));
        QCOMPARE(headerValue(r, "Accept"), QStringLiteral("application/vnd.hmrc.1.0+json"));
        QCOMPARE(headerValue(r, "Authorization"), "Bearer " + m_sandbox->token());
        // Only its presence is checked; the device ID's value is not fixed.
        QVERIFY(!headerValue(r, "Gov-Client-Device-ID").isNull());
    }

    /// Elements become rows in the answer's order; dates are cut to ten characters and read by dateOfAnswer;
    /// a member that cannot be taken is reported and its row keeps what came before it.
    void mapping_data() {
        // Each row gives the answer's elements, the cache lines it must leave (as cached() prints
        // them) and the panel events.
        QTest::addColumn<Action>("action");
        QTest::addColumn<QJsonArray>("elements");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("events");

        const QJsonArray three = {element("18A1", "2017-01-01", "2017-03-31", "2017-05-07"),
                                  element("18A2", "2017-04-01", "2017-06-30", "2017-08-07"),
                                  element("#001", "2017-07-01", "2017-09-30", "2017-11-07")};
        // The period keys include "#001" to show that a key is stored as given, whatever
        // characters it holds.
        QTest::newRow("three in order") << Action::Open << three
                                        << QStringList{"18A1 O 2017-01-01 2017-03-31 2017-05-07 -",
                                                       "18A2 O 2017-04-01 2017-06-30 2017-08-07 -",
                                                       "#001 O 2017-07-01 2017-09-30 2017-11-07 -"}
                                        << QStringList{"reset"};
        // Both an offset-free and a "Z" date-time keep only their first ten characters, the date.
        QTest::newRow("a date-time is cut to its date")
            << Action::Open
            << QJsonArray{element("18A1", "2018-04-01T00:00:00", "2018-06-30T23:59:59Z", "2018-08-07")}
            << QStringList{"18A1 O 2018-04-01 2018-06-30 2018-08-07 -"} << QStringList{"reset"};
        // An empty due stores NULL ("-") and reports nothing, unlike a malformed one.
        QTest::newRow("an empty due is no error")
            << Action::Open << QJsonArray{element("18A1", "2018-04-01", "2018-06-30", "")}
            << QStringList{"18A1 O 2018-04-01 2018-06-30 - -"} << QStringList{"reset"};
        // Members are taken in turn and an element stops at its first bad date. A bad end leaves
        // end and due NULL while key, status and start stay, and the next element is still stored
        // whole.
        QTest::newRow("end 2018-13-01: reported, the row keeps status, key and start; the rest go on")
            << Action::Open
            << QJsonArray{element("18A1", "2018-01-01", "2018-13-01", "2018-05-07"),
                          element("18A2", "2018-04-01", "2018-06-30", "2018-08-07")}
            << QStringList{"18A1 O 2018-01-01 - - -", "18A2 O 2018-04-01 2018-06-30 2018-08-07 -"}
            << QStringList{"reset", "message: Error '2018-13-01' is not a valid date",
                           "addLine: '2018-13-01' is not a valid date"};

        // A fulfilled element that carries a date received, reused by the next two rows.
        QJsonObject received = element("18A1", "2017-01-01", "2017-03-31", "2017-05-07", "F");
        received.insert("received", "2017-05-06");
        QTest::newRow("history keeps the date received; an element without it leaves it empty")
            << Action::History
            << QJsonArray{received, element("18A2", "2017-04-01", "2017-06-30", "2017-08-07", "F")}
            << QStringList{"18A1 F 2017-01-01 2017-03-31 2017-05-07 2017-05-06",
                           "18A2 F 2017-04-01 2017-06-30 2017-08-07 -"}
            << QStringList{"reset"};
        // Even with status "F" and a received member, the open listing stores NULL for the date
        // received.
        QTest::newRow("open obligations ignore a date received")
            << Action::Open << QJsonArray{received}
            << QStringList{"18A1 F 2017-01-01 2017-03-31 2017-05-07 -"} << QStringList{"reset"};

        // A received date given day first fails as in sdt; the three earlier dates are already
        // kept.
        QJsonObject badReceived = element("18A3", "2017-07-01", "2017-09-30", "2017-11-07", "F");
        badReceived.insert("received", "06-11-2017");
        QTest::newRow("history: a bad date received is reported, the other dates stay")
            << Action::History << QJsonArray{badReceived}
            << QStringList{"18A3 F 2017-07-01 2017-09-30 2017-11-07 -"}
            << QStringList{"reset", "message: Error '06-11-2017' is not a valid date",
                           "addLine: '06-11-2017' is not a valid date"};

        // Numbers are turned into text: status 1 stores "1" and key 1801 stores "1801". Start
        // 20170101 fails as '20170101', so the valid end after it is never reached and stays NULL.
        QJsonObject numbers{{"status", 1}, {"periodKey", 1801}, {"start", 20170101}, {"end", "2017-03-31"}};
        QTest::newRow("members of the wrong type are taken as text")
            << Action::Open << QJsonArray{numbers} << QStringList{"1801 1 - - - -"}
            << QStringList{"reset", "message: Error '20170101' is not a valid date",
                           "addLine: '20170101' is not a valid date"};
        // The message counts elements from 1, so the 42 at index 0 is "Obligation 1"; only the
        // object after it reaches the cache.
        QTest::newRow("an element that is not an object is reported, not stored")
            << Action::Open << QJsonArray{42, element("18A1", "2017-01-01", "2017-03-31", "2017-05-07")}
            << QStringList{"18A1 O 2017-01-01 2017-03-31 2017-05-07 -"}
            << QStringList{"reset", "message: Error Obligation 1 of the answer is not an object",
                           "addLine: Obligation 1 of the answer is not an object"};
    }

    void mapping() {
        QFETCH(Action, action);
        QFETCH(QJsonArray, elements);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, events);
        ReturnsFixture f(true, *m_sandbox, m_sandbox->token());
        QVERIFY(f.answer(200, answerOf(elements)));
        returns::ObligationRows table;
        // Watches the table's model signals and contents while run() fills it, turning any
        // inconsistency into a QtTest failure.
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        run(action, f, table);

        QCOMPARE(f.feedback.events, events);
        QCOMPARE(cached(f), rows);
        // Compared with the number of elements in the answer, not with the stored rows, so in the
        // non-object row the table holds two rows while the cache holds one.
        QCOMPARE(table.count(), elements.size());
        // Both lists read the listing and stand on its first row.
        for (const store::ObligationList* list : {f.openObligations.get(), f.fulfilledObligations.get()}) {
            QCOMPARE(list->count(), rows.size());
            QCOMPARE(list->current(), 0);
        }
    }

    /// What each listing reports; the cache is empty afterwards whatever it held before.
    void reports_data() {
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("events"); // "ERROR" stands for the HTTP layer's text

        // An error body with a code and a message, shared by the two 404 rows with JSON.
        const QByteArray notFound =
            R"({"code":"NOT_FOUND","message":"The remote endpoint has indicated that no data can be found"})";
        const QString message = "The remote endpoint has indicated that no data can be found";
        // Every reports row starts with "reset". An empty open list adds NoneFound, but an empty
        // history adds nothing.
        QTest::newRow("open: empty list")
            << Action::Open << 200 << answerOf({}) << QStringList{"reset", "addLine: " + NoneFound};
        QTest::newRow("history: empty list, no message")
            << Action::History << 200 << answerOf({}) << QStringList{"reset"};
        // On a 404 with a message, the open listing replaces the panel's text with the server's
        // message, while the history appends it; both then show the failure look.
        QTest::newRow("open: 404 with a message")
            << Action::Open << 404 << notFound
            << QStringList{"reset",
                           told(QStringLiteral("The tax authority shows no open VAT periods for this "
                                               "company: no return is due at present."),
                                "Failed with status 404 Not Found, code NOT_FOUND"),
                           "replace: " + message, "showFailure"};
        QTest::newRow("history: 404 with a message")
            << Action::History << 404 << notFound
            << QStringList{"reset",
                           told(QStringLiteral("The tax authority holds no filed VAT returns for this "
                                               "company between those dates. "
                                               "Choose other dates to look further back."),
                                "Failed with status 404 Not Found, code NOT_FOUND"),
                           "addLine: " + message, "showFailure"};
        // Without a JSON body, the open 404 adds no status line and no failure look, while the
        // history 404 adds both.
        QTest::newRow("open: 404 without JSON")
            << Action::Open << 404 << QByteArray()
            << QStringList{"reset", told(QStringLiteral("The tax authority shows no open VAT periods for "
                                                        "this company: no return is due at present."),
                                         "Failed with status 404 Not Found")};
        QTest::newRow("history: 404 without JSON")
            << Action::History << 404 << QByteArray()
            << QStringList{"reset",
                           told(QStringLiteral("The tax authority holds no filed VAT returns for this "
                                               "company between those dates. "
                                               "Choose other dates to look further back."),
                                "Failed with status 404 Not Found"),
                           "showFailure", "addLine: Failed with status 404 Not Found"};
        // A 503's body is not shown by either listing; the history alone adds the HTTP layer's
        // text and the failure look.
        QTest::newRow("open: 503") << Action::Open << 503 << QByteArray(R"({"message":"down"})")
                                   << QStringList{"reset",
                                                  told("The open VAT periods" + Unreachable, "ERROR")};
        QTest::newRow("history: 503")
            << Action::History << 503 << QByteArray(R"({"message":"down"})")
            << QStringList{"reset", told("The filed VAT returns" + Unreachable, "ERROR"), "addLine: ERROR",
                           "showFailure"};
        // JSON that is an array on a 400 is reported with the plain status text and no code.
        QTest::newRow("history: 400 whose JSON is no object")
            << Action::History << 400 << QByteArray("[1,2]")
            << QStringList{
                   "reset",
                   told("The filed VAT returns could not be had: the tax authority refused the request." +
                            ReportIfAgain,
                        "Failed with status 400 Bad Request"),
                   "showFailure", "addLine: Failed with status 400 Bad Request"};
        // Accepted answers that hold no list.
        for (const Action a : {Action::Open, Action::History}) {
            const char* name = a == Action::Open ? "open" : "history";
            const QString noList = "message: The tax authority's answer holds no list of obligations.";
            QTest::addRow("%s: not JSON", name)
                << a << 200 << QByteArray("obligations: none") << QStringList{"reset"};
            QTest::addRow("%s: JSON that is no object", name)
                << a << 200 << QByteArray("[]") << QStringList{"reset", noList};
            QTest::addRow("%s: no obligations member", name)
                << a << 200 << QByteArray(R"({"items":[]})") << QStringList{"reset", noList};
            QTest::addRow("%s: obligations is no array", name)
                << a << 200 << QByteArray(R"({"obligations":"18A1"})") << QStringList{"reset", noList};
        }
    }

    void reports() {
        QFETCH(Action, action);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, events);
        ReturnsFixture f(true, *m_sandbox, m_sandbox->token());
        // Two cached rows stand for an earlier listing; every reports row must leave the cache and
        // both lists empty, whatever it reports.
        f.list({obligation("18A1"), obligation("18A2")}); // an earlier listing
        QVERIFY(f.answer(status, body));
        returns::ObligationRows table;
        run(action, f, table);

        // The expected list carries "ERROR" where the HTTP layer's text goes; fillInError receives
        // both lists before they are compared.
        fillInError(events, f.feedback.events);
        QCOMPARE(f.feedback.events, events);
        QCOMPARE(f.cacheRows(), 0);
        QCOMPARE(f.openObligations->count(), 0);
        QCOMPARE(f.fulfilledObligations->count(), 0);
    }

    /// A listing of ten thousand obligations is stored whole and the lists stand on its first row.
    void tenThousand() {
        // Ten thousand elements whose periods start on 240 successive months from January 2000;
        // each ends the day before three months on and falls due four months after its start.
        ReturnsFixture f(true, *m_sandbox, m_sandbox->token());
        QJsonArray many;
        for (int i = 0; i < 10000; ++i) {
            const QDate from = QDate(2000, 1, 1).addMonths(i % 240);
            // The key is i in base 36, padded to four characters and upper-cased. For i = 9999:
            // 9999 = 7·1296 + 25·36 + 27, digits 7, P, R, so the key is "07PR".
            many.append(element(qPrintable(QStringLiteral("%1").arg(i, 4, 36, QLatin1Char('0')).toUpper()),
                                qPrintable(from.toString(Qt::ISODate)),
                                qPrintable(from.addMonths(3).addDays(-1).toString(Qt::ISODate)),
                                qPrintable(from.addMonths(4).toString(Qt::ISODate))));
        }
        QVERIFY(f.answer(200, answerOf(many)));
        f.connection->channels.timeoutMs =
            api::DefaultTimeoutMs; // a large answer within the program's own limit
        returns::ObligationRows table;
        run(Action::Open, f, table);
        // On failure prints at most 500 characters of the joined events, since a per-element
        // report could run to thousands of lines.
        QVERIFY2(f.feedback.events == QStringList{"reset"},
                 qPrintable(f.feedback.events.join('|').left(500)));
        QCOMPARE(f.cacheRows(), 10000);
        QCOMPARE(f.openObligations->count(), 10000);
        QCOMPARE(f.openObligations->current(), 0);
        // The last row keeps the last element's key, so the cache is stored in answer order.
        QCOMPARE(*f.openObligations->row(9999).periodKey, QStringLiteral("07PR"));
    }

    /// A listing the database refuses (another program holds the write lock) is reported, with the
    /// panel's failure look, and the earlier listing stays whole in the cache and the lists.
    void refusedStoreKeepsTheEarlierListing_data() {
        // Both listings must keep the earlier listing when storing fails.
        QTest::addColumn<Action>("action");
        QTest::newRow("open") << Action::Open;
        QTest::newRow("history") << Action::History;
    }

    // The fixture's database waits at most 50 ms for a lock, so the refused store fails quickly
    // instead of waiting out the default busy timeout.
    void refusedStoreKeepsTheEarlierListing() {
        QFETCH(Action, action);
        ReturnsFixture f(true, *m_sandbox, m_sandbox->token());
        f.list({obligation("18A1"), obligation("18A2")}); // an earlier listing
        QVERIFY(f.answer(200, answerOf({element("19A1", "2019-01-01", "2019-03-31", "2019-05-07"),
                                        element("19A2", "2019-04-01", "2019-06-30", "2019-08-07")})));
        f.db->setBusyTimeoutMs(50);
        const QString lockerName = QStringLiteral("other-program");
        {
            // A second named SQLite connection to the same file. "begin immediate" takes the write
            // lock and holds it until the rollback after run().
            QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lockerName);
            locker.setDatabaseName(f.db->path());
            QVERIFY(locker.open());
            QSqlQuery q(locker);
            // The listing runs while the lock is held.
            QVERIFY(q.exec(QStringLiteral("begin immediate")));
            returns::ObligationRows table;
            run(action, f, table);
            QVERIFY(q.exec(QStringLiteral("rollback")));
            locker.close();
        }
        // The inner block ends the QSqlDatabase and QSqlQuery objects first, because
        // removeDatabase should not be called while a handle to the connection is still alive.
        QSqlDatabase::removeDatabase(lockerName);

        // Four events: reset, the storing error, the same text as a panel line, and the failure
        // look.
        QCOMPARE(f.feedback.events.size(), 4);
        QCOMPARE(f.feedback.events.at(0), QStringLiteral("reset"));
        const QString message = f.feedback.events.at(1);
        QVERIFY2(message.startsWith(QLatin1String("message: The obligations could not be stored: ")) &&
                     message.contains(QLatin1String("locked")),
                 qPrintable(message));
        // mid(9) drops the nine characters of "message: ", so the panel line repeats the message's
        // own text.
        QCOMPARE(f.feedback.events.at(2), QStringLiteral("addLine: ") + message.mid(9));
        QCOMPARE(f.feedback.events.at(3), QStringLiteral("showFailure"));
        // The fixture's two earlier obligations share their dates; both still stand, so the new
        // listing was not partly written.
        QCOMPARE(cached(f), (QStringList{"18A1 O 2017-01-01 2017-03-31 2017-05-07 -",
                                         "18A2 O 2017-01-01 2017-03-31 2017-05-07 -"}));
        QCOMPARE(f.openObligations->count(), 2);

        // Once the lock is gone the same listing is stored whole.
        f.feedback.events.clear();
        // The second answer holds one element, so a cache of exactly that line shows the old rows
        // were replaced rather than merged.
        QVERIFY(f.answer(200, answerOf({element("19A1", "2019-01-01", "2019-03-31", "2019-05-07")})));
        returns::ObligationRows table;
        run(action, f, table);
        QCOMPARE(f.feedback.events, QStringList{"reset"});
        QCOMPARE(cached(f), QStringList{"19A1 O 2019-01-01 2019-03-31 2019-05-07 -"});
    }

    /// A listing after a failed one, and the reverse: the cache holds only the latest answer.
    void failedListingEmptiesTheCache() {
        // A history listing of one fulfilled obligation, then a refused one, all through the same
        // table.
        ReturnsFixture f(true, *m_sandbox, m_sandbox->token());
        QVERIFY(f.answer(200, answerOf({element("18A1", "2017-01-01", "2017-03-31", "2017-05-07", "F")})));
        returns::ObligationRows table;
        run(Action::History, f, table);
        QCOMPARE(f.fulfilledObligations->count(), 1);

        // After the 400, the cache, the fulfilled list and the table are all empty: a failed
        // listing leaves nothing from the one before.
        QVERIFY(f.answer(400, QByteArray(R"({"code":"INVALID_DATE_RANGE","message":"Invalid date range"})")));
        run(Action::History, f, table);
        QCOMPARE(f.cacheRows(), 0);
        QCOMPARE(f.fulfilledObligations->count(), 0);
        QCOMPARE(table.count(), 0);
    }
};

// A Qt Test main without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestObligations)
#include "test_obligations.moc"
