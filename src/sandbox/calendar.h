#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

/// A calendar date as the VAT API writes it, "yyyy-mm-dd".
class Date {
public:
    Date() = default;
    explicit Date(std::chrono::sys_days days)
        : m_days(days) {}
    Date(int year, unsigned month, unsigned day)
        : m_days(std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month},
                                             std::chrono::day{day}}) {}

    /// Exactly ten characters "yyyy-mm-dd" naming a real day, else nothing.
    static std::optional<Date> parse(std::string_view text);
    /// The day of a moment, in UTC.
    static Date of(std::chrono::system_clock::time_point t) {
        return Date(std::chrono::floor<std::chrono::days>(t));
    }

    std::string text() const;
    int year() const;
    unsigned month() const;
    /// The same day `n` months later (the month's last day when it has no such day).
    Date plusMonths(int n) const;
    Date plusDays(int n) const { return Date(m_days + std::chrono::days(n)); }
    long long daysUntil(Date later) const { return (later.m_days - m_days).count(); }

    auto operator<=>(const Date&) const = default;

private:
    std::chrono::sys_days m_days{};
};

/// A moment as the service writes it: "2018-01-16T08:20:27.895Z".
std::string isoTimestamp(std::chrono::system_clock::time_point t);

} // namespace sandbox
