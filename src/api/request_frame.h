#pragma once

#include "api/channel.h"
#include "api/connection.h"
#include "core/clock.h"
#include "core/feedback.h"
#include "store/company_cursor.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

namespace api {

/// The operations that call the tax authority's VAT API through the frame.
enum class Operation {
    OpenObligations,
    ReturnHistory,
    ViewReturn,
    SubmitReturn,
    Payments,
    Liabilities,
    Deadlines,         ///< the open obligations of every company, for the deadlines list
    GrantCheck,        ///< the open obligations asked with a new grant, before it is stored
    Assist,            ///< HMRC Assist's feedback on the draft figures of a return
    AssistAcknowledge, ///< telling HMRC Assist that its feedback was shown
    Penalties,         ///< the late-submission and late-payment penalties
    FinancialDetails,  ///< one charge a penalty names, with its interest
    VatInformation,    ///< the registration date and the flat-rate scheme
    DeskLiabilities,   ///< the liabilities of the last 12 months, for the deadlines list
};

/// One precondition of an operation: when the predicate is false the frame shows the message and
/// ends the operation before anything is sent. It is given the company the request is made for and
/// the connection's clock.
struct FrameCheck {
    QString message;
    std::function<bool(const store::CompanyCursor& company, const core::Clock& clock)> passes;
    /// The check of the grant: when it fails and a refresh token is stored, the frame renews the
    /// grant first and goes on once the renewal is stored.
    bool renewsGrant = false;
};

/// The common checks. A current company whose token and registration number can be read.
FrameCheck companyReadable(const QString& message);
/// The current company's registration number is not empty.
FrameCheck vrnNotEmpty(const QString& message);
/// grantIsCurrent for the current company, with the common message; an expired grant is renewed
/// by its refresh token when one is stored.
FrameCheck grantCurrent();

/// One operation of the family: what it varies in the frame.
struct FamilyRow {
    Operation operation;
    QString name;
    int channel;
    QByteArray method;
    /// The address after the service's base: %1 is the VAT registration number, %2, %3 the call's
    /// arguments, each kept inside its path segment.
    QString path;
    bool contentType; ///< sends "Content-Type: application/json"
    QString scenario; ///< Gov-Test-Scenario in test mode; empty for none
    bool fraudHeaders;
    /// The checks, in the order they run, of an operation that has only common ones; an operation
    /// with checks of its own gives its whole list in FrameCall::checks.
    std::vector<FrameCheck> checks;
};

/// The family, one row per operation.
const std::vector<FamilyRow>& familyTable();
const FamilyRow& familyRowOf(Operation operation);
/// What an operation gives the frame.
struct FrameCall {
    Operation operation = Operation::OpenObligations;
    QStringList
        arguments;   ///< fill the row's path after the VRN; each kept inside its segment (see pathSegment)
    QByteArray body; ///< sent with content type application/json when not empty
    /// The operation's checks in the order they run, its own among the common ones; empty: the
    /// family row's checks.
    std::vector<FrameCheck> checks;
    /// Asked after the checks pass and before the preparation (the user's "are you sure"); false ends
    /// the operation with nothing sent and nothing more said.
    std::function<bool()> confirm;
    std::function<void()> prepare; ///< runs after the checks, before the channels are reset
    /// A time limit for the answer shorter than the channels' own (in milliseconds); 0 for theirs.
    int timeoutMs = 0;
    /// Whether the frame empties the status panel first; a call made on the way of another action
    /// (the acknowledgement of feedback the panel speaks of) leaves it as it is.
    bool resetsPanel = true;
};

/// The text as it stands, except that "/", "?", "#", "%", blanks and control characters are
/// percent-encoded, so that it stays one path segment (or one query value) of the address.
QString pathSegment(const QString& text);

/// The row's path with %1, %2, ... replaced by the arguments, each kept inside its path segment.
QString fillPath(const QString& pattern, const QStringList& arguments);

/// Why a request for the VRN with these arguments is not sent ("." or ".." as a segment would change
/// the address the request goes to); empty when nothing stands in the way.
QString addressRefusal(const QString& vrn, const QStringList& arguments = {});

/// Resets every channel and aims the row's channel at the operation's address for the VRN, with the
/// bearer token and the headers of every VAT call (the row's Content-Type, its test scenario in test
/// mode, Accept, the fraud-prevention values) and the body when there is one. The caller sends it.
Channel& prepareVatRequest(Connection& connection, const FamilyRow& row, const QString& vrn,
                           const QString& token, const QStringList& arguments = {},
                           const QByteArray& body = {});

/// How a request of the frame ended.
enum class Outcome {
    Answered, ///< a status from 200 to 299: `answer` holds it
    Refused,  ///< any other status: `answer` holds it
    NotSent,  ///< a check failed, the request could not be made, or the user said no: nothing left
    NoAnswer, ///< sent, and no whole answer came back: `reason` says what happened
};

/// What a request of the frame came to, the one value the caller decides on.
struct FrameResult {
    Outcome outcome = Outcome::NotSent;
    Operation operation = Operation::OpenObligations;
    QString vrn; ///< the VAT registration number the request was for
    /// The agent whose grant the request carried, as "name (ARN)"; empty when it was the business's own.
    QString agent;
    /// What came back, Answered or Refused; its status is 0 otherwise.
    ResponsePart answer;
    /// NotSent: the failing check's message, or why the address was refused; empty when the user was
    /// told already (a renewal that failed) or said no. NoAnswer: what went wrong while sending.
    QString reason;

    bool answered() const { return outcome == Outcome::Answered; }
    /// Anything left for the tax authority: a refusal and no answer count, a check that failed does not.
    bool sent() const { return outcome != Outcome::NotSent; }
    /// "Failed with status 404 Not Found": the refusal's status line.
    QString statusLine() const;
    /// One line for each element of the answer's "errors": its code and message, and the member it
    /// names ("path") when it names one. A refused return lists there every member it faults.
    QStringList errorLines() const;
    /// The message of the first element of "errors", where a business rejection names its reason.
    std::optional<QString> firstErrorMessage() const;
    /// The answer's top-level "code"; empty without one.
    QString code() const;
    /// The codes of the answer's "errors" elements, in their order.
    QStringList innerCodes() const;
    /// The answer's X-CorrelationId, by which the tax authority finds the request; empty without one.
    QString correlationId() const;
    /// The technical detail beneath a plain message: the status line with the answer's code and
    /// correlation id, or what went wrong while sending.
    QString detail() const;
    /// What a refusal or a request without an answer means for the user, in plain words, with what to do
    /// next (see answer_messages.h). Empty for the other outcomes.
    QString plainWords() const;
    /// plainWords() with the detail beneath it, as a message box shows them.
    QString plainMessage() const;
};

/// Runs an operation's request for the company's current row: panel reset, checks (renewing an
/// expired grant on the way, which reports itself), the user's confirmation, the operation's
/// preparation, reset of the channels, address, headers, send and judgement. Says nothing of the
/// outcome: the caller tells the user what it means.
FrameResult runFrame(Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                     const FrameCall& call);

/// The common way to tell an outcome that brought no usable answer: a check's or the address's reason
/// in a message box; a refusal in plain words in a message box, with the answer's message (or the status
/// line) on the panel, which turns red; a request without an answer likewise with what went wrong.
void tellFailure(core::Feedback& feedback, const FrameResult& result);

} // namespace api
