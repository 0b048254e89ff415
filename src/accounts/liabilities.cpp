/*
 * Turns the tax authority's liabilities array into Liability rows and shows them in a six-column
 * table model. listLiabilities clears the table, fetches the array through fetchList and fills the
 * table with readLiabilities' rows, which the RowTable base keeps in ByFrom order.
 */
#include "accounts/liabilities.h"

#include "accounts/fetch.h"
#include "core/dates.h"

#include <QJsonObject>

namespace accounts {

namespace {

// The sizes of the table's text columns.
constexpr qsizetype FromSize = 20;
constexpr qsizetype DateSize = 10;
constexpr qsizetype TypeSize = 40;

} // namespace

std::vector<Liability> readLiabilities(const QJsonArray& liabilities) {
    std::vector<Liability> rows;
    // Every element gives exactly one row, so the reserve is the final size.
    rows.reserve(static_cast<std::size_t>(liabilities.size()));
    for (const QJsonValue& element : liabilities) {
        // An element that is no object reads as an empty object. It gives a row of empty texts and
        // zero amounts rather than being skipped.
        const QJsonObject liability = element.toObject();
        const QJsonObject period = liability.value(QStringLiteral("taxPeriod")).toObject();
        Liability row;
        row.type = textOf(liability.value(QStringLiteral("type"))).left(TypeSize);
        row.outstanding =
            amountOf(liability.value(QStringLiteral("outstandingAmount"))).value_or(core::Amount());
        // Trimmed before the cut, so " 2024-03-31 " becomes "2024-03-31" and still reads as a
        // date.
        row.due = textOf(liability.value(QStringLiteral("due"))).trimmed().left(DateSize);
        row.original = amountOf(liability.value(QStringLiteral("originalAmount"))).value_or(core::Amount());
        // Unlike to and due, from is not trimmed and is cut at 20 characters rather than 10.
        row.from = textOf(period.value(QStringLiteral("from"))).left(FromSize);
        row.to = textOf(period.value(QStringLiteral("to"))).trimmed().left(DateSize);
        rows.push_back(std::move(row));
    }
    return rows;
}

LiabilitiesTable::LiabilitiesTable(QObject* parent)
    : RowTable(parent) {}

int LiabilitiesTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LiabilitiesTable::data(const QModelIndex& index, int role) const {
    const Liability* liability = rowAt(index);
    if (!liability)
        return {};
    const Liability& row = *liability;
    if (role == Qt::TextAlignmentRole) {
        if (index.column() == Original || index.column() == Outstanding)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    // Shown as every date and amount of the program is; the edit values are the texts sent and the
    // amounts without separators, as an exported list keeps them.
    const bool shown = role == Qt::DisplayRole;
    // Only the display role parses. A text that reads as a yyyy-mm-dd date is shown in the
    // program's date form. Anything else, and every edit value, is the text as sent.
    const auto date = [shown](const QString& sent) {
        const std::optional<QDate> d = shown ? core::parseIsoDate(sent) : std::nullopt;
        return d ? core::displayDate(*d) : sent;
    };
    switch (index.column()) {
    case From:
        return date(row.from);
    case To:
        return date(row.to);
    case Original:
        // The display goes through moneyText and the edit value through toFixed2, so the same
        // amount can differ by separators between the two roles.
        return shown ? core::moneyText(row.original) : row.original.toFixed2();
    case Outstanding:
        return shown ? core::moneyText(row.outstanding) : row.outstanding.toFixed2();
    case Due:
        return date(row.due);
    case Type:
        return row.type;
    default:
        return {};
    }
}

QVariant LiabilitiesTable::headerData(int section, Qt::Orientation orientation, int role) const {
    // The range check keeps the headings lookup in bounds. Vertical headers and out-of-range
    // sections get the base class's answer.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    static const char* const headings[ColumnCount] = {"Period From", "Period To", "Original ",
                                                      "Outstanding", "Date Due",  "Payment Type"};
    return QString::fromLatin1(headings[section]);
}

void listLiabilities(api::Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                     LiabilitiesTable& liabilityRows, const QDate& start, const QDate& end) {
    // Emptied before the checks, so that a failure never leaves an earlier answer on show.
    liabilityRows.clear();
    const std::optional<QJsonArray> liabilities = fetchList(
        connection, company, feedback, api::Operation::Liabilities, start, end, QStringLiteral("liabilities"),
        QStringLiteral("The tax authority's answer holds no liabilities"));
    // When fetchList gives nothing, the table stays empty, as cleared above.
    if (liabilities)
        liabilityRows.fill(readLiabilities(*liabilities));
}

} // namespace accounts
