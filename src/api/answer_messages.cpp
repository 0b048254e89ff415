/*
 * Turns a request the tax authority refused, or never answered, into a message for the user.
 * refusalMessage checks a refusal in a fixed order and returns at the first match. It checks the
 * answers any call can get first, then the listing calls' 404 and date-range codes, then cases
 * that belong to one operation, then a submission's codes, and last a general message. subjectOf
 * gives the general sentences their opening words, and notFiled adds a sentence only for a
 * submission, so one wording serves reads and submissions alike. noAnswerMessage covers a request
 * that got no answer at all.
 */
#include "api/answer_messages.h"

namespace api {

namespace {

// True only for submitting a return; the " Nothing was filed." sentence and the submission-code
// checks in refusalMessage depend on it.
bool isSubmission(Operation operation) {
    return operation == Operation::SubmitReturn;
}

// The calls whose answer is a list of VAT periods; in refusalMessage they share one pair of 404
// messages and the date-range faults.
bool isObligationListing(Operation operation) {
    return operation == Operation::OpenObligations || operation == Operation::ReturnHistory ||
           operation == Operation::Deadlines || operation == Operation::GrantCheck;
}

// The calls whose answer is a list of payments or amounts owed; they get the same 404 and
// date-range handling as the period listings, with their own 404 wording.
bool isAccountListing(Operation operation) {
    return operation == Operation::Payments || operation == Operation::Liabilities ||
           operation == Operation::DeskLiabilities;
}

/// What the operation was about, for the start of a sentence.
QString subjectOf(Operation operation) {
    // Several operations share one subject: the three calls that ask for open periods all read as
    // "The open VAT periods", and viewing and submitting a return both read as "The VAT return".
    switch (operation) {
    case Operation::OpenObligations:
    case Operation::Deadlines:
    case Operation::GrantCheck:
        return QStringLiteral("The open VAT periods");
    case Operation::ReturnHistory:
        return QStringLiteral("The filed VAT returns");
    case Operation::ViewReturn:
        return QStringLiteral("The VAT return");
    case Operation::SubmitReturn:
        return QStringLiteral("The VAT return");
    case Operation::Payments:
        return QStringLiteral("The payments");
    case Operation::Liabilities:
    case Operation::DeskLiabilities:
        return QStringLiteral("The amounts owed");
    case Operation::Assist:
    case Operation::AssistAcknowledge:
        return QStringLiteral("HMRC Assist's feedback");
    case Operation::Penalties:
        return QStringLiteral("The penalties");
    case Operation::FinancialDetails:
        return QStringLiteral("The details of the charge");
    case Operation::VatInformation:
        return QStringLiteral("The VAT registration details");
    }
    // Reached only for a value that no case of the switch names.
    return QStringLiteral("The request");
}

/// The sentence a refused submission ends with: nothing reached the tax authority's records.
QString notFiled(Operation operation) {
    // Starts with a space so it can follow a sentence's full stop directly; for every other
    // operation it is empty and joining it adds nothing.
    return isSubmission(operation) ? QStringLiteral(" Nothing was filed.") : QString();
}

// An agent signs in with its agent services account, named by the caption the caller passes;
// without one, the business signs in with its own user ID.
QString signInAgain(const QString& agent) {
    if (!agent.isEmpty())
        return QStringLiteral("Press \"Grant Authority\" and sign in again with the agent services account "
                              "of %1.")
            .arg(agent);
    return QStringLiteral("Press \"Grant Authority\" and sign in again with the business's Government "
                          "Gateway user ID.");
}

/// A refused submission's format fault, by the code of the element that names it.
QString formatFault(const QString& inner) {
    // Empty for a code not listed, which the caller takes as no known fault; the two period codes
    // share one sentence, and the caller drops such repeats.
    if (inner == QLatin1String("INVALID_MONETARY_AMOUNT"))
        return QStringLiteral("An amount in boxes 1 to 5 is out of range or has more than two decimals.");
    if (inner == QLatin1String("INVALID_NUMERIC_VALUE"))
        return QStringLiteral("A value in boxes 6 to 9 is not a whole number of pounds, or is out of range.");
    if (inner == QLatin1String("MANDATORY_FIELD_MISSING"))
        return QStringLiteral("A box is missing from the return.");
    if (inner == QLatin1String("PERIOD_KEY_INVALID") || inner == QLatin1String("INVALID_STRING_VALUE"))
        return QStringLiteral("The period of the return was not recognised.");
    if (inner == QLatin1String("VAT_TOTAL_VALUE"))
        return QStringLiteral("Box 3 must be the sum of boxes 1 and 2.");
    if (inner == QLatin1String("VAT_NET_VALUE"))
        return QStringLiteral("Box 5 must be the difference between boxes 3 and 4.");
    return QString();
}

// Date-range faults shared by both kinds of listing; empty for any other code, so refusalMessage
// goes on to its later checks instead of stopping here.
QString listingRangeFault(const QString& code) {
    if (code == QLatin1String("INVALID_DATE_FROM") || code == QLatin1String("INVALID_DATE_TO") ||
        code == QLatin1String("MISSING_DATE_RANGE"))
        return QStringLiteral("The start or end date was not accepted. Choose both dates again.");
    if (code == QLatin1String("INVALID_DATE_RANGE"))
        return QStringLiteral("The dates were not accepted: the end date must not be before the start date, "
                              "and the period may span at most a year. Choose the dates again.");
    if (code == QLatin1String("DATE_RANGE_INVALID"))
        return QStringLiteral("The dates span more than a year. Choose a period of at most a year.");
    if (code == QLatin1String("INVALID_STATUS"))
        return QStringLiteral("The tax authority did not accept the kind of periods asked for. This is a "
                              "fault of the program; please report it.");
    return QString();
}

} // namespace

QString refusalMessage(const Refusal& refusal) {
    const Operation operation = refusal.operation;
    const QString& code = refusal.code;
    const QString subject = subjectOf(operation);
    // Stands in where the request carried no VRN, so no sentence is left with a gap.
    const QString vrn = refusal.vrn.isEmpty() ? QStringLiteral("this company") : refusal.vrn;

    // Answers every call can get.
    if (refusal.status == 401 || code == QLatin1String("INVALID_CREDENTIALS"))
        return QStringLiteral("The tax authority no longer accepts this company's sign-in: it has expired or "
                              "was withdrawn.") +
               notFiled(operation) + QLatin1Char(' ') + signInAgain(refusal.agent);
    // Must come before the plain branch for the same code: with an agent set, the message names
    // the agent and the three ways the authorisation can be missing, and the plain branch below is
    // reached only when the business asked for itself.
    if (code == QLatin1String("CLIENT_OR_AGENT_NOT_AUTHORISED") && !refusal.agent.isEmpty())
        return QStringLiteral("The tax authority does not let agent %1 act for VAT registration number %2: "
                              "the client has not authorised this agent for VAT, or the client is not "
                              "signed up for Making Tax Digital, or the agent is not subscribed to agent "
                              "services.")
                   .arg(refusal.agent, vrn) +
               notFiled(operation) +
               QStringLiteral(" Ask the client to authorise %1 for VAT through the tax authority's service "
                              "(the client signs in to their business tax account and accepts the agent), "
                              "then try again. If the client has authorised the agent, check that the "
                              "number on the \"Companies\" tab is right and that the agent's services "
                              "account is subscribed to agent services.")
                   .arg(refusal.agent);
    if (code == QLatin1String("CLIENT_OR_AGENT_NOT_AUTHORISED"))
        return QStringLiteral("The tax authority says that this sign-in may not act for VAT registration "
                              "number %1.")
                   .arg(vrn) +
               notFiled(operation) +
               QStringLiteral(" Check the number on the \"Companies\" tab; if it is right, press \"Grant "
                              "Authority\" and sign in with the Government Gateway user ID of the business "
                              "that number belongs to.");
    // Both spellings of the invalid-VRN code get one message, which also says how the number is
    // written.
    if (code == QLatin1String("VRN_INVALID") || code == QLatin1String("INVALID_VRN"))
        return QStringLiteral("The tax authority does not accept %1 as a VAT registration number.").arg(vrn) +
               notFiled(operation) +
               QStringLiteral(" Correct it on the \"Companies\" tab: it is nine digits, without \"GB\" or "
                              "spaces.");
    // Either the status or the code chooses these branches, so an answer without a code in its
    // body is still recognised by its status alone.
    if (refusal.status == 406 || code == QLatin1String("ACCEPT_HEADER_INVALID"))
        return QStringLiteral("The tax authority did not accept the form of the request.") +
               notFiled(operation) +
               QStringLiteral(" This is a fault of the program; please report it with the details below.");
    // Throttling asks the user to wait instead of reporting a fault.
    if (refusal.status == 429 || code == QLatin1String("MESSAGE_THROTTLED_OUT"))
        return QStringLiteral("The tax authority is receiving too many requests from the program just now.") +
               notFiled(operation) + QStringLiteral(" Wait a minute, then try again.");
    // Both codes for an insolvent trader get one message, whatever the operation.
    if (code == QLatin1String("INSOLVENT_TRADER") || code == QLatin1String("RULE_INSOLVENT_TRADER"))
        return QStringLiteral("The tax authority records this business as insolvent, so its VAT cannot be "
                              "dealt with through the program.") +
               notFiled(operation) + QStringLiteral(" Contact the tax authority's VAT helpline.");

    // A 404 on a period listing is not a failure: for the history it means nothing was filed
    // between the dates, and for the open-period calls it means no return is due.
    if (isObligationListing(operation)) {
        if (refusal.status == 404)
            return operation == Operation::ReturnHistory
                       ? QStringLiteral(
                             "The tax authority holds no filed VAT returns for this company between "
                             "those dates. Choose other dates to look further back.")
                       : QStringLiteral("The tax authority shows no open VAT periods for this company: no "
                                        "return is due at present.");
        // A code that is not a date-range fault falls through, so a listing can still reach the
        // service-unavailable message and the general message below.
        if (const QString fault = listingRangeFault(code); !fault.isEmpty())
            return fault;
    }
    if (isAccountListing(operation)) {
        // Payments read a 404 as no payments in the range; both liability calls read it as nothing
        // owed.
        if (refusal.status == 404)
            return operation == Operation::Payments
                       ? QStringLiteral("The tax authority shows no payments for this company between those "
                                        "dates.")
                       : QStringLiteral("The tax authority shows nothing owed by this company for periods "
                                        "between those dates.");
        if (const QString fault = listingRangeFault(code); !fault.isEmpty())
            return fault;
    }
    // The test service refused a scenario the program itself asked for, so the user is asked to
    // report it.
    if (code == QLatin1String("RULE_INCORRECT_GOV_TEST_SCENARIO"))
        return QStringLiteral("The tax authority's test service did not know the test scenario asked for.") +
               notFiled(operation) +
               QStringLiteral(" This is a fault of the program; please report it with the details below.");
    // The subject names what could not be had, e.g. for Payments "The payments could not be had:
    // the tax authority's service is not available just now. Try again in a few minutes."; for a
    // submission " Nothing was filed." sits between the two sentences.
    if (code == QLatin1String("SERVICE_UNAVAILABLE"))
        return subject +
               QStringLiteral(" could not be had: the tax authority's service is not available just "
                              "now.") +
               notFiled(operation) + QStringLiteral(" Try again in a few minutes.");
    // For penalties a 404 is an answer, not a failure: the company has none.
    if (operation == Operation::Penalties && refusal.status == 404)
        return QStringLiteral("The tax authority shows no penalties for this company.");
    // A charge reference that was refused outright is told apart from one that is no longer held.
    if (operation == Operation::FinancialDetails) {
        if (code == QLatin1String("CHARGE_REFERENCE_INVALID"))
            return QStringLiteral(
                "The tax authority did not accept the charge reference. This is a fault of the "
                "program; please report it with the details below.");
        if (refusal.status == 404)
            return QStringLiteral(
                "The tax authority holds no charge with this reference for this company: it "
                "may have been paid, cancelled or replaced. Fetch the penalties again.");
    }
    if (operation == Operation::VatInformation && refusal.status == 404)
        return QStringLiteral(
                   "The tax authority holds no VAT registration details for VAT registration number "
                   "%1. Check the number on the \"Companies\" tab.")
            .arg(vrn);
    // Viewing one return has its own 404 and period-key messages, and a separate one for a return
    // too old to be shown.
    if (operation == Operation::ViewReturn) {
        if (refusal.status == 404)
            return QStringLiteral("The tax authority holds no VAT return for this period. If you have just "
                                  "filed it, try again in a few minutes.");
        if (code == QLatin1String("DATE_RANGE_TOO_LARGE"))
            return QStringLiteral(
                "This return is more than four years old: the tax authority no longer shows "
                "it through the program.");
        if (code == QLatin1String("PERIOD_KEY_INVALID") || code == QLatin1String("INVALID_PERIODKEY"))
            return QStringLiteral("The tax authority did not recognise the period. Press \"History\" to list "
                                  "the filed returns again and choose one.");
    }
    // The top-level code is put at the front of the inner codes, so each check below matches a
    // code wherever the answer placed it. The order of the checks decides which message wins when
    // several codes come together: a duplicate first, then an unended period, then a missing
    // declaration, then the figures.
    if (isSubmission(operation)) {
        QStringList codes = refusal.innerCodes;
        codes.prepend(code);
        if (codes.contains(QStringLiteral("DUPLICATE_SUBMISSION")))
            return QStringLiteral("The tax authority already holds a VAT return for this period, so this one "
                                  "was not filed. Press \"History\" to see the return it holds. A mistake in "
                                  "a filed return is corrected on a later return or by telling the tax "
                                  "authority.");
        if (codes.contains(QStringLiteral("TAX_PERIOD_NOT_ENDED")))
            return QStringLiteral("The period has not ended yet, so the tax authority does not accept its "
                                  "return.") +
                   notFiled(operation) + QStringLiteral(" Submit it once the period has ended.");
        if (codes.contains(QStringLiteral("NOT_FINALISED")))
            return QStringLiteral("The tax authority accepts only a return whose declaration is made.") +
                   notFiled(operation) +
                   QStringLiteral(" Tick the declaration beside \"Submit VAT\" and submit again.");
        // Collects one sentence for each distinct format fault, in the order the codes came: two
        // INVALID_MONETARY_AMOUNT elements give one sentence, and PERIOD_KEY_INVALID together with
        // INVALID_STRING_VALUE give their shared sentence once.
        QStringList faults;
        for (const QString& inner : codes)
            if (const QString fault = formatFault(inner); !fault.isEmpty() && !faults.contains(fault))
                faults << fault;
        // Codes with no known format fault are dropped; if none was known, the submission falls
        // through to the general refusal below.
        if (!faults.isEmpty())
            return QStringLiteral("The tax authority did not accept the figures.") + notFiled(operation) +
                   QLatin1Char(' ') + faults.join(QLatin1Char(' ')) +
                   QStringLiteral(" Correct the workbook, press \"Re-calculate Values\" on the \"Templates\" "
                                  "tab, then \"Load VAT\" and submit again.");
    }

    // An answer the tax authority does not document for this call still says what to do.
    if (isSubmission(operation))
        return QStringLiteral("The tax authority refused the VAT return.") + notFiled(operation) +
               QStringLiteral(" Try again later; if it happens again, report it with the details below.");
    // For any other operation the subject opens the general refusal, e.g. "The penalties could not
    // be had: the tax authority refused the request."
    return subject + QStringLiteral(" could not be had: the tax authority refused the request.") +
           QStringLiteral(" Try again later; if it happens again, report it with the details below.");
}

// A submission that got no answer may or may not have been filed, so its message warns against
// sending it again instead of asking for a retry.
QString noAnswerMessage(Operation operation) {
    if (isSubmission(operation))
        return QStringLiteral(
            "The tax authority did not answer, so it is not known yet whether the VAT "
            "return was filed. Do not submit it again: the program asks the tax authority at "
            "its next start and when you press \"History\", and says what it finds.");
    // Every other operation names its subject and asks for a retry.
    return subjectOf(operation) +
           QStringLiteral(
               " could not be had: the tax authority could not be reached or did not answer. Check "
               "the internet connection and try again in a few minutes.");
}

} // namespace api
