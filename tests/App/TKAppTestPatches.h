/*
 * Supplies three small patch types, registers them with the shared patch manager, and locates and
 * reads the fixture files. Each patch type names its ports in an ordered key list and describes a
 * port, when asked by key, with a dictionary built by one shared helper. Registration takes each
 * class together with the identifier that class reports, so a test calls registerTestPatches
 * before it looks any of them up by identifier.
 */
#pragma once

// Patch classes for the application tests, with ports of every kind, and the fixture files.

#include "TKComposerCore.h"
#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPatchManager.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tkapptest {

// Builds a new dictionary on each call, so a caller may change its result without touching another
// port's. The type is always stored, a bound only when it is given: a none value leaves its key
// out rather than storing an empty limit.
inline TKDictionaryPtr portTable(const QString& type, const TKValue& minimum = TKValue(), const TKValue& maximum = TKValue())
{
    using C = TKCompositionConstants;
    auto table = TKDictionary::make({{C::TKPortAttributeTypeKey, type}});
    if (!minimum.isNone())
        table->insert(C::TKPortAttributeMinimumValueKey, minimum);
    if (!maximum.isNone())
        table->insert(C::TKPortAttributeMaximumValueKey, maximum);
    return table;
}

// A processor with one input of every port class and a number output "Result".
class TKPatchTestAllPorts : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestAllPorts)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.app.ports"); }
    static QString localizedName() { return QStringLiteral("All Ports"); }
    std::optional<QStringList> sortedPropertyInputPortKeys() const override
    {
        // These strings must match the comparisons in inputPortAttributes exactly, case included.
        return QStringList{"Number", "Index", "Unbounded", "Boolean", "String", "Color", "Structure", "Image", "Data", "Generic"};
    }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"Result"}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override
    {
        using C = TKCompositionConstants;
        if (key == "Number")
            return portTable(C::TKPortTypeNumber, 0.0, 1.0);
        // Bounded on one side: the none value holds the minimum's place, so the table has the type
        // and a maximum of 10 but no minimum key.
        if (key == "Index")
            return portTable(C::TKPortTypeIndex, TKValue(), 10);
        if (key == "Unbounded")
            return portTable(C::TKPortTypeIndex);
        if (key == "Boolean")
            return portTable(C::TKPortTypeBoolean);
        if (key == "String")
            return portTable(C::TKPortTypeString);
        if (key == "Color")
            return portTable(C::TKPortTypeColor);
        if (key == "Structure")
            return portTable(C::TKPortTypeStructure);
        if (key == "Image")
            return portTable(C::TKPortTypeImage);
        if (key == "Data")
            return portTable(C::TKPortTypeData);
        // Reached by "Generic" and by any key without a branch above, so a new key added only to
        // the list becomes a generic port without an error.
        return portTable(C::TKPortTypeGeneric);
    }
    TKDictionaryPtr outputPortAttributes(const QString&) const override
    {
        // The key is ignored: any further output added to the list would be a number too.
        return portTable(TKCompositionConstants::TKPortTypeNumber);
    }
};

// A container without ports of its own.
class TKPatchTestContainer : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestContainer)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.app.macro"); }
    static QString localizedName() { return QStringLiteral("Container"); }
    bool canHaveSubpatches() const override { return true; }
};

// A time-based patch with a number output.
class TKPatchTestTimeBased : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestTimeBased)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.app.timed"); }
    static QString localizedName() { return QStringLiteral("Time Based"); }
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeTimeBase; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"Result"}; }
    TKDictionaryPtr outputPortAttributes(const QString&) const override
    {
        return portTable(TKCompositionConstants::TKPortTypeNumber);
    }
};

// The core's classes and these.
inline void registerTestPatches()
{
    // The initializer of a function-local static runs once per process, even with concurrent first
    // calls, so every test may call this without registering a class twice.
    static const bool registered = [] {
        TKComposerCore::shared();
        TKPatchManager& manager = TKPatchManager::shared();
        manager.registerNodeClass(TKPatchTestAllPorts::staticPatchClass(), TKPatchTestAllPorts::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchTestContainer::staticPatchClass(), TKPatchTestContainer::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchTestTimeBased::staticPatchClass(), TKPatchTestTimeBased::patchTypeIdentifier());
        return true;
    }();
    (void)registered;
}

inline QString fixturePath(const QString& name)
{
    // The macro must expand to a string literal, since it is joined to "/app/" at compile time.
    // The name is appended as it is, with no check that the file exists.
    return QStringLiteral(TK_FIXTURES_DIR "/app/") + name;
}

inline QByteArray readFixture(const QString& name)
{
    QFile file(fixturePath(name));
    // A file that can't be opened gives an empty array, the same result as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tkapptest
