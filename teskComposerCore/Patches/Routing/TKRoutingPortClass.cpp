/*
 * Keeps a port type behind its own mutex, which assign releases before it regenerates the ports,
 * so type() can be called while they are made.
 */
#include "TKRoutingPortClass.h"

#include "TKCompositionConstants.h"
#include "TKPatch.h"

TKRoutingPortClass::TKRoutingPortClass() : m_type(TKCompositionConstants::TKPortTypeGeneric) {}

QString TKRoutingPortClass::type() const
{
    std::lock_guard lock(m_lock);
    return m_type;
}

void TKRoutingPortClass::assign(TKPatch& patch, const QString& type)
{
    TKPatch::GraphLock graph(patch);
    {
        std::lock_guard lock(m_lock);
        m_type = type;
    }
    patch.generatePorts();
}
