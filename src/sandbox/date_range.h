#pragma once

#include "calendar.h"
#include "http_message.h"
#include "vat_api.h"

#include <optional>

namespace sandbox {

/// The from and to of a query, each when given.
struct DateRange {
    std::optional<Date> from;
    std::optional<Date> to;

    bool covers(Date start, Date end) const { return (!from || end >= *from) && (!to || start <= *to); }
};

/// Reads from and to from the query. A date that is present must be a real "yyyy-mm-dd";
/// `required` makes both mandatory. Gives the error answer, if any.
std::optional<HttpResponse> readDates(const VatCall& call, bool required, DateRange& range);

} // namespace sandbox
