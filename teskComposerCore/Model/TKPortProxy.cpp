/*
 * Passes reads, writes and update queries on to another port, held only weakly. Each call locks
 * that reference into a local pointer, which keeps the target alive until the call ends, and uses
 * a fixed answer when it is gone.
 */
#include "TKPortProxy.h"

#include "TKCompositionConstants.h"

QString TKPortProxy::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeProxy;
}

void TKPortProxy::setPublishedFromPort(const TKPortPtr& port)
{
    m_publishedFromPort = port;
    // Needs the reference stored first, since setValue looks it up. The value goes back to the
    // port it came from, so a structure port counts this as a change.
    if (port)
        setValue(port->getValue());
}

bool TKPortProxy::setValue(const TKValue& value)
{
    const TKPortPtr port = publishedFromPort();
    return port && port->setValue(value);
}

TKValue TKPortProxy::getValue() const
{
    const TKPortPtr port = publishedFromPort();
    return port ? port->getValue() : TKValue();
}

double TKPortProxy::lastUpdateTime() const
{
    const TKPortPtr port = publishedFromPort();
    return port ? port->lastUpdateTime() : -1.0;
}

void TKPortProxy::setLastUpdateTime(double time)
{
    if (const TKPortPtr port = publishedFromPort())
        port->setLastUpdateTime(time);
}

bool TKPortProxy::hasBeenUpdated(double time, int64_t iteration)
{
    const TKPortPtr port = publishedFromPort();
    return port ? port->hasBeenUpdated(time, iteration) : true;
}

uint32_t TKPortProxy::forwardedChangeCount() const
{
    const TKPortPtr port = publishedFromPort();
    return port ? port->changeCount() : 0;
}
