/*
 * Tests store::declaredWidth against a table of column type strings, each paired with the width it
 * must return. The data slot builds the table and the test slot checks one row at a time. Text
 * types that carry a single plain decimal count in brackets give that count. Every other type, and
 * every malformed width, gives 0.
 */
#include "store/schema.h"

#include <QtTest>

class TestSchema : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The zero rows fix what does not count as a width: a bare type, empty or non-numeric
    // brackets, a sign, a second number, non-ASCII digits, and a count too large for an int.
    void declaredWidth_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("width");

        // The types the tables are created with.
        QTest::newRow("char(25)") << "char(25)" << 25;
        QTest::newRow("char(1)") << "char(1)" << 1;
        QTest::newRow("char(200)") << "char(200)" << 200;
        QTest::newRow("Char upper case") << "CHAR(40)" << 40;
        QTest::newRow("integer") << "integer" << 0;
        QTest::newRow("int(11)") << "int(11)" << 0;
        QTest::newRow("double") << "double" << 0;
        QTest::newRow("real") << "real" << 0;
        QTest::newRow("date") << "date" << 0;
        QTest::newRow("no type") << "" << 0;
        // Other spellings of a text column with a width.
        QTest::newRow("varchar") << "varchar(30)" << 30;
        QTest::newRow("character") << "Character(8)" << 8;
        QTest::newRow("native character") << "native character(70)" << 70;
        QTest::newRow("spaces") << "char ( 15 )" << 15;
        QTest::newRow("tab before the bracket") << "varchar\t(9)" << 9;
        // Not a width.
        QTest::newRow("char alone") << "char" << 0;
        QTest::newRow("empty brackets") << "char()" << 0;
        QTest::newRow("letters") << "char(x)" << 0;
        QTest::newRow("unclosed") << "char(12" << 0;
        QTest::newRow("sign") << "char(-5)" << 0;
        QTest::newRow("two numbers") << "char(10,2)" << 0;
        // Only text spellings take a width: "decimal(10)" has the same bracket shape as "char(10)"
        // but must still give 0, and so must the longer word "characters".
        QTest::newRow("decimal") << "decimal(10)" << 0;
        QTest::newRow("characters") << "characters(5)" << 0;
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("char(\u0662\u0665)") << 0;
        QTest::newRow("beyond int") << "char(99999999999)" << 0;
        // The first "char" in "charset" is not a type on its own, so the width comes from the
        // later "char(5)".
        QTest::newRow("second char has it") << "charset char(5)" << 5;
    }

    void declaredWidth() {
        QFETCH(QString, type);
        QFETCH(int, width);
        // Runs once for each row added in declaredWidth_data.
        QCOMPARE(store::declaredWidth(type), width);
    }
};

QTEST_APPLESS_MAIN(TestSchema)
#include "test_schema.moc"
