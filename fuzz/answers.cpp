// Fuzz target: a JSON answer of the tax authority through every mapper that turns answers into rows:
// open obligations, the filed return, the receipt of a submission, payments and liabilities, penalties,
// the financial details of a charge and the business's information. Each is handed the document, its
// array and the arrays under its members' names, and every cell of the resulting tables is asked for in
// every role; the penalties' own readers are handed the document's object.

#include "accounts/liabilities.h"
#include "accounts/payments.h"
#include "accounts/penalties.h"
#include "accounts/standing.h"
#include "returns/answer_tables.h"
#include "returns/submit_return.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

void readAll(const QAbstractItemModel& model) {
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < model.columnCount(); ++column) {
            for (const int role : {Qt::DisplayRole, Qt::EditRole, Qt::TextAlignmentRole, Qt::ToolTipRole})
                (void)model.data(model.index(row, column), role);
        }
    }
    for (int column = 0; column < model.columnCount(); ++column)
        (void)model.headerData(column, Qt::Horizontal, Qt::DisplayRole);
}

QJsonArray arrayOf(const QJsonDocument& document, const char* member) {
    if (document.isArray())
        return document.array();
    return document.object().value(QLatin1String(member)).toArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));

    returns::ObligationRows obligations;
    obligations.load(arrayOf(document, "obligations"));
    for (int row = 0; row < obligations.count(); ++row) {
        for (const QString& field : obligations.fields())
            (void)obligations.text(row, field);
        (void)obligations.isObject(row);
    }
    readAll(obligations);

    returns::FiledReturn filed;
    try {
        filed.load(document);
        if (filed.isEmpty())
            __builtin_trap(); // a load that does not throw leaves a row
    } catch (const returns::AnswerError& e) {
        if (!filed.isEmpty() || e.text().isEmpty())
            __builtin_trap(); // a refused answer leaves the table empty, with a reason
    }
    (void)filed.boxTexts(QLocale(QLocale::English, QLocale::UnitedKingdom));
    (void)filed.boxTexts(QLocale(QLocale::German, QLocale::Germany));
    readAll(filed);

    api::ResponsePart response;
    response.json = document;
    returns::Receipt receipt;
    receipt.load(returns::receiptAnswer(response));
    readAll(receipt);

    accounts::PaymentsTable payments;
    payments.fill(accounts::readPayments(arrayOf(document, "payments")));
    readAll(payments);

    accounts::LiabilitiesTable liabilities;
    liabilities.fill(accounts::readLiabilities(arrayOf(document, "liabilities")));
    readAll(liabilities);

    const QJsonObject object = document.object();
    const accounts::Penalties penalties = accounts::readPenalties(object);
    (void)penalties.chargeReferences();
    (void)penalties.none();
    if (penalties.summary) {
        (void)penalties.summary->atThreshold();
        if (penalties.summary->complianceAchieved == QDate(9999, 12, 31))
            __builtin_trap(); // the answer's way of saying "none" is never a date
    }
    // What the deadlines list and its reminders make of the same answers.
    accounts::Standing standing;
    standing.penalties = penalties;
    standing.liabilities = accounts::readLiabilities(arrayOf(document, "liabilities"));
    (void)accounts::deskFigures(standing);
    const QDate today(2026, 12, 14);
    (void)accounts::attentionOf(today, standing, today);
    for (const QString& line : accounts::reminders(nullptr, standing, today))
        if (line.isEmpty())
            __builtin_trap(); // every reminder says something
    const accounts::FinancialDetails details = accounts::readFinancialDetails(object);
    for (const QString& fault : details.faults)
        if (fault.isEmpty())
            __builtin_trap();
    const accounts::VatInformation information = accounts::readVatInformation(object);
    if (!information.flatRateScheme && (!information.flatRateCategory.isEmpty() || information.flatRateFrom))
        __builtin_trap(); // flat-rate members only from the flat-rate scheme
    return 0;
}
