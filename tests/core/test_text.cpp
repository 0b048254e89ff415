/*
 * Tests the conversion of numbers between a locale's notation and the workbook's plain decimal,
 * which uses a full stop and an ASCII minus, in both directions. It also checks that shown numbers
 * read back unchanged. It further covers the letter-and-digit cell addresses built from a
 * zero-based row and column. Each _data slot fills a table that QFETCH reads row by row in the
 * slot of the same name.
 */
#include "core/text.h"

#include <QLocale>
#include <QTest>

/// The user's notation of numbers, both ways: what the spreadsheet view shows and what it takes back
/// from the keyboard must meet in the workbook's own plain decimal.
class TestText final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromUserNotation_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("plain");

        const QLocale english(QLocale::English, QLocale::UnitedKingdom);
        const QLocale german(QLocale::German, QLocale::Germany);
        const QLocale swedish(QLocale::Swedish, QLocale::Sweden); // minus is U+2212
        const QString minus = QString(QChar(0x2212));

        // Under English the text is already plain, so it passes through untouched, grouping commas
        // included.
        QTest::newRow("full stop: as typed") << english << "8496.3"
                                             << "8496.3";
        QTest::newRow("full stop: grouping kept") << english << "8,496.3"
                                                  << "8,496.3";
        QTest::newRow("comma") << german << "8496,3"
                               << "8496.3";
        QTest::newRow("comma, negative") << german << "-12,5"
                                         << "-12.5";
        QTest::newRow("comma, no integer digits") << german << ",5"
                                                  << ".5";
        QTest::newRow("comma, whole") << german << "42"
                                      << "42";
        // An exponent is kept and written with a lower-case e, whatever case was typed.
        QTest::newRow("comma, exponent") << german << "1,5e3"
                                         << "1.5e3";
        QTest::newRow("comma, capital exponent with sign") << german << "1,5E-3"
                                                           << "1.5e-3";
        // Text that is not wholly a number in the locale's notation comes back exactly as typed,
        // decimal comma and all. This covers an exponent without digits, grouped digits, trailing
        // units, a lone comma, formulas and words.
        QTest::newRow("comma, exponent without digits") << german << "1,5e"
                                                        << "1,5e";
        QTest::newRow("comma, grouped: not a number") << german << "1.234,5"
                                                      << "1.234,5";
        QTest::newRow("comma, trailing text") << german << "12,5 EUR"
                                              << "12,5 EUR";
        QTest::newRow("comma, the point alone") << german << ","
                                                << ",";
        QTest::newRow("comma, empty") << german << ""
                                      << "";
        QTest::newRow("comma, formula") << german << "=A1*2,5"
                                        << "=A1*2,5";
        QTest::newRow("comma, text") << german << "Sales"
                                     << "Sales";
        // The locale's own minus sign, here U+2212, becomes an ASCII hyphen-minus, in front and in
        // the exponent alike.
        QTest::newRow("own minus sign") << swedish << (minus + QStringLiteral("3,25")) << "-3.25";
        QTest::newRow("own minus sign in the exponent")
            << swedish << (QStringLiteral("2,5e") + minus + QStringLiteral("2")) << "2.5e-2";
        // Under such a locale a typed ASCII minus is not read as a sign, so the whole text is left
        // alone.
        QTest::newRow("plain minus beside an own minus sign") << swedish << "-3,25"
                                                              << "-3,25";
    }

    void fromUserNotation() {
        QFETCH(QLocale, locale);
        QFETCH(QString, typed);
        QFETCH(QString, plain);
        QCOMPARE(core::fromUserNotation(typed, locale), plain);
    }

    void inUserNotation_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("shown");

        const QLocale english(QLocale::English, QLocale::UnitedKingdom);
        const QLocale german(QLocale::German, QLocale::Germany);
        const QLocale swedish(QLocale::Swedish, QLocale::Sweden);

        QTest::newRow("full stop") << english << "-8496.3"
                                   << "-8496.3";
        // The other way, the full stop becomes the locale's decimal point and the minus becomes
        // its own sign.
        QTest::newRow("comma") << german << "8496.3"
                               << "8496,3";
        QTest::newRow("comma, negative") << german << "-0.5"
                                         << "-0,5";
        // Forms with an exponent or more than one point are shown unchanged, so they never reach a
        // notation the reader would refuse.
        QTest::newRow("comma, exponent: as it is") << german << "1e3"
                                                   << "1e3";
        QTest::newRow("comma, two points: as it is") << german << "1.2.3"
                                                     << "1.2.3";
        QTest::newRow("comma, text") << german << "Sales"
                                     << "Sales";
        QTest::newRow("own minus sign") << swedish << "-3.25" << (QString(QChar(0x2212)) + "3,25");
    }

    void inUserNotation() {
        QFETCH(QLocale, locale);
        QFETCH(QString, plain);
        QFETCH(QString, shown);
        QCOMPARE(core::inUserNotation(plain, locale), shown);
    }

    /// What is shown reads back as the workbook's own text, under every notation.
    void shownNumbersReadBack_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("full stop") << QLocale(QLocale::English, QLocale::UnitedKingdom);
        QTest::newRow("comma") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("comma and own minus") << QLocale(QLocale::Swedish, QLocale::Sweden);
    }

    void shownNumbersReadBack() {
        QFETCH(QLocale, locale);
        // .25 and 7. check that a missing integer part or a missing fraction survives both
        // conversions.
        for (const char* plain : {"0", "-0.5", "8496.3", "-1234567.8901", ".25", "7."}) {
            const QString text = QString::fromLatin1(plain);
            QCOMPARE(core::fromUserNotation(core::inUserNotation(text, locale), locale), text);
        }
    }

    // Where the letters roll over (Z to AA, AZ to BA, ZZ to AAA) and the sheet's last column.
    void cellAddresses() {
        // Row and column are zero-based: the row becomes its one-based number and the column
        // becomes letters in bijective base 26.
        const struct {
            qint64 row, column;
            const char* address;
        } cases[] = {{0, 0, "A1"},    {5, 2, "C6"},     {0, 25, "Z1"},
                     {0, 26, "AA1"},  {9, 51, "AZ10"},  {0, 52, "BA1"},
                     {0, 701, "ZZ1"}, {0, 702, "AAA1"}, {1048575, 16383, "XFD1048576"},
                     {-1, 0, ""},     {0, -1, ""}};
        // Columns 0 to 25 take one letter and the next 676 take two, so index 702 is the first
        // with three; a negative row or column gives an empty string.
        for (const auto& c : cases)
            QCOMPARE(core::cellAddress(c.row, c.column), QString::fromLatin1(c.address));
    }
};

// Runs without a GUI application object; QLocale needs none.
QTEST_GUILESS_MAIN(TestText)
#include "test_text.moc"
