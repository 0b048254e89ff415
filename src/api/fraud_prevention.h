#pragma once

#include "api/platform/device_facts.h"
#include "core/clock.h"
#include "core/feedback.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

namespace api {

/// Request headers in the order they are sent.
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

/// The fraud-prevention values, gathered once at start-up.
struct FraudValues {
    QString deviceId;
    QString localIp;
    QString utcDate;
    QString localMac;
    QString clientScreen;
    QString clientTimezone;
    QString userAgent;
    QString userId;
    QString windowSize; ///< kept up to date by the main window once it is on the screen
    QString productName;
    QString vendorVersion;
    QStringList lanas; ///< adapter numbers as text, sorted as text; the first is the one used
};

/// The current moment as UTC "yyyy-MM-ddThh:mm:ss.zzzZ".
QString utcTimestamp(const core::Clock& clock);
/// The machine's offset from UTC at the current moment as "UTC+hh:mm" / "UTC-hh:mm".
QString timezoneValue(const core::Clock& clock);

/// "os-family=<family>&os-version=<major>".
QString userAgentValue(platform::DeviceFacts& facts);
/// "width=W&height=H&scaling-factor=1&colour-depth=D" of the primary screen.
QString screensValue(platform::DeviceFacts& facts);
/// Lists the adapters into values.lanas, resets the first and reads its hardware address as
/// "xx-xx-xx-xx-xx-xx"; "Error" when the adapter cannot be read; empty when there is no adapter.
QString macAddress(FraudValues& values, platform::DeviceFacts& facts, core::Feedback& feedback);

/// "width=W&height=H" of the main window's outer size.
QString windowSizeValue(QSize outerSize);

/// Fills every value, in the fixed order; windowSize is the main window's outer size.
void gatherFraudPreventionValues(FraudValues& values, platform::DeviceFacts& facts, const core::Clock& clock,
                                 core::Feedback& feedback, QSize windowSize);

/// Refreshes the timestamp and the time zone from the clock, then appends the twelve headers.
void addFraudPreventionHeaders(FraudValues& values, const core::Clock& clock, HeaderList& headers);

} // namespace api
