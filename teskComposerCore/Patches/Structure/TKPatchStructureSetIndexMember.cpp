/*
 * Builds a new list with a value inserted at an index and outputs it as a structure. Input and
 * output ports each have their own table for keys and attributes, and the add methods bind the
 * ports to the fields that execute uses. An absent value passes the input structure through.
 * Otherwise the result is either a copy of the list with one member more or a list of the value
 * alone.
 */
#include "TKPatchStructureSetIndexMember.h"

#include "TKPortAttributes.h"
#include "TKPortGeneric.h"
#include "TKPortIndex.h"
#include "TKPortStructure.h"
#include "TKStructure.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& structureSetIndexMemberInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStructureSetIndexMember::StructureInputPortKey, C::TKPortTypeStructure),
        TKPortAttributes(TKPatchStructureSetIndexMember::IndexInputPortKey, C::TKPortTypeIndex).defaultValue(0),
        TKPortAttributes(TKPatchStructureSetIndexMember::ValueInputPortKey, C::TKPortTypeGeneric),
    };
    return tables;
}

// Kept apart from the input table because an input and an output both use the key "Structure"; in
// one table the two would clash.
const TKPortAttributeTables& structureSetIndexMemberOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStructureSetIndexMember::StructureOutputPortKey, C::TKPortTypeStructure),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchStructureSetIndexMember::sortedPropertyInputPortKeys() const
{
    return structureSetIndexMemberInputTables().keys();
}

std::optional<QStringList> TKPatchStructureSetIndexMember::sortedPropertyOutputPortKeys() const
{
    return structureSetIndexMemberOutputTables().keys();
}

TKDictionaryPtr TKPatchStructureSetIndexMember::inputPortAttributes(const QString& key) const
{
    return structureSetIndexMemberInputTables().find(key);
}

TKDictionaryPtr TKPatchStructureSetIndexMember::outputPortAttributes(const QString& key) const
{
    return structureSetIndexMemberOutputTables().find(key);
}

void TKPatchStructureSetIndexMember::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StructureInputPortKey, m_structureInputPort);
    bindPort(port, IndexInputPortKey, m_indexInputPort);
    bindPort(port, ValueInputPortKey, m_valueInputPort);
}

void TKPatchStructureSetIndexMember::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, StructureOutputPortKey, m_structureOutputPort);
}

bool TKPatchStructureSetIndexMember::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortStructure* structureInput = m_structureInputPort.get();
    const TKPortIndex* index = m_indexInputPort.get();
    const TKPortGeneric* valueInput = m_valueInputPort.get();
    TKPortStructure* output = m_structureOutputPort.get();
    if (!structureInput || !index || !valueInput || !output)
        return false;

    const TKStructurePtr structure = structureInput->getStructureValue();
    const TKValue value = valueInput->getValue();
    // With no value there is nothing to insert, so the input's own structure is passed on, not a
    // copy.
    if (value.isNone())
        return output->setValue(TKValue(structure));

    // Null for a keyed structure, which sends it to the single-member result at the end.
    const TKArrayPtr members = structure->isArray() ? structure->structureArray() : nullptr;
    const int64_t position = index->getIntValue();
    // The size is cast so that both sides of the comparison are signed. Passing this test also
    // keeps begin() + position inside the list below.
    if (members && position >= 0 && position < static_cast<int64_t>(members->size())) {
        // A new list: the members are shared, the input's list stays as it was.
        auto inserted = std::make_shared<TKArray>();
        // Room for the old members and the new one, so the three steps below need no second
        // allocation. With members a, b, c and position 1 they add a, then the value, then b and
        // c.
        inserted->reserve(members->size() + 1);
        inserted->insert(inserted->end(), members->begin(), members->begin() + position);
        inserted->push_back(value);
        inserted->insert(inserted->end(), members->begin() + position, members->end());
        return output->setValue(TKValue(std::move(inserted)));
    }
    // Also reached for a negative position, and for any position in an empty list.
    return output->setValue(TKValue(TKMakeArray({value})));
}
