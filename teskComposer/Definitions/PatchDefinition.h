#pragma once

#include "TKPatch.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

// Builds a view over a patch (an inspector panel or a node body). Given a patch of the record's
// class (a subclass counts) it returns the class's view over that patch; given any other patch,
// or none, an empty widget. It never fails and keeps nothing between calls. Main thread.
using PatchViewFactory = std::function<QWidget*(const TKPatchPtr& patch, QWidget* parent)>;

// What the editor knows of a patch class beyond the core: the Quartz Composer class it replaces,
// how that class's keys map onto its own, and the views the editor shows for it. A plain value,
// built anew by each record function (Definitions/<Class>Definition.cpp) and found through
// PatchDefinitionRegistry.
struct PatchDefinition {
    const TKPatchClass* tkPatchClass = nullptr;
    // The Quartz Composer class; empty when the class is not imported.
    QString qcIdentifier;
    // Quartz Composer port key -> own port key; an own key may name several ports, "Height|Width",
    // of which the importer takes the first the patch has.
    QHash<QString, QString> qcInputPortTranslations;
    QHash<QString, QString> qcOutputPortTranslations;
    // For inputs made at run time: the ending of a Quartz Composer input key -> the ending of our
    // key, the part before it kept ("center_X" -> "center (X)" by the row "_X" -> " (X)"). Read
    // after qcInputPortTranslations and the key itself.
    QHash<QString, QString> qcInputPortSuffixTranslations;
    // Own setting key -> the key of that setting in a Quartz Composer patch's state.
    QHash<QString, QString> qcIvarTranslations;
    PatchViewFactory patchInspectorView; // empty: no inspector
    PatchViewFactory patchBodyView;      // empty: no body view

    // Factories are equal when both are empty or both hold the same function (or function object
    // type).
    friend bool operator==(const PatchDefinition& a, const PatchDefinition& b);
};

// The widget a factory returns for a patch of another class.
QWidget* makeEmptyPatchView(QWidget* parent);

// The factory of View, a widget made as View(std::shared_ptr<PatchClass>, QWidget* parent), for
// patches of PatchClass.
template <typename PatchClass, typename View>
QWidget* makePatchView(const TKPatchPtr& patch, QWidget* parent)
{
    if (auto typed = std::dynamic_pointer_cast<PatchClass>(patch))
        return new View(typed, parent);
    return makeEmptyPatchView(parent);
}

template <typename PatchClass, typename View>
PatchViewFactory patchViewFactory()
{
    return &makePatchView<PatchClass, View>;
}
