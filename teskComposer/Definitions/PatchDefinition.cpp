/*
 * Compares patch definitions by value and makes the placeholder widget for factories given an
 * unsuitable patch.
 */
#include "PatchDefinition.h"

namespace {

using FactoryFunction = QWidget* (*)(const TKPatchPtr&, QWidget*);

// std::function has no equality of its own, so the stored targets are compared instead.
bool sameFactory(const PatchViewFactory& a, const PatchViewFactory& b)
{
    if (!a || !b)
        return !a && !b;
    if (a.target_type() != b.target_type())
        return false;
    const FactoryFunction* functionA = a.target<FactoryFunction>();
    const FactoryFunction* functionB = b.target<FactoryFunction>();
    // A null functionA means the target is another kind of function object, for which the matching
    // type is enough. Otherwise functionB is non-null too, since the types match.
    return !functionA || *functionA == *functionB;
}

} // namespace

bool operator==(const PatchDefinition& a, const PatchDefinition& b)
{
    return a.tkPatchClass == b.tkPatchClass && a.qcIdentifier == b.qcIdentifier
        && a.qcInputPortTranslations == b.qcInputPortTranslations && a.qcOutputPortTranslations == b.qcOutputPortTranslations
        && a.qcInputPortSuffixTranslations == b.qcInputPortSuffixTranslations
        && a.qcIvarTranslations == b.qcIvarTranslations && sameFactory(a.patchInspectorView, b.patchInspectorView)
        && sameFactory(a.patchBodyView, b.patchBodyView);
}

QWidget* makeEmptyPatchView(QWidget* parent)
{
    auto* empty = new QWidget(parent);
    empty->setObjectName(QStringLiteral("emptyPatchView"));
    return empty;
}
