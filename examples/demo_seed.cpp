// korvex-demo-seed: prepares the demo data folder that `scripts/run` starts the program on in test
// mode. The folder is named by KORVEX_DATA_DIR, which must be set, so the real data folder is never
// touched. The database file is created through the program's own store code (tables and settings
// rows as the program makes them) and receives one demo company whose cell template points at the
// return sheet of the example workbook. Each local sandbox makes a new test user, so at every start
// the demo company takes the VAT registration number of the sandbox now running; its grant belonged
// to the previous sandbox and is cleared with it.
//
//   KORVEX_DATA_DIR=<folder> korvex-demo-seed --vrn <9 digits> --workbook <path of the .xlsx>

#include "core/feedback.h"
#include "store/database.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStringList>

#include <cstdio>
#include <exception>

namespace {

const QString DemoCompany = QStringLiteral("Lagan Valley Joinery Ltd");

// Where the example workbook keeps the nine boxes: the third sheet ("VAT Return"), column C,
// spreadsheet rows 4 to 12; the template counts sheets, rows and columns from zero.
constexpr int ReturnSheet = 2;
constexpr int FirstBoxRow = 3;
constexpr int AmountColumn = 2;

class StderrFeedback final : public core::Feedback {
public:
    void message(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    bool confirm(const QString&) override { return false; }
    void reset() override {}
    void addLine(const QString&) override {}
    void replace(const QString&) override {}
    void showFailure() override {}
};

int usage() {
    std::fprintf(stderr, "usage: KORVEX_DATA_DIR=<folder> korvex-demo-seed --vrn <vrn> --workbook <file>\n");
    return 2;
}

void addDemoCompany(store::Database& db, const QString& vrn, const QString& workbook) {
    QStringList columns = {QStringLiteral("vu_company"), QStringLiteral("vu_vrn"),
                           QStringLiteral("vu_filename")};
    QVariantList values = {DemoCompany, vrn, workbook};
    for (int box = 1; box <= 9; ++box) {
        columns << QStringLiteral("vu_b%1sheet").arg(box) << QStringLiteral("vu_b%1row").arg(box)
                << QStringLiteral("vu_b%1col").arg(box);
        values << ReturnSheet << FirstBoxRow + box - 1 << AmountColumn;
    }
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    db.run(QStringLiteral("insert into vat_user (%1) values (%2)")
               .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
           values);
}

/// Gives the demo company the running sandbox's VRN (dropping the old sandbox's grant) and the
/// example workbook when its stored one is gone. Other companies are the user's and stay as they are.
void refreshDemoCompany(store::Database& db, const QString& vrn, const QString& workbook) {
    db.run(QStringLiteral("update vat_user set vu_vrn = ?, vu_access_token = null, vu_refreshToken = null, "
                          "vu_date_auth = null where vu_company = ? and coalesce(vu_vrn, '') <> ?"),
           {vrn, DemoCompany, vrn});
    QSqlQuery q =
        db.run(QStringLiteral("select rowid, vu_filename from vat_user where vu_company = ?"), {DemoCompany});
    while (q.next()) {
        if (!QFileInfo(q.value(1).toString()).isFile())
            db.run(QStringLiteral("update vat_user set vu_filename = ? where rowid = ?"),
                   {workbook, q.value(0)});
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString vrn;
    QString workbook;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--vrn") && i + 1 < args.size())
            vrn = args[++i];
        else if (args[i] == QLatin1String("--workbook") && i + 1 < args.size())
            workbook = QFileInfo(args[++i]).absoluteFilePath();
        else
            return usage();
    }
    if (vrn.isEmpty() || workbook.isEmpty())
        return usage();
    if (qEnvironmentVariableIsEmpty("KORVEX_DATA_DIR")) {
        std::fprintf(stderr, "korvex-demo-seed: KORVEX_DATA_DIR is not set; the real data folder is "
                             "never seeded\n");
        return 2;
    }

    try {
        StderrFeedback feedback;
        store::Database db;
        db.open(feedback);
        QSqlQuery q = db.run(QStringLiteral("select count(*) from vat_user"));
        if (q.next() && q.value(0).toLongLong() == 0)
            addDemoCompany(db, vrn, workbook);
        else
            refreshDemoCompany(db, vrn, workbook);
        std::printf("Demo data: %s (company %s, VRN %s)\n", qPrintable(db.path()), qPrintable(DemoCompany),
                    qPrintable(vrn));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvex-demo-seed: %s\n", e.what());
        return 1;
    }
    return 0;
}
