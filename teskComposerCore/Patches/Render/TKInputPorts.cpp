/*
 * Keeps a patch's input ports in a vector that runs parallel to the rows of its attribute table.
 * Binding finds the row by the port's key and checks the port's class; reading finds the same row
 * by key and calls the typed getter. That check at binding is what the unchecked casts at reading
 * rely on.
 */
#include "TKInputPorts.h"

#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

namespace {

// Whether the port is of the class that ports of the type are made of.
bool isInputOfType(const TKPort& port, const QString& type)
{
    using C = TKCompositionConstants;
    if (type == C::TKPortTypeNumber)
        return dynamic_cast<const TKPortNumber*>(&port);
    if (type == C::TKPortTypeIndex)
        return dynamic_cast<const TKPortIndex*>(&port);
    if (type == C::TKPortTypeColor)
        return dynamic_cast<const TKPortColor*>(&port);
    if (type == C::TKPortTypeImage)
        return dynamic_cast<const TKPortImage*>(&port);
    // Other types have no class test here, so the port's own type string decides.
    return port.portType() == type;
}

// The value of the key's port through the getter, or the fallback without the port.
template <typename PortClass, typename Value>
Value readInputPort(const TKInputPorts& inputs, const QString& key, Value (PortClass::*getter)() const, Value fallback)
{
    // get() casts statically, so PortClass must be the class that isInputOfType() demands for this
    // row's type.
    const PortClass* port = inputs.get<PortClass>(key);
    return port ? (port->*getter)() : fallback;
}

} // namespace

void TKInputPorts::bind(const TKPortAttributeTables& tables, const std::shared_ptr<TKPort>& port)
{
    // Tables are compared by address. The first call, or another table, drops the held ports and
    // makes one empty slot per row.
    if (m_tables != &tables) {
        m_tables = &tables;
        m_ports.assign(tables.size(), {});
    }
    if (!port)
        return;
    const size_t row = tables.rowOf(port->key());
    // A later port with the same key replaces the earlier one; a port of the wrong class leaves
    // the slot as it was.
    if (row < m_ports.size() && isInputOfType(*port, tables.portType(row)))
        m_ports[row] = port;
}

size_t TKInputPorts::rowOf(const QString& key) const
{
    // Before the first bind this gives 0 for an empty vector, a row past the end, which readers
    // treat as no port.
    return m_tables ? m_tables->rowOf(key) : m_ports.size();
}

float TKInputPorts::number(const QString& key, float fallback) const
{
    return readInputPort(*this, key, &TKPortNumber::getFloatValue, fallback);
}

double TKInputPorts::doubleNumber(const QString& key, double fallback) const
{
    return readInputPort(*this, key, &TKPortNumber::getDoubleValue, fallback);
}

int64_t TKInputPorts::integer(const QString& key, int64_t fallback) const
{
    return readInputPort(*this, key, &TKPortNumber::getIntValue, fallback);
}

int64_t TKInputPorts::index(const QString& key, int64_t fallback) const
{
    return readInputPort(*this, key, &TKPortIndex::getIntValue, fallback);
}

TKColor TKInputPorts::color(const QString& key, const TKColor& fallback) const
{
    return readInputPort(*this, key, &TKPortColor::getColorValue, fallback);
}

TKMetalImagePtr TKInputPorts::image(const QString& key) const
{
    return readInputPort(*this, key, &TKPortImage::getImageValue, TKMetalImagePtr());
}

TKFloat3 TKInputPorts::point(const QString& xKey, const QString& yKey, const QString& zKey, TKFloat3 fallback) const
{
    // With a fallback of (1, 2, 3) and only a y port held, reading 5, the result is (1, 5, 3).
    const float x = number(xKey, fallback.x);
    const float y = number(yKey, fallback.y);
    return TKFloat3(x, y, number(zKey, fallback.z));
}
