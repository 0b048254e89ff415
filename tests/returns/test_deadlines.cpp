// The deadlines of every company: pacing a batch within the tax authority's rate limit, reading the
// next open period out of an answer, how a due date stands, and "Refresh All" against the sandbox.

#include "accounts/standing.h"
#include "api/api_fixture.h"
#include "api/authorisation.h"
#include "returns/deadlines.h"
#include "store/deadlines_table.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QtTest>

#include <map>

namespace {

const QString NeedGrant = QStringLiteral("You need to grant authority to the application");

/// A steady clock that only the pacer's waits move; `lazy` waits end halfway, as a wait that is
/// woken early by the event loop would.
struct VirtualTime {
    qint64 now = 0;
    bool lazy = false;
    api::RatePacer pacer{[this] { return now; },
                         [this](qint64 ms) { now += lazy ? std::max<qint64>(1, ms / 2) : ms; }};
};

api::ResponsePart throttledAnswer(const QByteArray& retryAfter) {
    api::ResponsePart r;
    r.status = 429;
    if (!retryAfter.isNull())
        r.headers.append({QByteArrayLiteral("Retry-After"), retryAfter});
    return r;
}

QJsonObject obligation(const char* status, const char* key, const char* start, const char* end,
                       const char* due) {
    return QJsonObject{{"status", status}, {"periodKey", key}, {"start", start}, {"end", end}, {"due", due}};
}

std::map<qint64, store::DeadlineRecord> byCompany(const std::vector<store::DeadlineRecord>& rows) {
    std::map<qint64, store::DeadlineRecord> out;
    for (const store::DeadlineRecord& r : rows)
        out[r.company] = r;
    return out;
}

} // namespace

class TestDeadlines final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->isRunning());
    }

    void init() {
        m_sandbox->reset();
        m_sandbox->stopThrottling();
    }

    /// A request starts only a window after the end of the one three places before it, however long
    /// requests take, and no later than that; a wait that ends early is waited out.
    void pacerKeepsTheRate_data() {
        QTest::addColumn<bool>("lazy");
        QTest::newRow("waits end on time") << false;
        QTest::newRow("waits end early") << true;
    }

    void pacerKeepsTheRate() {
        QFETCH(bool, lazy);
        VirtualTime t;
        t.lazy = lazy;
        QList<qint64> started;
        QList<qint64> ended;
        for (int i = 0; i < 10; ++i) {
            t.pacer.waitTurn();
            started << t.now;
            t.now += i % 2 ? 5 : 250; // the request itself, quick or slow
            t.pacer.ended();
            ended << t.now;
        }
        const qint64 window = api::RatePacer::DefaultWindowMs;
        for (int i = 3; i < started.size(); ++i) {
            QVERIFY2(started[i] >= ended[i - 3] + window, qPrintable(QStringLiteral("request %1").arg(i)));
            if (!lazy) // waited exactly as long as needed
                QCOMPARE(started[i], std::max(ended[i - 1], ended[i - 3] + window));
        }
        // The first three go one after the other without waiting.
        QCOMPARE(started[2], ended[1]);
    }

    void retryAfter_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("two seconds") << QByteArray("2") << qint64(2000);
        QTest::newRow("none named") << QByteArray() << qint64(1000);
        QTest::newRow("zero") << QByteArray("0") << qint64(1000);
        QTest::newRow("not a number") << QByteArray("soon") << qint64(1000);
        QTest::newRow("an hour is capped") << QByteArray("3600") << qint64(60000);
        QTest::newRow("blanks around") << QByteArray(" 3 ") << qint64(3000);
    }

    void retryAfter() {
        QFETCH(QByteArray, header);
        QFETCH(qint64, ms);
        QCOMPARE(api::RatePacer::retryAfterMs(throttledAnswer(header)), ms);
        VirtualTime t;
        QVERIFY(t.pacer.retryThrottled(throttledAnswer(header)));
        QCOMPARE(t.now, ms);
    }

    /// A request refused again and again is given up after a few tries; the next request starts
    /// with its own tries.
    void retriesEnd() {
        VirtualTime t;
        int tries = 0;
        t.pacer.waitTurn();
        t.pacer.ended();
        while (t.pacer.retryThrottled(throttledAnswer("1"))) {
            ++tries;
            t.pacer.waitTurn();
            t.pacer.ended();
            QVERIFY(tries <= api::RatePacer::MaxRetries);
        }
        QCOMPARE(tries, api::RatePacer::MaxRetries);
        t.pacer.waitTurn();
        t.pacer.ended();
        QVERIFY(t.pacer.retryThrottled(throttledAnswer("1")));
    }

    void nextOpenPeriod_data() {
        QTest::addColumn<QJsonArray>("answer");
        QTest::addColumn<QString>("periodKeys"); // the next, then the later ones; empty: none
        QTest::newRow("the one due first, then the others as they fall due")
            << QJsonArray{obligation("O", "24A3", "2024-07-01", "2024-09-30", "2024-11-07"),
                          obligation("O", "24A1", "2024-01-01", "2024-03-31", "2024-05-07"),
                          obligation("O", "24A2", "2024-04-01", "2024-06-30", "2024-08-07")}
            << "24A1 24A2 24A3";
        QTest::newRow("fulfilled ones do not count")
            << QJsonArray{obligation("F", "24A1", "2024-01-01", "2024-03-31", "2024-05-07"),
                          obligation("O", "24A2", "2024-04-01", "2024-06-30", "2024-08-07")}
            << "24A2";
        QTest::newRow("without a due date, by its end")
            << QJsonArray{obligation("O", "24A2", "2024-04-01", "2024-06-30", "2024-08-07"),
                          obligation("O", "24A1", "2024-01-01", "2024-03-31", "")}
            << "24A1 24A2";
        QTest::newRow("unreadable dates are passed over")
            << QJsonArray{obligation("O", "BAD1", "x", "2024-13-40", "never"),
                          obligation("O", "24A2", "2024-04-01", "2024-06-30", "2024-08-07")}
            << "24A2";
        QTest::newRow("nothing open")
            << QJsonArray{obligation("F", "24A1", "2024-01-01", "2024-03-31", "2024-05-07")} << "";
        QTest::newRow("empty") << QJsonArray{} << "";
        QTest::newRow("not objects") << QJsonArray{1, "O", QJsonValue()} << "";
    }

    void nextOpenPeriod() {
        QFETCH(QJsonArray, answer);
        QFETCH(QString, periodKeys);
        const std::optional<store::DeadlineRecord> next = returns::nextOpenPeriod(answer);
        QStringList keys;
        if (next) {
            keys << next->periodKey;
            for (const store::LaterPeriod& p : next->later)
                keys << p.periodKey;
        }
        QCOMPARE(keys.join(QLatin1Char(' ')), periodKeys);
    }

    void daysLeft_data() {
        QTest::addColumn<QDate>("due");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("overdue");
        QTest::newRow("weeks ahead") << QDate(2024, 5, 13) << "12 days left" << false;
        QTest::newRow("tomorrow") << QDate(2024, 5, 2) << "1 day left" << false;
        QTest::newRow("today") << QDate(2024, 5, 1) << "Due today" << false;
        QTest::newRow("yesterday") << QDate(2024, 4, 30) << "1 day overdue" << true;
        QTest::newRow("a year ago") << QDate(2023, 5, 1) << "366 days overdue" << true;
        QTest::newRow("no due date") << QDate() << "" << false;
    }

    void daysLeft() {
        QFETCH(QDate, due);
        QFETCH(QString, text);
        QFETCH(bool, overdue);
        const std::optional<QDate> d = due.isValid() ? std::optional<QDate>(due) : std::nullopt;
        QCOMPARE(returns::daysLeftText(d, QDate(2024, 5, 1)), text);
        QCOMPARE(returns::isOverdue(d, QDate(2024, 5, 1)), overdue);
    }

    /// Five companies: each row shows what came of it, a renewed grant is stored and reported, the
    /// obligations cache is left alone, and a refresh that fails later keeps what was fetched before.
    void refreshAll() {
        ApiFixture f(true, m_sandbox.get());
        const TestSandbox::TestUser renewable = m_sandbox->createTestUser();
        const TestSandbox::TestUser refused = m_sandbox->createTestUser();
        const QJsonObject renewableGrant = m_sandbox->signIn(renewable.vrn);
        f.addCompanyGrantedAgo(QStringLiteral("Current Ltd"), m_sandbox->vrn(), m_sandbox->token(), QString(),
                               60);
        f.addCompanyGrantedAgo(QStringLiteral("Renewable Ltd"), renewable.vrn,
                               renewableGrant.value("access_token").toString(),
                               renewableGrant.value("refresh_token").toString(), 2 * 3600);
        f.addCompany(QStringLiteral("111111111"), QString(), QVariant());
        // Granted for the default user, not for this VAT number: the authority refuses it (403).
        f.addCompanyGrantedAgo(QStringLiteral("Refused Ltd"), refused.vrn, m_sandbox->token(), QString(), 60);
        f.db->exec(QStringLiteral("insert into vat_obligations (vo_periodKey) values ('KEEP')"));
        QVERIFY(m_sandbox->fault(QJsonObject{
            {"pathPrefix", "/organisations/vat/" + m_sandbox->vrn() + "/obligations"},
            {"status", 200},
            {"body",
             QJsonObject{{"obligations",
                          QJsonArray{obligation("O", "24B2", "2024-04-01", "2024-06-30", "2024-08-07"),
                                     obligation("O", "24B1", "2024-01-01", "2024-03-31", "2024-05-07")}}}}}));
        m_sandbox->clearRequests();

        store::DeadlinesTable table(*f.db);
        VirtualTime t;
        QList<int> steps;
        QStringList names;
        QList<qint64> renewed;
        const returns::RefreshSummary summary = returns::refreshAllDeadlines(
            *f.connection, *f.db, table, t.pacer,
            [&steps, &names](int done, int total, const QString& next) {
                steps << done;
                names << next;
                return total == 4;
            },
            [&renewed](qint64 rowId) { renewed << rowId; });

        QCOMPARE(steps, (QList<int>{0, 1, 2, 3, 4}));
        // Each step names the company about to be fetched, for the progress window.
        QCOMPARE(names,
                 (QStringList{"Current Ltd", "Renewable Ltd", "Fenwick Joinery Ltd", "Refused Ltd", ""}));
        QCOMPARE(summary.companies, 4);
        QCOMPARE(summary.fetched, 2);
        QCOMPARE(summary.failed, 2);
        QVERIFY(!summary.cancelled);
        QCOMPARE(f.connection->pacing, nullptr);

        auto rows = byCompany(table.read());
        QCOMPARE(rows.size(), std::size_t(4));
        const store::DeadlineRecord current = rows.at(1);
        QCOMPARE(current.vrn, m_sandbox->vrn());
        QCOMPARE(current.periodKey, QStringLiteral("24B1"));
        QCOMPARE(current.due, std::optional<QDate>(QDate(2024, 5, 7)));
        QCOMPARE(current.fetched, f.clock.now());
        QCOMPARE(current.problem, QString());
        const store::DeadlineRecord renewedRow = rows.at(2);
        QVERIFY(!renewedRow.periodKey.isEmpty());
        QVERIFY(renewedRow.due.has_value());
        QCOMPARE(renewedRow.problem, QString());
        QCOMPARE(renewed, QList<qint64>{2});
        QCOMPARE(rows.at(3).problem, NeedGrant);
        // In plain words, with the detail in brackets.
        QVERIFY2(rows.at(4).problem.startsWith(
                     QLatin1String("The tax authority says that this sign-in may not act "
                                   "for VAT registration number ") +
                     refused.vrn) &&
                     rows.at(4).problem.endsWith(QLatin1String(
                         "(Failed with status 403 Forbidden, code CLIENT_OR_AGENT_NOT_AUTHORISED)")),
                 qPrintable(rows.at(4).problem));
        QVERIFY(!rows.at(4).fetched.isValid());

        // The renewal is stored: the grant is current again, with a new refresh token.
        QSqlQuery q =
            f.db->run(QStringLiteral("select vu_refreshToken, vu_date_auth from vat_user where rowid = 2"));
        QVERIFY(q.next());
        QVERIFY(q.value(0).toString() != renewableGrant.value("refresh_token").toString());
        QCOMPARE(q.value(1).toDouble(), core::roundDayCount4(core::toDayCount(f.clock.now())));

        // The log: a refresh exchange before the renewable company's call, no call for the others,
        // and every VAT call with the fraud-prevention headers.
        QStringList paths;
        for (const QJsonValue& v : m_sandbox->requests()) {
            const QJsonObject r = v.toObject();
            paths << r.value("path").toString();
            if (paths.last().startsWith(QLatin1String("/organisations/")))
                QVERIFY(!headerValue(r, "Gov-Client-Device-ID").isEmpty());
        }
        // A company whose obligations came back has its penalties and liabilities fetched after them.
        const QString current_ = "/organisations/vat/" + m_sandbox->vrn();
        const QString renewed_ = "/organisations/vat/" + renewable.vrn;
        QCOMPARE(paths, (QStringList{current_ + "/obligations", current_ + "/penalties",
                                     current_ + "/liabilities", "/oauth/token", renewed_ + "/obligations",
                                     renewed_ + "/penalties", renewed_ + "/liabilities",
                                     "/organisations/vat/" + refused.vrn + "/obligations"}));

        // The obligations cache is not the deadlines' concern.
        QSqlQuery cache = f.db->run(QStringLiteral("select vo_periodKey from vat_obligations"));
        QVERIFY(cache.next());
        QCOMPARE(cache.value(0).toString(), QStringLiteral("KEEP"));

        // A later refresh that fails keeps the period fetched before and says why.
        QVERIFY(m_sandbox->fault(
            QJsonObject{{"pathPrefix", "/organisations/vat/" + m_sandbox->vrn()},
                        {"status", 403},
                        {"body", QJsonObject{{"code", "CLIENT_OR_AGENT_NOT_AUTHORISED"},
                                             {"message", "The client is not authorised"}}}}));
        f.clock.advanceMs(60 * 1000);
        returns::refreshAllDeadlines(*f.connection, *f.db, table, t.pacer, {}, {});
        rows = byCompany(table.read());
        QCOMPARE(rows.at(1).periodKey, QStringLiteral("24B1"));
        QCOMPARE(rows.at(1).fetched, current.fetched);
        QCOMPARE(
            rows.at(1).problem,
            QStringLiteral("The tax authority says that this sign-in may not act for VAT registration number "
                           "%1. Check the number on the \"Companies\" tab; if it is right, press \"Grant "
                           "Authority\" and sign in with the Government Gateway user ID of the business that "
                           "number belongs to. (Failed with status 403 Forbidden, code "
                           "CLIENT_OR_AGENT_NOT_AUTHORISED)")
                .arg(m_sandbox->vrn()));
    }

    /// A service that cannot be reached stops the batch after a few companies in a row, each saying
    /// why; the rest keep what they showed.
    void unreachableServiceStopsTheBatch() {
        ApiFixture f(true, m_sandbox.get());
        for (int i = 0; i < 8; ++i)
            f.addCompanyGrantedAgo(QStringLiteral("Company %1").arg(i), m_sandbox->vrn(), m_sandbox->token(),
                                   QString(), 60);
        store::DeadlinesTable table(*f.db);
        VirtualTime t;
        // Nothing listens there.
        f.connection->baseUrl = QStringLiteral("http://127.0.0.1:1");
        const returns::RefreshSummary summary =
            returns::refreshAllDeadlines(*f.connection, *f.db, table, t.pacer, {}, {});
        QCOMPARE(summary.companies, 8);
        QCOMPARE(summary.failed, returns::UnreachableInARow);
        QCOMPARE(summary.fetched, 0);
        QVERIFY2(summary.unreachable.contains(QLatin1String("127.0.0.1")), qPrintable(summary.unreachable));
        const auto rows = table.read();
        QCOMPARE(int(rows.size()), returns::UnreachableInARow);
        for (const store::DeadlineRecord& row : rows)
            QCOMPARE(row.problem,
                     QStringLiteral("The open VAT periods could not be had: the tax authority could "
                                    "not be reached or did not answer. Check the internet connection "
                                    "and try again in a few minutes. (") +
                         summary.unreachable + QLatin1Char(')'));
    }

    /// Cancelling stops between companies: those done keep their rows, the rest are not asked.
    void cancelBetweenCompanies() {
        ApiFixture f(true, m_sandbox.get());
        for (int i = 0; i < 3; ++i)
            f.addCompanyGrantedAgo(QStringLiteral("Company %1").arg(i), m_sandbox->vrn(), m_sandbox->token(),
                                   QString(), 60);
        m_sandbox->clearRequests();
        store::DeadlinesTable table(*f.db);
        VirtualTime t;
        const returns::RefreshSummary summary = returns::refreshAllDeadlines(
            *f.connection, *f.db, table, t.pacer, [](int done, int, const QString&) { return done < 2; }, {});
        QVERIFY(summary.cancelled);
        QCOMPARE(summary.fetched, 2);
        QCOMPARE(table.read().size(), std::size_t(2));
        // Obligations, penalties and liabilities of each of the two.
        QCOMPARE(m_sandbox->requests().size(), 6);
    }

    /// Penalties and liabilities are fetched with the obligations and stored as received; within a
    /// day they are not fetched again, a day later they are, and the user's refresh of one company
    /// fetches them whenever they were last. A refusal of the penalties is noted; the deadline stays.
    void standingFetchedOncePerDay() {
        ApiFixture f(true, m_sandbox.get());
        // The sandbox dates the setup from its own calendar, today's.
        f.clock.set(QDateTime::currentDateTime());
        // A business of its own, so that its setup leaves the other tests' business alone.
        const TestSandbox::TestUser business = m_sandbox->createTestUser();
        f.addCompanyGrantedAgo(QStringLiteral("Penalised Ltd"), business.vrn,
                               m_sandbox->accessToken(business.vrn), QString(), 60);
        const qint64 company = 1;
        QVERIFY(m_sandbox
                    ->setPenalties(QJsonObject{{"vrn", business.vrn},
                                               {"situation", "firstPenaltyPosted"},
                                               {"days", 20},
                                               {"amount", 2400}})
                    .status == 204);
        store::DeadlinesTable table(*f.db);
        store::StandingTable standing(*f.db);
        VirtualTime t;
        const auto kinds = [this] {
            QStringList out;
            for (const QJsonValue& v : m_sandbox->requests())
                out << v.toObject().value("path").toString().section(QLatin1Char('/'), -1);
            m_sandbox->clearRequests();
            return out;
        };
        m_sandbox->clearRequests();
        QCOMPARE(returns::refreshAllDeadlines(*f.connection, *f.db, table, t.pacer, {}, {}).fetched, 1);
        QCOMPARE(kinds(), (QStringList{"obligations", "penalties", "liabilities"}));
        const std::optional<store::StandingRecord> first = standing.find(company);
        QVERIFY(first);
        QCOMPARE(first->vrn, business.vrn);
        QCOMPARE(first->fetched, f.clock.now());
        QCOMPARE(first->problem, QString());
        const accounts::Standing read = accounts::readStanding(*first);
        QVERIFY(read.penalties && read.liabilities);
        QCOMPARE(read.penalties->latePayments.size(), std::size_t(1));
        const std::vector<accounts::UnpaidVat> unpaid = accounts::unpaidVat(*read.liabilities);
        QCOMPARE(unpaid.size(), std::size_t(1));
        QCOMPARE(unpaid.front().outstanding, *core::Amount::parse(QStringLiteral("2400")));
        QCOMPARE(unpaid.front().due, f.clock.now().date().addDays(-20));

        // Fetched 23 hours ago, then 25.
        const auto fetchedHoursAgo = [&](int hours) {
            f.db->run(QStringLiteral("update vat_standing set vt_fetched = ?"),
                      {core::toDayCount(f.clock.now().addSecs(-hours * 3600))});
        };
        fetchedHoursAgo(23);
        returns::refreshAllDeadlines(*f.connection, *f.db, table, t.pacer, {}, {});
        QCOMPARE(kinds(), QStringList{"obligations"});
        QVERIFY(returns::refreshOneCompany(*f.connection, *f.db, company, {}));
        QCOMPARE(kinds(), (QStringList{"obligations", "penalties", "liabilities"}));
        fetchedHoursAgo(25);
        returns::refreshAllDeadlines(*f.connection, *f.db, table, t.pacer, {}, {});
        QCOMPARE(kinds(), (QStringList{"obligations", "penalties", "liabilities"}));

        // The penalties refused: the deadline is fetched, the answers of before stay with the reason.
        const QDateTime before = standing.find(company)->fetched;
        QVERIFY(
            m_sandbox->fault(QJsonObject{{"pathPrefix", "/organisations/vat/" + business.vrn + "/penalties"},
                                         {"status", 503},
                                         {"body", QJsonObject{{"code", "SERVICE_UNAVAILABLE"},
                                                              {"message", "The service is unavailable"}}}}));
        QVERIFY(returns::refreshOneCompany(*f.connection, *f.db, company, {}));
        const store::StandingRecord refused = *standing.find(company);
        QVERIFY2(refused.problem.startsWith(QLatin1String("Penalties not fetched: ")),
                 qPrintable(refused.problem));
        QCOMPARE(refused.fetched, before);
        QVERIFY(accounts::readStanding(refused).penalties.has_value());
        QCOMPARE(table.find(company)->problem, QString());
        // A failed fetch is tried again at the next refresh, however recent the last good one.
        m_sandbox->clearFault();
        m_sandbox->clearRequests();
        returns::refreshAllDeadlines(*f.connection, *f.db, table, t.pacer, {}, {});
        QCOMPARE(kinds(), (QStringList{"obligations", "penalties", "liabilities"}));
        QCOMPARE(standing.find(company)->problem, QString());
    }

    /// With the service's limit switched on, a batch faster than it is refused and retried, and
    /// every company still gets its row.
    void throttledRequestsAreRetried() {
        ApiFixture f(true, m_sandbox.get());
        for (int i = 0; i < 5; ++i)
            f.addCompanyGrantedAgo(QStringLiteral("Company %1").arg(i), m_sandbox->vrn(), m_sandbox->token(),
                                   QString(), 60);
        QVERIFY(m_sandbox->throttle(3, 1));
        m_sandbox->clearRequests();
        store::DeadlinesTable table(*f.db);
        QElapsedTimer steady;
        steady.start();
        // No pause between requests: the service refuses the fourth at once.
        api::RatePacer eager([&steady] { return steady.elapsed(); }, [](qint64 ms) { QTest::qWait(int(ms)); },
                             100, 1000);
        const returns::RefreshSummary summary =
            returns::refreshAllDeadlines(*f.connection, *f.db, table, eager, {}, {});
        QCOMPARE(summary.fetched, 5);
        QVERIFY(eager.throttled() > 0);
        for (const store::DeadlineRecord& r : table.read())
            QCOMPARE(r.problem, QString());

        // Paced as the program paces it, the service refuses nothing.
        m_sandbox->clearRequests();
        QVERIFY(m_sandbox->throttle(3, 1));
        api::RatePacer paced([&steady] { return steady.elapsed(); },
                             [](qint64 ms) { QTest::qWait(int(ms)); });
        returns::refreshAllDeadlines(*f.connection, *f.db, table, paced, {}, {});
        QCOMPARE(paced.throttled(), 0);
        for (const QJsonValue& v : m_sandbox->requests())
            QVERIFY(!v.toObject().value("throttled").toBool());
        m_sandbox->stopThrottling();
    }
};

QTEST_GUILESS_MAIN(TestDeadlines)
#include "test_deadlines.moc"
