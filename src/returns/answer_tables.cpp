/*
 * Three table models show what the VAT service answered. ObligationRows takes its columns from the
 * members of a JSON array's objects, FiledReturn checks one filed return and shows it in fixed
 * columns, and Receipt shows the two receipt fields. Each load replaces the whole content inside a
 * model reset, so attached views re-read everything, and clear empties the table. FiledReturn's
 * display also feeds boxTexts, which gives the nine box values as text.
 */
#include "returns/answer_tables.h"

#include "api/channel.h"

#include "core/amount.h"

#include <QJsonDocument>

#include <cmath>

namespace returns {

// obligationRows

void ObligationRows::clear() {
    beginResetModel();
    m_fields.clear();
    m_rows.clear();
    endResetModel();
}

void ObligationRows::load(const QJsonArray& elements) {
    beginResetModel();
    m_fields.clear();
    m_rows.clear();
    m_rows.reserve(std::size_t(elements.size()));
    // The columns are the union of member names, in the order first met across all elements;
    // column maps each name to its index for this load.
    QHash<QString, int> column;
    for (const QJsonValue& element : elements) {
        Row row;
        // An element that is not an object still takes a row, with no values.
        row.object = element.isObject();
        if (row.object) {
            const QJsonObject object = element.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                int c = column.value(it.key(), -1);
                if (c < 0) {
                    c = int(m_fields.size());
                    column.insert(it.key(), c);
                    m_fields << it.key();
                }
                // A row's values reach only as far as its highest column, so later columns read as
                // absent, and a gap before that column holds an empty string. For
                // [{a:1,b:2},{b:3,c:4}] the fields are a, b, c; row 0 has no c, and row 1 reads a
                // as empty.
                if (std::size_t(c) >= row.values.size())
                    row.values.resize(std::size_t(c) + 1);
                row.values[std::size_t(c)] = api::jsonText(it.value());
            }
        }
        m_rows.push_back(std::move(row));
    }
    endResetModel();
}

std::optional<QString> ObligationRows::text(int row, const QString& member) const {
    // The result is absent when the member is not a column or lies past this row's values.
    const qsizetype c = m_fields.indexOf(member);
    const Row& r = m_rows.at(std::size_t(row));
    if (c < 0 || std::size_t(c) >= r.values.size())
        return std::nullopt;
    return r.values[std::size_t(c)];
}

int ObligationRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

int ObligationRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant ObligationRows::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // checkIndex has vouched for the column, so m_fields.at stays in range.
    const std::optional<QString> t = text(index.row(), m_fields.at(index.column()));
    return t ? QVariant(*t) : QVariant();
}

QVariant ObligationRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < m_fields.size())
        return m_fields.at(section);
    return {};
}

// filedReturn

namespace {

// Column 0 is the period key, 1 to 5 the amounts, 6 to 9 the whole numbers and 10 finalised,
// matching fieldNames, which makes 11 columns.
constexpr int AmountCount = 5;
constexpr int WholeCount = 4;
constexpr int FiledColumns = 1 + AmountCount + WholeCount + 1;

} // namespace

const QStringList& FiledReturn::fieldNames() {
    static const QStringList names = {QStringLiteral("periodKey"),
                                      QStringLiteral("vatDueSales"),
                                      QStringLiteral("vatDueAcquisitions"),
                                      QStringLiteral("totalVatDue"),
                                      QStringLiteral("vatReclaimedCurrPeriod"),
                                      QStringLiteral("netVatDue"),
                                      QStringLiteral("totalValueSalesExVAT"),
                                      QStringLiteral("totalValuePurchasesExVAT"),
                                      QStringLiteral("totalValueGoodsSuppliedExVAT"),
                                      QStringLiteral("totalAcquisitionsExVAT"),
                                      QStringLiteral("finalised")};
    return names;
}

void FiledReturn::clear() {
    beginResetModel();
    m_row.reset();
    endResetModel();
}

void FiledReturn::load(const QJsonDocument& answer) {
    // The model is emptied first, so an answer refused by a throw below leaves no row from an
    // earlier load.
    clear();
    if (!answer.isObject())
        throw AnswerError(QStringLiteral("The answer is not a VAT return."));
    const QJsonObject object = answer.object();
    const QStringList& names = fieldNames();
    Row row;
    // Here and in the loops below, an absent or null member stays unset and shows as an empty
    // cell, while a present one of the wrong type is refused.
    if (const QJsonValue key = object.value(names.at(0)); !key.isUndefined() && !key.isNull()) {
        if (!key.isString())
            throw AnswerError(QStringLiteral("The answer's periodKey is not text."));
        row.periodKey = key.toString();
    }
    for (int i = 0; i < AmountCount; ++i) {
        const QString& name = names.at(1 + i);
        const QJsonValue v = object.value(name);
        if (v.isUndefined() || v.isNull())
            continue;
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            throw AnswerError(QStringLiteral("The answer's %1 is not an amount.").arg(name));
        row.amounts.at(std::size_t(i)) = v.toDouble();
    }
    for (int i = 0; i < WholeCount; ++i) {
        const QString& name = names.at(1 + AmountCount + i);
        const QJsonValue v = object.value(name);
        if (v.isUndefined() || v.isNull())
            continue;
        const double d = v.toDouble();
        // Whole numbers within the range a double holds exactly.
        if (!v.isDouble() || d != std::trunc(d) || std::fabs(d) > 9007199254740992.0)
            throw AnswerError(QStringLiteral("The answer's %1 is not a whole number.").arg(name));
        row.wholes.at(std::size_t(i)) = qint64(d);
    }
    // Unlike the other members, a finalised that is not a boolean is left unset without an error.
    if (const QJsonValue f = object.value(names.at(10)); f.isBool())
        row.finalised = f.toBool();
    // The row is published only after every check has passed.
    beginResetModel();
    m_row = std::move(row);
    endResetModel();
}

QString FiledReturn::display(int column, const QLocale& locale) const {
    if (!m_row)
        return QString();
    if (column == 0)
        return m_row->periodKey;
    if (column <= AmountCount) {
        const std::optional<double>& v = m_row->amounts.at(std::size_t(column - 1));
        if (!v)
            return QString();
        // Through the exact amount, so that half a penny rounds to even and nothing shows "-0.00".
        const std::optional<core::Amount> a = core::Amount::fromDouble(*v);
        // Amounts that Amount cannot hold fall back to two decimals in the locale.
        if (!a)
            return locale.toString(*v, 'f', 2);
        return core::moneyText(*a, locale);
    }
    if (column <= AmountCount + WholeCount) {
        const std::optional<qint64>& v = m_row->wholes.at(std::size_t(column - 1 - AmountCount));
        return v ? core::wholeText(*v, locale) : QString();
    }
    // Column 10, or any column after it, shows finalised.
    return m_row->finalised ? (*m_row->finalised ? QStringLiteral("True") : QStringLiteral("False"))
                            : QString();
}

QStringList FiledReturn::boxTexts(const QLocale& locale) const {
    QStringList out;
    // Boxes 1 to 9 are columns 1 to 9: the five amounts, then the four whole numbers. The period
    // key and finalised are left out.
    for (int box = 1; box <= 9; ++box)
        out << display(box, locale);
    return out;
}

int FiledReturn::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_row ? 0 : 1;
}

int FiledReturn::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FiledColumns;
}

QVariant FiledReturn::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Display text uses the default locale. The edit role gives the raw double, integer or
    // boolean, or an empty QVariant when unset.
    if (role == Qt::DisplayRole)
        return display(index.column(), QLocale());
    if (role == Qt::EditRole) {
        // A valid index means rowCount was 1, so m_row is set here.
        const int c = index.column();
        if (c == 0)
            return m_row->periodKey;
        if (c <= AmountCount)
            return m_row->amounts.at(std::size_t(c - 1)) ? QVariant(*m_row->amounts.at(std::size_t(c - 1)))
                                                         : QVariant();
        if (c <= AmountCount + WholeCount)
            return m_row->wholes.at(std::size_t(c - 1 - AmountCount))
                       ? QVariant(*m_row->wholes.at(std::size_t(c - 1 - AmountCount)))
                       : QVariant();
        return m_row->finalised ? QVariant(*m_row->finalised) : QVariant();
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant FiledReturn::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < FiledColumns)
        return fieldNames().at(section);
    return {};
}

// receipt

void Receipt::clear() {
    beginResetModel();
    m_loaded = false;
    m_processingDate.clear();
    m_formBundleNumber.clear();
    endResetModel();
}

void Receipt::load(const store::ReceiptAnswer& answer) {
    beginResetModel();
    // Once loaded, the single row shows even when both texts are empty.
    m_loaded = true;
    m_processingDate = answer.processingDate;
    m_formBundleNumber = answer.formBundleNumber;
    endResetModel();
}

int Receipt::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_loaded ? 0 : 1;
}

int Receipt::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant Receipt::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // Column 0 is the processing date and column 1 the form bundle number, matching headerData.
    return index.column() == 0 ? m_processingDate : m_formBundleNumber;
}

QVariant Receipt::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    if (section == 0)
        return QStringLiteral("processingDate");
    if (section == 1)
        return QStringLiteral("formBundleNumber");
    return {};
}

} // namespace returns
