/*
 * Lays out the deadlines page: a filter box and "Refresh All" above a grid that shows
 * DeadlinesModel through a sorting and filtering proxy, with a reminders pane and per-company
 * buttons below. Grid rows are proxy rows, so every lookup of a company maps back through m_shown
 * before asking the model. A model reset resizes the columns, refits row heights and rebuilds the
 * reminders; rows inserted during a batch refresh are fitted one range at a time. refreshAll()
 * runs the batch inside a window-modal progress dialog, which m_progress points at only while the
 * batch runs, updates each company as it finishes and reloads the whole model at the end.
 */
#include "app/tabs/deadlines_tab.h"

#include "accounts/standing.h"
#include "app/dialogs/guarded.h"
#include "app/dialogs/penalty_details_dialog.h"
#include "app/widgets/controls.h"
#include "returns/deadlines.h"

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSortFilterProxyModel>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

DeadlinesTab::DeadlinesTab(const PageContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context.context)
    , m_feedback(context.feedback) {
    setObjectName(QStringLiteral("tabdeadlines"));

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    // The & makes Alt+F move focus to the buddy, the filter box.
    auto* filterLabel = new QLabel(QStringLiteral("&Filter:"), this);
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("eddeadlinesfilter"));
    m_filter->setAccessibleName(QStringLiteral("Filter companies"));
    m_filter->setPlaceholderText(QStringLiteral("Part of a name or VRN"));
    m_filter->setMaximumWidth(260);
    filterLabel->setBuddy(m_filter);
    bar->addWidget(filterLabel);
    bar->addWidget(m_filter, 1);
    bar->addStretch(1);
    m_refresh = makeButton("btnrefreshall", QStringLiteral("Refresh All"), 96, this);
    m_refresh->setAccessibleName(m_refresh->text());
    m_refresh->setAccessibleDescription(QStringLiteral(
        "Fetches the open obligations of every company whose authority is current or renewable"));
    bar->addWidget(m_refresh);

    m_model = new DeadlinesModel(m_context.db, m_context.connection, this);
    m_shown = new QSortFilterProxyModel(this);
    m_shown->setSourceModel(m_model);
    // Sorting reads SortRole, so dates and days left sort by value rather than by their shown
    // text.
    m_shown->setSortRole(DeadlinesModel::SortRole);
    m_shown->setSortLocaleAware(true);
    m_shown->setSortCaseSensitivity(Qt::CaseInsensitive);
    // Filtering reads SearchRole on the Company column, which holds the name and the VAT number
    // together, so one box matches either.
    m_shown->setFilterRole(DeadlinesModel::SearchRole);
    m_shown->setFilterKeyColumn(DeadlinesModel::Company);
    m_shown->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_grid = makeGrid("gridDeadlines", QStringLiteral("Deadlines"), this);
    m_grid->setModel(m_shown);
    m_grid->setAccessibleDescription(QStringLiteral(
        "Double-click a company, or press Enter, to open its return on Submit VAT return; click a column's "
        "title to sort by it"));
    m_grid->horizontalHeader()->setStretchLastSection(true);
    // A column's width is measured on the rows in view and 200 more, not on every row: with a thousand
    // companies measuring every cell of every column would cost more than showing the list.
    m_grid->horizontalHeader()->setResizeContentsPrecision(200);
    // In the list's own order (what needs attention first, each part by due date) until the user
    // clicks another title.
    m_grid->horizontalHeader()->setSortIndicator(DeadlinesModel::Attention, Qt::AscendingOrder);
    m_grid->setSortingEnabled(true);
    m_grid->setWordWrap(true);
    m_grid->installEventFilter(this);
    // Each column as wide as what it shows (dates and "12 days overdue" in full); the note takes the
    // rest, and wraps onto more lines where that is too narrow.
    connect(m_model, &QAbstractItemModel::modelReset, m_grid, [this] {
        // Stops before Note, whose width is set just below.
        for (int column = 0; column < DeadlinesModel::Note; ++column)
            m_grid->resizeColumnToContents(column);
        // The note is never wider than what the others leave (its text wraps), so the list does not
        // scroll sideways for it.
        m_grid->horizontalHeader()->resizeSection(DeadlinesModel::Note,
                                                  m_grid->horizontalHeader()->minimumSectionSize());
        fitTitles(m_grid);
        // Heights are fitted after the widths are set, because they depend on the Note column's
        // width.
        fitRows();
    });
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        // Only a change to the Note column's width changes how notes wrap, so no other column
        // refits the rows.
        if (column == DeadlinesModel::Note)
            fitRows();
    });
    // A company updated during "Refresh All": only its rows are fitted.
    connect(m_shown, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { fitRows(first, last); });
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The text is trimmed so that stray spaces do not stop a match, and it is taken as a fixed
        // string, not a pattern. Rows are refitted because filtering changes which row sits at
        // each position of the view, and row heights belong to positions.
        m_shown->setFilterFixedString(text.trimmed());
        fitRows();
    });
    setTabOrder(m_filter, m_grid);
    // The page may be shown at start without a change of tab: its rows are read now, and not again
    // when it is first shown right after.
    guarded(this, [this] { m_model->reload(); });
    // shown() compares against this start to skip a second read straight after construction.
    m_read.start();

    // What to do next for the company of the current row.
    m_remindersTitle = new QLabel(QStringLiteral("What to do next"), this);
    m_remindersTitle->setObjectName(QStringLiteral("lbreminders"));
    QFont bold = m_remindersTitle->font();
    bold.setBold(true);
    m_remindersTitle->setFont(bold);
    m_reminders = new QTextBrowser(this);
    m_reminders->setObjectName(QStringLiteral("txtreminders"));
    m_reminders->setAccessibleName(QStringLiteral("Reminders"));
    m_reminders->setOpenExternalLinks(true);
    // The reminders box is at most nine lines tall; longer lists scroll.
    m_reminders->setMaximumHeight(m_reminders->fontMetrics().lineSpacing() * 9);
    m_remindersTitle->setBuddy(m_reminders);
    m_refreshChosen = makeButton("btnrefreshcompany", QStringLiteral("Refresh Company"), 0, this);
    m_refreshChosen->setAccessibleName(m_refreshChosen->text());
    m_refreshChosen->setAccessibleDescription(
        QStringLiteral("Fetches the chosen company's open obligations, penalties and liabilities now"));
    m_details = makeButton("btnpenaltydetails", QStringLiteral("Penalty Details..."), 0, this);
    m_details->setAccessibleName(QStringLiteral("Penalty Details"));
    auto* remindersBar = new QHBoxLayout;
    remindersBar->setContentsMargins(0, 0, 0, 0);
    remindersBar->addWidget(m_remindersTitle, 1);
    remindersBar->addWidget(m_refreshChosen);
    remindersBar->addWidget(m_details);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(m_grid, 1);
    layout->addLayout(remindersBar);
    layout->addWidget(m_reminders);

    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { guarded(this, [this] { showReminders(); }); });
    // After a reset the grid usually has no current row, and the pane then falls back to asking
    // for a choice.
    connect(m_model, &QAbstractItemModel::modelReset, this,
            [this] { guarded(this, [this] { showReminders(); }); });
    connect(m_refreshChosen, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { refreshChosen(); }); });
    connect(m_details, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { showPenaltyDetails(); }); });
    // Fills the pane once now, because the first reload ran before these connections existed.
    showReminders();

    connect(m_refresh, &QPushButton::clicked, this, [this] { guarded(this, [this] { refreshAll(); }); });
    // The double-clicked index is a proxy row; chooseRow maps it to the model.
    connect(m_grid, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { chooseRow(index.row()); });
}

bool DeadlinesTab::shown(core::Feedback& feedback) {
    Q_UNUSED(feedback);
    // The grants age while the tab is away: their state is read afresh.
    if (!m_read.isValid() || m_read.elapsed() > 1000)
        m_model->reload();
    m_read.invalidate();
    return true;
}

bool DeadlinesTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Both Return and keypad Enter choose the row. Returning true consumes the key so that the
        // view does not act on it as well.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_grid->currentIndex().isValid()) {
            chooseRow(m_grid->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DeadlinesTab::chooseRow(int row) {
    // Column 0 only serves to map the row. An invalid proxy row maps to row -1, for which
    // companyAt gives 0, so nothing is emitted.
    const QModelIndex source = m_shown->mapToSource(m_shown->index(row, 0));
    if (const qint64 company = m_model->companyAt(source.row()))
        Q_EMIT companyChosen(company);
}

qint64 DeadlinesTab::chosenCompany() const {
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid())
        return 0;
    return m_model->companyAt(m_shown->mapToSource(current).row());
}

void DeadlinesTab::showReminders() {
    const qint64 company = chosenCompany();
    m_refreshChosen->setEnabled(company != 0);
    m_details->setEnabled(company != 0);
    if (company == 0 || !m_context.db.isOpen()) {
        m_remindersTitle->setText(QStringLiteral("What to do next"));
        m_reminders->setPlainText(QStringLiteral("Choose a company in the list to see what to do next."));
        return;
    }
    const QModelIndex current = m_shown->mapToSource(m_grid->currentIndex());
    // The name and the VAT number come from the model's text for the current row, so they match
    // what the grid shows, on a later-period row as well.
    const QString name = m_model->index(current.row(), DeadlinesModel::Company).data().toString();
    m_remindersTitle->setText(QStringLiteral("What to do next for ") + name);
    const std::optional<store::DeadlineRecord> deadline = store::DeadlinesTable(m_context.db).find(company);
    const std::optional<store::StandingRecord> stored = store::StandingTable(m_context.db).find(company);
    const QString vrn = m_model->index(current.row(), DeadlinesModel::Vrn).data().toString();
    // A standing stored for another VAT number is ignored, as it is in the model.
    const accounts::Standing standing =
        stored && stored->vrn == vrn ? accounts::readStanding(*stored) : accounts::Standing{};
    // Deadlines count as fetched only for the current VAT number and with a valid fetch time.
    const bool fetched = deadline && deadline->vrn == vrn && deadline->fetched.isValid();
    QStringList lines =
        accounts::reminders(fetched ? &*deadline : nullptr, standing, m_context.clock.now().date());
    QString html;
    // If the deadlines were not fetched, only that line is added, at the top. The line about
    // penalties is added only when the deadlines were fetched but the penalties were not.
    if (!fetched)
        lines.prepend(QStringLiteral("The deadlines of this company have not been fetched: press \"Refresh "
                                     "Company\"."));
    else if (!standing.penalties)
        lines << QStringLiteral("Its penalties and liabilities have not been fetched: press \"Refresh "
                                "Company\".");
    if (lines.isEmpty())
        lines << QStringLiteral("Nothing is due: no open return, no VAT owed, no penalty.");
    html += QStringLiteral("<ul>");
    for (const QString& line : lines)
        html += QStringLiteral("<li>") + line.toHtmlEscaped() + QStringLiteral("</li>");
    // setOpenExternalLinks(true) above lets this link open in the system's browser.
    html += QStringLiteral("</ul><p><a href=\"%1\">How to pay a VAT bill</a> (the tax authority's page)</p>")
                .arg(QString::fromLatin1(accounts::HowToPayUrl));
    m_reminders->setHtml(html);
}

void DeadlinesTab::refreshChosen() {
    const qint64 company = chosenCompany();
    if (company == 0)
        return;
    m_feedback.reset();
    const bool fetched =
        returns::refreshOneCompany(m_context.connection, m_context.db, company,
                                   [this](qint64 rowId) { m_context.companies.takeStoredGrant(rowId); });
    // The reload resets the model and drops the grid's current row, so the loop finds the
    // company's first shown row and makes it current again. If the filter hides the company, no
    // row is chosen.
    m_model->reload();
    // The same company stays chosen.
    for (int row = 0; row < m_shown->rowCount(); ++row)
        if (m_model->companyAt(m_shown->mapToSource(m_shown->index(row, 0)).row()) == company) {
            m_grid->setCurrentIndex(m_shown->index(row, DeadlinesModel::Company));
            break;
        }
    // Called explicitly so the pane matches the chosen row whether or not a row was found.
    showReminders();
    // Reported after the reload, so the Note column the message points to already shows the
    // outcome.
    m_feedback.addLine(fetched ? QStringLiteral("Deadlines, penalties and liabilities fetched")
                               : QStringLiteral("Could not be fetched: see the Note column"));
}

void DeadlinesTab::showPenaltyDetails() {
    const qint64 company = chosenCompany();
    if (company == 0)
        return;
    // Opened modally over the page's window; exec() returns when the dialog closes.
    PenaltyDetailsDialog dialog(m_context, m_feedback, company, window());
    dialog.exec();
}

void DeadlinesTab::fitRows(int first, int last) {
    const QFontMetrics metrics(m_grid->font());
    // Notes are measured 8 pixels narrower than the column, which leaves room at the cell's edges.
    const int width = m_grid->columnWidth(DeadlinesModel::Note) - 8;
    const int minimum = m_grid->verticalHeader()->defaultSectionSize();
    // A last of -1, or any value past the end, is clamped to the last shown row. With no rows,
    // last becomes -1 and the loop does nothing.
    last = last < 0 ? m_shown->rowCount() - 1 : std::min(last, m_shown->rowCount() - 1);
    for (int row = std::max(first, 0); row <= last; ++row) {
        const QString note = m_shown->index(row, DeadlinesModel::Note).data().toString();
        int height = minimum;
        // Only a note that is wider than the column on one line is measured wrapped; any other row
        // gets the default height, so rows shrink back when the column widens. For example, at
        // width 300 a note 450 wide whose wrapped box is 34 high gives max(minimum, 40).
        if (!note.isEmpty() && width > 0 && metrics.horizontalAdvance(note) > width)
            height = std::max(
                minimum,
                metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, note).height() + 6);
        // A row is set only when its height changes.
        if (m_grid->rowHeight(row) != height)
            m_grid->setRowHeight(row, height);
    }
}

void DeadlinesTab::refreshAll() {
    m_feedback.reset();
    store::DeadlinesTable table(m_context.db);
    table.dropRemovedCompanies();

    QProgressDialog dialog(QStringLiteral("Fetching the deadlines of every company..."),
                           QStringLiteral("Cancel"), 0, 1, window());
    dialog.setObjectName(QStringLiteral("progressDeadlines"));
    auto* bar = new QProgressBar(&dialog);
    bar->setObjectName(QStringLiteral("barDeadlines"));
    bar->setAccessibleName(QStringLiteral("Companies fetched"));
    dialog.setBar(bar);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("btncancelrefresh"));
    cancel->setAccessibleName(cancel->text());
    dialog.setCancelButton(cancel);
    dialog.setAccessibleName(QStringLiteral("Refreshing deadlines"));
    dialog.setWindowTitle(QStringLiteral("Refresh All"));
    dialog.setWindowModality(Qt::WindowModal);
    // Minimum duration 0 shows the dialog at once. With autoClose and autoReset off, the dialog
    // stays open and keeps its value when the value reaches the maximum mid-batch.
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    // Points at a dialog that lives on this stack frame; Clear sets the pointer back to nullptr
    // however the method ends.
    m_progress = &dialog;
    // Shown before the first request, not once the first company is done: that one may be slow.
    dialog.setValue(0);
    dialog.show();
    QCoreApplication::processEvents();
    // Declared after the dialog, so it is destroyed first: m_progress is null before the dialog
    // goes away, even when an exception leaves the method.
    struct Clear {
        QProgressDialog*& progress;
        ~Clear() { progress = nullptr; }
    } clear{m_progress};

    // Between requests the window keeps answering: repaints, and "Cancel", which the batch reads
    // before the next company.
    api::RatePacer pacer = api::RatePacer::answering();
    const returns::RefreshSummary summary = returns::refreshAllDeadlines(
        m_context.connection, m_context.db, table, pacer,
        [this, &dialog](int done, int total, const QString& next) {
            // max(total, 1) keeps the range from being 0 to 0, which a QProgressBar shows as a
            // busy indicator. The label counts the company about to be fetched: with done 2 and
            // total 10 it reads "(3 of 10)".
            dialog.setMaximum(std::max(total, 1));
            dialog.setValue(done);
            if (!next.isEmpty())
                dialog.setLabelText(QStringLiteral("Fetching the deadlines of %1 (%2 of %3)...")
                                        .arg(next)
                                        .arg(done + 1)
                                        .arg(total));
            QCoreApplication::processEvents();
            // The return value says whether to go on: false once Cancel has been pressed.
            return !dialog.wasCanceled();
        },
        [this](qint64 rowId) { m_context.companies.takeStoredGrant(rowId); },
        // Each company's rows as soon as it is done; the others stay as they are.
        [this](const store::CompanyCursor& company) { m_model->updateCompany(company); });
    // A final reload rebuilds and re-sorts every row, and its reset resizes the columns, refits
    // the rows and refreshes the reminders.
    m_model->reload();

    m_feedback.addLine(QStringLiteral("Deadlines fetched for %1 of %2 companies")
                           .arg(summary.fetched)
                           .arg(summary.companies));
    if (summary.failed > 0)
        m_feedback.addLine(
            QStringLiteral("%1 could not be fetched: see the Note column").arg(summary.failed));
    if (summary.cancelled)
        m_feedback.addLine(QStringLiteral("Refresh cancelled"));
    // A non-empty unreachable means the batch stopped after returns::UnreachableInARow companies
    // in a row could not reach the service, which is the count the message states.
    if (!summary.unreachable.isEmpty()) {
        m_feedback.addLine(QStringLiteral("Refresh stopped: the tax authority could not be reached (") +
                           summary.unreachable + QLatin1Char(')'));
        m_feedback.showFailure();
        m_feedback.message(
            QStringLiteral("The tax authority's service could not be reached for %1 companies in a row, so "
                           "\"Refresh All\" stopped there. Check the internet connection, then press "
                           "\"Refresh All\" again; the other companies show the deadlines of their last "
                           "refresh.")
                .arg(returns::UnreachableInARow));
    }
}

} // namespace app
