/*
 * Holds a shared structure that is replaced as a whole and never null: the constructor and both
 * setters put an empty one in place of a missing one. Only the pointer is guarded by the value
 * lock, so callers of getStructureValue share the object itself.
 */
#include "TKPortStructure.h"

#include "TKCompositionConstants.h"

TKPortStructure::TKPortStructure(std::weak_ptr<TKPatch> owner, QString key, std::optional<QString> id,
                                 TKPortDirection direction)
    : TKPort(std::move(owner), std::move(key), std::move(id), direction)
    , m_structure(std::make_shared<TKStructure>())
{
}

QString TKPortStructure::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeStructure;
}

bool TKPortStructure::setValue(const TKValue& value)
{
    TKStructurePtr found = value.structure();
    // Wrapping is done before the lock is taken, which keeps the locked part down to a pointer
    // move.
    if (!found && (value.isDictionary() || value.isArray())) {
        found = std::make_shared<TKStructure>();
        found->setStructure(value);
    }
    if (!found)
        found = std::make_shared<TKStructure>();
    std::lock_guard lock(portValueAccessLock());
    m_structure = std::move(found);
    // No comparison is made, so storing the same structure again also counts as a change.
    valueDidChange();
    return true;
}

TKValue TKPortStructure::getValue() const
{
    return TKValue(getStructureValue());
}

TKStructurePtr TKPortStructure::getStructureValue() const
{
    std::lock_guard lock(portValueAccessLock());
    return m_structure;
}

void TKPortStructure::setStructure(TKStructurePtr structure)
{
    if (!structure)
        structure = std::make_shared<TKStructure>();
    std::lock_guard lock(portValueAccessLock());
    markNeedsDisplay();
    m_structure = std::move(structure);
}
