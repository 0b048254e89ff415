#include "api/platform/device_facts.h"

#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QScreen>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>

namespace api::platform {

namespace {

/// Adapters are the interfaces with a six-byte hardware address (loopback excluded), by index.
QList<QNetworkInterface> adapters(const QList<QNetworkInterface>& interfaces) {
    QList<QNetworkInterface> out;
    for (const QNetworkInterface& nic : interfaces) {
        if (nic.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (nic.hardwareAddress().split(QLatin1Char(':')).size() != 6)
            continue;
        out << nic;
    }
    return out;
}

class LinuxDeviceFacts final : public DeviceFacts {
public:
    QString newGuid() override { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

    QString GetLocalIPAddress() override {
        for (const QNetworkInterface& nic : interfaces()) {
            const auto flags = nic.flags();
            if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
                const QHostAddress ip = entry.ip();
                if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback())
                    return ip.toString();
            }
        }
        return {};
    }

    std::optional<QList<int>> EnumerateLanas() override {
        QList<int> out;
        for (const QNetworkInterface& nic : adapters(interfaces()))
            out << nic.index();
        return out;
    }

    std::uint8_t ResetLana(int) override { return 0; } // nothing to reset on this platform

    std::uint8_t GetAdapterStatus(int lana, std::array<std::uint8_t, 6>& address) override {
        for (const QNetworkInterface& nic : adapters(interfaces())) {
            if (nic.index() != lana)
                continue;
            const QStringList parts = nic.hardwareAddress().split(QLatin1Char(':'));
            for (int i = 0; i < 6; ++i)
                address[static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(parts[i].toUInt(nullptr, 16));
            return 0;
        }
        return 0x23; // the adapter-status code for "no such adapter"
    }

    ScreenFacts primaryScreen() override {
        ScreenFacts facts;
        if (QGuiApplication::instance() == nullptr)
            return facts;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            facts.width = screen->size().width();
            facts.height = screen->size().height();
            facts.colourDepth = screen->depth();
        }
        return facts;
    }

    QString userName() override {
        QString name = qEnvironmentVariable("USERNAME");
        if (name.isEmpty())
            name = qEnvironmentVariable("USER");
        return name;
    }

    QString osFamily() override { return QStringLiteral("Linux"); }

    int osMajorVersion() override {
        const QString version = QSysInfo::productVersion();
        bool ok = false;
        const int major = version.section(QLatin1Char('.'), 0, 0).toInt(&ok);
        if (ok)
            return major;
        return QSysInfo::kernelVersion().section(QLatin1Char('.'), 0, 0).toInt();
    }

private:
    /// The interface list, read once: the facts describe the device as it was at start-up.
    const QList<QNetworkInterface>& interfaces() {
        if (!m_interfaces)
            m_interfaces = QNetworkInterface::allInterfaces();
        return *m_interfaces;
    }

    std::optional<QList<QNetworkInterface>> m_interfaces;
};

} // namespace

std::unique_ptr<DeviceFacts> makeDeviceFacts() {
    return std::make_unique<LinuxDeviceFacts>();
}

} // namespace api::platform
