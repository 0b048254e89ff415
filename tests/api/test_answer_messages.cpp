/*
 * Checks the texts the user gets when the tax authority refuses a VAT call or never answers, built
 * by api::refusalMessage and api::noAnswerMessage. refusals_data holds one row per case:
 * operation, HTTP status, the answer's code, the codes listed inside it and a fragment the text
 * must contain. refusals builds each text for VRN 123456789, looks for the fragment, and applies
 * the plain-words rules: no status number, no echoed code, and a refused submission says that
 * nothing was filed. noAnswer covers the case where no answer arrived at all. The tests only build
 * strings, so they run without an application object.
 */
#include "api/answer_messages.h"

#include <QTest>

using api::Operation;

// Registers api::Operation as a metatype so that QTest::addColumn<Operation> and QFETCH can carry
// it in the data table.
Q_DECLARE_METATYPE(api::Operation)

/// Every answer the tax authority documents for each call, and what the user is told: in words, with
/// what to do, and for a submission whether anything was filed.
class TestAnswerMessages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusals_data();
    void refusals();
    void noAnswer();
};

void TestAnswerMessages::refusals_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("inner");
    QTest::addColumn<QString>("says");

    // The seven operations that get the generic refusals below; an operation left out of this list
    // is not checked for expired sign-ins, throttling, undocumented answers and the rest.
    const Operation every[] = {Operation::OpenObligations, Operation::ReturnHistory, Operation::ViewReturn,
                               Operation::SubmitReturn,    Operation::Payments,      Operation::Liabilities,
                               Operation::Deadlines};
    // What every call can be answered.
    for (const Operation op : every) {
        // Row names start with the enum's integer value, which keeps the name of each operation's
        // copy of a case apart from the others.
        const QString name = QString::number(int(op));
        QTest::addRow("%s expired sign-in", qPrintable(name))
            << op << 401 << "INVALID_CREDENTIALS" << QStringList{} << "Grant Authority";
        // The fragment names 123456789 because refusals always passes that VRN; if one changes,
        // the other must change with it.
        QTest::addRow("%s not authorised", qPrintable(name))
            << op << 403 << "CLIENT_OR_AGENT_NOT_AUTHORISED" << QStringList{}
            << "may not act for VAT registration number 123456789";
        QTest::addRow("%s VRN", qPrintable(name))
            << op << 400 << "VRN_INVALID" << QStringList{} << "nine digits";
        QTest::addRow("%s Accept", qPrintable(name))
            << op << 406 << "ACCEPT_HEADER_INVALID" << QStringList{} << "fault of the program";
        QTest::addRow("%s throttled", qPrintable(name))
            << op << 429 << "MESSAGE_THROTTLED_OUT" << QStringList{} << "Wait a minute";
        QTest::addRow("%s insolvent", qPrintable(name))
            << op << 403 << "RULE_INSOLVENT_TRADER" << QStringList{} << "insolvent";
        // A status and code that the tax authority does not document must still give plain words
        // that ask the user to report it, not the code itself.
        QTest::addRow("%s undocumented", qPrintable(name))
            << op << 418 << "SOMETHING_NEW" << QStringList{} << "report it with the details below";
    }
    // Listings.
    for (const Operation op : {Operation::OpenObligations, Operation::ReturnHistory, Operation::Payments,
                               Operation::Liabilities}) {
        // Date errors are checked only for the four listing operations, the calls that take a date
        // range.
        const QString name = QString::number(int(op));
        QTest::addRow("%s from", qPrintable(name))
            << op << 400 << "INVALID_DATE_FROM" << QStringList{} << "Choose both dates again";
        QTest::addRow("%s to", qPrintable(name))
            << op << 400 << "INVALID_DATE_TO" << QStringList{} << "Choose both dates again";
        QTest::addRow("%s reversed", qPrintable(name)) << op << 400 << "INVALID_DATE_RANGE" << QStringList{}
                                                       << "end date must not be before the start date";
        QTest::addRow("%s too long", qPrintable(name))
            << op << 400 << "DATE_RANGE_INVALID" << QStringList{} << "at most a year";
    }
    // Only the return history gets a missing-range refusal.
    QTest::newRow("history without dates") << Operation::ReturnHistory << 400 << "MISSING_DATE_RANGE"
                                           << QStringList{} << "Choose both dates again";
    QTest::newRow("status") << Operation::OpenObligations << 400 << "INVALID_STATUS" << QStringList{}
                            << "fault of the program";
    // The same 404 NOT_FOUND is told differently by operation: for open obligations and deadlines
    // no return is due, for the history there are no filed returns.
    QTest::newRow("nothing open") << Operation::OpenObligations << 404 << "NOT_FOUND" << QStringList{}
                                  << "no return is due";
    QTest::newRow("deadlines nothing open")
        << Operation::Deadlines << 404 << "NOT_FOUND" << QStringList{} << "no return is due";
    QTest::newRow("no history") << Operation::ReturnHistory << 404 << "NOT_FOUND" << QStringList{}
                                << "no filed VAT returns";
    // The payments and liabilities rows have an empty code, so refusals skips its check that the
    // code is absent from the text.
    QTest::newRow("no payments") << Operation::Payments << 404 << "" << QStringList{} << "no payments";
    QTest::newRow("no liabilities") << Operation::Liabilities << 404 << "" << QStringList{} << "nothing owed";
    // Viewing a return.
    QTest::newRow("view none") << Operation::ViewReturn << 404 << "" << QStringList{}
                               << "holds no VAT return for this period";
    // When viewing a return, 403 DATE_RANGE_TOO_LARGE is told as a period more than four years
    // old.
    QTest::newRow("view old") << Operation::ViewReturn << 403 << "DATE_RANGE_TOO_LARGE" << QStringList{}
                              << "more than four years old";
    QTest::newRow("view key") << Operation::ViewReturn << 400 << "PERIOD_KEY_INVALID" << QStringList{}
                              << "did not recognise the period";
    // Submitting.
    const Operation submit = Operation::SubmitReturn;
    // Submissions that share one outer code (BUSINESS_ERROR, INVALID_REQUEST) are told apart by
    // the inner column, the codes listed inside the answer.
    QTest::newRow("duplicate") << submit << 403 << "BUSINESS_ERROR" << QStringList{"DUPLICATE_SUBMISSION"}
                               << "already holds a VAT return for this period";
    QTest::newRow("not ended") << submit << 403 << "TAX_PERIOD_NOT_ENDED" << QStringList{}
                               << "has not ended yet";
    QTest::newRow("not finalised") << submit << 403 << "NOT_FINALISED" << QStringList{}
                                   << "Tick the declaration";
    QTest::newRow("money") << submit << 400 << "INVALID_REQUEST" << QStringList{"INVALID_MONETARY_AMOUNT"}
                           << "boxes 1 to 5";
    QTest::newRow("wholes") << submit << 400 << "INVALID_REQUEST" << QStringList{"INVALID_NUMERIC_VALUE"}
                            << "boxes 6 to 9";
    QTest::newRow("missing") << submit << 400 << "INVALID_REQUEST" << QStringList{"MANDATORY_FIELD_MISSING"}
                             << "A box is missing";
    QTest::newRow("key") << submit << 400 << "INVALID_REQUEST" << QStringList{"PERIOD_KEY_INVALID"}
                         << "period of the return";
    QTest::newRow("string") << submit << 400 << "INVALID_REQUEST" << QStringList{"INVALID_STRING_VALUE"}
                            << "period of the return";
    QTest::newRow("total") << submit << 400 << "INVALID_REQUEST" << QStringList{"VAT_TOTAL_VALUE"}
                           << "Box 3 must be the sum";
    QTest::newRow("net") << submit << 400 << "INVALID_REQUEST" << QStringList{"VAT_NET_VALUE"}
                         << "Box 5 must be the difference";
    // With two inner codes both sentences appear in the order given, so the fragment runs from the
    // end of the first into the start of the second.
    QTest::newRow("two faults") << submit << 400 << "INVALID_REQUEST"
                                << QStringList{"VAT_TOTAL_VALUE", "VAT_NET_VALUE"}
                                << "Box 3 must be the sum of boxes 1 and 2. Box 5";
}

void TestAnswerMessages::refusals() {
    QFETCH(Operation, operation);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QStringList, inner);
    QFETCH(QString, says);

    // The request is built in field order: operation, status, code, inner codes, the VRN 123456789
    // and a last, empty string.
    const QString text =
        api::refusalMessage({operation, status, code, inner, QStringLiteral("123456789"), QString()});
    QVERIFY2(text.contains(says), qPrintable(text));
    // Plain words: never the status line or the code as the message.
    QVERIFY2(!text.contains(QLatin1String("status")) && !text.contains(QString::number(status)) &&
                 (code.isEmpty() || !text.contains(code)),
             qPrintable(text));
    // A refused submission says that nothing was filed (a duplicate says the period is filed already).
    if (operation == Operation::SubmitReturn)
        QVERIFY2(text.contains(QLatin1String("Nothing was filed")) ||
                     text.contains(QLatin1String("was not filed")),
                 qPrintable(text));
    else
        QVERIFY2(!text.contains(QLatin1String("filed.")) || operation == Operation::ReturnHistory,
                 qPrintable(text));
}

void TestAnswerMessages::noAnswer() {
    // For a submission with no answer the outcome is unknown, so the text must say so and tell the
    // user not to submit again.
    const QString submit = api::noAnswerMessage(Operation::SubmitReturn);
    QVERIFY(submit.contains(QLatin1String("not known yet whether the VAT return was filed")));
    QVERIFY(submit.contains(QLatin1String("Do not submit it again")));
    // Three other operations are sampled; each must offer to try again and must not mention
    // filing.
    for (const Operation op : {Operation::OpenObligations, Operation::Payments, Operation::Deadlines}) {
        const QString text = api::noAnswerMessage(op);
        QVERIFY2(text.contains(QLatin1String("try again")), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("filed")), qPrintable(text));
    }
}

QTEST_APPLESS_MAIN(TestAnswerMessages)
#include "test_answer_messages.moc"
