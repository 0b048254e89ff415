#include "api/request_frame.h"

#include "api/authorisation.h"
#include "core/dates.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace api {

namespace {

const QString NeedGrant = QStringLiteral("You need to grant authority to the application");

bool hasCompany(const store::CompanyCursor& company) {
    return company.position() >= 0;
}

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
         QStringLiteral("/obligations?status=O"), true, QStringLiteral("QUARTERLY_NONE_MET"), true,
         makeObligationChecks(), FrameReport::Obligations},
        {Operation::ReturnHistory, QStringLiteral("return history"), 2, "GET",
         QStringLiteral("/obligations?from=%1&to=%2&status=F"), true, QStringLiteral("QUARTERLY_FOUR_MET"),
         true, makeObligationChecks(), FrameReport::List},
        {Operation::ViewReturn,
         QStringLiteral("view return"),
         3,
         "GET",
         QStringLiteral("/returns/%1"),
         false,
         QString(),
         true,
         {},
         FrameReport::View},
        {Operation::SubmitReturn,
         QStringLiteral("submit return"),
         3,
         "POST",
         QStringLiteral("/returns"),
         false,
         QString(),
         true,
         {},
         FrameReport::Submit},
        {Operation::Payments, QStringLiteral("payments"), 2, "GET", QStringLiteral("/payments?from=%1&to=%2"),
         true, QStringLiteral("MULTIPLE_PAYMENTS"), true, makeAccountChecks(), FrameReport::List},
        {Operation::Liabilities, QStringLiteral("liabilities"), 4, "GET",
         QStringLiteral("/liabilities?from=%1&to=%2"), true, QStringLiteral("MULTIPLE_LIABILITIES"), true,
         makeAccountChecks(), FrameReport::List},
        // The deadlines ask what is really open, so the sandbox answers from its own calendar.
        {Operation::Deadlines, QStringLiteral("deadlines"), 2, "GET", QStringLiteral("/obligations?status=O"),
         true, QString(), true, makeObligationChecks(), FrameReport::List},
        // A new grant is tried on what is really open before it is stored: no scenario either. Sent
        // by checkGrant, not through runFrame, since the token is not the company's yet.
        {Operation::GrantCheck,
         QStringLiteral("grant check"),
         2,
         "GET",
         QStringLiteral("/obligations?status=O"),
         true,
         QString(),
         true,
         {},
         FrameReport::List},
    };
}

QString statusLine(const ResponsePart& response) {
    return QStringLiteral("Failed with status ") + QString::number(response.status) + QLatin1Char(' ') +
           response.reason;
}

/// A member of an error element as text: a string as it stands, any other value as compact JSON.
QString errorMember(const QJsonObject& element, const QString& name) {
    const QJsonValue value = element.value(name);
    if (value.isString())
        return value.toString();
    if (value.isUndefined() || value.isNull())
        return QString();
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

/// One line for each element of the answer's "errors": its code and message, and the member it
/// names ("path") when it names one. A refused return lists there every member it faults.
QStringList errorLines(const ResponsePart& response) {
    QStringList lines;
    if (!response.json.isObject())
        return lines;
    for (const QJsonValue& item : response.json.object().value(QStringLiteral("errors")).toArray()) {
        if (!item.isObject())
            continue;
        const QJsonObject element = item.toObject();
        const QString code = errorMember(element, QStringLiteral("code"));
        const QString message = errorMember(element, QStringLiteral("message"));
        const QString path = errorMember(element, QStringLiteral("path"));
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

void reportFailure(FrameReport report, core::Feedback& feedback, const ResponsePart& response) {
    const std::optional<QString> message = response.message();
    switch (report) {
    case FrameReport::Obligations:
        if (message) {
            feedback.replace(*message);
            feedback.showFailure();
        }
        break;
    case FrameReport::List:
        if (message) {
            feedback.addLine(*message);
            feedback.showFailure();
        } else {
            feedback.showFailure();
            feedback.addLine(statusLine(response));
        }
        break;
    case FrameReport::View:
        if (message) {
            feedback.replace(*message);
            feedback.showFailure();
        } else {
            feedback.replace(QStringLiteral("Vat return not found"));
        }
        break;
    case FrameReport::Submit: {
        if (!response.hasJson())
            break;
        // A business rejection names its reason in the first element of "errors".
        std::optional<QString> text = message;
        if (response.status == 403 && response.json.isObject()) {
            const QJsonValue first = response.json.object().value(QStringLiteral("errors")).toArray().at(0);
            if (first.isObject() && first.toObject().contains(QStringLiteral("message")))
                text = first.toObject().value(QStringLiteral("message")).toString();
        }
        // An answer that names no reason still says what happened.
        feedback.replace(text.value_or(statusLine(response)));
        // Below it, what the service faults in the return (which box, which cross-check), so that the
        // user can mend the workbook; a business rejection has already said its one reason.
        if (response.status != 403)
            for (const QString& line : errorLines(response))
                feedback.addLine(line);
        feedback.showFailure();
        break;
    }
    }
}

void reportError(FrameReport report, core::Feedback& feedback, const QString& text) {
    feedback.message(text);
    switch (report) {
    case FrameReport::Obligations:
        break;
    case FrameReport::List:
        feedback.addLine(text);
        feedback.showFailure();
        break;
    case FrameReport::View:
        feedback.replace(text);
        break;
    case FrameReport::Submit:
        feedback.replace(text);
        feedback.showFailure();
        break;
    }
}

bool isDotSegment(const QString& text) {
    return text == QLatin1String(".") || text == QLatin1String("..");
}

} // namespace

FrameCheck companyReadable(const QString& message) {
    return {message,
            [](const store::CompanyCursor& company, const core::Clock&) { return hasCompany(company); }};
}

FrameCheck vrnNotEmpty(const QString& message) {
    return {message,
            [](const store::CompanyCursor& company, const core::Clock&) { return !company.vrn().isEmpty(); }};
}

FrameCheck grantCurrent() {
    return {NeedGrant,
            [](const store::CompanyCursor& company, const core::Clock& clock) {
                return grantIsCurrent(company, clock);
            },
            true};
}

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

const std::vector<FamilyRow>& familyTable() {
    static const std::vector<FamilyRow> table = makeTable();
    return table;
}

const FamilyRow& familyRowOf(Operation operation) {
    for (const FamilyRow& row : familyTable())
        if (row.operation == operation)
            return row;
    throw std::logic_error("operation missing from the family table");
}

const ResponsePart& lastAnswer(const Connection& connection, Operation operation) {
    return connection.channels[familyRowOf(operation).channel].response;
}

bool grantIsCurrent(const QVariant& dateAuth, const core::Clock& clock) {
    bool ok = false;
    double days = dateAuth.isNull() ? 0.0 : dateAuth.toDouble(&ok);
    if (!ok || !std::isfinite(days))
        days = 0.0;
    const QDateTime granted = core::fromDayCount(days);
    if (!granted.isValid())
        return false;
    return clock.now() <= granted.addMSecs(3600000);
}

bool grantIsCurrent(const store::CompanyCursor& company, const core::Clock& clock) {
    if (!hasCompany(company))
        return false;
    return grantIsCurrent(company.grantedAt(), clock);
}

QString pathSegment(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool encode = u == u'/' || u == u'?' || u == u'#' || u == u'%' || u < 0x20 || u == 0x7F ||
                            (u >= 0x80 && u < 0xA0) || c.isSpace();
        if (!encode) {
            out += c;
            continue;
        }
        for (const char byte : QString(c).toUtf8())
            out += QStringLiteral("%%1")
                       .arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0'))
                       .toUpper();
    }
    return out;
}

QString fillSuffix(const QString& pattern, const QStringList& arguments) {
    // One pass over the markers: an encoded argument such as "%01" must not be read as a marker.
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
            const qsizetype index = pattern.at(i + 1).digitValue() - 1;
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
    resetRequestDefaults(connection.channels);
    Channel& channel = connection.channels[row.channel];
    channel.client.baseUrl = connection.baseUrl;

    const QString suffix = fillSuffix(row.suffix, arguments);
    channel.request.path = QStringLiteral("organisations/vat/") + pathSegment(vrn) + suffix;

    RequestPart& request = channel.request;
    if (row.contentType)
        request.addHeader("Content-Type", "application/json");
    if (connection.testMode && !row.scenario.isEmpty())
        request.addHeader("Gov-Test-Scenario", row.scenario.toUtf8());
    request.addHeader("Accept", "application/vnd.hmrc.1.0+json");
    request.method = row.method;
    request.addHeader("Authorization", "Bearer " + token.toUtf8());
    if (row.fraudHeaders)
        addFraudPreventionHeaders(connection.fraud, connection.clock, request.headers);
    if (!body.isEmpty()) {
        request.body = body;
        request.bodyContentType = "application/json";
    }
    return channel;
}

const ResponsePart* runFrame(Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                             const FrameCall& call) {
    const FamilyRow& row = familyRowOf(call.operation);

    feedback.reset();
    for (const FrameCheck& check : call.checks.empty() ? row.checks : call.checks) {
        if (check.passes(company, connection.clock))
            continue;
        if (check.renewsGrant) {
            const Renewal renewal = renewGrant(connection, company, feedback);
            if (renewal == Renewal::Renewed && check.passes(company, connection.clock))
                continue;
            // The user has been told why; the common message would send them to sign in for nothing.
            if (renewal == Renewal::NotAnswered || renewal == Renewal::NotStored)
                return nullptr;
        }
        feedback.message(check.message);
        return nullptr;
    }
    // Without a current row both read as empty.
    const QString vrn = company.vrn();
    const QString token = company.accessToken();
    // "." and ".." cannot be kept inside their segment: the URL layer decodes "%2E" back to a dot and
    // resolves the segment, which would send the bearer token to another address.
    if (const QString refused = addressRefusal(vrn, call.arguments); !refused.isEmpty()) {
        feedback.message(refused);
        return nullptr;
    }

    if (call.confirm && !call.confirm())
        return nullptr;
    if (call.prepare)
        call.prepare();

    Channel& channel = prepareVatRequest(connection, row, vrn, token, call.arguments, call.body);
    try {
        sendPaced(connection, channel);
    } catch (const RequestError& error) {
        reportError(row.report, feedback, error.text());
        return nullptr;
    }

    const ResponsePart& response = channel.response;
    if (response.status >= 200 && response.status <= 299)
        return &response;
    feedback.message(statusLine(response));
    reportFailure(row.report, feedback, response);
    return nullptr;
}

} // namespace api
