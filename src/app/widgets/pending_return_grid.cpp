#include "app/widgets/pending_return_grid.h"

namespace app {

namespace {

QString groupedWhole(std::uint64_t magnitude, bool negative, const QLocale& locale) {
    QString text = locale.toString(static_cast<qulonglong>(magnitude));
    if (negative)
        text.prepend(locale.negativeSign());
    return text;
}

} // namespace

QString formatMoney(core::Amount amount, const QLocale& locale) {
    const std::int64_t pence = amount.roundedToPence().units() / (core::Amount::Scale / 100);
    const bool negative = pence < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(pence) : static_cast<std::uint64_t>(pence);
    const auto fraction = static_cast<int>(magnitude % 100);
    return groupedWhole(magnitude / 100, negative, locale) + locale.decimalPoint() +
           QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
}

QString formatWhole(qint64 value, const QLocale& locale) {
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return groupedWhole(magnitude, negative, locale);
}

PendingReturnGrid::PendingReturnGrid(store::PendingReturn& pending, BoxGridModel* grid, QObject* parent)
    : QObject(parent)
    , m_pending(&pending)
    , m_grid(grid) {
    connect(&pending, &QAbstractItemModel::modelReset, this, &PendingReturnGrid::refresh);
    connect(&pending, &QAbstractItemModel::rowsInserted, this, &PendingReturnGrid::refresh);
    connect(&pending, &QAbstractItemModel::rowsRemoved, this, &PendingReturnGrid::refresh);
    connect(&pending, &QAbstractItemModel::dataChanged, this, &PendingReturnGrid::refresh);
    refresh();
}

void PendingReturnGrid::refresh() {
    if (!m_grid)
        return;
    const auto values = m_pending ? m_pending->values() : std::nullopt;
    if (!values) {
        m_grid->clear();
        return;
    }
    QStringList texts;
    const QLocale locale;
    for (const core::Amount amount : values->amounts)
        texts << formatMoney(amount, locale);
    for (const qint64 whole : values->wholes)
        texts << formatWhole(whole, locale);
    m_grid->setValues(texts);
}

} // namespace app
