#include "app/tab_change.h"
#include "store/database.h"
#include "support/recording_feedback.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

/// Records what the change of tab asks of the window, into the same list as the feedback.
class RecordingView final : public app::TabChangeView {
public:
    explicit RecordingView(QStringList& events)
        : m_events(events) {}
    void clearFiledReturn() override { m_events << QStringLiteral("clearFiledReturn"); }
    void refreshFulfilledObligations() override { m_events << QStringLiteral("refreshFulfilled"); }
    bool showHelp(core::Feedback& feedback) override {
        m_events << QStringLiteral("showHelp");
        if (!helpShown)
            feedback.message(QStringLiteral("help file does not exist"));
        return helpShown;
    }
    void refreshOpenObligations() override { m_events << QStringLiteral("refreshOpen"); }
    void maximise() override { m_events << QStringLiteral("maximise"); }
    void restore() override { m_events << QStringLiteral("restore"); }
    bool helpShown = true;

private:
    QStringList& m_events;
};

} // namespace

class TabChangeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void order_data();
    void order();
    void errorEndsTheChange();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<store::Database> m_db;
};

void TabChangeTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("KORVEX_DATA_DIR", m_dir->path().toLocal8Bit());
    m_db = std::make_unique<store::Database>();
    RecordingFeedback opening;
    m_db->open(opening);
}

void TabChangeTest::cleanup() {
    m_db.reset();
    m_dir.reset();
}

void TabChangeTest::order_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("helpShown");
    QTest::addColumn<QStringList>("expected");
    using T = app::Tab;
    QTest::newRow("submit") << int(T::Submit) << true << QStringList{"reset", "refreshOpen", "restore"};
    QTest::newRow("history") << int(T::History) << true
                             << QStringList{"reset", "clearFiledReturn", "refreshFulfilled", "restore"};
    QTest::newRow("payments") << int(T::Payments) << true << QStringList{"reset", "restore"};
    QTest::newRow("liabilities") << int(T::Liabilities) << true << QStringList{"reset", "restore"};
    QTest::newRow("companies") << int(T::Companies) << true << QStringList{"reset", "restore"};
    QTest::newRow("templates") << int(T::Templates) << true << QStringList{"reset", "maximise"};
    QTest::newRow("help") << int(T::Help) << true << QStringList{"reset", "showHelp", "restore"};
    QTest::newRow("help missing: the size stays")
        << int(T::Help) << false << QStringList{"reset", "showHelp", "message: help file does not exist"};
}

void TabChangeTest::order() {
    QFETCH(int, tab);
    QFETCH(bool, helpShown);
    QFETCH(QStringList, expected);

    m_db->exec(QStringLiteral("insert into vat_obligations (vo_periodKey, vo_status) values ('18A1', 'O')"));
    RecordingFeedback feedback;
    RecordingView view(feedback.events);
    view.helpShown = helpShown;
    app::PageControl1Change(*m_db, feedback, view, app::Tab(tab));
    QCOMPARE(feedback.events, expected);
    QSqlQuery q = m_db->run(QStringLiteral("select count(*) from vat_obligations"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 0);
}

void TabChangeTest::errorEndsTheChange() {
    // The cache cannot be emptied: the error is shown and nothing after it runs.
    m_db->exec(QStringLiteral("drop table vat_obligations"));
    RecordingFeedback feedback;
    RecordingView view(feedback.events);
    app::PageControl1Change(*m_db, feedback, view, app::Tab::Templates);
    QCOMPARE(feedback.events.size(), 2);
    QCOMPARE(feedback.events.at(0), QStringLiteral("reset"));
    QVERIFY2(feedback.events.at(1).startsWith(QStringLiteral("message: ")) &&
                 feedback.events.at(1).contains(QStringLiteral("vat_obligations")),
             qPrintable(feedback.events.at(1)));
}

QTEST_GUILESS_MAIN(TabChangeTest)
#include "test_tab_change.moc"
