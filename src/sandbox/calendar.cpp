/*
 * Converts between Date's day count and "yyyy-mm-dd" text, shifts dates by whole months and
 * formats time points as millisecond UTC timestamps, all through the std::chrono calendar types.
 * Parsing checks the text's shape and digits first, then lets year_month_day reject days that do
 * not exist.
 */
#include "calendar.h"

#include <cstdio>

namespace sandbox {

using namespace std::chrono;

std::optional<Date> Date::parse(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int fields[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t lengths[3] = {4, 2, 2};
    for (int f = 0; f < 3; ++f)
        for (std::size_t i = 0; i < lengths[f]; ++i) {
            const char c = text[starts[f] + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            fields[f] = fields[f] * 10 + (c - '0');
        }
    // ok() rejects month 0 or 13 and days the month lacks, such as a 30th of February, taking leap
    // years into account.
    const year_month_day ymd{std::chrono::year{fields[0]},
                             std::chrono::month{static_cast<unsigned>(fields[1])},
                             std::chrono::day{static_cast<unsigned>(fields[2])}};
    if (!ymd.ok())
        return std::nullopt;
    return Date(sys_days(ymd));
}

std::string Date::text() const {
    const year_month_day ymd(m_days);
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return out;
}

int Date::year() const {
    return static_cast<int>(year_month_day(m_days).year());
}

unsigned Date::month() const {
    return static_cast<unsigned>(year_month_day(m_days).month());
}

// Steps to the last day of the target month, then clamps the day: the 31st plus one month, landing
// in a 30-day month, gives the 30th. A negative n moves back.
Date Date::plusMonths(int n) const {
    const year_month_day ymd(m_days);
    const year_month_day_last last = (ymd.year() / ymd.month() / std::chrono::last) + months(n);
    const year_month_day moved{last.year(), last.month(), std::min(ymd.day(), last.day())};
    return Date(sys_days(moved));
}

// Flooring, rather than truncating, keeps the day and time right for moments before 1970. The
// hours, minutes, seconds and milliseconds come from the offset since that day's midnight.
std::string isoTimestamp(system_clock::time_point t) {
    const auto ms = floor<milliseconds>(t);
    const sys_days day = floor<days>(ms);
    const hh_mm_ss<milliseconds> time(ms - day);
    char out[32];
    std::snprintf(out, sizeof out, "%sT%02d:%02d:%02d.%03dZ", Date(day).text().c_str(),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return out;
}

} // namespace sandbox
