/*
 * Builds the fraud-prevention values sent with requests. gatherFraudPreventionValues fills a
 * FraudValues once from the device facts, the clock and the window size. addFraudPreventionHeaders
 * later refreshes the two values that depend on the moment and appends twelve name and value pairs
 * from the struct. The hardware-address step also stores the adapter list in the same struct and
 * reports adapter failures through feedback with a beep and a message.
 */
#include "api/fraud_prevention.h"

#include <QTimeZone>

#include <algorithm>

namespace api {

QString utcTimestamp(const core::Clock& clock) {
    // Converting to UTC first keeps the trailing Z true whatever zone the clock reports;
    // 14:05:09.007 at UTC+01:00 gives T13:05:09.007Z.
    return clock.now().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString timezoneValue(const core::Clock& clock) {
    // The offset is in seconds; -19800 gives 330 minutes, that is hours 05 and minutes 30, so
    // "UTC-05:30".
    const int offset = clock.now().offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString userAgentValue(platform::DeviceFacts& facts) {
    return QStringLiteral("os-family=") + facts.osFamily() + QStringLiteral("&os-version=") +
           QString::number(facts.osMajorVersion());
}

QString screensValue(platform::DeviceFacts& facts) {
    const platform::ScreenFacts s = facts.primaryScreen();
    return QStringLiteral("width=%1&height=%2&scaling-factor=1&colour-depth=%3")
        .arg(s.width)
        .arg(s.height)
        .arg(s.colourDepth);
}

namespace {

QString retCode(std::uint8_t code) {
    // Two upper-case hexadecimal digits: a code of 10 gives "0A", a code of 35 gives "23".
    return QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString macAddress(FraudValues& values, platform::DeviceFacts& facts, core::Feedback& feedback) {
    // A failed enumeration keeps the adapter list gathered before; a successful one replaces it.
    if (const auto lanas = facts.enumerateLanas()) {
        values.lanas.clear();
        for (int lana : *lanas)
            values.lanas << QString::number(lana);
        std::sort(values.lanas.begin(), values.lanas.end()); // as text: "10" before "3"
    }
    if (values.lanas.isEmpty())
        return {}; // no adapter: nothing to reset or read, the gathering goes on

    // The first in text order: with adapters 3 and 10, "10" sorts first, so adapter 10 is reset
    // and read.
    const int lana = values.lanas.first().toInt();
    // A failed reset is reported but not final: the address is still read.
    if (const std::uint8_t code = facts.resetLana(lana); code != 0) {
        feedback.beep();
        feedback.message(QStringLiteral("Reset Error! RetCode = $") + retCode(code));
    }

    std::array<std::uint8_t, 6> address{};
    if (const std::uint8_t code = facts.adapterStatus(lana, address); code != 0) {
        feedback.beep();
        feedback.message(QStringLiteral("macAddress Error! RetCode = $") + retCode(code));
        return QStringLiteral("Error");
    }
    QStringList parts;
    for (std::uint8_t b : address)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    return parts.join(QLatin1Char('-'));
}

QString windowSizeValue(QSize outerSize) {
    return QStringLiteral("width=%1&height=%2").arg(outerSize.width()).arg(outerSize.height());
}

void gatherFraudPreventionValues(FraudValues& values, platform::DeviceFacts& facts, const core::Clock& clock,
                                 core::Feedback& feedback, QSize windowSize) {
    values.deviceId = facts.newGuid();
    values.localIp = facts.localIpAddress();
    values.localMac = macAddress(values, facts, feedback);
    values.clientScreen = screensValue(facts);
    // The timestamp and time zone set here are overwritten by addFraudPreventionHeaders on each
    // call.
    values.utcDate = utcTimestamp(clock);
    values.userAgent = userAgentValue(facts);
    values.userId = QStringLiteral("os=windows%") + facts.userName();
    values.windowSize = windowSizeValue(windowSize);
    values.productName = QStringLiteral("KorvexVAT");
    values.vendorVersion = QStringLiteral("DadoreRururadezu=15.1");
    values.clientTimezone = timezoneValue(clock);
}

void addFraudPreventionHeaders(FraudValues& values, const core::Clock& clock, HeaderList& headers) {
    // Refreshed before appending so each request carries the moment its headers were built; the
    // struct keeps the latest values.
    values.utcDate = utcTimestamp(clock);
    values.clientTimezone = timezoneValue(clock);
    const auto add = [&headers](const char* name, const QString& value) {
        // Values go out as UTF-8 bytes, appended after any headers already in the list, in the
        // order of the calls below.
        headers.append({QByteArray(name), value.toUtf8()});
    };
    add("Gov-Client-Connection-Method", QStringLiteral("DESKTOP_APP_DIRECT"));
    add("Gov-Client-Device-ID", values.deviceId);
    add("Gov-Client-Local-IPs", values.localIp);
    add("Gov-Client-Local-IPs-Timestamp", values.utcDate);
    add("Gov-Client-MAC-Addresses", values.localMac);
    add("Gov-Client-Screens", values.clientScreen);
    add("Gov-Client-Timezone", values.clientTimezone);
    add("Gov-Client-User-Agent", values.userAgent);
    add("Gov-Client-User-IDs", values.userId);
    add("Gov-Client-Window-Size", values.windowSize);
    add("Gov-Vendor-Product-Name", values.productName);
    add("Gov-Vendor-Version", values.vendorVersion);
}

} // namespace api
