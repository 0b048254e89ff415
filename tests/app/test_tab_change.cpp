/*
 * Tests app::onTabChanged, the steps run when the user changes tab, by recording every step in one
 * event list. The fake view holds one recording page per tab and writes the page it showed and any
 * maximise or restore call into the feedback's own list, so the order of feedback, cache and
 * window steps can be compared as a single sequence. Each test gets a fresh temporary data folder
 * and opened database from init(). The cache's changed signal adds an "emptied" event, and the
 * expected lists show feedback reset first, then cache emptying, then the page, then the window
 * size.
 */
#include "app/tab_change.h"
#include "store/database.h"
#include "support/recording_feedback.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

/// A page that records being shown, into the same list as the feedback.
class RecordingPage final : public app::TabPage {
public:
    // Keeps a reference to the shared event list, which must outlive the page. The name is the tab
    // number as text.
    RecordingPage(QStringList& events, QString name)
        : m_events(events)
        , m_name(std::move(name)) {}
    QWidget* widget() override { return nullptr; }
    // Records the call first. When canShow is false it also reports a message through the feedback
    // and returns false, like a page whose help file is missing.
    bool shown(core::Feedback& feedback) override {
        m_events << QStringLiteral("shown ") + m_name;
        if (!canShow)
            feedback.message(QStringLiteral("help file does not exist"));
        return canShow;
    }
    // Read by onTabChanged to choose between maximise and restore.
    bool maximised() const override { return wantsMaximised; }
    bool canShow = true;
    bool wantsMaximised = false;

private:
    QStringList& m_events;
    QString m_name;
};

/// Records what the change of tab asks of the window.
class RecordingView final : public app::TabChangeView {
public:
    // Builds one page for each tab value from 0 up to Tab::Help, so that tabPage() can index pages
    // by the tab's number.
    explicit RecordingView(QStringList& events)
        : m_events(events) {
        for (int tab = 0; tab <= int(app::Tab::Help); ++tab)
            pages.push_back(std::make_unique<RecordingPage>(events, QString::number(tab)));
    }
    // at() throws for a tab number past Tab::Help instead of reading out of range.
    app::TabPage& tabPage(app::Tab tab) override { return *pages.at(std::size_t(tab)); }
    void maximise() override { m_events << QStringLiteral("maximise"); }
    void restore() override { m_events << QStringLiteral("restore"); }
    std::vector<std::unique_ptr<RecordingPage>> pages;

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

// Each test function gets its own folder and database through KORVEX_DATA_DIR, so a table dropped
// by one test is back for the next.
void TabChangeTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("KORVEX_DATA_DIR", m_dir->path().toLocal8Bit());
    m_db = std::make_unique<store::Database>();
    RecordingFeedback opening;
    // The database is opened here with its own throwaway feedback, so messages from opening never
    // reach a test's event list.
    m_db->open(opening);
}

// The database is released before the folder that holds its file is removed.
void TabChangeTest::cleanup() {
    m_db.reset();
    m_dir.reset();
}

void TabChangeTest::order_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("canShow");
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<QStringList>("expected");
    // The expected list is feedback reset, cache emptied, page shown, then restore or maximise as
    // the page asks.
    QTest::newRow("an ordinary page")
        << 0 << true << false << QStringList{"reset", "emptied", "shown 0", "restore"};
    QTest::newRow("a page that wants the screen")
        << 5 << true << true << QStringList{"reset", "emptied", "shown 5", "maximise"};
    // A page that fails to show gets its message in place of any maximise or restore, so the
    // window keeps its size.
    QTest::newRow("a page that cannot be shown: the size stays")
        << 6 << false << false
        << QStringList{"reset", "emptied", "shown 6", "message: help file does not exist"};
}

void TabChangeTest::order() {
    QFETCH(int, tab);
    QFETCH(bool, canShow);
    QFETCH(bool, maximised);
    QFETCH(QStringList, expected);

    // An open obligation row makes the emptying visible: the count afterwards must be 0.
    m_db->exec(QStringLiteral("insert into vat_obligations (vo_periodKey, vo_status) values ('18A1', 'O')"));
    RecordingFeedback feedback;
    RecordingView view(feedback.events);
    // The page settings are changed after the view is built, because the view creates its pages
    // with the defaults.
    view.pages.at(std::size_t(tab))->canShow = canShow;
    view.pages.at(std::size_t(tab))->wantsMaximised = maximised;
    store::ObligationsCache cache(*m_db);
    // The lambda captures feedback by reference, so "emptied" lands in the same list as the other
    // events, in the order things happened.
    QObject::connect(&cache, &store::ObligationsCache::changed, [&] { feedback.events << "emptied"; });
    app::onTabChanged(cache, feedback, view, app::Tab(tab));
    QCOMPARE(feedback.events, expected);
    QSqlQuery q = m_db->run(QStringLiteral("select count(*) from vat_obligations"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 0);
}

void TabChangeTest::errorEndsTheChange() {
    // The cache cannot be emptied: the error is shown and nothing after it runs.
    m_db->exec(QStringLiteral("drop table vat_obligations"));
    // The view writes into the feedback's list, so the two events checked below are all that
    // happened.
    RecordingFeedback feedback;
    RecordingView view(feedback.events);
    // The page would want the screen maximised. Neither its "shown" event nor "maximise" may
    // appear, which shows the change stops at the error.
    view.pages.at(std::size_t(app::Tab::Templates))->wantsMaximised = true;
    store::ObligationsCache cache(*m_db);
    app::onTabChanged(cache, feedback, view, app::Tab::Templates);
    // Only the reset and one message naming the missing table are recorded.
    QCOMPARE(feedback.events.size(), 2);
    QCOMPARE(feedback.events.at(0), QStringLiteral("reset"));
    QVERIFY2(feedback.events.at(1).startsWith(QStringLiteral("message: ")) &&
                 feedback.events.at(1).contains(QStringLiteral("vat_obligations")),
             qPrintable(feedback.events.at(1)));
}

QTEST_GUILESS_MAIN(TabChangeTest)
#include "test_tab_change.moc"
