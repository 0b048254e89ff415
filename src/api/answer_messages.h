#pragma once

#include "api/request_frame.h"

#include <QString>
#include <QStringList>

namespace api {

/// What the tax authority's refusal said, as the message is chosen from it.
struct Refusal {
    Operation operation = Operation::OpenObligations;
    int status = 0;
    QString code;           ///< the answer's top-level "code"; empty when it has none
    QStringList innerCodes; ///< the codes of its "errors" elements, in their order
    QString vrn;            ///< the VAT registration number the request was for
    /// The agent that asked for its client, as "name (ARN)"; empty when the business asked itself.
    QString agent;
};

/// A refused request in the user's words: what happened, for a submission whether anything was filed,
/// and what to do next. Every code the tax authority documents for the operation has its own message;
/// an undocumented one still gets a message that says what to do. The status, code and correlation id
/// are not part of it: the caller shows them beneath, as detail.
QString refusalMessage(const Refusal& refusal);

/// A request that got no answer (no connection, a time-out, a fault of the service): what it means for
/// the operation and what to do next. For a submission it says that whether the return was filed is not
/// known yet.
QString noAnswerMessage(Operation operation);

} // namespace api
