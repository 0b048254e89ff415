// Grant Authority end to end: the real sign-in window (browser engine, offscreen) on the local
// sandbox's pages, signed in as its test user, and the grant found stored on the company.

#include "api/grant.h"
#include "api/request_frame.h"
#include "app/dialogs/message_box.h"
#include "app/main_window.h"
#include "core/dates.h"
#include "support/fake_device_facts.h"
#include "support/test_sandbox.h"
#include "webengine_test_main.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

namespace {

/// Plays the user in the sign-in window: fills and sends each page's form as its title appears.
class SignInUser final : public QObject {
public:
    /// With `elsewhere`, the user first goes from the tax authority's page to the same sign-in under
    /// another host name, as a link in a page might take them.
    SignInUser(QWidget* mainWindow, QString userId, QString password, QString elsewhere = {})
        : m_main(mainWindow)
        , m_userId(std::move(userId))
        , m_password(std::move(password))
        , m_elsewhere(std::move(elsewhere)) {
        connect(&m_poll, &QTimer::timeout, this, &SignInUser::look);
        m_poll.start(100);
    }

    QStringList titlesSeen;
    bool windowSeen = false;
    QString windowTitle;

private:
    void look() {
        auto* dialog = m_main->findChild<QDialog*>(QStringLiteral("SignInWindow"));
        if (!dialog || !dialog->isVisible())
            return;
        windowSeen = true;
        windowTitle = dialog->windowTitle();
        auto* view = dialog->findChild<QWebEngineView*>(QStringLiteral("WebBrowser"));
        if (!view)
            return;
        if (!m_elsewhere.isEmpty() && view->url().host() != m_elsewhere) {
            if (!m_moved && view->title() == QLatin1String("Sign in")) {
                QUrl moved = view->url();
                moved.setHost(m_elsewhere);
                view->load(moved);
                m_moved = true;
            }
            return; // act only on the pages under the other name
        }
        const QString title = view->title();
        if (titlesSeen.isEmpty() || titlesSeen.last() != title)
            titlesSeen << title;
        if (title == m_acted)
            return;
        if (title == QLatin1String("Sign in")) {
            m_acted = title;
            view->page()->runJavaScript(
                QStringLiteral("document.querySelector('input[name=user_id]').value = '%1';"
                               "document.querySelector('input[name=password]').value = '%2';"
                               "document.querySelector('form').submit();")
                    .arg(m_userId, m_password));
        } else if (title == QLatin1String("Grant authority")) {
            m_acted = title;
            view->page()->runJavaScript(
                QStringLiteral("document.querySelector('button[value=grant]').click();"));
        }
    }

    QWidget* m_main;
    QString m_userId;
    QString m_password;
    QString m_elsewhere;
    bool m_moved = false;
    QString m_acted;
    QTimer m_poll;
};

} // namespace

class TestSignInWindow final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<TestSandbox> m_sandbox;

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->isRunning());
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir.path()));
        qputenv("KORVEX_API_URL", m_sandbox->baseUrl().toString().toUtf8());
        app::MessageBox::intercept(true);
    }

    void signInStoresTheGrant() {
        core::FixedClock clock(QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
        store::Database db;
        app::Context context(db, clock);
        FakeDeviceFacts facts;
        app::MainWindow window(context, QStringList{"korvex-vat", "T"}, facts);
        window.show();
        QVERIFY(context.connection.testMode);

        store::CompanyCursor& companies = context.companies;
        companies.insert();
        companies.setValue(QStringLiteral("vu_company"), QStringLiteral("Fenwick Joinery Ltd"));
        companies.setValue(QStringLiteral("vu_vrn"), m_sandbox->vrn());
        companies.post();
        app::MessageBox::recorded().clear();
        m_sandbox->clearRequests();

        SignInUser user(&window, m_sandbox->userId(), m_sandbox->password());
        // The window closes by itself; should it not, end the wait instead of hanging the run.
        QTimer::singleShot(60000, &window, [&window] {
            if (auto* dialog = window.findChild<QDialog*>(QStringLiteral("SignInWindow")))
                dialog->reject();
        });
        QElapsedTimer elapsed;
        elapsed.start();
        window.grantAuthority();

        QVERIFY(user.windowSeen);
        QVERIFY2(elapsed.elapsed() < 60000, qPrintable(user.titlesSeen.join('|')));
        QCOMPARE(app::MessageBox::recorded(), QStringList{});
        QCOMPARE(user.windowTitle, "Grant Authority for Fenwick Joinery Ltd (VRN " + m_sandbox->vrn() + ")");
        QVERIFY2(user.titlesSeen.contains(QStringLiteral("Sign in")), qPrintable(user.titlesSeen.join('|')));
        QVERIFY(window.findChild<QDialog*>(QStringLiteral("SignInWindow")) == nullptr); // released

        store::CompanyCursor stored(db);
        const QString token = stored.value(QStringLiteral("vu_access_token")).toString();
        QVERIFY(!token.isEmpty());
        QVERIFY(!stored.value(QStringLiteral("vu_refreshToken")).toString().isEmpty());
        QCOMPARE(stored.value(QStringLiteral("vu_date_auth")).toDouble(),
                 core::roundDayCount4(core::toDayCount(clock.now())));
        QVERIFY(api::grantIsCurrent(context.companies, clock));

        // The token the sandbox issued to this sign-in opens the company's VAT account.
        const HttpResult check = TestSandbox::send(
            "GET", m_sandbox->url("/organisations/vat/" + m_sandbox->vrn() + "/obligations?status=O"),
            {{"Accept", "application/vnd.hmrc.1.0+json"}, {"Authorization", "Bearer " + token.toUtf8()}});
        QVERIFY2(check.status != 401 && check.status != 403, check.body.constData());
    }

    /// A real code shown by a page of another host (here the sandbox under another name) is not
    /// taken: the window closes, the user is told, and nothing is exchanged or stored.
    void codeFromAnotherHostRefused() {
        QTemporaryDir data; // a data file of its own, without the grant stored above
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(data.path()));
        core::FixedClock clock(QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
        store::Database db;
        app::Context context(db, clock);
        FakeDeviceFacts facts;
        app::MainWindow window(context, QStringList{"korvex-vat", "T"}, facts);
        window.show();
        QCOMPARE(m_sandbox->baseUrl().host(), QStringLiteral("127.0.0.1"));

        store::CompanyCursor& companies = context.companies;
        companies.insert();
        companies.setValue(QStringLiteral("vu_company"), QStringLiteral("Bluebell Florists"));
        companies.setValue(QStringLiteral("vu_vrn"), m_sandbox->vrn());
        companies.post();
        app::MessageBox::recorded().clear();

        SignInUser user(&window, m_sandbox->userId(), m_sandbox->password(), QStringLiteral("localhost"));
        QTimer::singleShot(60000, &window, [&window] {
            if (auto* dialog = window.findChild<QDialog*>(QStringLiteral("SignInWindow")))
                dialog->reject();
        });
        m_sandbox->clearRequests();
        window.grantAuthority();

        QVERIFY2(user.titlesSeen.contains(QStringLiteral("Grant authority")),
                 qPrintable(user.titlesSeen.join('|')));
        QCOMPARE(app::MessageBox::recorded(),
                 QStringList{
                     "The sign-in for Bluebell Florists (VRN " + m_sandbox->vrn() +
                     ") was stopped and nothing was stored: the window showed a code that did not come "
                     "from the tax authority's own sign-in pages for this sign-in. Grant authority again."});
        for (const QJsonValue& request : m_sandbox->requests())
            QVERIFY(request.toObject().value("path").toString() != QLatin1String("/oauth/token"));
        store::CompanyCursor stored(db);
        QVERIFY(stored.value(QStringLiteral("vu_access_token")).toString().isEmpty());
        QVERIFY(stored.value(QStringLiteral("vu_date_auth")).isNull());
    }
};

KORVEX_APP_TEST_MAIN(TestSignInWindow)

#include "test_signin_window.moc"
