#include "api/fraud_prevention.h"

#include <QTimeZone>

#include <algorithm>

namespace api {

QString utcTimestamp(const core::Clock& clock) {
    return clock.now().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString timezoneValue(const core::Clock& clock) {
    const int offset = clock.now().offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString GetUserAgentValue(platform::DeviceFacts& facts) {
    return QStringLiteral("os-family=") + facts.osFamily() + QStringLiteral("&os-version=") +
           QString::number(facts.osMajorVersion());
}

QString GetScreensValue(platform::DeviceFacts& facts) {
    const platform::ScreenFacts s = facts.primaryScreen();
    return QStringLiteral("width=%1&height=%2&scaling-factor=1&colour-depth=%3")
        .arg(s.width)
        .arg(s.height)
        .arg(s.colourDepth);
}

namespace {

QString retCode(std::uint8_t code) {
    return QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString GetMACAddress(FraudValues& values, platform::DeviceFacts& facts, core::Feedback& feedback) {
    if (const auto lanas = facts.EnumerateLanas()) {
        values.lanas.clear();
        for (int lana : *lanas)
            values.lanas << QString::number(lana);
        std::sort(values.lanas.begin(), values.lanas.end()); // as text: "10" before "3"
    }
    if (values.lanas.isEmpty())
        return {}; // no adapter: nothing to reset or read, the gathering goes on

    const int lana = values.lanas.first().toInt();
    if (const std::uint8_t code = facts.ResetLana(lana); code != 0) {
        feedback.beep();
        feedback.message(QStringLiteral("Reset Error! RetCode = $") + retCode(code));
    }

    std::array<std::uint8_t, 6> address{};
    if (const std::uint8_t code = facts.GetAdapterStatus(lana, address); code != 0) {
        feedback.beep();
        feedback.message(QStringLiteral("GetMACAddress Error! RetCode = $") + retCode(code));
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

void GatherFraudPreventionValues(FraudValues& values, platform::DeviceFacts& facts, const core::Clock& clock,
                                 core::Feedback& feedback, QSize windowSize) {
    values.device_id = facts.newGuid();
    values.local_ip = facts.GetLocalIPAddress();
    values.local_mac = GetMACAddress(values, facts, feedback);
    values.client_screen = GetScreensValue(facts);
    values.utc_date = utcTimestamp(clock);
    values.user_agent = GetUserAgentValue(facts);
    values.user_id = QStringLiteral("os=windows%") + facts.userName();
    values.window_size = windowSizeValue(windowSize);
    values.product_name = QStringLiteral("KorvexVAT");
    values.vendor_version = QStringLiteral("DadoreRururadezu=15.1");
    values.client_timezone = timezoneValue(clock);
}

void AddFraudPreventionHeaders(FraudValues& values, const core::Clock& clock, HeaderList& headers) {
    values.utc_date = utcTimestamp(clock);
    values.client_timezone = timezoneValue(clock);
    const auto add = [&headers](const char* name, const QString& value) {
        headers.append({QByteArray(name), value.toUtf8()});
    };
    add("Gov-Client-Connection-Method", QStringLiteral("DESKTOP_APP_DIRECT"));
    add("Gov-Client-Device-ID", values.device_id);
    add("Gov-Client-Local-IPs", values.local_ip);
    add("Gov-Client-Local-IPs-Timestamp", values.utc_date);
    add("Gov-Client-MAC-Addresses", values.local_mac);
    add("Gov-Client-Screens", values.client_screen);
    add("Gov-Client-Timezone", values.client_timezone);
    add("Gov-Client-User-Agent", values.user_agent);
    add("Gov-Client-User-IDs", values.user_id);
    add("Gov-Client-Window-Size", values.window_size);
    add("Gov-Vendor-Product-Name", values.product_name);
    add("Gov-Vendor-Version", values.vendor_version);
}

} // namespace api
