/*
 * Builds a read-only view of one company's stored penalty standing: a summary label, a table of
 * late-submission penalties, a table of late-payment penalties, and a pane for charge details. The
 * constructor takes the stored standing only when its VRN matches the company's current one, and
 * fills both tables from it. Every cell of a row carries the charge references that row stands
 * for. Choosing a row records its table as the last chosen and enables "Financial Details" when
 * the row yields a charge reference; showCharge then fetches each such reference through the
 * connection and writes one text block per charge.
 */
#include "app/dialogs/penalty_details_dialog.h"

#include "accounts/standing.h"
#include "core/dates.h"
#include "store/company_cursor.h"
#include "store/standing_table.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace app {

namespace {

// These helpers turn an absent optional into an empty string, so a field missing from the stored
// answer leaves its cell blank.
QString day(const std::optional<QDate>& d) {
    return d ? core::displayDate(*d) : QString();
}

QString money(const std::optional<core::Amount>& a) {
    return a ? accounts::poundsText(*a) : QString();
}

// With both values present this gives the percentage text, " of ", then the amount text. With only
// a percentage it gives just the percentage. Without a percentage it gives an empty string, even
// when an amount is present.
QString rate(const std::optional<core::Amount>& percentage, const std::optional<core::Amount>& of) {
    if (!percentage)
        return QString();
    return of ? QStringLiteral("%1 of %2").arg(accounts::percentText(*percentage), money(of))
              : accounts::percentText(*percentage);
}

// Each appeal becomes its status, followed by its level in brackets when there is one; e.g. status
// "Open" and level "2" give "Open (2)". The entries are joined by commas, and an empty list gives
// an empty cell.
QString appeals(const std::vector<accounts::Appeal>& list) {
    QStringList out;
    for (const accounts::Appeal& a : list)
        out << (a.level.isEmpty() ? a.status : a.status + QStringLiteral(" (") + a.level + QLatin1Char(')'));
    return out.join(QStringLiteral(", "));
}

// Tables start with no rows, cannot be edited, and select whole rows one at a time, so the current
// row identifies one penalty.
QTableWidget* makeList(const char* name, const QString& accessibleName, const QStringList& titles,
                       QWidget* parent) {
    auto* list = new QTableWidget(0, int(titles.size()), parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setAccessibleName(accessibleName);
    list->setHorizontalHeaderLabels(titles);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setStretchLastSection(true);
    return list;
}

// Every cell of the new row carries the same reference list under Qt::UserRole, so
// chosenReferences can read it from column 0 whichever column was clicked.
void addRow(QTableWidget* list, const QStringList& cells, const QStringList& references) {
    const int row = list->rowCount();
    list->insertRow(row);
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells.at(column));
        item->setData(Qt::UserRole, references);
        list->setItem(row, column, item);
    }
}

// Entries are picked by the late-submission category's enum value cast to int, so their order must
// follow that enum's order.
const char* const Categories[] = {"Point", "Threshold", "Charge"};

} // namespace

PenaltyDetailsDialog::PenaltyDetailsDialog(Context& context, core::Feedback& feedback, qint64 company,
                                           QWidget* parent)
    : QDialog(parent)
    , m_context(context)
    , m_feedback(feedback)
    , m_company(company) {
    setObjectName(QStringLiteral("dlgPenaltyDetails"));
    store::CompanyCursor cursor(m_context.db);
    // A company id that cannot be found gives an empty name, and the title then reads just
    // "Penalties of ".
    const QString name = cursor.moveTo(company) ? cursor.name() : QString();
    setWindowTitle(QStringLiteral("Penalties of ") + name);
    setAccessibleName(windowTitle());
    resize(980, 620);

    const std::optional<store::StandingRecord> stored = store::StandingTable(m_context.db).find(company);
    // A stored standing whose VRN differs from the company's current VRN is ignored. m_penalties
    // then stays empty, so penalties fetched under an earlier number are never shown.
    if (stored && stored->vrn == cursor.vrn())
        m_penalties = accounts::readStanding(*stored).penalties;

    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("lbpenaltysummary"));
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_summary);

    auto* pointsTitle = new QLabel(QStringLiteral("&Late-submission penalties"), this);
    m_points = makeList("gridPenaltyPoints", QStringLiteral("Late-submission penalties"),
                        {QStringLiteral("Period"), QStringLiteral("Due"), QStringLiteral("Received"),
                         QStringLiteral("Kind"), QStringLiteral("Status"), QStringLiteral("Created"),
                         QStringLiteral("Expires"), QStringLiteral("Appeal"), QStringLiteral("Charge"),
                         QStringLiteral("Outstanding"), QStringLiteral("Charge Reference")},
                        this);
    // The buddy lets the label's & shortcut move focus to the table.
    pointsTitle->setBuddy(m_points);
    layout->addWidget(pointsTitle);
    layout->addWidget(m_points, 1);

    auto* paymentsTitle = new QLabel(QStringLiteral("Late-&payment penalties"), this);
    m_payments =
        makeList("gridLatePayments", QStringLiteral("Late-payment penalties"),
                 {QStringLiteral("VAT Period"), QStringLiteral("VAT Due"), QStringLiteral("Penalty"),
                  QStringLiteral("Status"), QStringLiteral("Amount"), QStringLiteral("Outstanding"),
                  QStringLiteral("Day 16"), QStringLiteral("Day 31"), QStringLiteral("Second Penalty"),
                  QStringLiteral("Charge Reference"), QStringLiteral("Charge Due"),
                  QStringLiteral("Time to Pay"), QStringLiteral("Appeal")},
                 this);
    paymentsTitle->setBuddy(m_payments);
    layout->addWidget(paymentsTitle);
    layout->addWidget(m_payments, 1);

    m_fetchCharge = new QPushButton(QStringLiteral("&Financial Details"), this);
    m_fetchCharge->setObjectName(QStringLiteral("btnfinancialdetails"));
    m_fetchCharge->setAccessibleName(QStringLiteral("Financial Details"));
    m_fetchCharge->setAccessibleDescription(
        QStringLiteral("Fetches the charge of the chosen penalty: what is outstanding and its interest"));
    // The button stays disabled until a row yielding a charge reference becomes current; the
    // currentCellChanged handlers below switch it.
    m_fetchCharge->setEnabled(false);
    layout->addWidget(m_fetchCharge, 0, Qt::AlignLeft);
    m_charge = new QTextBrowser(this);
    m_charge->setObjectName(QStringLiteral("txtcharge"));
    m_charge->setAccessibleName(QStringLiteral("Charge details"));
    // The pane is capped at about eight text lines, leaving the remaining height to the two
    // tables, which stretch with factor 1.
    m_charge->setMaximumHeight(m_charge->fontMetrics().lineSpacing() * 8);
    layout->addWidget(m_charge);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setAccessibleName(QStringLiteral("Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Without a stored standing both tables stay empty, and only the summary explains how to fetch
    // one.
    if (!m_penalties) {
        m_summary->setText(
            QStringLiteral("The penalties of %1 have not been fetched: press \"Refresh Company\" "
                           "on Deadlines.")
                .arg(name));
    } else {
        const accounts::Penalties& p = *m_penalties;
        QStringList summary;
        if (p.summary) {
            const accounts::LateSubmissionSummary& s = *p.summary;
            // Missing active points count as 0. The threshold appears only when present, and the
            // expired count only when present and above zero; e.g. 3 active, threshold 4 and 1
            // expired read "Late-submission points: 3 active of a threshold of 4, 1 expired."
            summary << QStringLiteral("Late-submission points: %1 active").arg(s.activePoints.value_or(0)) +
                           (s.threshold ? QStringLiteral(" of a threshold of %1").arg(*s.threshold)
                                        : QString()) +
                           (s.inactivePoints && *s.inactivePoints > 0
                                ? QStringLiteral(", %1 expired").arg(*s.inactivePoints)
                                : QString()) +
                           QLatin1Char('.');
            if (s.complianceAchieved)
                summary << QStringLiteral("Filing every return on time until %1 removes the points.")
                               .arg(core::displayDate(*s.complianceAchieved));
        }
        // Each total is listed only when present, and the whole Totals sentence is left out when
        // none is.
        if (p.totals) {
            QStringList totals;
            if (p.totals->lateSubmissionCharges)
                totals << QStringLiteral("late-submission charges ") + money(p.totals->lateSubmissionCharges);
            if (p.totals->latePaymentPosted)
                totals << QStringLiteral("late-payment penalties posted ") +
                              money(p.totals->latePaymentPosted);
            if (p.totals->latePaymentEstimate)
                totals << QStringLiteral("accruing ") + money(p.totals->latePaymentEstimate);
            if (p.totals->penalisedPrincipal)
                totals << QStringLiteral("on VAT of ") + money(p.totals->penalisedPrincipal);
            if (!totals.isEmpty())
                summary << QStringLiteral("Totals: ") + totals.join(QStringLiteral(", ")) + QLatin1Char('.');
        }
        if (p.none())
            summary << QStringLiteral("No penalties.");
        // The fetch time comes from the stored record and is shown to the minute.
        if (stored)
            summary << QStringLiteral("As fetched on %1.")
                           .arg(stored->fetched.toString(QStringLiteral("dd-MM-yyyy hh:mm")));
        m_summary->setText(summary.join(QLatin1Char(' ')));

        for (const accounts::LateSubmissionPenalty& s : p.lateSubmissions) {
            // Only the first late submission of a penalty is shown. A penalty with none uses an
            // empty one, giving blank period and due cells and "Not received".
            const accounts::LateSubmission late =
                s.lateSubmissions.empty() ? accounts::LateSubmission{} : s.lateSubmissions.front();
            const QString period = late.periodStart && late.periodEnd
                                       ? day(late.periodStart) + QStringLiteral(" to ") + day(late.periodEnd)
                                       : QString();
            // The row's only reference is its own charge reference. It may be empty;
            // chosenReferences drops anything isChargeReference rejects.
            addRow(m_points,
                   {period, day(late.due),
                    late.received ? day(late.received) : QStringLiteral("Not received"),
                    s.category ? QString::fromLatin1(Categories[int(*s.category)]) : QString(),
                    s.status ? (*s.status == accounts::LateSubmissionPenalty::Status::Active
                                    ? QStringLiteral("Active")
                                    : QStringLiteral("Expired"))
                             : QString(),
                    day(s.created), day(s.expires), appeals(s.appeals), money(s.chargeAmount),
                    money(s.chargeOutstanding), s.chargeReference},
                   {s.chargeReference});
        }
        for (const accounts::LatePaymentPenalty& l : p.latePayments) {
            // For an accruing penalty the Amount column shows the accruing amount, otherwise the
            // posted one. A penalty with no status compares unequal here, so it shows the posted
            // amount.
            const bool accruing = l.status == accounts::LatePaymentPenalty::Status::Accruing;
            QStringList plans;
            for (const accounts::TimeToPay& t : l.timeToPay)
                plans << day(t.start) + QStringLiteral(" to ") + day(t.end);
            QString second;
            // The Second Penalty column is filled only for second penalties: the yearly rate, plus
            // the number of days when known.
            if (l.category == accounts::LatePaymentPenalty::Category::Second)
                second = rate(l.secondPenaltyPercentage, std::nullopt) + QStringLiteral(" a year") +
                         (l.secondPenaltyDays ? QStringLiteral(" over %1 days").arg(*l.secondPenaltyDays)
                                              : QString());
            addRow(m_payments,
                   {l.principalBilledFrom && l.principalBilledTo
                        ? day(l.principalBilledFrom) + QStringLiteral(" to ") + day(l.principalBilledTo)
                        : QString(),
                    day(l.principalDue),
                    l.category ? (*l.category == accounts::LatePaymentPenalty::Category::First
                                      ? QStringLiteral("First")
                                      : QStringLiteral("Second"))
                               : QString(),
                    l.status ? (accruing ? QStringLiteral("Accruing") : QStringLiteral("Posted")) : QString(),
                    money(accruing ? l.accruing : l.posted), money(l.outstanding),
                    rate(l.day16Percentage, l.day16Amount), rate(l.day31Percentage, l.day31Amount), second,
                    l.penaltyChargeReference, day(l.penaltyChargeDue), plans.join(QStringLiteral(", ")),
                    appeals(l.appeals)},
                   // The VAT penalised, whose interest runs, and the penalty's own charge once posted.
                   {l.principalChargeReference, l.penaltyChargeReference});
        }
        // Column widths are fitted once, after all rows are in.
        for (QTableWidget* list : {m_points, m_payments})
            list->resizeColumnsToContents();
    }

    for (QTableWidget* list : {m_points, m_payments})
        connect(list, &QTableWidget::currentCellChanged, this, [this, list](int row) {
            // A current row of -1, when the table's selection is cleared, keeps the previously
            // chosen table. The button state is recomputed from the remembered table either way.
            m_lastChosen = row >= 0 ? list : m_lastChosen;
            m_fetchCharge->setEnabled(!chosenReferences().isEmpty());
        });
    connect(m_fetchCharge, &QPushButton::clicked, this, &PenaltyDetailsDialog::showCharge);
}

// References come from column 0 of the current row of the table chosen last. Duplicates and
// strings that isChargeReference rejects are dropped, so two equal references of a late-payment
// row are fetched only once.
QStringList PenaltyDetailsDialog::chosenReferences() const {
    if (!m_lastChosen || m_lastChosen->currentRow() < 0)
        return {};
    // A row without an item in column 0 yields no references.
    const QTableWidgetItem* item = m_lastChosen->item(m_lastChosen->currentRow(), 0);
    QStringList references;
    if (item)
        for (const QString& reference : item->data(Qt::UserRole).toStringList())
            if (accounts::isChargeReference(reference) && !references.contains(reference))
                references << reference;
    return references;
}

void PenaltyDetailsDialog::showCharge() {
    const QStringList references = chosenReferences();
    if (references.isEmpty())
        return;
    // The status panel is cleared once for all the charges fetched by this press.
    m_feedback.reset();
    QStringList shown;
    for (const QString& reference : references) {
        // A cursor is opened afresh for each reference. If the company can no longer be found, the
        // method returns early and the pane keeps its previous text.
        store::CompanyCursor cursor(m_context.db);
        if (!cursor.moveTo(m_company))
            return;
        const QString refreshBefore = cursor.refreshToken();
        const std::optional<accounts::FinancialDetails> details =
            accounts::fetchFinancialDetails(m_context.connection, cursor, m_feedback, reference);
        // The refresh token is compared before and after the fetch, and takeStoredGrant is called
        // on the companies object only when it changed.
        if (cursor.refreshToken() != refreshBefore)
            m_context.companies.takeStoredGrant(m_company);
        // A failed fetch still gets a block naming its reference, so with two references one block
        // can show details while the other points to the status panel.
        shown << (details ? chargeText(reference, *details)
                          : QStringLiteral("The charge %1 could not be fetched: see the status panel.")
                                .arg(reference));
    }
    // Blocks are separated by a blank line, and the pane's text is replaced rather than appended
    // to.
    m_charge->setPlainText(shown.join(QStringLiteral("\n\n")));
}

// The text is a header line, an optional totals line, then for each document a line of its amounts
// (prefixed by the posted date when known) followed by an indented line per item.
QString PenaltyDetailsDialog::chargeText(const QString& reference,
                                         const accounts::FinancialDetails& details) {
    QStringList lines;
    lines << QStringLiteral("Charge %1").arg(reference);
    if (details.totals) {
        const accounts::FinancialTotals& t = *details.totals;
        QStringList parts;
        if (t.overdue)
            parts << QStringLiteral("overdue ") + money(t.overdue);
        if (t.notYetDue)
            parts << QStringLiteral("not yet due ") + money(t.notYetDue);
        if (t.balance)
            parts << QStringLiteral("balance ") + money(t.balance);
        if (t.interestPosted)
            parts << QStringLiteral("interest posted ") + money(t.interestPosted);
        if (t.interestAccruing)
            parts << QStringLiteral("interest accruing ") + money(t.interestAccruing);
        if (!parts.isEmpty())
            lines << QStringLiteral("Totals: ") + parts.join(QStringLiteral(", "));
    }
    for (const accounts::ChargeDocument& d : details.documents) {
        QStringList parts;
        if (d.total)
            parts << QStringLiteral("amount ") + money(d.total);
        if (d.cleared)
            parts << QStringLiteral("cleared ") + money(d.cleared);
        if (d.outstanding)
            parts << QStringLiteral("outstanding ") + money(d.outstanding);
        if (d.interestPosted)
            parts << QStringLiteral("interest posted ") + money(d.interestPosted);
        if (d.interestAccruing)
            parts << QStringLiteral("interest accruing ") + money(d.interestAccruing);
        // A document with neither a posted date nor any amount still adds an empty line.
        lines << (d.posted ? QStringLiteral("Posted %1: ").arg(day(d.posted)) : QString()) +
                     parts.join(QStringLiteral(", "));
        for (const accounts::LineItem& item : d.lines) {
            QString line = QStringLiteral("  ") + item.description;
            if (item.periodFrom && item.periodTo)
                line += QStringLiteral(" for %1 to %2").arg(day(item.periodFrom), day(item.periodTo));
            if (item.due)
                line += QStringLiteral(", due %1").arg(day(item.due));
            if (item.amount)
                line += QStringLiteral(", ") + money(item.amount);
            // The interest start and rate are appended only when present; with both, the line ends
            // "; interest from <date> at <rate> a year".
            if (item.interest) {
                if (item.interest->start)
                    line += QStringLiteral("; interest from %1").arg(day(item.interest->start));
                if (item.interest->rate)
                    line += QStringLiteral(" at ") + rate(item.interest->rate, std::nullopt) +
                            QStringLiteral(" a year");
            }
            lines << line;
        }
    }
    // This note is added only when there are neither documents nor totals. Totals that are present
    // but all empty leave just the header line.
    if (details.documents.empty() && !details.totals)
        lines << QStringLiteral("The answer holds no details of this charge.");
    return lines.join(QLatin1Char('\n'));
}

} // namespace app
