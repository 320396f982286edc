/*
 * Provides the patch classes and record helpers that the format tests share. The classes differ
 * only in how they answer the queries a TKPatch gets about ports, execution mode, time mode and
 * sub-patches, which is what decoding a record depends on. registerTestPatches() has to run before
 * a record naming one of them is read. The remaining functions load fixtures, step into nested
 * record dictionaries or build a connection record, and they are inline so that several test
 * sources can include them.
 */
#pragma once

// Patch classes that the composition reading tests decode, registered under "test.patch.*", and the
// records those tests write by hand.

#include "TKComposerCore.h"
#include "TKCompositionConstants.h"
#include "TKLog.h"
#include "TKPatch.h"
#include "TKPatchManager.h"

#include <QFile>
#include <QHash>

namespace tkformattest {

// Builds a table on each call, so a caller that inserts into its own does not alter the one
// another port received.
inline TKDictionaryPtr numberTable()
{
    return TKDictionary::make({{TKCompositionConstants::TKPortAttributeTypeKey, TKCompositionConstants::TKPortTypeNumber}});
}

// Inputs "A" and "B", output "Result" (numbers).
class TKPatchTestNumber : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestNumber)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.patch.number"); }
    static QString localizedName() { return QStringLiteral("Number"); }
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{"A", "B"}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"Result"}; }
    // The key is ignored because A and B have the same type; a port of another type would need a
    // distinction here, as in TKPatchTestAllPorts.
    TKDictionaryPtr inputPortAttributes(const QString&) const override { return numberTable(); }
    TKDictionaryPtr outputPortAttributes(const QString&) const override { return numberTable(); }
};

// A container without ports of its own.
class TKPatchTestMacro : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestMacro)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.patch.macro"); }
    static QString localizedName() { return QStringLiteral("Macro"); }
    // Lets a record of this class carry nodes of its own, which the nested fixtures need from a
    // container.
    bool canHaveSubpatches() const override { return true; }
};

// A consumer with the number input "X" (its container gains "Enable").
class TKPatchTestSprite : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestSprite)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.patch.sprite"); }
    static QString localizedName() { return QStringLiteral("Sprite"); }
    // Static, so the mode can be asked of the class without an instance; the virtual getter below
    // returns the same value to keep both in agreement.
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    // Deliberately does nothing: the mode stays Consumer whatever value is passed in.
    void setExecutionMode(TKPlugInExecutionMode) override {}
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{"X"}; }
    TKDictionaryPtr inputPortAttributes(const QString&) const override { return numberTable(); }
};

// A time-based patch: an external time base gives it the "Time" input.
class TKPatchTestTimed : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestTimed)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.patch.timed"); }
    static QString localizedName() { return QStringLiteral("Timed"); }
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeTimeBase; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"Result"}; }
    TKDictionaryPtr outputPortAttributes(const QString&) const override { return numberTable(); }
};

// A processor with one input of every port class ("Number" from 0 to 1, "Index" up to 10) and the
// number output "Result".
class TKPatchTestAllPorts : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestAllPorts)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.patch.ports"); }
    static QString localizedName() { return QStringLiteral("All Ports"); }
    std::optional<QStringList> sortedPropertyInputPortKeys() const override
    {
        // These names have to match the keys of the type table below, since a name missing there
        // would get an empty type.
        return QStringList{"Number", "Index", "Boolean", "String", "Color", "Structure", "Image", "Data", "Generic"};
    }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"Result"}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override
    {
        using C = TKCompositionConstants;
        const QHash<QString, QString> types{{"Number", C::TKPortTypeNumber}, {"Index", C::TKPortTypeIndex},
                                            {"Boolean", C::TKPortTypeBoolean}, {"String", C::TKPortTypeString},
                                            {"Color", C::TKPortTypeColor}, {"Structure", C::TKPortTypeStructure},
                                            {"Image", C::TKPortTypeImage}, {"Data", C::TKPortTypeData},
                                            {"Generic", C::TKPortTypeGeneric}};
        // "Color" gets a table with its type alone, "Number" also gets 0.0 and 1.0 as bounds, and
        // "Index" gets the maximum 10 but no minimum, so a one-sided range is covered too.
        auto table = TKDictionary::make({{C::TKPortAttributeTypeKey, types.value(key)}});
        if (key == "Number") {
            table->insert(C::TKPortAttributeMinimumValueKey, 0.0);
            table->insert(C::TKPortAttributeMaximumValueKey, 1.0);
        } else if (key == "Index") {
            table->insert(C::TKPortAttributeMaximumValueKey, 10);
        }
        return table;
    }
    TKDictionaryPtr outputPortAttributes(const QString&) const override { return numberTable(); }
};

// Fills the registry with the core's classes and these.
inline void registerTestPatches()
{
    // The lambda runs once, when the static is first initialized, so each test can call this
    // function without registering the classes again.
    static const bool registered = [] {
        // Called for its effect, before the test classes are added; the returned object is not
        // needed.
        TKComposerCore::shared();
        TKPatchManager& manager = TKPatchManager::shared();
        // The identifier passed here is the text that records carry under "class", so the two must
        // change together.
        manager.registerNodeClass(TKPatchTestNumber::staticPatchClass(), TKPatchTestNumber::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchTestMacro::staticPatchClass(), TKPatchTestMacro::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchTestSprite::staticPatchClass(), TKPatchTestSprite::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchTestTimed::staticPatchClass(), TKPatchTestTimed::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchTestAllPorts::staticPatchClass(), TKPatchTestAllPorts::patchTypeIdentifier());
        return true;
    }();
    (void)registered;
}

// A file that cannot be opened gives the same empty array as an empty file, so callers should
// check for emptiness before relying on the content.
inline QByteArray readFixture(const QString& name)
{
    // TK_FIXTURES_DIR must be a string literal, since it is joined to the next one at compile
    // time.
    QFile file(QStringLiteral(TK_FIXTURES_DIR "/format/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Builds the path without checking that the file exists, for code that opens the file itself.
inline QString fixturePath(const QString& name)
{
    return QStringLiteral(TK_FIXTURES_DIR "/format/") + name;
}

// A patch record's state, and one port's state in it (group: e.g. "inputPortStates").
inline TKDictionaryPtr stateOf(const TKDictionaryPtr& record)
{
    // A null record gives null instead of a crash, which lets portStateOf() pass its argument
    // straight on.
    return record ? record->value(TKCompositionConstants::TKCompositionPatchStateKey).dictionary() : nullptr;
}

inline TKDictionaryPtr portStateOf(const TKDictionaryPtr& record, const QString& group, const QString& key)
{
    // Goes from record to state, then to the group and then to the port, testing the state and the
    // group for null before each is used. For example, group "inputPortStates" and key "A" give
    // the state of input A.
    const TKDictionaryPtr states = stateOf(record) ? stateOf(record)->value(group).dictionary() : nullptr;
    return states ? states->value(key).dictionary() : nullptr;
}

// A connection's record in a composition file.
inline TKDictionaryPtr connectionRecord(const QString& sourceNode, const QString& sourcePort, const QString& destinationNode,
                                        const QString& destinationPort)
{
    using C = TKCompositionConstants;
    // connectionRecord("n", "Result", "m", "A") describes a link from Result of "n" to A of "m".
    // Nothing checks that the nodes or ports exist, so a record with a dangling end can be built
    // as well.
    return TKDictionary::make({{C::TKCompositionPatchConnectionSourceNodeKey, sourceNode},
                               {C::TKCompositionPatchConnectionSourcePortKey, sourcePort},
                               {C::TKCompositionPatchConnectionDestinationNodeKey, destinationNode},
                               {C::TKCompositionPatchConnectionDestinationPortKey, destinationPort}});
}

} // namespace tkformattest
