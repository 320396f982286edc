#pragma once

// Ports without a patch for the inspector tests, and a look at what an inspector shows.

#include "PortInspectors/GenericInspectorView.h"

#include "TKPortProxy.h"
#include "TKValue.h"

#include <memory>
#include <optional>

namespace tkportinspectortest {

template <typename Port>
std::shared_ptr<Port> makePort(TKPortDirection direction = TKPortDirection::input)
{
    return std::make_shared<Port>(std::weak_ptr<TKPatch>(), QStringLiteral("port"), std::nullopt, direction);
}

template <typename Port>
std::shared_ptr<Port> portHolding(const TKValue& value)
{
    auto port = makePort<Port>();
    port->setValue(value);
    return port;
}

inline std::shared_ptr<TKPortProxy> proxyOf(const TKPortPtr& published)
{
    auto proxy = makePort<TKPortProxy>();
    proxy->setPublishedFromPort(published);
    return proxy;
}

inline const GenericInspectorView* asGeneric(const QWidget* widget)
{
    return qobject_cast<const GenericInspectorView*>(widget);
}

} // namespace tkportinspectortest
