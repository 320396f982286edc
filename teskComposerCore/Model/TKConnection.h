#pragma once

#include "TKChangeNotifier.h"

#include <QString>

#include <memory>
#include <optional>

class TKPatch;
class TKPort;

// Which observable property of a connection changed.
enum class TKConnectionProperty {
    xRatio,
    yRatio,
};

// Joins an output port of a sub-patch to an input port inside a container, which owns it. The
// connection checks nothing: graph editing decides which ports may be joined. Made only through
// make(), which makes it the destination port's upstream connection.
class TKConnection : public std::enable_shared_from_this<TKConnection> {
public:
    // A missing id gives a new UUID string. The connection is not added to the container.
    static std::shared_ptr<TKConnection> make(std::weak_ptr<TKPatch> owner, std::optional<QString> id,
                                              std::shared_ptr<TKPort> sourcePort, std::shared_ptr<TKPort> destinationPort);

    // Use make(); the constructor alone does not link the destination port.
    TKConnection(std::weak_ptr<TKPatch> owner, std::optional<QString> id, std::shared_ptr<TKPort> sourcePort,
                 std::shared_ptr<TKPort> destinationPort);
    TKConnection(const TKConnection&) = delete;
    TKConnection& operator=(const TKConnection&) = delete;

    std::shared_ptr<TKPatch> owner() const { return m_owner.lock(); }
    void setOwner(std::weak_ptr<TKPatch> owner) { m_owner = std::move(owner); }
    const QString& id() const { return m_id; }
    void setId(const QString& id) { m_id = id; }

    const std::shared_ptr<TKPort>& sourcePort() const { return m_sourcePort; }
    void setSourcePort(std::shared_ptr<TKPort> port) { m_sourcePort = std::move(port); }
    const std::shared_ptr<TKPort>& destinationPort() const { return m_destinationPort; }
    // Makes this connection the new port's upstream connection; the previous port keeps its link.
    void setDestinationPort(std::shared_ptr<TKPort> port);

    // Layout of the editor's curve.
    double xDistance = 30.0;
    double xDistance2 = -30.0;
    double xRatio() const { return m_xRatio; }
    void setXRatio(double ratio);
    double yRatio() const { return m_yRatio; }
    void setYRatio(double ratio);

    TKSignal<TKConnectionProperty>& changed() { return m_changed.signal(); }

private:
    std::weak_ptr<TKPatch> m_owner;
    QString m_id;
    std::shared_ptr<TKPort> m_sourcePort;
    std::shared_ptr<TKPort> m_destinationPort;
    double m_xRatio = 0.5;
    double m_yRatio = 0.5;
    TKChangeNotifier<TKConnectionProperty> m_changed;
};

using TKConnectionPtr = std::shared_ptr<TKConnection>;
