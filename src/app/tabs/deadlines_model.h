#pragma once

#include "accounts/standing.h"
#include "api/connection.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/deadlines_table.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QStringList>

#include <optional>
#include <vector>

namespace app {

/// The deadlines list: one row per open period of each company (one row for a company with none or
/// not fetched), beside the company's first row what its penalties and liabilities say, read from the
/// companies and the deadlines and standing tables. Rows that need attention (a return or VAT due
/// within 7 days or overdue, a penalty accruing) come first, each part by due date (rows without one
/// last).
class DeadlinesModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Attention,
        Company,
        Vrn,
        PeriodFrom,
        PeriodTo,
        Due,
        DaysLeft,
        Points,
        LateCost,
        Outstanding,
        LatePayment,
        Authority,
        Fetched,
        Note,
        ColumnCount
    };
    enum Role {
        /// What a column sorts by: dates as dates, days left as a number, rows without a due date last.
        SortRole = Qt::UserRole + 1,
        /// The company's name and VAT number, which the filter box searches.
        SearchRole,
    };

    DeadlinesModel(store::Database& db, const api::Connection& connection, QObject* parent = nullptr);

    /// Reads the companies and their stored deadlines again.
    void reload();
    /// Reads one company's rows again (the cursor on it), moving them where they now belong; the other
    /// rows stay as they are.
    void updateCompany(const store::CompanyCursor& company);
    /// The company (its rowid) on a row; 0 outside the rows.
    qint64 companyAt(int row) const;
    /// Whether the row's due date has passed.
    bool overdueAt(int row) const;
    /// Why the row needs attention, in words; empty when it does not.
    QStringList attentionAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        qint64 company = 0;
        QString name;
        QString vrn;
        QString grant;
        store::DeadlineRecord deadline; ///< for a later period: its dates, and the company's fetch
        bool stored = false;            ///< a deadline row exists for the company
        bool later = false;             ///< one of the company's open periods after its next
        accounts::DeskFigures figures;  ///< on the company's first row only
        QString standingProblem;        ///< why its penalties or liabilities were not fetched
        QStringList attention;
    };
    /// The company's rows: its first, with what its penalties and liabilities say, and one for each
    /// later open period, `standing` and `deadline` as stored (empty when not).
    std::vector<Row> rowsOf(const store::CompanyCursor& company,
                            std::optional<store::DeadlineRecord> deadline,
                            const store::StandingRecord* standing, const QDate& today) const;
    /// The list's own order.
    static bool before(const Row& a, const Row& b);
    QString text(const Row& row, int column) const;
    QVariant sortKey(const Row& row, int column) const;

    store::Database& m_db;
    const api::Connection& m_connection;
    std::vector<Row> m_rows;
    /// The day the rows were read on: what "days left" and attention are counted from (read once, not
    /// for every cell shown).
    QDate m_today;
};

} // namespace app
