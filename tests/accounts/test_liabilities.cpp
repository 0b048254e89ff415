// The liabilities of an answer as rows of the liabilities list: every member taken on its own, the
// order by the start of the period as text, amounts with two decimals whatever the regional settings.

#include "accounts/liabilities.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QLocale>
#include <QtTest>

namespace {

/// The list's values (the texts sent, the amounts without separators), or as shown, columns joined
/// by "|": from, to, original, outstanding, due, type.
QStringList shown(const QAbstractItemModel& model, int role = Qt::EditRole) {
    // With the default EditRole the cells hold the values, not the display texts.
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model.columnCount(); ++c)
            cells << model.index(r, c).data(role).toString();
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

QJsonArray arrayOf(const QByteArray& json) {
    // QJsonDocument::array() is empty for a document that is not an array, so malformed test input
    // would give no rows.
    return QJsonDocument::fromJson(json).array();
}

// Every member present, amounts as whole numbers.
const QByteArray Full =
    R"({"taxPeriod":{"from":"2017-01-01","to":"2017-03-31"},"type":"VAT Return Debit Charge",
        "originalAmount":463872,"outstandingAmount":463872,"due":"2017-05-07"})";

/// The full element with one member replaced ("null" removes it).
QByteArray with(const char* member, const QByteArray& value) {
    QJsonObject element = QJsonDocument::fromJson(Full).object();
    if (value == "null") {
        element.remove(QString::fromLatin1(member));
    } else {
        // Wrapping the value in brackets lets a bare value such as 1e300 or a quoted text be
        // parsed, then taken back out as the first element.
        const QJsonDocument inner = QJsonDocument::fromJson("[" + value + "]");
        element.insert(QString::fromLatin1(member), inner.array().at(0));
    }
    // Always one element in an array, compact JSON, as readLiabilities takes it.
    return "[" + QJsonDocument(element).toJson(QJsonDocument::Compact) + "]";
}

} // namespace

class TestLiabilities final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With a German default locale the decimal comma and the full stop grouping would show if
    // amounts followed the locale; the expected texts show they do not.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    /// One element, one member missing or malformed at a time: only that column changes.
    void members_data() {
        QTest::addColumn<QByteArray>("liabilities");
        QTest::addColumn<QString>("row");

        // Stored values: dates as sent, amounts with two decimals and no grouping.
        const QString full =
            QStringLiteral("2017-01-01|2017-03-31|463872.00|463872.00|2017-05-07|VAT Return Debit Charge");
        QTest::newRow("all members") << ("[" + Full + "]") << full;
        QTest::newRow("no outstandingAmount")
            << with("outstandingAmount", "null")
            << "2017-01-01|2017-03-31|463872.00|0.00|2017-05-07|VAT Return Debit Charge";
        QTest::newRow("no originalAmount")
            << with("originalAmount", "null")
            << "2017-01-01|2017-03-31|0.00|463872.00|2017-05-07|VAT Return Debit Charge";
        QTest::newRow("no taxPeriod")
            << with("taxPeriod", "null") << "||463872.00|463872.00|2017-05-07|VAT Return Debit Charge";
        QTest::newRow("taxPeriod not an object")
            << with("taxPeriod", R"("2017-01-01/2017-03-31")")
            << "||463872.00|463872.00|2017-05-07|VAT Return Debit Charge";
        QTest::newRow("taxPeriod without to")
            << with("taxPeriod", R"({"from":"2017-01-01"})")
            << "2017-01-01||463872.00|463872.00|2017-05-07|VAT Return Debit Charge";
        QTest::newRow("no due") << with("due", "null")
                                << "2017-01-01|2017-03-31|463872.00|463872.00||VAT Return Debit Charge";
        QTest::newRow("no type") << with("type", "null")
                                 << "2017-01-01|2017-03-31|463872.00|463872.00|2017-05-07|";
        QTest::newRow("amount as a text with a full stop")
            << with("outstandingAmount", R"("7493.38")")
            << "2017-01-01|2017-03-31|463872.00|7493.38|2017-05-07|VAT Return Debit Charge";
        // A comma text is not read as an amount even under the German default: the column falls to
        // 0.00.
        QTest::newRow("amount as a text with a comma")
            << with("outstandingAmount", R"("7493,38")")
            << "2017-01-01|2017-03-31|463872.00|0.00|2017-05-07|VAT Return Debit Charge";
        QTest::newRow("amount of another kind")
            << with("originalAmount", R"({"value":1})")
            << "2017-01-01|2017-03-31|0.00|463872.00|2017-05-07|VAT Return Debit Charge";
        // An amount too large for money falls to 0.00 rather than overflowing.
        QTest::newRow("amount too large for money")
            << with("originalAmount", "1e300")
            << "2017-01-01|2017-03-31|0.00|463872.00|2017-05-07|VAT Return Debit Charge";
        // -0.004 rounds to 0.00, shown without a sign.
        QTest::newRow("amounts with decimals")
            << QByteArray(R"([{"originalAmount":8493.38,"outstandingAmount":-0.004}])") << "||8493.38|0.00||";
        // From keeps its leading blank while to and due are trimmed.
        QTest::newRow("due and to lose surrounding blanks, from does not")
            << QByteArray(
                   R"([{"taxPeriod":{"from":" 2017-01-01","to":" 2017-03-31 "},"due":"  2017-05-07 "}])")
            << " 2017-01-01|2017-03-31|0.00|0.00|2017-05-07|";
        // Text that does not read as a date, including 2017-02-30, is kept as sent.
        QTest::newRow("a date that is no date stays as sent")
            << QByteArray(R"([{"taxPeriod":{"from":"soon","to":"2017-02-30"},"due":"31/05/2017"}])")
            << "soon|2017-02-30|0.00|0.00|31/05/2017|";
        QTest::newRow("texts of another kind are empty")
            << QByteArray(R"([{"taxPeriod":{"from":20170101,"to":null},"due":true,"type":["VAT"]}])")
            << "||0.00|0.00||";
        // The cuts show the column widths: from at 20 characters, to and due at 10, type at 40.
        QTest::newRow("texts longer than their columns are cut")
            << QByteArray(R"([{"taxPeriod":{"from":"2017-01-01T00:00:00.000Z","to":"2017-03-31T00:00"},
                   "due":"2017-05-07 noon","type":"VAT Return Debit Charge and a very long tail of words"}])")
            << "2017-01-01T00:00:00.|2017-03-31|0.00|0.00|2017-05-07|VAT Return Debit Charge and a very "
               "long ";
        // An element that is not an object still makes one row, with every column empty or 0.00.
        QTest::newRow("an element that is not an object") << QByteArray("[7]") << "||0.00|0.00||";
    }

    void members() {
        QFETCH(QByteArray, liabilities);
        QFETCH(QString, row);
        accounts::LiabilitiesTable table;
        // Checks the model's signals and indexes while fill changes it, failing the test through
        // QtTest.
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        table.fill(accounts::readLiabilities(arrayOf(liabilities)));
        QCOMPARE(shown(table), QStringList{row});
    }

    /// Shown: dates that read as dates as every date of the program, the others as sent; amounts
    /// with thousands groups.
    void shownAsTheProgramShows() {
        accounts::LiabilitiesTable table;
        table.fill(accounts::readLiabilities(arrayOf(R"([
            {"taxPeriod":{"from":"2017-01-01","to":"2017-03-31"},"type":"VAT Return Debit Charge",
             "originalAmount":463872,"outstandingAmount":-1234.5,"due":"2017-05-07"},
            {"taxPeriod":{"from":"soon","to":"2017-02-30"},"due":"31/05/2017"}])")));
        // Display texts: dd-MM-yyyy dates, amounts grouped with commas and a full stop despite the
        // German default, e.g. -1234.5 as -1,234.50; non-dates as sent.
        QCOMPARE(shown(table, Qt::DisplayRole),
                 (QStringList{"01-01-2017|31-03-2017|463,872.00|-1,234.50|07-05-2017|VAT Return Debit Charge",
                              "soon|2017-02-30|0.00|0.00|31/05/2017|"}));
    }

    // Sorted by from as text: the empty from comes first, and the two 2017-01-01 rows keep the
    // answer's order rather than being ordered by their to.
    void order() {
        accounts::LiabilitiesTable table;
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        table.fill(accounts::readLiabilities(arrayOf(R"([
            {"taxPeriod":{"from":"2017-04-01","to":"2017-06-30"},"type":"April"},
            {"taxPeriod":{"from":"2017-01-01","to":"2017-03-31"},"type":"January"},
            {"type":"no period"},
            {"taxPeriod":{"from":"2017-01-01","to":"2017-01-31"},"type":"January again"}])")));
        QStringList types;
        for (const accounts::Liability& l : table.rows())
            types << l.type;
        QCOMPARE(types, (QStringList{"no period", "January", "January again", "April"}));

        // After clear, no row is left.
        table.clear();
        QCOMPARE(table.rowCount(), 0);
    }

    void headings() {
        accounts::LiabilitiesTable table;
        QStringList headings;
        for (int c = 0; c < table.columnCount(); ++c) {
            headings << table.headerData(c, Qt::Horizontal).toString();
            // Every heading is centred.
            QCOMPARE(table.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
                     Qt::AlignCenter);
        }
        QCOMPARE(headings, (QStringList{"Period From", "Period To", "Original ", "Outstanding", "Date Due",
                                        "Payment Type"}));
    }
};

QTEST_GUILESS_MAIN(TestLiabilities)
#include "test_liabilities.moc"
