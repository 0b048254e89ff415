/*
 * Builds, sends and judges the tax authority's VAT API requests from a static table of
 * per-operation rows, then turns the answers into what the user is told. runFrame looks up the
 * operation's row and runs the call's checks, or else the row's, renewing an expired grant when a
 * check allows it. It then reads the VRN, agent and token from the company's current row, refuses
 * addresses that would hold a dot segment, and asks for confirmation before prepareVatRequest
 * resets the channels and fills in the path, headers and body. The FrameResult it returns reads
 * the answer's JSON "errors", top-level code and correlation header to build detail and plain
 * messages, which tellFailure puts on the Feedback panel. fillPath and pathSegment keep each
 * argument inside its own path segment.
 */
#include "api/request_frame.h"

#include "api/answer_messages.h"
#include "api/grant.h"
#include "core/dates.h"
#include "store/agents.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace api {

namespace {

// Shared by the obligation checks and by grantCurrent, so a missing grant and an expired one end
// in the same words.
const QString NeedGrant = QStringLiteral("You need to grant authority to the application");

// A cursor with no current row reports a negative position; any position from 0 up counts as a
// company.
bool hasCompany(const store::CompanyCursor& company) {
    return company.position() >= 0;
}

// Order matters because runFrame stops at the first failing check: an empty VRN is reported before
// the token, and a grant renewal is tried only once the company is readable.
std::vector<FrameCheck> makeObligationChecks() {
    return {vrnNotEmpty(QStringLiteral("No Vat Registration Number")), companyReadable(NeedGrant),
            grantCurrent()};
}

std::vector<FrameCheck> makeAccountChecks() {
    return {companyReadable(QStringLiteral("Access Token or vrn not found")), grantCurrent()};
}

std::vector<FamilyRow> makeTable() {
    // Viewing and submitting have checks of their own, which they give with each call.
    return {
        {Operation::OpenObligations, QStringLiteral("open obligations"), 2, "GET",
         QStringLiteral("organisations/vat/%1/obligations?status=O"), true,
         QStringLiteral("QUARTERLY_NONE_MET"), true, makeObligationChecks()},
        {Operation::ReturnHistory, QStringLiteral("return history"), 2, "GET",
         QStringLiteral("organisations/vat/%1/obligations?from=%2&to=%3&status=F"), true,
         QStringLiteral("QUARTERLY_FOUR_MET"), true, makeObligationChecks()},
        {Operation::ViewReturn,
         QStringLiteral("view return"),
         3,
         "GET",
         QStringLiteral("organisations/vat/%1/returns/%2"),
         false,
         QString(),
         true,
         {}},
        {Operation::SubmitReturn,
         QStringLiteral("submit return"),
         3,
         "POST",
         QStringLiteral("organisations/vat/%1/returns"),
         false,
         QString(),
         true,
         {}},
        {Operation::Payments, QStringLiteral("payments"), 2, "GET",
         QStringLiteral("organisations/vat/%1/payments?from=%2&to=%3"), true,
         QStringLiteral("MULTIPLE_PAYMENTS"), true, makeAccountChecks()},
        {Operation::Liabilities, QStringLiteral("liabilities"), 4, "GET",
         QStringLiteral("organisations/vat/%1/liabilities?from=%2&to=%3"), true,
         QStringLiteral("MULTIPLE_LIABILITIES"), true, makeAccountChecks()},
        // The deadlines ask what is really open, so the sandbox answers from its own calendar.
        {Operation::Deadlines, QStringLiteral("deadlines"), 2, "GET",
         QStringLiteral("organisations/vat/%1/obligations?status=O"), true, QString(), true,
         makeObligationChecks()},
        // A new grant is tried on what is really open before it is stored: no scenario either. Sent
        // by checkGrant, not through runFrame, since the token is not the company's yet.
        {Operation::GrantCheck,
         QStringLiteral("grant check"),
         2,
         "GET",
         QStringLiteral("organisations/vat/%1/obligations?status=O"),
         true,
         QString(),
         true,
         {}},
        // HMRC Assist lives outside organisations/vat. In test mode the sandbox gives its fullest
        // feedback, so that the list shows as it will with several messages.
        {Operation::Assist, QStringLiteral("HMRC Assist"), 3, "POST",
         QStringLiteral("misc/transaction-risking/assist/%1"), false, QStringLiteral("MULTIPLE_FEEDBACK"),
         true, makeAccountChecks()},
        {Operation::AssistAcknowledge, QStringLiteral("HMRC Assist acknowledgement"), 3, "POST",
         QStringLiteral("misc/transaction-risking/acknowledge/%1/%2/%3?presentedDateTime=%4"), false,
         QString(), true, makeAccountChecks()},
        // What lateness costs is asked as it really stands, in test mode too: the sandbox answers from
        // its own calendar and from the situation a test set up for the business.
        {Operation::Penalties, QStringLiteral("penalties"), 2, "GET",
         QStringLiteral("organisations/vat/%1/penalties"), false, QString(), true, makeAccountChecks()},
        // The charge reference is checked before the others, with each call.
        {Operation::FinancialDetails, QStringLiteral("financial details"), 2, "GET",
         QStringLiteral("organisations/vat/%1/financial-details/%2"), false, QString(), true,
         makeAccountChecks()},
        {Operation::VatInformation, QStringLiteral("VAT information"), 2, "GET",
         QStringLiteral("organisations/vat/%1/information"), false, QString(), true, makeAccountChecks()},
        // The deadlines list asks what is really owed, as it asks what is really open: no scenario.
        {Operation::DeskLiabilities, QStringLiteral("liabilities"), 4, "GET",
         QStringLiteral("organisations/vat/%1/liabilities?from=%2&to=%3"), true, QString(), true,
         makeAccountChecks()},
    };
}

/// A member of an error element as text; empty when it is missing or null.
QString errorMember(const QJsonObject& element, const QString& name) {
    return jsonText(element.value(name)).value_or(QString());
}

// Only the exact texts "." and ".." match; "..." or "a.." pass, since they are not resolved as
// segments.
bool isDotSegment(const QString& text) {
    return text == QLatin1String(".") || text == QLatin1String("..");
}

} // namespace

// The predicate ignores the clock and passes whenever the cursor has a current row.
FrameCheck companyReadable(const QString& message) {
    return {message,
            [](const store::CompanyCursor& company, const core::Clock&) { return hasCompany(company); }};
}

FrameCheck vrnNotEmpty(const QString& message) {
    return {message,
            [](const store::CompanyCursor& company, const core::Clock&) { return !company.vrn().isEmpty(); }};
}

// The third member sets renewsGrant, so runFrame tries renewGrant before it gives up on this
// check.
FrameCheck grantCurrent() {
    return {NeedGrant,
            [](const store::CompanyCursor& company, const core::Clock& clock) {
                return grantIsCurrent(company, clock);
            },
            true};
}

// The VRN is tested first and gets its own pointer to the Companies tab; among the arguments only
// the first dot segment is named. Example: arguments {"2024-01-01", ".."} give the form with ".."
// and "a value of the address".
QString addressRefusal(const QString& vrn, const QStringList& arguments) {
    const QString form = QStringLiteral(
        "The request was not sent: \"%1\" as %2 would change the address the request goes to.");
    if (isDotSegment(vrn))
        return form.arg(vrn, QStringLiteral("the VAT registration number")) +
               QStringLiteral(" Correct it on the Companies tab.");
    for (const QString& argument : arguments)
        if (isDotSegment(argument))
            return form.arg(argument, QStringLiteral("a value of the address"));
    return QString();
}

// The function-local static builds the table once, on first call, under C++'s thread-safe static
// initialisation, and references to its rows stay valid for the rest of the run.
const std::vector<FamilyRow>& familyTable() {
    static const std::vector<FamilyRow> table = makeTable();
    return table;
}

// A linear search that returns the first row with the operation; an operation with no row throws
// std::logic_error instead of returning a row that does not exist.
const FamilyRow& familyRowOf(Operation operation) {
    for (const FamilyRow& row : familyTable())
        if (row.operation == operation)
            return row;
    throw std::logic_error("operation missing from the family table");
}

QString pathSegment(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The path and query delimiters are encoded, along with "%" itself so that text which
        // already looks escaped is not decoded by the service, the C0 and C1 controls, DEL, and
        // anything QChar::isSpace accepts. Every other character, "." included, passes as it is.
        const bool encode = u == u'/' || u == u'?' || u == u'#' || u == u'%' || u < 0x20 || u == 0x7F ||
                            (u >= 0x80 && u < 0xA0) || c.isSpace();
        if (!encode) {
            out += c;
            continue;
        }
        // An encoded character is written as its UTF-8 bytes in upper-case hex. Example: a space
        // becomes "%20", and U+0085 becomes "%C2%85".
        for (const char byte : QString(c).toUtf8())
            out += QStringLiteral("%%1")
                       .arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0'))
                       .toUpper();
    }
    return out;
}

QString fillPath(const QString& pattern, const QStringList& arguments) {
    // One pass over the markers: an encoded argument such as "%01" must not be read as a marker.
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // Only one digit follows a marker, so the markers are %1 to %9; "%12" reads as marker 1
        // followed by a literal "2".
        if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
            const qsizetype index = pattern.at(i + 1).digitValue() - 1;
            // A marker with no matching argument, "%0" among them, is dropped from the output, and
            // its digit is skipped either way.
            if (index >= 0 && index < arguments.size())
                out += pathSegment(arguments.at(index));
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

Channel& prepareVatRequest(Connection& connection, const FamilyRow& row, const QString& vrn,
                           const QString& token, const QStringList& arguments, const QByteArray& body) {
    // Every channel's request goes back to its defaults first, so the headers or body of an
    // earlier request are not carried into this one.
    resetRequestDefaults(connection.channels);
    Channel& channel = connection.channels[row.channel];
    channel.client.baseUrl = connection.baseUrl;

    // The VRN is prepended as %1, so the call's own arguments fill %2 onward.
    channel.request.path = fillPath(row.path, QStringList{vrn} + arguments);

    RequestPart& request = channel.request;
    if (row.contentType)
        request.addHeader("Content-Type", "application/json");
    // A row with an empty scenario never sends the header, even in test mode.
    if (connection.testMode && !row.scenario.isEmpty())
        request.addHeader("Gov-Test-Scenario", row.scenario.toUtf8());
    request.addHeader("Accept", "application/vnd.hmrc.1.0+json");
    request.method = row.method;
    request.addHeader("Authorization", "Bearer " + token.toUtf8());
    if (row.fraudHeaders)
        addFraudPreventionHeaders(connection.fraud, connection.clock, request.headers);
    // An empty body leaves the request without one, even for a POST row.
    if (!body.isEmpty()) {
        request.body = body;
        request.bodyContentType = "application/json";
    }
    return channel;
}

// Example: status 404 with reason "Not Found" gives "Failed with status 404 Not Found".
QString FrameResult::statusLine() const {
    return QStringLiteral("Failed with status ") + QString::number(answer.status) + QLatin1Char(' ') +
           answer.reason;
}

QStringList FrameResult::errorLines() const {
    QStringList lines;
    if (!answer.json.isObject())
        return lines;
    // A missing or non-array "errors" reads as an empty array, so the list stays empty.
    for (const QJsonValue& item : answer.json.object().value(QStringLiteral("errors")).toArray()) {
        if (!item.isObject())
            continue;
        const QJsonObject element = item.toObject();
        const QString code = errorMember(element, QStringLiteral("code"));
        const QString message = errorMember(element, QStringLiteral("message"));
        const QString path = errorMember(element, QStringLiteral("path"));
        // With both code and message the line is "CODE: message"; with only one of them, that one
        // alone. An element with neither is skipped, even when it names a path.
        QString line =
            code.isEmpty() || message.isEmpty() ? code + message : code + QStringLiteral(": ") + message;
        if (line.isEmpty())
            continue;
        if (!path.isEmpty())
            line += QStringLiteral(" (") + path + QLatin1Char(')');
        lines << line;
    }
    return lines;
}

QString FrameResult::code() const {
    // Only the top-level code is read here; the codes inside "errors" come from innerCodes.
    return answer.json.isObject() ? errorMember(answer.json.object(), QStringLiteral("code")) : QString();
}

QStringList FrameResult::innerCodes() const {
    QStringList codes;
    if (!answer.json.isObject())
        return codes;
    for (const QJsonValue& item : answer.json.object().value(QStringLiteral("errors")).toArray())
        if (item.isObject())
            if (const QString code = errorMember(item.toObject(), QStringLiteral("code")); !code.isEmpty())
                codes << code;
    return codes;
}

QString FrameResult::correlationId() const {
    // Header names are compared without regard to case, the first match wins, and its value is
    // read as Latin-1.
    for (const auto& [name, value] : answer.headers)
        if (name.compare("X-CorrelationId", Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(value);
    return QString();
}

// For every outcome except Refused the reason is returned unchanged: what went wrong while
// sending, or a check's message.
QString FrameResult::detail() const {
    if (outcome != Outcome::Refused)
        return reason;
    QString text = statusLine();
    if (const QString c = code(); !c.isEmpty())
        text += QStringLiteral(", code ") + c;
    if (const QString id = correlationId(); !id.isEmpty())
        text += QStringLiteral(", correlation id ") + id;
    return text;
}

QString FrameResult::plainWords() const {
    if (outcome == Outcome::Refused)
        return refusalMessage(Refusal{operation, answer.status, code(), innerCodes(), vrn, agent});
    if (outcome == Outcome::NoAnswer)
        return noAnswerMessage(operation);
    return QString();
}

QString FrameResult::plainMessage() const {
    const QString plain = plainWords();
    // Empty plain words give an empty message, so Answered and NotSent results show nothing here.
    return plain.isEmpty() ? plain : plain + QStringLiteral("\n\nDetails: ") + detail();
}

std::optional<QString> FrameResult::firstErrorMessage() const {
    if (!answer.json.isObject())
        return std::nullopt;
    // at(0) on an empty or missing array yields an undefined value, which fails isObject and so
    // gives nullopt.
    const QJsonValue first = answer.json.object().value(QStringLiteral("errors")).toArray().at(0);
    if (!first.isObject() || !first.toObject().contains(QStringLiteral("message")))
        return std::nullopt;
    // A "message" that is present but is not a string reads as an empty string rather than
    // nullopt.
    return first.toObject().value(QStringLiteral("message")).toString();
}

FrameResult runFrame(Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                     const FrameCall& call) {
    const FamilyRow& row = familyRowOf(call.operation);
    FrameResult result;
    result.operation = call.operation;

    if (call.resetsPanel)
        feedback.reset();
    // Checks given with the call replace the row's checks entirely; the two lists are never
    // merged.
    for (const FrameCheck& check : call.checks.empty() ? row.checks : call.checks) {
        if (check.passes(company, connection.clock))
            continue;
        if (check.renewsGrant) {
            // After a Renewed result the same check is tried again. A renewal that was Renewed but
            // still fails the check, or any result other than the two below, falls through to the
            // check's own message.
            const Renewal renewal = renewGrant(connection, company, feedback);
            if (renewal == Renewal::Renewed && check.passes(company, connection.clock))
                continue;
            // The user has been told why; the common message would send them to sign in for nothing.
            if (renewal == Renewal::NotAnswered || renewal == Renewal::NotStored)
                return result;
        }
        result.reason = check.message;
        return result;
    }
    // Without a current row both read as empty.
    const QString vrn = company.vrn();
    result.vrn = vrn;
    // An agent id of zero means the business's own grant; an id with no stored agent leaves the
    // agent caption empty.
    if (const qint64 agent = company.agentId()) {
        if (const std::optional<store::Agent> known = store::findAgent(company.database(), agent))
            result.agent = store::agentCaption(*known);
    }
    const QString token = company.accessToken();
    // This step stops only on an empty token together with a secret-store failure; a token that
    // was read is used even when the store reported a failure.
    if (const QString unread = company.database().secretFailure(); token.isEmpty() && !unread.isEmpty()) {
        result.reason =
            QStringLiteral("The grant for %1 is kept in the desktop's secret store, which could not "
                           "be read: %2.")
                .arg(company.name().isEmpty() ? vrn : company.name(), unread);
        return result;
    }
    // "." and ".." cannot be kept inside their segment: the URL layer decodes "%2E" back to a dot and
    // resolves the segment, which would send the bearer token to another address.
    if (QString refused = addressRefusal(vrn, call.arguments); !refused.isEmpty()) {
        result.reason = std::move(refused);
        return result;
    }

    // A confirmation that answers false leaves the outcome NotSent with an empty reason, so
    // tellFailure says nothing.
    if (call.confirm && !call.confirm())
        return result;
    if (call.prepare)
        call.prepare();

    Channel& channel = prepareVatRequest(connection, row, vrn, token, call.arguments, call.body);
    // The call can only shorten the channel's time-out, never lengthen it.
    if (call.timeoutMs > 0)
        channel.request.timeoutMs = std::min(channel.request.timeoutMs, call.timeoutMs);
    try {
        sendPaced(connection, channel);
    } catch (const RequestError& error) {
        // Refused before it left, the request is as good as never made; otherwise nothing is known of
        // what the service did with it.
        result.outcome = error.perhapsSent() ? Outcome::NoAnswer : Outcome::NotSent;
        result.reason = error.text();
        return result;
    }

    result.answer = channel.response;
    // Any status outside 200 to 299, 1xx and 3xx included, counts as Refused.
    result.outcome =
        result.answer.status >= 200 && result.answer.status <= 299 ? Outcome::Answered : Outcome::Refused;
    return result;
}

void tellFailure(core::Feedback& feedback, const FrameResult& result) {
    // NotSent with an empty reason means the user said no or a failed renewal already spoke, so
    // nothing is shown.
    switch (result.outcome) {
    case Outcome::Answered:
        break;
    case Outcome::NotSent:
        if (!result.reason.isEmpty())
            feedback.message(result.reason);
        break;
    case Outcome::NoAnswer:
        feedback.message(result.plainMessage());
        feedback.addLine(result.reason);
        feedback.showFailure();
        break;
    case Outcome::Refused:
        feedback.message(result.plainMessage());
        // When the answer carries a message, that message goes on the panel; otherwise the status
        // line does.
        if (const std::optional<QString> message = result.answer.message()) {
            feedback.addLine(*message);
            feedback.showFailure();
        } else {
            feedback.showFailure();
            feedback.addLine(result.statusLine());
        }
        break;
    }
}

} // namespace api
