#pragma once

#include "TKColor.h"
#include "TKPortRef.h"
#include "TKSimd.h"
#include "TKValue.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TKPort;
class TKPortAttributeTables;

// A patch's own input ports, held at their row of its attribute table: the class's one list of
// its inputs (keys, order, defaults) also binds and reads them, with no reference member, binding
// line or read of its own per port.
//
//   void TKPatchFoo::addInputPort(const TKPortPtr& port)
//   {
//       TKPatchRendering::addInputPort(port);
//       m_inputs.bind(fooInputTables(), port);
//   }
//   ... frame.width = m_inputs.number(WidthInputPortKey, 1.0f);
//
// A port is held only when its key has a row and it is of the class the row's port type makes.
// Reads go by key; a port that is not held reads the fallback given. Binding and reading run under
// the graph lock, like the ports' own lifetime (see TKPortRef).
class TKInputPorts {
public:
    // Holds the port at its row of the tables (which outlive the patch: a class's static tables).
    void bind(const TKPortAttributeTables& tables, const std::shared_ptr<TKPort>& port);

    // The port of a row, or none.
    const TKPort* portAt(size_t row) const { return row < m_ports.size() ? m_ports[row].get() : nullptr; }
    // The port of the key, or none.
    template <typename PortClass>
    PortClass* get(const QString& key) const
    {
        return static_cast<PortClass*>(const_cast<TKPort*>(portAt(rowOf(key))));
    }
    // The port of the key kept alive, or none: for callers outside the graph lock.
    template <typename PortClass>
    std::shared_ptr<PortClass> port(const QString& key) const
    {
        const size_t row = rowOf(key);
        return row < m_ports.size() ? std::static_pointer_cast<PortClass>(m_ports[row].lock()) : nullptr;
    }

    float number(const QString& key, float fallback) const;
    double doubleNumber(const QString& key, double fallback) const;
    // A number port's value as an integer (truncated).
    int64_t integer(const QString& key, int64_t fallback) const;
    // An index port's value.
    int64_t index(const QString& key, int64_t fallback) const;
    TKColor color(const QString& key, const TKColor& fallback) const;
    // None without the port or an image on it.
    TKMetalImagePtr image(const QString& key) const;
    // Three number ports, x, y and z, each read on its own.
    TKFloat3 point(const QString& xKey, const QString& yKey, const QString& zKey, TKFloat3 fallback) const;

private:
    size_t rowOf(const QString& key) const;

    const TKPortAttributeTables* m_tables = nullptr;
    std::vector<TKPortRef<TKPort>> m_ports;
};
