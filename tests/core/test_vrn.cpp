/*
 * Tests the checks behind saving company details. vrnProblem gives an empty string for a valid VAT
 * registration number and otherwise the message the user sees. checkCompanyDetails splits problems
 * into a refusal that blocks saving and a warning that only asks. Messages are compared in full,
 * so any change of wording must be made here too.
 */
#include "core/vrn.h"

#include <QTemporaryDir>
#include <QTest>

/// What "Save Details" accepts: a VAT registration number is nine digits whose last two are the check
/// digits of the first seven, by either weighting the tax authority uses.
class TestVrn final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void vrnProblem_data() {
        QTest::addColumn<QString>("vrn");
        QTest::addColumn<QString>("problem"); // empty: a VAT registration number

        // Any input that is not exactly nine ASCII digits gets this message, with the text quoted
        // as entered.
        const QString notOne = QStringLiteral("\"%1\" is not a VAT registration number: it is nine digits, "
                                              "without \"GB\" or spaces.");
        const QString wrongCheck = QStringLiteral(
            "%1 is not a valid VAT registration number: its last two digits do not match the first seven. "
            "Check it against the business's VAT registration certificate.");
        // With weights 8 down to 2 the first seven digits of 123456782 sum to 112, and 112 plus 82
        // is 194, twice 97. For 111111107 the sum is 35, and 35 plus 55 plus 7 is 97.
        QTest::newRow("the first weighting") << "123456782"
                                             << "";
        QTest::newRow("the second weighting (55 added)") << "111111107"
                                                         << "";
        QTest::newRow("one digit wrong") << "123456783" << wrongCheck.arg("123456783");
        // Swapping two digits changes the weighted sum, so a transposition is caught.
        QTest::newRow("two digits swapped") << "213456782" << wrongCheck.arg("213456782");
        QTest::newRow("empty") << ""
                               << "Enter the company's VAT registration number: nine digits, as on its VAT "
                                  "registration certificate.";
        QTest::newRow("with GB") << "GB123456782" << notOne.arg("GB123456782");
        QTest::newRow("with spaces") << "123 4567 82" << notOne.arg("123 4567 82");
        QTest::newRow("eight digits") << "12345678" << notOne.arg("12345678");
        QTest::newRow("ten digits") << "1234567820" << notOne.arg("1234567820");
        // Nine Arabic-Indic digits are refused as not being nine digits, before any check-digit
        // test.
        QTest::newRow("other digits than 0-9")
            << QString::fromUtf8("١٢٣٤٥٦٧٨٢") << notOne.arg(QString::fromUtf8("١٢٣٤٥٦٧٨٢"));
    }

    void vrnProblem() {
        QFETCH(QString, vrn);
        QFETCH(QString, problem);
        QCOMPARE(core::vrnProblem(vrn), problem);
    }

    /// A name and a valid number are required; a workbook that is not there is only warned about.
    void companyDetails() {
        QTemporaryDir folder;
        const QString book = folder.filePath(QStringLiteral("quarter.xlsx"));
        // Opening for writing creates the file empty, so the workbook path names an existing file.
        QVERIFY(QFile(book).open(QIODevice::WriteOnly));

        core::CompanyDetailsCheck check =
            core::checkCompanyDetails(QStringLiteral("Lagan Ltd"), QStringLiteral("123456782"), book);
        QCOMPARE(check.refusal, QString());
        QCOMPARE(check.warning, QString());
        // An empty workbook path draws no warning.
        QCOMPARE(core::checkCompanyDetails("Lagan Ltd", "123456782", QString()).warning, QString());

        // A name of only blanks is refused as if it were empty.
        check = core::checkCompanyDetails(QStringLiteral("  "), QStringLiteral("123456782"), book);
        QCOMPARE(check.refusal, QStringLiteral("Enter the company's name before saving."));
        check = core::checkCompanyDetails(QStringLiteral("Lagan Ltd"), QStringLiteral("123456783"), book);
        QVERIFY(check.refusal.startsWith(QLatin1String("123456783 is not a valid VAT registration number")));

        // A path in the existing folder that was never created gets only a warning, so the details
        // may still be saved.
        const QString gone = folder.filePath(QStringLiteral("gone.xlsx"));
        check = core::checkCompanyDetails(QStringLiteral("Lagan Ltd"), QStringLiteral("123456782"), gone);
        QCOMPARE(check.refusal, QString());
        QCOMPARE(check.warning, QStringLiteral("The workbook %1 does not exist (or is on a drive that is not "
                                               "connected). Save the company all the same?")
                                    .arg(gone));
    }
};

QTEST_GUILESS_MAIN(TestVrn)
#include "test_vrn.moc"
