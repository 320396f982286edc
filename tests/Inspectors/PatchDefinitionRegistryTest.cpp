// The definition records: one table row per registered patch type, records that describe the
// class of their row, equal on every call, and port translations that name real ports. The walks
// go over every record there is, so records added later are checked without a change here.

#include "TKInspectorTestSupport.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Inspectors/TKPatchGenericInspectorView.h"
#include "TKNativeImporter.h"
#include "TKPatchGeneric.h"

#include <gtest/gtest.h>

#include <QSet>

#include <iostream>

using namespace tkinspectortest;

namespace {

const QString kGeneric = QStringLiteral("teskComposer.patch.generic");
// The two registered classes that never have a record.
const QStringList kWithoutRecord = {QStringLiteral("teskComposer.patch.stereoscope"),
                                    QStringLiteral("teskComposer.patch.structuresetindexmember")};

// A timeline's settings with this many curves of one key frame each.
TKDictionaryPtr timelineStateOfCurves(int count)
{
    const auto curves = std::make_shared<TKArray>();
    for (int i = 0; i < count; ++i) {
        const TKDictionaryPtr point = TKDictionary::make({{"time", 0.0}, {"value", 0.0}});
        const auto keyFrames = std::make_shared<TKArray>();
        keyFrames->push_back(TKValue(TKDictionary::make({{"kf", point}, {"lc", point}, {"rc", point}})));
        curves->push_back(TKValue(TKDictionary::make({{"identifier", QStringLiteral("Curve")}, {"keyFrames", keyFrames}})));
    }
    return TKDictionary::make({{"timebase", 0}, {"timeLines", TKDictionary::make({{"timeLines", curves}})}});
}

// States that add ports to a class, beyond those every class is tried with (its defaults, and an
// external time base, which adds "Time"). A class whose settings make ports adds its row here.
const QHash<QString, QList<TKDictionaryPtr>>& portAddingStates()
{
    static const QHash<QString, QList<TKDictionaryPtr>> states = {
        {QStringLiteral("teskComposer.patch.billboard"),
         {TKDictionary::make({{"sizeMode", "custom"}}), TKDictionary::make({{"sizeMode", "autoWidth"}})}},
        {QStringLiteral("teskComposer.patch.gradient"), {TKDictionary::make({{"numberOfPoints", 128}})}},
        {QStringLiteral("teskComposer.patch.multiplexer"), {TKDictionary::make({{"inputCount", 128}})}},
        {QStringLiteral("teskComposer.patch.demultiplexer"), {TKDictionary::make({{"outputCount", 128}})}},
        {QStringLiteral("teskComposer.patch.stringformat"), {TKDictionary::make({{"format", QString(QStringLiteral("%@ ")).repeated(127)}})}},
        {QStringLiteral("teskComposer.patch.noise"), {TKDictionary::make({{"dimensions", 3}})}},
        {QStringLiteral("teskComposer.patch.timeline"), {timelineStateOfCurves(127)}},
    };
    return states;
}

// Quartz Composer keys whose own ports a class never has; the importer reports them as missing.
// The gradient keeps its first and last colours at the ends, without Position ports.
const QHash<QString, QStringList>& translationsWithoutPort()
{
    static const QHash<QString, QStringList> keys = {
        {QStringLiteral("teskComposer.patch.gradient"), {QStringLiteral("inputPosition1"), QStringLiteral("inputPosition128")}},
        {QStringLiteral("teskComposer.patch.coreimagefilter"), {QStringLiteral("inputIndex")}},
    };
    return keys;
}

struct PortKeys {
    QSet<QString> inputs;
    QSet<QString> outputs;
};

// The ports of instances of the class over the states tried.
PortKeys portKeysOf(const TKPatchClass& patchClass)
{
    QList<TKDictionaryPtr> states = {TKDictionary::make(), TKDictionary::make({{"timebase", "external"}})};
    states += portAddingStates().value(patchClass.patchTypeIdentifier);
    PortKeys keys;
    for (const TKDictionaryPtr& state : states) {
        const TKPatchPtr patch = patchClass.create();
        TKNativeImporter importer;
        patch->setUp(state, importer);
        for (const auto& [key, port] : patch->inputPortsByKey())
            keys.inputs.insert(key);
        for (const auto& [key, port] : patch->outputPortsByKey())
            keys.outputs.insert(key);
    }
    return keys;
}

class PatchDefinitionRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    static QHash<QString, const TKPatchClass*> registered() { return TKComposerCore::shared().patches(); }
};

} // namespace

TEST_F(PatchDefinitionRegistryTest, HasARowForEveryPatchTypeOfTheCore)
{
    const QStringList rows = PatchDefinitionRegistry::identifiers();
    EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()).size(), rows.size()) << "a patch type has two rows";
    const QStringList order = TKComposerCore::registrationOrder();
    EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()), QSet<QString>(order.begin(), order.end()));
    for (const QString& identifier : registered().keys())
        EXPECT_TRUE(rows.contains(identifier)) << qPrintable(identifier) << " is registered but has no row";
}

TEST_F(PatchDefinitionRegistryTest, TheTwoClassesWithoutRecordHaveNone)
{
    for (const QString& identifier : kWithoutRecord) {
        SCOPED_TRACE(qPrintable(identifier));
        EXPECT_FALSE(PatchDefinitionRegistry::definitionFor(identifier).has_value());
        if (const TKPatchClass* patchClass = registered().value(identifier)) {
            const TKPatchPtr patch = patchClass->create();
            EXPECT_FALSE(PatchDefinitionRegistry::definitionFor(patch.get()).has_value());
            EXPECT_FALSE(PatchDefinitionRegistry::definitionFor(*patchClass).has_value());
        }
    }
    EXPECT_FALSE(PatchDefinitionRegistry::definitionFor(static_cast<const TKPatch*>(nullptr)).has_value());
    EXPECT_FALSE(PatchDefinitionRegistry::definitionFor(QStringLiteral("teskComposer.patch.nosuchthing")).has_value());
}

TEST_F(PatchDefinitionRegistryTest, EveryRegisteredClassButTheTwoHasARecordOrAwaitsIt)
{
    QStringList awaiting;
    for (const QString& identifier : PatchDefinitionRegistry::identifiers()) {
        if (!registered().contains(identifier) || kWithoutRecord.contains(identifier))
            continue;
        if (!PatchDefinitionRegistry::definitionFor(identifier))
            awaiting << identifier;
    }
    // The rows still without a record; each fills its row as its record is written.
    if (!awaiting.isEmpty())
        std::cout << "Registered classes awaiting their record: " << qPrintable(awaiting.join(QStringLiteral(", "))) << "\n";
    EXPECT_FALSE(awaiting.contains(kGeneric));
}

TEST_F(PatchDefinitionRegistryTest, EachRecordDescribesTheRegisteredClassOfItsRow)
{
    const std::vector<PatchDefinition> all = PatchDefinitionRegistry::allDefinitions();
    ASSERT_FALSE(all.empty());
    for (const QString& identifier : PatchDefinitionRegistry::identifiers()) {
        const std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(identifier);
        if (!definition)
            continue;
        SCOPED_TRACE(qPrintable(identifier));
        ASSERT_NE(definition->tkPatchClass, nullptr);
        EXPECT_EQ(definition->tkPatchClass->patchTypeIdentifier, identifier);
        EXPECT_EQ(definition->tkPatchClass, registered().value(identifier)) << "a record of a class that is not registered";
        EXPECT_FALSE(kWithoutRecord.contains(identifier));
        EXPECT_TRUE(std::find(all.begin(), all.end(), *definition) != all.end());

        // Found the same way from a patch of the class and from the class.
        const TKPatchPtr patch = definition->tkPatchClass->create();
        EXPECT_EQ(PatchDefinitionRegistry::definitionFor(patch.get()), definition);
        EXPECT_EQ(PatchDefinitionRegistry::definitionFor(*definition->tkPatchClass), definition);
        // Only the placeholder stands for "NONE".
        EXPECT_EQ(definition->qcIdentifier == QLatin1String("NONE"), identifier == kGeneric);
    }
}

TEST_F(PatchDefinitionRegistryTest, TwoCallsGiveEqualRecords)
{
    for (const QString& identifier : PatchDefinitionRegistry::identifiers()) {
        if (const std::optional<PatchDefinition> first = PatchDefinitionRegistry::definitionFor(identifier)) {
            EXPECT_EQ(*first, *PatchDefinitionRegistry::definitionFor(identifier)) << qPrintable(identifier);
        }
    }
}

TEST_F(PatchDefinitionRegistryTest, RecordsDifferingInAnyFieldAreNotEqual)
{
    const PatchDefinition generic = *PatchDefinitionRegistry::definitionFor(kGeneric);
    const std::vector<std::pair<const char*, std::function<void(PatchDefinition&)>>> changes = {
        {"class", [](PatchDefinition& d) { d.tkPatchClass = &TKPatchTestSettings::staticPatchClass(); }},
        {"Quartz Composer class", [](PatchDefinition& d) { d.qcIdentifier = QStringLiteral("QCPatch"); }},
        {"inputs", [](PatchDefinition& d) { d.qcInputPortTranslations.insert("inputX", "X"); }},
        {"outputs", [](PatchDefinition& d) { d.qcOutputPortTranslations.insert("outputX", "X"); }},
        {"input endings", [](PatchDefinition& d) { d.qcInputPortSuffixTranslations.insert("_X", " (X)"); }},
        {"ivars", [](PatchDefinition& d) { d.qcIvarTranslations.insert("luascript", "code"); }},
        {"inspector absent", [](PatchDefinition& d) { d.patchInspectorView = nullptr; }},
        {"another inspector", [](PatchDefinition& d) { d.patchInspectorView = [](const TKPatchPtr&, QWidget* parent) { return makeEmptyPatchView(parent); }; }},
        {"body view", [](PatchDefinition& d) { d.patchBodyView = d.patchInspectorView; }},
    };
    for (const auto& [field, change] : changes) {
        PatchDefinition changed = generic;
        change(changed);
        EXPECT_FALSE(changed == generic) << field;
    }
}

TEST_F(PatchDefinitionRegistryTest, ThePlaceholdersRecord)
{
    const std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(kGeneric);
    ASSERT_TRUE(definition.has_value());
    EXPECT_EQ(definition->tkPatchClass, &TKPatchGeneric::staticPatchClass());
    EXPECT_EQ(definition->qcIdentifier, "NONE");
    EXPECT_TRUE(definition->qcInputPortTranslations.isEmpty());
    EXPECT_TRUE(definition->qcOutputPortTranslations.isEmpty());
    EXPECT_TRUE(definition->qcIvarTranslations.isEmpty());
    EXPECT_TRUE(static_cast<bool>(definition->patchInspectorView));
    EXPECT_FALSE(static_cast<bool>(definition->patchBodyView));
}

// Each own key on the right of a port table, each part of an "a|b" value, is the key of a port of
// an instance of the record's class (with the ports its settings can add).
TEST_F(PatchDefinitionRegistryTest, PortTranslationsNamePortsOfTheClass)
{
    for (const PatchDefinition& definition : PatchDefinitionRegistry::allDefinitions()) {
        SCOPED_TRACE(qPrintable(definition.tkPatchClass->patchTypeIdentifier));
        const PortKeys keys = portKeysOf(*definition.tkPatchClass);
        const QStringList portless = translationsWithoutPort().value(definition.tkPatchClass->patchTypeIdentifier);
        const auto check = [&portless](const QHash<QString, QString>& table, const QSet<QString>& ports, const char* direction) {
            for (auto entry = table.cbegin(); entry != table.cend(); ++entry) {
                EXPECT_FALSE(entry.value().isEmpty()) << direction << " " << qPrintable(entry.key());
                if (portless.contains(entry.key()))
                    continue;
                for (const QString& own : entry.value().split(QLatin1Char('|')))
                    EXPECT_TRUE(ports.contains(own)) << direction << " " << qPrintable(entry.key()) << " -> \""
                                                     << qPrintable(own) << "\" names no port";
            }
        };
        check(definition.qcInputPortTranslations, keys.inputs, "input");
        check(definition.qcOutputPortTranslations, keys.outputs, "output");
        for (auto entry = definition.qcIvarTranslations.cbegin(); entry != definition.qcIvarTranslations.cend(); ++entry)
            EXPECT_FALSE(entry.value().contains(QLatin1Char('|'))) << "ivar " << qPrintable(entry.key()) << " names several keys";
    }
}

// Both factories of every record keep the contract: a patch of another class, or none, gives an
// empty widget with the given parent.
TEST_F(PatchDefinitionRegistryTest, FactoriesGiveAnEmptyWidgetForAPatchOfAnotherClass)
{
    const TKPatchPtr stranger = std::make_shared<TKPatchTestSettings>();
    QWidget parent;
    for (const PatchDefinition& definition : PatchDefinitionRegistry::allDefinitions()) {
        SCOPED_TRACE(qPrintable(definition.tkPatchClass->patchTypeIdentifier));
        for (const PatchViewFactory& factory : {definition.patchInspectorView, definition.patchBodyView}) {
            if (!factory)
                continue;
            for (const TKPatchPtr& patch : {stranger, TKPatchPtr()}) {
                QWidget* widget = factory(patch, &parent);
                ASSERT_NE(widget, nullptr);
                EXPECT_EQ(widget->parentWidget(), &parent);
                EXPECT_EQ(widget->objectName(), "emptyPatchView");
                EXPECT_TRUE(widget->children().isEmpty());
                delete widget;
            }
        }
    }
}
