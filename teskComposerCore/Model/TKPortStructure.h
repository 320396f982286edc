#pragma once

#include "TKPort.h"
#include "TKStructure.h"

// Holds a TKStructure, never none. Accepts every value: a structure is shared as it is, a
// dictionary or array is wrapped, anything else stores an empty structure.
class TKPortStructure : public TKPort {
    TK_PORT_CLASS(TKPortStructure)
public:
    TKPortStructure(std::weak_ptr<TKPatch> owner, QString key, std::optional<QString> id, TKPortDirection direction);

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("Structure"); }

    bool setValue(const TKValue& value) override;
    TKValue getValue() const override;

    TKStructurePtr getStructureValue() const;
    // Assigning marks the port for redisplay; it does not stamp a change.
    TKStructurePtr structure() const { return getStructureValue(); }
    void setStructure(TKStructurePtr structure);

private:
    TKStructurePtr m_structure;
};
