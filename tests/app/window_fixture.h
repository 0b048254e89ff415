#pragma once

// A main window on a database of its own in a temporary folder, with a pinned clock and fixed
// device facts. Message boxes are intercepted: their texts are recorded, confirm() answers from a queue.

#include "app/context.h"
#include "app/dialogs/message_box.h"
#include "app/main_window.h"
#include "core/clock.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "support/fake_device_facts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

/// Types the text into the widget one character at a time, as a keyboard would (any letters, unlike
/// QTest::keyClicks, which takes Latin-1 only).
inline void typeText(QWidget* widget, const QString& text) {
    const QList<uint> characters = text.toUcs4();
    for (uint c : characters) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(widget, &release);
    }
}

/// The companies a fixture starts with: name, registration number.
using CompanyRows = QList<QPair<QString, QString>>;

class WindowFixture {
public:
    /// The companies are stored once the window has opened the database.
    explicit WindowFixture(const CompanyRows& companies = {},
                           QStringList arguments = {QStringLiteral("korvex-vat")},
                           QDateTime now = QDateTime(QDate(2024, 3, 15), QTime(10, 30)))
        : clock(now) {
        qputenv("KORVEX_DATA_DIR", dir.path().toLocal8Bit());
        app::MessageBox::intercept(true);
        context = std::make_unique<app::Context>(db, clock);
        window = std::make_unique<app::MainWindow>(*context, arguments, facts);
        seed(companies);
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    ~WindowFixture() {
        window.reset();
        app::MessageBox::intercept(false);
    }

    store::CompanyCursor& companies() { return context->companies; }
    /// Aims the window's requests at a local sandbox in either mode: live mode takes no address
    /// from the environment.
    void aimAt(const QUrl& base) { context->connection.baseUrl = base.toString(); }
    template <typename T> T* find(const char* name) const {
        for (int tab = 0; tab <= int(app::Tab::Help); ++tab)
            window->page(app::Tab(tab));
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qWarning("no widget named %s", name);
        return w;
    }
    void selectTab(app::Tab tab) { window->tabs()->setCurrentIndex(int(tab)); }

    int count(const QString& table) {
        QSqlQuery q(db.connection());
        if (!q.exec(QStringLiteral("select count(*) from ") + table) || !q.next())
            return -1;
        return q.value(0).toInt();
    }
    QVariant column(const QString& sql) {
        QSqlQuery q(db.connection());
        if (!q.exec(sql) || !q.next())
            return {};
        return q.value(0);
    }

    QTemporaryDir dir;
    core::FixedClock clock;
    FakeDeviceFacts facts;
    store::Database db;
    std::unique_ptr<app::Context> context;
    std::unique_ptr<app::MainWindow> window;

private:
    /// Stores the companies through the database, then reads them as the window's list.
    void seed(const CompanyRows& companies) {
        if (companies.isEmpty())
            return;
        for (const auto& [company, vrn] : companies)
            db.run(QStringLiteral("insert into vat_user (vu_company, vu_vrn) values (?, ?)"), {company, vrn});
        context->companies.refresh();
    }
};

/// Holds a write lock on the database file from a second connection until destroyed.
class WriteLock {
public:
    explicit WriteLock(const QString& path) {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
        c.setDatabaseName(path);
        c.open();
        QSqlQuery q(c);
        held = q.exec(QStringLiteral("begin exclusive"));
    }
    ~WriteLock() {
        {
            QSqlDatabase c = QSqlDatabase::database(name(), false);
            QSqlQuery q(c);
            q.exec(QStringLiteral("rollback"));
            c.close();
        }
        QSqlDatabase::removeDatabase(name());
    }
    bool held = false;

private:
    static QString name() { return QStringLiteral("other-program"); }
};
