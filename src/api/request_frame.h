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
    Deadlines,  ///< the open obligations of every company, for the deadlines list
    GrantCheck, ///< the open obligations asked with a new grant, before it is stored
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

/// How a failed answer and an error while sending are reported.
enum class FrameReport { Obligations, List, View, Submit };

/// One operation of the family: what it varies in the frame.
struct FamilyRow {
    Operation operation;
    QString name;
    int channel;
    QByteArray method;
    QString suffix;   ///< after "organisations/vat/" + VRN; %1, %2 are the call's arguments
    bool contentType; ///< sends "Content-Type: application/json"
    QString scenario; ///< Gov-Test-Scenario in test mode; empty for none
    bool fraudHeaders;
    /// The checks, in the order they run, of an operation that has only common ones; an operation
    /// with checks of its own gives its whole list in FrameCall::checks.
    std::vector<FrameCheck> checks;
    FrameReport report;
};

/// The family, one row per operation.
const std::vector<FamilyRow>& familyTable();
const FamilyRow& familyRowOf(Operation operation);
/// The last answer on the operation's channel: what came back, or an empty status when nothing did
/// (read after runFrame() returned none, to tell a refusal from no answer).
const ResponsePart& lastAnswer(const Connection& connection, Operation operation);

/// What an operation gives the frame.
struct FrameCall {
    Operation operation = Operation::OpenObligations;
    QStringList arguments; ///< fill the row's suffix; each kept inside its segment (see pathSegment)
    QByteArray body;       ///< sent with content type application/json when not empty
    /// The operation's checks in the order they run, its own among the common ones; empty: the
    /// family row's checks.
    std::vector<FrameCheck> checks;
    /// Asked after the checks pass and before the preparation (the user's "are you sure"); false ends
    /// the operation with nothing sent and nothing more said.
    std::function<bool()> confirm;
    std::function<void()> prepare; ///< runs after the checks, before the channels are reset
};

/// A grant is current for one hour (3 600 000 ms) after dateAuth, a day count since 30 December
/// 1899 in local time; an empty or unreadable value reads as 0, which is never current.
bool grantIsCurrent(const QVariant& dateAuth, const core::Clock& clock);
/// grantIsCurrent for the current company; false without one.
bool grantIsCurrent(const store::CompanyCursor& company, const core::Clock& clock);

/// The text as it stands, except that "/", "?", "#", "%", blanks and control characters are
/// percent-encoded, so that it stays one path segment (or one query value) of the address.
QString pathSegment(const QString& text);

/// The row's suffix with %1, %2 replaced by the arguments, each kept inside its path segment.
QString fillSuffix(const QString& pattern, const QStringList& arguments);

/// Why a request for the VRN with these arguments is not sent ("." or ".." as a segment would change
/// the address the request goes to); empty when nothing stands in the way.
QString addressRefusal(const QString& vrn, const QStringList& arguments = {});

/// Resets every channel and aims the row's channel at the operation's address for the VRN, with the
/// bearer token and the headers of every VAT call (the row's Content-Type, its test scenario in test
/// mode, Accept, the fraud-prevention values) and the body when there is one. The caller sends it.
Channel& prepareVatRequest(Connection& connection, const FamilyRow& row, const QString& vrn,
                           const QString& token, const QStringList& arguments = {},
                           const QByteArray& body = {});

/// Runs an operation's request for the company's current row: panel reset, checks (renewing an
/// expired grant on the way), the operation's preparation, reset of the channels, address, headers,
/// send and judgement. Gives the channel's response for a status from 200 to 299; nullptr when a
/// check failed or the failure has been reported.
const ResponsePart* runFrame(Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                             const FrameCall& call);

} // namespace api
