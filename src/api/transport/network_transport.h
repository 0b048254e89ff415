#pragma once

#include "api/transport.h"

#include <QObject>

namespace api {

/// The module's entry point: makes transports over Qt's network access.
class NetworkTransportModule final : public QObject, public TransportFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KorvexTransportFactory_iid)
    Q_INTERFACES(api::TransportFactory)
public:
    std::unique_ptr<Transport> create() override;
};

} // namespace api
