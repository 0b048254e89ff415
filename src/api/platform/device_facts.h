#pragma once

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace api::platform {

/// Size and colour depth of the primary screen. The window system is the application's to ask: it
/// hands these to the device facts, so that the request side needs no graphical library.
struct ScreenFacts {
    int width = 0;
    int height = 0;
    int colourDepth = 0;
};

/// What the operating system tells about this device, for the fraud-prevention values.
/// Adapters follow the numbering of the network interfaces: an adapter is an interface that has a
/// six-byte hardware address.
class DeviceFacts {
public:
    virtual ~DeviceFacts() = default;

    /// A fresh GUID as 8-4-4-4-12 upper-case hexadecimal digits, without braces.
    virtual QString newGuid() = 0;
    /// The first IPv4 address of an interface that is up and not loopback; empty if none.
    virtual QString localIpAddress() = 0;
    /// The adapter numbers; empty optional when the enumeration itself fails.
    virtual std::optional<QList<int>> enumerateLanas() = 0;
    /// Resets an adapter; 0 on success, else the completion code.
    virtual std::uint8_t resetLana(int lana) = 0;
    /// 0 and the adapter's hardware address, or a non-zero completion code for an unknown adapter.
    virtual std::uint8_t adapterStatus(int lana, std::array<std::uint8_t, 6>& address) = 0;
    virtual ScreenFacts primaryScreen() = 0;
    /// The login name: USERNAME, else USER.
    virtual QString userName() = 0;
    /// The operating-system family of the platform table ("Linux" here).
    virtual QString osFamily() = 0;
    /// The operating system's major version number (12 on Debian 12).
    virtual int osMajorVersion() = 0;
};

/// The facts of the machine the program runs on; the screen is the one the application found (none:
/// zero size and depth, as a program without a screen reports).
std::unique_ptr<DeviceFacts> makeDeviceFacts(const ScreenFacts& primaryScreen = {});

} // namespace api::platform
