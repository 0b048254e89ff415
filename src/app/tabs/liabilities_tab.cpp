/*
 * Sets up the shared date-range list page for liabilities: names, caption, CSV file name and a new
 * LiabilitiesTable go to DateRangeListTab, the columns are sized, and the list action fills the
 * table for the two picked dates.
 */
#include "app/tabs/liabilities_tab.h"

#include "app/widgets/controls.h"

#include <QHeaderView>

namespace app {

LiabilitiesTab::LiabilitiesTab(const PageContext& context, QWidget* parent)
    : DateRangeListTab({"tabliabilities", "DateTimePicker5", "DateTimePicker6", "btnliability", "DBGrid4",
                        QStringLiteral("Liabilities"), QStringLiteral("VAT liabilities.csv"),
                        "btnexportliabilities"},
                       new accounts::LiabilitiesTable, context.feedback, parent)
    , m_model(static_cast<accounts::LiabilitiesTable*>(grid()->model())) {
    QHeaderView* header = grid()->horizontalHeader();
    header->resizeSection(0, 90);
    header->resizeSection(1, 90);
    header->resizeSection(2, digitsWidth(grid(), 10));
    header->resizeSection(3, digitsWidth(grid(), 10));
    header->resizeSection(4, 90);
    header->setStretchLastSection(true);
    fitTitles(grid());

    // Captures pointers to the context's members rather than the page context itself, so those
    // must outlive the page.
    setList([this, run = &context.context, feedback = &context.feedback](const QDate& from, const QDate& to) {
        accounts::listLiabilities(run->connection, run->companies, *feedback, *m_model, from, to);
    });
}

} // namespace app
