#pragma once

#include "TKPort.h"

// Stands on a container for a published sub-patch port: reads, writes and reports the changes of
// that port. Without a published port its value is none, writes are refused, its last update time
// is -1.0 and it reports itself as updated.
class TKPortProxy : public TKPort {
    TK_PORT_CLASS(TKPortProxy)
public:
    TKPortProxy(std::weak_ptr<TKPatch> owner, QString key, std::optional<QString> id, TKPortDirection direction)
        : TKPort(std::move(owner), std::move(key), std::move(id), direction)
    {
        setForwardsChanges();
    }

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("Proxy"); }

    TKPortPtr publishedFromPort() const { return m_publishedFromPort.lock(); }
    // Storing a port passes its value once through the proxy.
    void setPublishedFromPort(const TKPortPtr& port);
    bool isPublishedPort() const { return true; }

    bool setValue(const TKValue& value) override;
    TKValue getValue() const override;
    double lastUpdateTime() const override;
    void setLastUpdateTime(double time) override;
    bool hasBeenUpdated(double time, int64_t iteration) override;

protected:
    // The published port's count: the proxy's value is that port's.
    uint32_t forwardedChangeCount() const override;

private:
    std::weak_ptr<TKPort> m_publishedFromPort;
};
