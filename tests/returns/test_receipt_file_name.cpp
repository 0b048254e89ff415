// The file name offered for a saved receipt: made of the VRN and the period's dates (its key where they
// are not known), which come from the data file and the tax authority, so no character of theirs may
// lead to another folder or file.

#include "returns/receipt_sheet.h"

#include <QTest>

class TestReceiptFileName final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fileName_data() {
        QTest::addColumn<QString>("vrn");
        QTest::addColumn<QString>("periodKey");
        QTest::addColumn<QString>("name");
        QTest::newRow("as usual: the period's dates") << "123456782"
                                                      << "18A1"
                                                      << "VAT receipt 123456782 2018-01-01 to 2018-03-31.pdf";
        QTest::newRow("dates not known: the key") << "123456782"
                                                  << "18A1"
                                                  << "VAT receipt 123456782 18A1.pdf";
        QTest::newRow("a key with #") << "123456782"
                                      << "#001"
                                      << "VAT receipt 123456782 #001.pdf";
        QTest::newRow("a path in the key") << "123456782"
                                           << "../../x"
                                           << "VAT receipt 123456782 .._.._x.pdf";
        QTest::newRow("separators and controls")
            << "12/34\\5" << QStringLiteral("a\nb") + QChar(0) << "VAT receipt 12_34_5 a_b_.pdf";
        QTest::newRow("letters beyond ASCII")
            << "123456782" << QStringLiteral("\u00e918A") << "VAT receipt 123456782 _18A.pdf";
    }

    void fileName() {
        QFETCH(QString, vrn);
        QFETCH(QString, periodKey);
        QFETCH(QString, name);
        returns::ReceiptSheet sheet;
        sheet.vrn = vrn;
        sheet.periodKey = periodKey;
        if (QByteArray(QTest::currentDataTag()).startsWith("as usual")) {
            sheet.from = QDate(2018, 1, 1);
            sheet.to = QDate(2018, 3, 31);
        }
        QCOMPARE(returns::receiptFileName(sheet), name);
    }
};

QTEST_GUILESS_MAIN(TestReceiptFileName)
#include "test_receipt_file_name.moc"
