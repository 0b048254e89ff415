// Renewing an expired grant with the stored refresh token before an operation goes on: the exchange
// on the wire, what is stored, and every way it can fail, against the local sandbox.

#include "api/api_fixture.h"
#include "api/authorisation.h"
#include "api/grant.h"
#include "api/request_frame.h"
#include "returns/obligations.h"

#include <QSqlQuery>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Tests how the request frame renews an expired grant with its refresh token before the
// open-obligations call goes out. Each test adds a company row whose grant is two hours old and
// clears the sandbox's request log. It then runs the operation through listOpen and checks three
// things: the feedback events, the requests the sandbox logged, and the vat_user row as
// storedGrant reads it back. The cases cover a good renewal, each way a renewal is refused, a new
// grant too long to store, an exchange with no answer, the order of checks, and two companies side
// by side. init resets the sandbox before every test, so faults and logs set by one test never
// reach the next.
const QString NeedGrant = QStringLiteral("You need to grant authority to the application");
// In seconds, passed to addCompanyGrantedAgo as the grant's age. Two hours is past the one hour a
// grant stays current, so every test built on it starts with an expired grant.
constexpr qint64 TwoHours = 2 * 3600;

// The three grant columns of one vat_user row. An empty token and a zero grantedAt stand for a row
// that was not found.
struct StoredGrant {
    QString accessToken;
    QString refreshToken;
    double grantedAt = 0;
};

// Reads the database itself rather than the company cursor, so a test sees what was written to the
// row. Only the first row with that VRN is read, and no matching row gives a default StoredGrant.
StoredGrant storedGrant(ApiFixture& f, const QString& vrn) {
    QSqlQuery q =
        f.db->run(QStringLiteral(
                      "select vu_access_token, vu_refreshToken, vu_date_auth from vat_user where vu_vrn = ?"),
                  {vrn});
    if (!q.next())
        return {};
    return {q.value(0).toString(), q.value(1).toString(), q.value(2).toDouble()};
}

// The sandbox logs a request body as text. For the token exchange that text is form-encoded, so
// reading it as a URL query gives each form field by name.
QUrlQuery formOf(const QJsonObject& logged) {
    return QUrlQuery(logged.value(QStringLiteral("body")).toString());
}

/// The open obligations through the frame; the answer's status, 0 when nothing was answered.
int listOpen(ApiFixture& f) {
    // Only the operation is set: open obligations needs no arguments, body or checks of its own,
    // so the frame's common checks alone apply.
    api::FrameCall call;
    call.operation = api::Operation::OpenObligations;
    const api::FrameResult result = api::runFrame(*f.connection, *f.companies, f.feedback, call);
    // A failed outcome is told exactly as the obligations operation's own caller tells it, so the
    // events match what a user would see.
    if (!result.answered())
        returns::tellOpenObligationsFailure(f.feedback, result);
    return result.answered() ? result.answer.status : 0;
}

} // namespace

// One sandbox serves the whole test run. It is created in initTestCase and reset before each test
// function and each data row.
class TestGrantRenewal final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        // If the sandbox did not start, the run stops here instead of failing every test for the
        // same reason.
        QVERIFY(m_sandbox->isRunning());
    }

    void init() { m_sandbox->reset(); }

    /// A two-hour-old grant: one exchange of the refresh token, the new grant stored on the row, then
    /// the call itself with the new token; the next call within the hour exchanges nothing.
    void renewsBeforeTheCall() {
        // The fixture's first argument selects test mode, as in the request-frame tests.
        ApiFixture f(true, m_sandbox.get());
        // A real sign-in gives a refresh token the sandbox will accept when the frame exchanges
        // it.
        const QJsonObject granted = m_sandbox->signIn();
        const QString oldAccess = granted.value("access_token").toString();
        const QString oldRefresh = granted.value("refresh_token").toString();
        QVERIFY(!oldRefresh.isEmpty());
        f.addCompanyGrantedAgo(QStringLiteral("Fenwick Joinery Ltd"), m_sandbox->vrn(), oldAccess, oldRefresh,
                               TwoHours);
        // The precondition: the stored grant is already out of date before the call.
        QVERIFY(!api::grantIsCurrent(*f.companies, f.clock));
        // The log is cleared so that it holds only what listOpen sends: the exchange and the call.
        m_sandbox->clearRequests();

        QCOMPARE(listOpen(f), 200);

        QCOMPARE(f.feedback.events,
                 (QStringList{"reset", "addLine: Authority renewed for Fenwick Joinery Ltd"}));
        const QJsonArray log = m_sandbox->requests();
        // Exactly two requests: one exchange and one VAT call, with no second try of either.
        QCOMPARE(log.size(), 2);
        const QJsonObject exchange = log.at(0).toObject();
        QCOMPARE(exchange.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(exchange.value("path").toString(), QStringLiteral("/oauth/token"));
        const QUrlQuery form = formOf(exchange);
        QCOMPARE(form.queryItemValue("grant_type"), QStringLiteral("refresh_token"));
        QCOMPARE(form.queryItemValue("refresh_token"), oldRefresh);
        QCOMPARE(form.queryItemValue("client_id"), QStringLiteral(KORVEX_SANDBOX_CLIENT_ID));
        QCOMPARE(form.queryItemValue("client_secret"), QStringLiteral(KORVEX_SANDBOX_CLIENT_SECRET));
        // Four fields means the form carries nothing beyond grant type, refresh token, client id
        // and client secret.
        QCOMPARE(form.queryItems().size(), 4);
        // The token exchange carries neither the fraud-prevention headers nor a bearer token;
        // header names are compared without regard to case.
        for (const QString& name : headerNames(exchange)) {
            QVERIFY2(!name.startsWith(QLatin1String("Gov-"), Qt::CaseInsensitive), qPrintable(name));
            QVERIFY2(name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) != 0,
                     qPrintable(name));
        }

        const StoredGrant stored = storedGrant(f, m_sandbox->vrn());
        QVERIFY(!stored.accessToken.isEmpty() && stored.accessToken != oldAccess);
        QVERIFY(!stored.refreshToken.isEmpty() && stored.refreshToken != oldRefresh);
        // The grant time is stored as a day count rounded to four decimals, and it is the clock's
        // time at renewal, not the time of the original grant.
        QCOMPARE(stored.grantedAt, core::roundDayCount4(core::toDayCount(f.clock.now())));
        QCOMPARE(f.companies->accessToken(), stored.accessToken); // the cursor shows what is stored

        // The second request is the VAT call, made with the token the renewal just stored.
        const QJsonObject call = log.at(1).toObject();
        QCOMPARE(call.value("path").toString(), "/organisations/vat/" + m_sandbox->vrn() + "/obligations");
        QCOMPARE(headerValue(call, "Authorization"), "Bearer " + stored.accessToken);
        QCOMPARE(call.value("status").toInt(), 200);

        // Within the new hour the grant is current: the next call goes straight out.
        m_sandbox->clearRequests();
        f.feedback.events.clear();
        // 59 minutes after the renewal the grant is still within its hour. So the only event is
        // "reset", and one request (the VAT call) goes out.
        f.clock.advanceMs(59 * 60 * 1000);
        listOpen(f);
        QCOMPARE(f.feedback.events, QStringList{"reset"});
        QCOMPARE(m_sandbox->requests().size(), 1);

        // And an hour later the new refresh token renews it again.
        m_sandbox->clearRequests();
        f.feedback.events.clear();
        // Two more minutes makes 61 minutes since renewal, which is past the hour. The exchange
        // must now send the refresh token the first renewal stored, which proves that token was
        // kept.
        f.clock.advanceMs(2 * 60 * 1000);
        listOpen(f);
        QCOMPARE(f.feedback.events,
                 (QStringList{"reset", "addLine: Authority renewed for Fenwick Joinery Ltd"}));
        QCOMPARE(formOf(m_sandbox->requests().at(0).toObject()).queryItemValue("refresh_token"),
                 stored.refreshToken);
    }

    /// No renewal: the operation ends with the common message, the row is untouched, and no VAT call
    /// goes out.
    void notRenewed_data() {
        // Each cause makes the frame fail to renew in a different way.
        QTest::addColumn<QString>("cause");
        // The number of token requests expected. It is 0 for "none", because without a stored
        // refresh token no exchange is tried.
        QTest::addColumn<int>("exchanges");
        QTest::newRow("no refresh token stored") << "none" << 0;
        QTest::newRow("refresh token already used (invalid_grant)") << "used" << 1;
        QTest::newRow("refresh token unknown to the authority") << "unknown" << 1;
        QTest::newRow("answer without an access token") << "no-token" << 1;
        QTest::newRow("client refused (401 invalid_client)") << "bad-client" << 1;
    }

    void notRenewed() {
        QFETCH(QString, cause);
        QFETCH(int, exchanges);
        ApiFixture f(true, m_sandbox.get());
        const QJsonObject granted = m_sandbox->signIn();
        QString refresh = granted.value("refresh_token").toString();
        // Each cause is arranged before the company is added. "used" exchanges the token once in
        // the sandbox so the frame's own try is refused. "unknown" stores a token the sandbox
        // never issued. The two fault causes make the sandbox answer requests under /oauth/token
        // with the given status and body.
        if (cause == QLatin1String("none"))
            refresh.clear();
        else if (cause == QLatin1String("used"))
            QVERIFY(!m_sandbox->exchangeRefreshToken(refresh).isEmpty());
        else if (cause == QLatin1String("unknown"))
            refresh = QStringLiteral("never-issued");
        else if (cause == QLatin1String("no-token"))
            QVERIFY(m_sandbox->fault(QJsonObject{{"status", 200},
                                                 {"pathPrefix", "/oauth/token"},
                                                 {"body", QJsonObject{{"token_type", "bearer"}}}}));
        else if (cause == QLatin1String("bad-client"))
            QVERIFY(m_sandbox->fault(QJsonObject{{"status", 401},
                                                 {"pathPrefix", "/oauth/token"},
                                                 {"body", QJsonObject{{"error", "invalid_client"}}}}));
        // The stored refresh token is whatever the cause left: empty for "none" and the unissued
        // value for "unknown".
        f.addCompanyGrantedAgo(QStringLiteral("Fenwick Joinery Ltd"), m_sandbox->vrn(),
                               granted.value("access_token").toString(), refresh, TwoHours);
        const StoredGrant before = storedGrant(f, m_sandbox->vrn());
        m_sandbox->clearRequests();

        // Zero: listOpen gives 0 when nothing was answered.
        QCOMPARE(listOpen(f), 0);

        // Every cause ends with the same common message and no renewal line, so the user is told
        // only to grant authority again.
        QCOMPARE(f.feedback.events, (QStringList{"reset", "message: " + NeedGrant}));
        const QJsonArray log = m_sandbox->requests();
        QCOMPARE(log.size(), exchanges);
        // Any request logged is the exchange itself, never a VAT call.
        for (const QJsonValue& logged : log)
            QCOMPARE(logged.toObject().value("path").toString(), QStringLiteral("/oauth/token"));
        const StoredGrant after = storedGrant(f, m_sandbox->vrn());
        QCOMPARE(after.accessToken, before.accessToken);
        QCOMPARE(after.refreshToken, before.refreshToken);
        QCOMPARE(after.grantedAt, before.grantedAt);
        // The cursor is not left modified, so no partial change waits to be posted.
        QVERIFY(!f.companies->modified());
    }

    /// Renewed but not stored (the new token does not fit its column): the refresh token is spent, so
    /// the user is told to grant authority again; nothing is stored and no VAT call goes out.
    void renewedButNotStored() {
        ApiFixture f(true, m_sandbox.get());
        // Placeholder tokens are enough, because the sandbox's answer to the exchange is faked
        // below.
        f.addCompanyGrantedAgo(QStringLiteral("Fenwick Joinery Ltd"), m_sandbox->vrn(),
                               QStringLiteral("old-access"), QStringLiteral("old-refresh"), TwoHours);
        const StoredGrant before = storedGrant(f, m_sandbox->vrn());
        // A 41-character access token, one more than the 40 the message quotes for the
        // vu_access_token column.
        QVERIFY(
            m_sandbox->fault(QJsonObject{{"status", 200},
                                         {"pathPrefix", "/oauth/token"},
                                         {"body", QJsonObject{{"access_token", QString(41, QLatin1Char('t'))},
                                                              {"refresh_token", "new-refresh"}}}}));
        m_sandbox->clearRequests();

        listOpen(f);

        // Exactly two events: the reset and the one message that explains the renewal was spent
        // but not stored.
        QCOMPARE(f.feedback.events.size(), 2);
        QCOMPARE(f.feedback.events.at(0), QStringLiteral("reset"));
        const QString message = f.feedback.events.at(1);
        QVERIFY2(message.startsWith(QLatin1String(
                     "message: The authority for Fenwick Joinery Ltd was renewed, but the new grant "
                     "could not be stored (")) &&
                     message.contains(QLatin1String("vu_access_token holds at most 40 characters")) &&
                     message.endsWith(QLatin1String(
                         "grant authority for Fenwick Joinery Ltd again with \"Grant Authority\".")),
                 qPrintable(message));
        // One request, the exchange. No VAT call follows a grant that could not be stored.
        QCOMPARE(m_sandbox->requests().size(), 1);
        const StoredGrant after = storedGrant(f, m_sandbox->vrn());
        QCOMPARE(after.accessToken, before.accessToken);
        QCOMPARE(after.refreshToken, before.refreshToken);
        QCOMPARE(after.grantedAt, before.grantedAt);
        // After the failed store the cursor is back in Browsing, not left editing the row.
        QCOMPARE(f.companies->state(), store::CompanyCursor::State::Browsing);
        QVERIFY(!f.companies->modified());
    }

    /// The exchange gets no answer: the error is told, nothing is stored, no VAT call goes out.
    void exchangeNotAnswered() {
        ApiFixture f(true, m_sandbox.get());
        f.addCompanyGrantedAgo(QStringLiteral("Fenwick Joinery Ltd"), m_sandbox->vrn(),
                               QStringLiteral("old-access"), QStringLiteral("old-refresh"), TwoHours);
        // "drop" makes the sandbox close the exchange's connection without an answer.
        QVERIFY(m_sandbox->fault(QJsonObject{{"pathPrefix", "/oauth/token"}, {"drop", true}}));
        m_sandbox->clearRequests();

        listOpen(f);

        // Two events: the reset and the message. The message starts with the fixed text and then
        // gives the error.
        QCOMPARE(f.feedback.events.size(), 2);
        QVERIFY2(f.feedback.events.at(1).startsWith(
                     QLatin1String("message: The authority for Fenwick Joinery Ltd could not be renewed: ")),
                 qPrintable(f.feedback.events.at(1)));
        // The number of logged requests is not fixed; each one logged is the exchange.
        for (const QJsonValue& logged : m_sandbox->requests())
            QCOMPARE(logged.toObject().value("path").toString(), QStringLiteral("/oauth/token"));
        // The refresh token on the row is unchanged, so a later try can still use it.
        QCOMPARE(storedGrant(f, m_sandbox->vrn()).refreshToken, QStringLiteral("old-refresh"));
    }

    /// The checks keep their order: an empty VAT number is refused before any renewal is tried.
    void checksBeforeRenewal() {
        ApiFixture f(true, m_sandbox.get());
        // The VRN is empty, and the grant is expired as well.
        f.addCompanyGrantedAgo(QStringLiteral("Fenwick Joinery Ltd"), QString(), QStringLiteral("old-access"),
                               QStringLiteral("old-refresh"), TwoHours);
        m_sandbox->clearRequests();
        listOpen(f);
        QCOMPARE(f.feedback.events, (QStringList{"reset", "message: No Vat Registration Number"}));
        // No request at all shows the VRN check ran and stopped the operation before any renewal
        // was tried.
        QCOMPARE(m_sandbox->requests().size(), 0);
    }

    /// Two companies, each with its own grant: renewing one sends that company's refresh token and
    /// then its own new token for its own VAT number; the other company's row is untouched.
    void tokensStayWithTheirCompany() {
        ApiFixture f(true, m_sandbox.get());
        // A second sandbox user with its own VRN, so each company has a grant of its own.
        const TestSandbox::TestUser second = m_sandbox->createTestUser();
        QVERIFY(!second.vrn.isEmpty());
        const QJsonObject first = m_sandbox->signIn();
        const QJsonObject other = m_sandbox->signIn(second.vrn);
        f.addCompanyGrantedAgo(QStringLiteral("Fenwick Joinery Ltd"), m_sandbox->vrn(),
                               first.value("access_token").toString(),
                               first.value("refresh_token").toString(), TwoHours);
        f.addCompanyGrantedAgo(QStringLiteral("Harbour Bakery"), second.vrn,
                               other.value("access_token").toString(),
                               other.value("refresh_token").toString(), TwoHours);
        const StoredGrant otherBefore = storedGrant(f, second.vrn);
        // prior moves the cursor one row back, onto the first company, as the next line checks.
        // The frame acts on the cursor's current row.
        f.companies->prior();
        QCOMPARE(f.companies->vrn(), m_sandbox->vrn());
        m_sandbox->clearRequests();

        listOpen(f);

        const QJsonArray log = m_sandbox->requests();
        QCOMPARE(log.size(), 2);
        // The exchange used the first company's refresh token, not the second's.
        QCOMPARE(formOf(log.at(0).toObject()).queryItemValue("refresh_token"),
                 first.value("refresh_token").toString());
        const QJsonObject call = log.at(1).toObject();
        QCOMPARE(call.value("path").toString(), "/organisations/vat/" + m_sandbox->vrn() + "/obligations");
        QCOMPARE(headerValue(call, "Authorization"),
                 "Bearer " + storedGrant(f, m_sandbox->vrn()).accessToken);
        QCOMPARE(call.value("status").toInt(), 200);
        // The second company's row keeps all three of its values.
        const StoredGrant otherAfter = storedGrant(f, second.vrn);
        QCOMPARE(otherAfter.accessToken, otherBefore.accessToken);
        QCOMPARE(otherAfter.refreshToken, otherBefore.refreshToken);
        QCOMPARE(otherAfter.grantedAt, otherBefore.grantedAt);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestGrantRenewal)
#include "test_grant_renewal.moc"
