#pragma once

// A small patch catalogue for the library tests: classes with names, descriptions and execution
// modes, and names the catalogue lists without a class.

#include "TKPatchClass.h"
#include "TKPatchLibrary.h"

#include <algorithm>
#include <deque>

namespace tkeditortest {

class FakePatchLibrary : public TKPatchLibrary {
public:
    FakePatchLibrary& add(const QString& identifier, const QString& name, TKPlugInExecutionMode mode,
                          const QString& description = QString())
    {
        m_classes.push_back(TKPatchClass{identifier, name, description, mode, {}});
        return *this;
    }
    // A name listed without a class.
    FakePatchLibrary& addNameOnly(const QString& name)
    {
        m_extraNames << name;
        return *this;
    }

    QHash<QString, const TKPatchClass*> patches() const override
    {
        QHash<QString, const TKPatchClass*> table;
        for (const TKPatchClass& patchClass : m_classes)
            table.insert(patchClass.patchTypeIdentifier, &patchClass);
        return table;
    }
    QStringList patchNames() const override
    {
        QStringList names = m_extraNames;
        for (const TKPatchClass& patchClass : m_classes)
            names << patchClass.localizedName;
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<const TKPatchClass*> patchTypes() const override
    {
        std::vector<const TKPatchClass*> types;
        for (const TKPatchClass& patchClass : m_classes)
            types.push_back(&patchClass);
        return types;
    }
    QString patchDescription(const QString& name) const override
    {
        for (const TKPatchClass& patchClass : m_classes) {
            if (patchClass.localizedName == name)
                return patchClass.localizedDescription;
        }
        return QString();
    }

    // The catalogue of the library tests.
    static FakePatchLibrary standard()
    {
        using M = TKPlugInExecutionMode;
        FakePatchLibrary library;
        library.add("teskComposer.patch.sprite", "Sprite", M::kTKPlugInExecutionModeConsumer, "Draws a quad.")
            .add("teskComposer.patch.lfo", "LFO", M::kTKPlugInExecutionModeProvider, "A low-frequency oscillator.")
            .add("teskComposer.patch.round", "Round", M::kTKPlugInExecutionModeProcessor, "Rounds a number.")
            .add("teskComposer.patch.imageloader", "Image Loader", M::kTKPlugInExecutionModeProvider, "Loads an image.")
            .add("teskComposer.patch.clear", "Clear", M::kTKPlugInExecutionModeConsumer, "Clears the target.")
            .add("teskComposer.patch.colormixer", "Color Mixer", M::kTKPlugInExecutionModeProcessor)
            .add("teskComposer.patch.generic", "Generic", M::kTKPlugInExecutionModeProcessor, "Stands in.")
            .addNameOnly("Orphan");
        return library;
    }

private:
    std::deque<TKPatchClass> m_classes; // stable addresses
    QStringList m_extraNames;
};

} // namespace tkeditortest
