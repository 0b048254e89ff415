/*
 * Stands in for api::platform::DeviceFacts with answers a test sets through public fields. Each
 * override returns its field unchanged. resetLana and adapterStatus also append "reset n" or
 * "status n" to calls, so a test can check which adapters were touched and in what order.
 */
#pragma once

#include "api/platform/device_facts.h"

#include <QMap>
#include <QStringList>

/// Device facts a test decides; records which adapters were reset and queried.
class FakeDeviceFacts final : public api::platform::DeviceFacts {
public:
    QString newGuid() override { return guid; }
    QString localIpAddress() override { return ip; }
    std::optional<QList<int>> enumerateLanas() override { return lanas; }
    std::uint8_t resetLana(int lana) override {
        calls << QStringLiteral("reset %1").arg(lana);
        return resetCode;
    }
    std::uint8_t adapterStatus(int lana, std::array<std::uint8_t, 6>& address) override {
        calls << QStringLiteral("status %1").arg(lana);
        // The caller's address is left untouched unless the status is 0, so a test can check that
        // a failing adapter reports no MAC.
        if (statusCode == 0)
            address = mac;
        return statusCode;
    }
    api::platform::ScreenFacts primaryScreen() override { return screen; }
    QString userName() override { return user; }
    QString osFamily() override { return QStringLiteral("Linux"); }
    int osMajorVersion() override { return 12; }

    QString guid = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    QString ip = QStringLiteral("192.168.1.20");
    // Set this to std::nullopt to make enumeration fail. The default lists one adapter.
    std::optional<QList<int>> lanas = QList<int>{2};
    std::uint8_t resetCode = 0;
    std::uint8_t statusCode = 0;
    std::array<std::uint8_t, 6> mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    api::platform::ScreenFacts screen{1920, 1080, 24};
    QString user = QStringLiteral("jo");
    // One entry for each reset or status call, oldest first.
    QStringList calls;
};
