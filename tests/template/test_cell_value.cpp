/*
 * Checks how text in a cell becomes an amount under the user's locale. Each data row sets
 * QLocale's default locale and then reads a value. Some rows read a bare text with
 * tmpl::amountOfText. Others type into a cell of a freshly loaded CSV workbook and read it with
 * tmpl::cellValueOf. shown() prints each result to four decimals, so it compares with the expected
 * column as a string. The default locale is process-wide state, so cleanup() sets it back to C
 * after every row.
 */
#include "core/amount.h"
#include "template/cell_value.h"
#include "workbook/workbook.h"

#include <QLocale>
#include <QtTest>

#include <optional>

using core::Amount;

namespace {

// Joins the KORVEX_TEST_DATA macro, a string literal pasted before the slash, with a file name
// from the test data.
QString data(const char* name) {
    return QStringLiteral(KORVEX_TEST_DATA "/") + QString::fromLatin1(name);
}

/// The amount as a plain decimal, or "none".
QString shown(const std::optional<Amount>& amount) {
    return amount ? QString::number(amount->toDouble(), 'f', 4) : QStringLiteral("none");
}

} // namespace

/// A text cell is read in the user's notation: its decimal separator and its thousands separator.
/// The reading follows the user's locale as the program sets it (QLocale's default), as the template
/// editor and the recalculation call it.
class TestCellValue final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QLocale::setDefault lasts for the whole process, and QtTest runs cleanup after each data
    // row. Resetting here keeps one row's locale from reaching a row that sets none.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void textInTheUsersNotation_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("amount"); // "none": unreadable

        const QString de = QStringLiteral("de_DE");
        QTest::newRow("de: decimal comma") << de << "12,5"
                                           << "12.5000";
        // Plain text keeps four decimals, so 0,12346 becomes 0.1235. A currency sign rounds to
        // pence instead, as the accounting row shows with £1.234,567 giving 1234.57.
        QTest::newRow("de: plain keeps four decimals") << de << "0,12346"
                                                       << "0.1235";
        QTest::newRow("de: blanks and sign") << de << " -12,5 "
                                             << "-12.5000";
        QTest::newRow("de: exponent") << de << "1,5e3"
                                      << "1500.0000";
        QTest::newRow("de: thousands and decimals") << de << "1.234,56"
                                                    << "1234.5600";
        QTest::newRow("de: accounting form to pence") << de << QString::fromUtf8("£1.234,567") << "1234.5700";
        QTest::newRow("de: negative in brackets") << de << "(2.500,00)"
                                                  << "-2500.0000";
        // In de_DE the full stop is only a thousands separator, so "1.234" is 1234. A group after
        // it needs exactly three digits, so the next rows refuse "12.5", "1.23,4" and "1.2345".
        QTest::newRow("de: thousands alone") << de << "1.234"
                                             << "1234.0000";
        QTest::newRow("de: full stop as decimal") << de << "12.5"
                                                  << "none";
        QTest::newRow("de: the other notation") << de << "1,234.56"
                                                << "none";
        // Only one thousands separator is accepted, so even a well-grouped million is refused here
        // and in the en_GB rows.
        QTest::newRow("de: second thousands separator") << de << "1.234.567,89"
                                                        << "none";
        QTest::newRow("de: two digits after a separator") << de << "1.23,4"
                                                          << "none";
        QTest::newRow("de: four digits after a separator") << de << "1.2345"
                                                           << "none";
        QTest::newRow("de: two decimal commas") << de << "12,5,0"
                                                << "none";

        const QString gb = QStringLiteral("en_GB");
        QTest::newRow("gb: thousands and decimals") << gb << "1,234.56"
                                                    << "1234.5600";
        QTest::newRow("gb: full stop") << gb << "12.5"
                                       << "12.5000";
        QTest::newRow("gb: negative in brackets") << gb << "(2,500.00)"
                                                  << "-2500.0000";
        QTest::newRow("gb: dollars") << gb << "$1,000"
                                     << "1000.0000";
        QTest::newRow("gb: pounds to pence") << gb << QString::fromUtf8("£1,234.567") << "1234.5700";
        QTest::newRow("gb: decimal comma") << gb << "12,5"
                                           << "none";
        QTest::newRow("gb: comma before two digits") << gb << "1,23"
                                                     << "none";
        QTest::newRow("gb: the other notation") << gb << "1.234,567"
                                                << "none";
        QTest::newRow("gb: four digits after the separator") << gb << "1,2345"
                                                             << "none";
        // The group before a thousands separator has at most three digits, so "12345,678" is
        // refused rather than read as 12,345,678.
        QTest::newRow("gb: five digits before the separator") << gb << "12345,678"
                                                              << "none";
        QTest::newRow("gb: second thousands separator") << gb << "1,234,567.89"
                                                        << "none";
    }
    // amountOfText takes no locale argument, so the row's locale reaches it only through QLocale's
    // default.
    void textInTheUsersNotation() {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(QString, amount);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(shown(tmpl::amountOfText(text)), amount);
    }

    /// Numbers are kept in the workbook's own notation: a decimal comma changes only how typed texts
    /// are read.
    void cellsUnderEitherLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("amount");
        // The same four rows run under both locales. The comma flag swaps only the typed texts
        // between the two notations. The number and formula rows keep the workbook's full stop and
        // read the same either way.
        for (const char* name : {"de_DE", "en_GB"}) {
            const QString locale = QString::fromLatin1(name);
            const bool comma = locale == QStringLiteral("de_DE");
            QTest::addRow("%s: number", name) << locale << "1234.5"
                                              << "1234.5000";
            QTest::addRow("%s: formula", name) << locale << "=1234.5*2"
                                               << "2469.0000";
            QTest::addRow("%s: text in the user's notation", name)
                << locale << (comma ? "1.234,56" : "1,234.56") << "1234.5600";
            QTest::addRow("%s: text in the other notation", name)
                << locale << (comma ? "1,234.56" : "1.234,56") << "none";
        }
    }
    void cellsUnderEitherLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(QString, amount);
        QLocale::setDefault(QLocale(locale));
        // Each row loads same.csv afresh and types into sheet 0, row 10, column 3, so no row sees
        // another's edit. The formula =1234.5*2 must come back as 2469 under either locale.
        workbook::Workbook book;
        QVERIFY(book.load(data("same.csv")));
        QVERIFY(book.setCellText(0, 10, 3, typed));
        QCOMPARE(shown(tmpl::cellValueOf(book, 0, 10, 3)), amount);
    }
};

// Runs the tests without a GUI application object; only QLocale and the workbook code are
// exercised.
QTEST_GUILESS_MAIN(TestCellValue)
#include "test_cell_value.moc"
