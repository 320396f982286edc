#pragma once

#include "TKPort.h"

#include <QStringList>

#include <vector>

// The keys of ports, in their order.
inline QStringList keysOf(const std::vector<TKPortPtr>& ports)
{
    QStringList keys;
    for (const TKPortPtr& port : ports)
        keys << port->key();
    return keys;
}
