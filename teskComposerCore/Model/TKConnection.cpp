/*
 * Links two ports and announces changes of its curve ratios. A connection holds both ports
 * strongly and its owner weakly, so it keeps the ports alive but not the container. The
 * destination port is told of the connection in make() and setDestinationPort(); the source port
 * is told nothing.
 */
#include "TKConnection.h"

#include "TKPort.h"
#include "TKUUID.h"

TKConnection::TKConnection(std::weak_ptr<TKPatch> owner, std::optional<QString> id, std::shared_ptr<TKPort> sourcePort,
                           std::shared_ptr<TKPort> destinationPort)
    : m_owner(std::move(owner))
    , m_id(id ? std::move(*id) : TKNewUUIDString())
    , m_sourcePort(std::move(sourcePort))
    , m_destinationPort(std::move(destinationPort))
{
}

std::shared_ptr<TKConnection> TKConnection::make(std::weak_ptr<TKPatch> owner, std::optional<QString> id,
                                                 std::shared_ptr<TKPort> sourcePort, std::shared_ptr<TKPort> destinationPort)
{
    // The link is made after construction because the port is handed a shared pointer to the
    // connection, and none exists while the constructor runs.
    auto connection = std::make_shared<TKConnection>(std::move(owner), std::move(id), std::move(sourcePort),
                                                     std::move(destinationPort));
    if (connection->m_destinationPort)
        connection->m_destinationPort->setUpstreamConnection(connection);
    return connection;
}

void TKConnection::setDestinationPort(std::shared_ptr<TKPort> port)
{
    m_destinationPort = std::move(port);
    if (m_destinationPort)
        m_destinationPort->setUpstreamConnection(weak_from_this().lock());
}

void TKConnection::setXRatio(double ratio)
{
    m_xRatio = ratio;
    m_changed.notify(TKConnectionProperty::xRatio);
}

void TKConnection::setYRatio(double ratio)
{
    m_yRatio = ratio;
    m_changed.notify(TKConnectionProperty::yRatio);
}
