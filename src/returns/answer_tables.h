#pragma once

#include "store/receipts.h"

#include <QAbstractTableModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

namespace returns {

/// An answer of the tax authority does not have the shape an action needs; what() says how.
class AnswerError final : public std::runtime_error {
public:
    explicit AnswerError(const QString& text)
        : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

/// obligationRows: the elements of an answer's "obligations" array, one row each, one text field per
/// member name met in the elements (in the order first met). A member an element lacks is no value.
class ObligationRows final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void clear();
    /// Takes the array's elements; an element that is not an object gives a row without values.
    void load(const QJsonArray& elements);

    int count() const { return int(m_rows.size()); }
    /// Whether row `row` came from an object.
    bool isObject(int row) const { return m_rows.at(std::size_t(row)).object; }
    /// The text of the row's member; no value when missing or null.
    std::optional<QString> text(int row, const QString& member) const;
    QStringList fields() const { return m_fields; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        bool object = true;
        std::vector<std::optional<QString>> values; ///< one per field
    };
    QStringList m_fields;
    std::vector<Row> m_rows;
};

/// filedReturn: the filed return being viewed, zero or one row of eleven fields. Amounts show
/// as "#,0.00" and whole numbers as "###,###,##0", with the separators of the given locale.
class FiledReturn final : public QAbstractTableModel {
    Q_OBJECT
public:
    /// The fields in order: periodKey, the five amounts, the four whole numbers, finalised.
    static const QStringList& fieldNames();

    using QAbstractTableModel::QAbstractTableModel;

    void clear();
    /// Takes the answer object's members by name. Throws AnswerError, leaving the table empty, when
    /// the answer is not an object or a box member is not a number of its kind; a missing box member
    /// is no value.
    void load(const QJsonDocument& answer);
    bool isEmpty() const { return !m_row.has_value(); }

    /// The nine boxes as shown in the grid (empty texts when there is no row or no value).
    QStringList boxTexts(const QLocale& locale = QLocale()) const;
    QString periodKey() const { return m_row ? m_row->periodKey : QString(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        QString periodKey;
        std::array<std::optional<double>, 5> amounts;
        std::array<std::optional<qint64>, 4> wholes;
        std::optional<bool> finalised;
    };
    QString display(int column, const QLocale& locale) const;
    std::optional<Row> m_row;
};

/// receipt: the receipt of a submission, the answer's processingDate and formBundleNumber.
class Receipt final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void clear();
    /// Shows the receipt read from the answer (by receiptAnswer, once), its two members exactly as
    /// they are.
    void load(const store::ReceiptAnswer& answer);
    bool isEmpty() const { return !m_loaded; }
    QString processingDate() const { return m_processingDate; }
    QString formBundleNumber() const { return m_formBundleNumber; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    bool m_loaded = false;
    QString m_processingDate;
    QString m_formBundleNumber;
};

} // namespace returns
