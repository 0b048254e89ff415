#pragma once

#include "store/company_cursor.h"

#include <QAbstractListModel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <functional>

namespace app {

/// The companies as a list, one line each ("name — VRN", as stored), following the cursor: rows come
/// and go with it, and the current company is the selected line.
class CompanyListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    /// The role that holds a line's rowid.
    static constexpr int RowIdRole = Qt::UserRole + 1;
    /// The role the search matches: the name and the VRN.
    static constexpr int SearchRole = Qt::UserRole + 2;

    explicit CompanyListModel(QObject* parent = nullptr);
    void setCompanies(store::CompanyCursor* cursor);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void reread();

    QPointer<store::CompanyCursor> m_cursor;
    int m_rows = 0;
};

/// A search box over the list of companies: typing keeps the lines whose name or VRN holds what is
/// typed (Escape empties it); Enter (or Down then a line) picks one. A line picked by mouse or keys is asked
/// of `choose`, which makes it current (or refuses, and the list shows the current company again).
class CompanyList final : public QWidget {
    Q_OBJECT
public:
    explicit CompanyList(QWidget* parent = nullptr);

    void setCompanies(store::CompanyCursor* cursor);
    /// Asked when the user picks the company with that rowid; true when it became current.
    void setChooser(std::function<bool(qint64 rowId)> choose) { m_choose = std::move(choose); }

    QLineEdit* searchBox() const { return m_search; }
    QListView* view() const { return m_view; }
    /// The lines the search keeps.
    int shownCount() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Selects the current company's line when the search keeps it.
    void showCurrent();
    void picked(const QModelIndex& index);

    QPointer<store::CompanyCursor> m_cursor;
    QLineEdit* m_search;
    QListView* m_view;
    CompanyListModel* m_model;
    QSortFilterProxyModel* m_filter;
    std::function<bool(qint64)> m_choose;
    bool m_following = false; ///< set while the list follows the cursor, so no pick is made of it
};

} // namespace app
