#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

namespace app {

/// The nine boxes of a return as a two-column table: caption, value text. Rows have no value until
/// values are set; clear() empties them again.
class BoxGridModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit BoxGridModel(QStringList captions, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// One display text per box, in box order; missing entries show nothing.
    void setValues(const QStringList& texts);
    void clear();
    bool isEmpty() const { return m_values.isEmpty(); }

private:
    QStringList m_captions;
    QStringList m_values;
};

/// A read-only vertical grid: one line per box, the caption column of a fixed width.
class BoxGrid final : public QTableView {
    Q_OBJECT
public:
    BoxGrid(const QStringList& captions, int captionWidth, int rowHeight, QWidget* parent = nullptr);
    BoxGridModel* boxes() const { return m_model; }

private:
    BoxGridModel* m_model;
};

/// The captions of the pending return on the submit tab.
QStringList pendingReturnCaptions();
/// The captions of a filed return on the history tab.
QStringList filedReturnCaptions();
/// The legal declaration the user ticks before submitting: the business's, or the agent's when an agent
/// files for its client.
QString declarationText(bool byAgent = false);

} // namespace app
