/*
 * Turns the payments array into Payment rows, each a received date and an amount, either of which
 * may be missing, and shows them in a two-column table. listPayments clears the table, fetches
 * through fetchList and fills it.
 */
#include "accounts/payments.h"

#include "accounts/fetch.h"
#include "core/dates.h"

#include <QJsonObject>

namespace accounts {

std::vector<Payment> readPayments(const QJsonArray& payments) {
    std::vector<Payment> rows;
    rows.reserve(static_cast<std::size_t>(payments.size()));
    for (const QJsonValue& element : payments) {
        const QJsonObject payment = element.toObject();
        // The date comes from the received text and the amount from amountOf. A non-object element
        // reads as an empty object and still gives a row; whichever of the two does not read is
        // left empty.
        rows.push_back({core::parseIsoDate(textOf(payment.value(QStringLiteral("received")))),
                        amountOf(payment.value(QStringLiteral("amount")))});
    }
    return rows;
}

PaymentsTable::PaymentsTable(QObject* parent)
    : RowTable(parent) {}

int PaymentsTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PaymentsTable::data(const QModelIndex& index, int role) const {
    const Payment* payment = rowAt(index);
    if (!payment)
        return {};
    const Payment& row = *payment;
    switch (role) {
    case Qt::DisplayRole:
        // Any column but Received shows the amount. A missing date or amount shows as the empty
        // text.
        if (index.column() == Received)
            return row.received ? core::displayDate(*row.received) : QString();
        return row.amount ? core::moneyText(*row.amount) : QString();
    case Qt::EditRole: // the values themselves, as an exported list keeps them
        // Unlike the display, the edit value of a date is the QDate itself, or the empty text when
        // there is none.
        if (index.column() == Received)
            return row.received ? QVariant(*row.received) : QVariant(QString());
        return row.amount ? row.amount->toFixed2() : QString();
    case Qt::TextAlignmentRole:
        if (index.column() == AmountPaid)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant PaymentsTable::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display headings are answered here. Every other request, alignment included,
    // goes to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Received:
        return QStringLiteral("Received");
    case AmountPaid:
        return QStringLiteral("Amount Paid");
    default:
        return {};
    }
}

void listPayments(api::Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                  PaymentsTable& paymentRows, const QDate& start, const QDate& end) {
    // Emptied before the checks, so that a failure never leaves an earlier answer on show.
    paymentRows.clear();
    const std::optional<QJsonArray> payments =
        fetchList(connection, company, feedback, api::Operation::Payments, start, end,
                  QStringLiteral("payments"), QStringLiteral("The tax authority's answer holds no payments"));
    if (payments)
        paymentRows.fill(readPayments(*payments));
}

} // namespace accounts
