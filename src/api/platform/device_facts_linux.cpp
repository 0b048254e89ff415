#include "api/platform/device_facts.h"

#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <map>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

namespace api::platform {

namespace {

/// One network interface as the system lists it.
struct Interface {
    int index = 0;
    unsigned flags = 0;
    QList<std::uint8_t> hardwareAddress; ///< empty when the interface has none
    QStringList ipv4;                    ///< in the order the system lists them
};

/// The interfaces by index, read from the system's interface list (plain C library, so that start-up
/// needs no network library).
QList<Interface> readInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::map<int, Interface> byIndex;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        // An address may carry a label of its own ("eth0:1"): it belongs to the interface before the colon.
        const QByteArray name = QByteArray(entry->ifa_name).split(':').constFirst();
        const int index = int(if_nametoindex(name.constData()));
        if (index == 0)
            continue;
        Interface& nic = byIndex[index];
        nic.index = index;
        nic.flags = entry->ifa_flags;
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_PACKET) {
            sockaddr_ll link{};
            std::memcpy(&link, entry->ifa_addr, sizeof link);
            nic.hardwareAddress.clear();
            for (int i = 0; i < link.sll_halen && i < int(sizeof link.sll_addr); ++i)
                nic.hardwareAddress << link.sll_addr[i];
        } else if (entry->ifa_addr->sa_family == AF_INET) {
            sockaddr_in in{};
            std::memcpy(&in, entry->ifa_addr, sizeof in);
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof text))
                nic.ipv4 << QString::fromLatin1(text);
        }
    }
    freeifaddrs(list);
    QList<Interface> out;
    for (auto& [index, nic] : byIndex)
        out << nic;
    return out;
}

/// Adapters are the interfaces with a six-byte hardware address (loopback excluded), by index.
QList<Interface> adapters(const QList<Interface>& interfaces) {
    QList<Interface> out;
    for (const Interface& nic : interfaces) {
        if (nic.flags & IFF_LOOPBACK)
            continue;
        if (nic.hardwareAddress.size() != 6)
            continue;
        out << nic;
    }
    return out;
}

class LinuxDeviceFacts final : public DeviceFacts {
public:
    explicit LinuxDeviceFacts(const ScreenFacts& screen)
        : m_screen(screen) {}

    QString newGuid() override { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

    QString localIpAddress() override {
        for (const Interface& nic : interfaces()) {
            if (!(nic.flags & IFF_UP) || (nic.flags & IFF_LOOPBACK))
                continue;
            for (const QString& ip : nic.ipv4)
                if (!ip.startsWith(QLatin1String("127.")))
                    return ip;
        }
        return {};
    }

    std::optional<QList<int>> enumerateLanas() override {
        QList<int> out;
        for (const Interface& nic : adapters(interfaces()))
            out << nic.index;
        return out;
    }

    std::uint8_t resetLana(int) override { return 0; } // nothing to reset on this platform

    std::uint8_t adapterStatus(int lana, std::array<std::uint8_t, 6>& address) override {
        for (const Interface& nic : adapters(interfaces())) {
            // adapters() keeps only six-byte addresses; the check stays beside the copy that needs it.
            if (nic.index != lana || nic.hardwareAddress.size() != static_cast<qsizetype>(address.size()))
                continue;
            std::copy_n(nic.hardwareAddress.begin(), address.size(), address.begin());
            return 0;
        }
        return 0x23; // the adapter-status code for "no such adapter"
    }

    ScreenFacts primaryScreen() override { return m_screen; }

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
    ScreenFacts m_screen;
    /// The interface list, read once: the facts describe the device as it was at start-up.
    const QList<Interface>& interfaces() {
        if (!m_interfaces)
            m_interfaces = readInterfaces();
        return *m_interfaces;
    }

    std::optional<QList<Interface>> m_interfaces;
};

} // namespace

std::unique_ptr<DeviceFacts> makeDeviceFacts(const ScreenFacts& primaryScreen) {
    return std::make_unique<LinuxDeviceFacts>(primaryScreen);
}

} // namespace api::platform
