/*
 * Parses the optional from and to query dates into the caller's DateRange and turns a bad,
 * one-sided or reversed range into a 400 error answer, or returns nullopt when the dates are
 * acceptable.
 */
#include "date_range.h"

namespace sandbox {

std::optional<HttpResponse> readDates(const VatCall& call, bool required, DateRange& range) {
    const std::optional<std::string> from = formValue(call.query, "from");
    const std::optional<std::string> to = formValue(call.query, "to");
    if (from)
        range.from = Date::parse(*from);
    if (to)
        range.to = Date::parse(*to);
    // A date is bad when it was given but did not parse, or when it is required and still absent.
    if ((from || required) && !range.from)
        return HttpResponse::error(400, "INVALID_DATE_FROM", "Invalid date from");
    if ((to || required) && !range.to)
        return HttpResponse::error(400, "INVALID_DATE_TO", "Invalid date to");
    // These checks look at the range itself, so a value already in range before the call counts as
    // present.
    if (range.from && !range.to)
        return HttpResponse::error(400, "INVALID_DATE_TO", "Invalid date to");
    if (range.to && !range.from)
        return HttpResponse::error(400, "INVALID_DATE_FROM", "Invalid date from");
    if (range.from && *range.to < *range.from)
        return HttpResponse::error(400, "INVALID_DATE_RANGE", "Invalid date range: to is before from");
    return std::nullopt;
}

} // namespace sandbox
