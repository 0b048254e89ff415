#include "returns/figure_links.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

/// Nine links to cells C6 to C14 of "VAT Return" in the workbook, as it was read with these bytes.
store::FigureLinks linksTo(const QString& path, const QByteArray& bytes) {
    store::FigureLinks links;
    for (int box = 1; box <= 9; ++box)
        links.at(std::size_t(box - 1)) = store::BoxRead{path,
                                                        {0, box + 4, 2},
                                                        double(box),
                                                        QString(),
                                                        QDateTime::currentDateTimeUtc(),
                                                        store::BoxSource{bytes.size(),
                                                                         QDateTime::currentDateTimeUtc(),
                                                                         sha256Of(bytes),
                                                                         QStringLiteral("VAT Return"),
                                                                         QStringLiteral("C%1").arg(box + 5),
                                                                         QString(),
                                                                         {}}};
    return links;
}

} // namespace

class TestFigureLinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    /// The figures are sent only while the workbook is as it was read: the same bytes, not only the same
    /// size; a workbook gone or changed stops the submission with what to do.
    void workbookAsRead() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("VAT 2024.xlsx"));
        const QByteArray bytes("PK\x03\x04 the workbook as it was read");
        write(path, bytes);
        const store::FigureLinks links = linksTo(path, bytes);
        QCOMPARE(returns::changedWorkbookProblem(links), QString());
        // Links kept before files were recorded, or none at all, stop nothing.
        QCOMPARE(returns::changedWorkbookProblem(store::FigureLinks{}), QString());

        QByteArray sameSize = bytes;
        sameSize[sameSize.size() - 1] = '!';
        write(path, sameSize);
        QString problem = returns::changedWorkbookProblem(links);
        QVERIFY2(problem.contains(QStringLiteral("has changed since its figures were read")),
                 qPrintable(problem));
        QVERIFY(problem.contains(path));
        QVERIFY(problem.contains(QStringLiteral("\"Load VAT\" again")));

        write(path, bytes + "more");
        QVERIFY(returns::changedWorkbookProblem(links).contains(QStringLiteral("has changed")));

        QVERIFY(QFile::remove(path));
        problem = returns::changedWorkbookProblem(links);
        QVERIFY2(problem.contains(QStringLiteral("is no longer there")), qPrintable(problem));
    }

    /// A figure read from a cell changed in the program is named as not the saved one; the others on a
    /// sheet with changes are named together as figures whose formulas may use the changed cells.
    void editedFigures_data() {
        QTest::addColumn<QList<int>>("boxes");   // boxes whose sheet had changes
        QTest::addColumn<QStringList>("edited"); // the changed cells of that sheet
        QTest::addColumn<QStringList>("lines");  // the warning's lines before its closing advice

        QTest::newRow("none") << QList<int>{} << QStringList{} << QStringList{};
        QTest::newRow("the box's own cell")
            << QList<int>{4} << QStringList{"C9"}
            << QStringList{
                   "Box 4 (cell C9 on \"VAT Return\") is not the workbook's figure as saved: that cell "
                   "was changed in the program."};
        QTest::newRow("another cell of its sheet")
            << QList<int>{1} << QStringList{"D7"}
            << QStringList{
                   "Box 1 (cell C6 on \"VAT Return\") may not be the workbook's figure as saved: cell D7 "
                   "on that sheet was changed in the program, and its formula may use it."};
        QTest::newRow("both, several boxes and cells")
            << QList<int>{1, 2, 4, 6} << QStringList{"D7", "C9"}
            << QStringList{
                   "Box 4 (cell C9 on \"VAT Return\") is not the workbook's figure as saved: that cell "
                   "was changed in the program.",
                   "Boxes 1, 2 and 6 (cells C6, C7 and C11 on \"VAT Return\") may not be the workbook's "
                   "figures as saved: cells D7 and C9 on that sheet were changed in the program, and "
                   "their formulas may use them."};
    }

    void editedFigures() {
        QFETCH(QList<int>, boxes);
        QFETCH(QStringList, edited);
        QFETCH(QStringList, lines);
        store::FigureLinks links = linksTo(QStringLiteral("/nowhere.xlsx"), "x");
        for (const int box : boxes)
            links[std::size_t(box - 1)]->source->editedCells = edited;
        links[8]->source.reset(); // a box read before sources were kept says nothing
        const QString warning = returns::editedFiguresWarning(links);
        if (lines.isEmpty()) {
            QCOMPARE(warning, QString());
            return;
        }
        QCOMPARE(warning, lines.join('\n') + "\nThe records of a return must reach the tax authority without "
                                             "retyping: save the change in the workbook itself, then load it "
                                             "again, unless you are sure.");
    }
};

QTEST_GUILESS_MAIN(TestFigureLinks)
#include "test_figure_links.moc"
