/*
 * Shows how many items a structure holds, counted once at construction.
 */
#include "TKPortStructureInspectorView.h"

#include "TKStructure.h"

namespace {

QString countText(const TKStructurePtr& structure)
{
    return QString::number(structure ? structure->count() : 0) + QStringLiteral(" Items");
}

} // namespace

// The base is initialised before the member, so countText() reads the structure before it is moved
// from.
TKPortStructureInspectorView::TKPortStructureInspectorView(TKStructurePtr structure, QWidget* parent)
    : GenericInspectorView(QStringLiteral("Structure"), countText(structure), parent)
    , m_structure(std::move(structure))
{
}
