// The receipts table: a submission kept before it is sent, completed with its answer together with
// the pending return's filed mark (both or neither), and never touched by a later load.

#include "store/receipts.h"
#include "support/recording_feedback.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using store::ReceiptStatus;

namespace {

// Boxes 2 and 4 are default-constructed Amounts and box 9 is negative, so empty and negative
// figures also go through the receipts table.
store::ReturnValues values() {
    store::ReturnValues v;
    v.amounts = {core::Amount::parse(QStringLiteral("1300.15")).value(),
                 {},
                 core::Amount::parse(QStringLiteral("1300.15")).value(),
                 {},
                 core::Amount::parse(QStringLiteral("1300.15")).value()};
    v.wholes = {6500, 0, 0, -3};
    return v;
}

// A submission about to be sent; the company name holds a quote and an ampersand, and the sent
// time carries milliseconds, so the round trip checks both.
store::ReceiptRecord sending(const QString& vrn, const QString& key) {
    store::ReceiptRecord r;
    r.vrn = vrn;
    r.companyName = QStringLiteral("O'Neil & Co");
    r.periodKey = key;
    r.from = QDate(2017, 1, 1);
    r.to = QDate(2017, 3, 31);
    // The body is JSON text naming the period key, held as a QByteArray.
    r.body = "{\"periodKey\":\"" + key.toUtf8() + "\"}";
    r.values = values();
    r.sent = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 123), Qt::UTC);
    return r;
}

// A complete answer; keptAndCompleted compares each of its five fields after the round trip.
store::ReceiptAnswer answer() {
    return {QStringLiteral("2018-01-16T08:20:27.895Z"), QStringLiteral("256660290587"), QStringLiteral("DD"),
            QStringLiteral("aCxFaNx0FZsCvyWF"), QStringLiteral("5f1b6a4e-8c2d-4e9f-9a3b-7d6c5b4a3f2e")};
}

} // namespace

class TestReceipts final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<store::Database> m_db;
    // Both stores work on the one database, and cleanup releases them before it.
    std::unique_ptr<store::PendingReturn> m_pending;
    std::unique_ptr<store::Receipts> m_receipts;

    // Reads vi_status of the pending row, or a marker text when the table is empty.
    QString pendingStatus() {
        QSqlQuery q = m_db->run(QStringLiteral("select vi_status from vat_interface"));
        return q.next() ? q.value(0).toString() : QStringLiteral("<none>");
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir->path()));
        m_db = std::make_unique<store::Database>();
        RecordingFeedback feedback;
        m_db->open(feedback);
        m_pending = std::make_unique<store::PendingReturn>(*m_db);
        m_receipts = std::make_unique<store::Receipts>(*m_db);
    }

    void cleanup() {
        m_receipts.reset();
        m_pending.reset();
        m_db.reset();
    }

    /// Every field comes back as it was written, exact pence included; a later load of the pending
    /// return deletes nothing.
    void keptAndCompleted() {
        // The pending return is loaded first because recordAccepted marks it filed together with
        // the receipt.
        m_pending->load(values(), QStringLiteral("123456789"));
        const qint64 id =
            m_receipts->recordSending(sending(QStringLiteral("123456789"), QStringLiteral("#001")));
        // unanswered lists only the waiting receipts for the given VRN.
        QCOMPARE(m_receipts->unanswered(QStringLiteral("123456789")).size(), std::size_t(1));
        QCOMPARE(m_receipts->unanswered(QStringLiteral("999999999")).size(), std::size_t(0));
        m_receipts->recordAccepted(id, answer(), *m_pending, QStringLiteral("#001"));
        QCOMPARE(pendingStatus(), QStringLiteral("F"));
        // A fresh load deletes every vat_interface row, yet the receipt read back below is
        // untouched.
        m_pending->load(values(), QStringLiteral("123456789"));

        const std::vector<store::ReceiptRecord> all = m_receipts->all();
        QCOMPARE(all.size(), std::size_t(1));
        const store::ReceiptRecord& r = all.front();
        const store::ReceiptRecord sent = sending(QStringLiteral("123456789"), QStringLiteral("#001"));
        QCOMPARE(r.status, ReceiptStatus::Filed);
        QCOMPARE(r.vrn, sent.vrn);
        QCOMPARE(r.companyName, sent.companyName);
        QCOMPARE(r.periodKey, sent.periodKey);
        QCOMPARE(r.from, sent.from);
        QCOMPARE(r.to, sent.to);
        QCOMPARE(r.body, sent.body);
        QCOMPARE(r.values, sent.values);
        QCOMPARE(r.sent, sent.sent);
        QCOMPARE(r.answer.processingDate, answer().processingDate);
        QCOMPARE(r.answer.formBundleNumber, answer().formBundleNumber);
        QCOMPARE(r.answer.paymentIndicator, answer().paymentIndicator);
        QCOMPARE(r.answer.chargeRefNumber, answer().chargeRefNumber);
        QCOMPARE(r.answer.correlationId, answer().correlationId);
        // filed finds a receipt by VRN and period key; a key that was never sent finds nothing.
        QCOMPARE(m_receipts->filed(QStringLiteral("123456789"), QStringLiteral("#001"))->uniq, r.uniq);
        QVERIFY(!m_receipts->filed(QStringLiteral("123456789"), QStringLiteral("18A1")));
        QVERIFY(m_receipts->unanswered(QStringLiteral("123456789")).empty());
    }

    /// When the filed mark cannot be written, the receipt is not completed either: the row still
    /// waits for its answer, and the pending row is not marked.
    void bothOrNeither_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("the pending row changed") << "changed";
        QTest::newRow("the receipt row is no longer waiting") << "answered";
    }

    void bothOrNeither() {
        QFETCH(QString, how);
        m_pending->load(values(), QStringLiteral("123456789"));
        const qint64 id =
            m_receipts->recordSending(sending(QStringLiteral("123456789"), QStringLiteral("18A1")));
        // "changed" alters box 1 of the pending row, so it no longer matches the loaded return;
        // "answered" resolves the receipt as not held, so it no longer waits.
        if (how == QLatin1String("changed"))
            m_db->exec(QStringLiteral("update vat_interface set vi_box1 = 1"));
        else
            m_receipts->resolveNotHeld(id, QDateTime::currentDateTimeUtc());
        QVERIFY_THROWS_EXCEPTION(
            store::DbError, m_receipts->recordAccepted(id, answer(), *m_pending, QStringLiteral("18A1")));
        QCOMPARE(pendingStatus(), QStringLiteral("O"));
        const store::ReceiptRecord r = m_receipts->all().front();
        // Either way, the receipt keeps the status it had before the call.
        QCOMPARE(r.status, how == QLatin1String("changed") ? ReceiptStatus::Sent : ReceiptStatus::NotHeld);
        QVERIFY(r.answer.formBundleNumber.isEmpty());
    }

    /// Where each figure came from travels with the return: loaded with the pending return, kept with
    /// the submission, forgotten with a refused one; a link kept before sources were recorded reads
    /// back without one.
    void linksTravelWithTheReturn() {
        store::FigureLinks links;
        // One source, reused for every box that has one.
        store::BoxSource source{123456,
                                QDateTime(QDate(2024, 4, 30), QTime(17, 5, 9), Qt::UTC),
                                QString(64, QLatin1Char('a')),
                                QStringLiteral("VAT Return"),
                                QStringLiteral("C6"),
                                QStringLiteral("=SUM(Sales!C2:C90)"),
                                {QStringLiteral("C2"), QStringLiteral("D7")}};
        // Nine boxes read the same file, whose path holds a non-ASCII letter, spaces and quotes;
        // the first of box 9's three numbers is 2 where the other boxes have 0, and box 8 has no
        // source, so an absent source must also come back absent.
        for (int box = 1; box <= 9; ++box)
            links.at(std::size_t(box - 1)) =
                store::BoxRead{QStringLiteral("/home/bk/Büro/VAT 'Q1'.xlsx"),
                               {box == 9 ? 2 : 0, box + 4, 2},
                               box * 1.5,
                               QString(),
                               QDateTime(QDate(2024, 5, 1), QTime(9, 0, 0, 250), Qt::UTC),
                               box == 8 ? std::nullopt : std::optional<store::BoxSource>(source)};
        // load takes the links along with the values and the VRN.
        m_pending->load(values(), QStringLiteral("123456789"), links);
        QVERIFY(m_pending->links() == links);

        store::ReceiptRecord kept = sending(QStringLiteral("123456789"), QStringLiteral("18A1"));
        // The submission copies the pending return's links.
        kept.links = m_pending->links();
        const qint64 filed = m_receipts->recordSending(kept);
        QVERIFY(m_receipts->links(filed) == links);
        // A later pending return has links of its own; the submission keeps its.
        m_pending->load(values(), QStringLiteral("123456789"));
        QVERIFY(m_pending->links() == store::FigureLinks{});
        QVERIFY(m_receipts->links(filed) == links);

        // The same record is sent again and refused: forgetRefused removes it, and its links read
        // back empty while the first submission keeps its own.
        const qint64 refused = m_receipts->recordSending(kept);
        m_receipts->forgetRefused(refused);
        QVERIFY(m_receipts->links(refused) == store::FigureLinks{});
        QVERIFY(m_receipts->links(filed) == links);
        m_receipts->recordAccepted(filed, answer(), *m_pending, QStringLiteral("18A1"));
        // forgetRefused leaves an accepted submission and its links as they were.
        m_receipts->forgetRefused(filed);
        QVERIFY(m_receipts->links(filed) == links);
    }

    /// HMRC Assist's report shown before sending is kept with the submission, word for word, and
    /// forgotten with a refused one; a submission sent without one reads back without one.
    void assistReportTravelsWithTheSubmission() {
        m_pending->load(values(), QStringLiteral("123456789"));
        // The report's JSON holds apostrophes, escaped double quotes and a non-ASCII letter, and
        // its time has milliseconds, so the word-for-word round trip covers quoting and encoding.
        store::AssistRecord report{
            QStringLiteral("a1b2c3d4-0000-4000-8000-000000000001"),
            QStringLiteral("c0ffee00-0000-4000-8000-000000000002"),
            QStringLiteral("cy"),
            QJsonDocument(QJsonArray{QJsonObject{{"itemNumber", "001"},
                                                 {"title", QStringLiteral("Mae'n ymddangos")},
                                                 {"body", QStringLiteral("O'Neil \"\u0175\"")},
                                                 {"path", "/vatDueSales"}}})
                .toJson(QJsonDocument::Compact),
            QDateTime(QDate(2027, 4, 12), QTime(10, 15, 30, 123), Qt::UTC),
            false,
            QStringLiteral("Failed with status 403 Forbidden, code CORRELATION_ID")};
        store::ReceiptRecord kept = sending(QStringLiteral("123456789"), QStringLiteral("18A1"));
        kept.assist = report;
        const qint64 filed = m_receipts->recordSending(kept);
        const qint64 without =
            m_receipts->recordSending(sending(QStringLiteral("123456789"), QStringLiteral("18A2")));
        // The same record is sent again and refused, so its report is forgotten along with it.
        const qint64 refused = m_receipts->recordSending(kept);
        m_receipts->forgetRefused(refused);

        QVERIFY(m_receipts->assist(filed) == report);
        QVERIFY(!m_receipts->assist(without));
        QVERIFY(!m_receipts->assist(refused));
        const std::vector<store::ReceiptRecord> all = m_receipts->all();
        // The refused submission is gone, leaving the one with a report first and the one without
        // it after, in the order they were recorded.
        QCOMPARE(all.size(), std::size_t(2));
        QVERIFY(all.front().assist == report);
        QVERIFY(!all.back().assist);
    }

    /// Only a row still waiting is forgotten or resolved; a filed receipt stays as it is.
    void onlyWaitingRowsChange() {
        m_pending->load(values(), QStringLiteral("123456789"));
        const qint64 filed =
            m_receipts->recordSending(sending(QStringLiteral("123456789"), QStringLiteral("18A1")));
        m_receipts->recordAccepted(filed, answer(), *m_pending, QStringLiteral("18A1"));
        // forgetRefused on a filed receipt changes nothing and does not throw.
        m_receipts->forgetRefused(filed);
        // resolveNotHeld throws on it, because it no longer waits.
        QVERIFY_THROWS_EXCEPTION(store::DbError,
                                 m_receipts->resolveNotHeld(filed, QDateTime::currentDateTimeUtc()));
        QCOMPARE(m_receipts->all().size(), std::size_t(1));
        QCOMPARE(m_receipts->all().front().status, ReceiptStatus::Filed);

        const qint64 refused =
            m_receipts->recordSending(sending(QStringLiteral("123456789"), QStringLiteral("18A2")));
        // A waiting row is removed, which brings the count back to one.
        m_receipts->forgetRefused(refused);
        QCOMPARE(m_receipts->all().size(), std::size_t(1));

        const qint64 held =
            m_receipts->recordSending(sending(QStringLiteral("123456789"), QStringLiteral("18A3")));
        const QDateTime when(QDate(2024, 5, 2), QTime(9, 30), Qt::UTC);
        // resolveHeld stores the held body and the time; filed then finds the row for that key,
        // even though it has no answer.
        m_receipts->resolveHeld(held, "{\"periodKey\":\"18A3\"}", when);
        const store::ReceiptRecord r =
            *m_receipts->filed(QStringLiteral("123456789"), QStringLiteral("18A3"));
        QCOMPARE(r.held, QByteArray("{\"periodKey\":\"18A3\"}"));
        QCOMPARE(r.resolved, when);
        QVERIFY(r.answer.formBundleNumber.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestReceipts)
#include "test_receipts.moc"
