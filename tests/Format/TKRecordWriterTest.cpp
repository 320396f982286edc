// The records of patches, ports, connections and published ports, as the native reader reads them.

#include "TKFormatTestPatches.h"

#include "Patches/Render/TKPatchFramesPerSecond.h"
#include "Patches/Render/TKPatchMeshLoader.h"
#include "TKComposition.h"
#include "TKConnection.h"
#include "TKNativeImporter.h"
#include "TKPatchRoot.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortStructure.h"
#include "TKPropertyList.h"
#include "TKRecordWriter.h"
#include "TKStructure.h"

#include <QImage>

#include <gtest/gtest.h>

#include <limits>

using namespace tkformattest;

namespace {

using C = TKCompositionConstants;

std::shared_ptr<TKPatchTestAllPorts> allPorts()
{
    registerTestPatches();
    auto patch = std::make_shared<TKPatchTestAllPorts>();
    patch->generatePorts();
    return patch;
}

} // namespace

// A patch with no settings, sub-patches or connections: key, class and the user info; a timebase
// only with time mode time base.
TEST(TKRecordWriter, BarePatchRecord)
{
    registerTestPatches();
    auto plain = std::make_shared<TKPatchTestMacro>();
    plain->setId(QStringLiteral("plain"));
    plain->setTimebaseMode(TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal);
    const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*plain);
    EXPECT_EQ(record->count(), 3);
    EXPECT_EQ(record->value(C::TKCompositionPatchNodeKeyKey).string(), QStringLiteral("plain"));
    EXPECT_EQ(record->value(C::TKCompositionPatchClassKey).string(), TKPatchTestMacro::patchTypeIdentifier());
    const TKDictionaryPtr state = stateOf(record);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->keys(), QStringList{C::TKCompositionPatchUserInfoKey});
    const TKDictionaryPtr userInfo = state->value(C::TKCompositionPatchUserInfoKey).dictionary();
    EXPECT_EQ(userInfo->value(QStringLiteral("zoomFactor")).kind(), TKValue::Kind::Double);
    EXPECT_EQ(userInfo->value(QStringLiteral("zoomFactor")).toDouble(), 1.0);
    EXPECT_EQ(userInfo->value(QStringLiteral("name")).string(), QString());
    EXPECT_EQ(userInfo->value(QStringLiteral("position")).string(), QStringLiteral("{0, 0}"));
    EXPECT_EQ(userInfo->value(QStringLiteral("isExpanded")).kind(), TKValue::Kind::Boolean);

    const struct {
        TKPlugInTimebaseMode mode;
        const char* text;
    } timebases[] = {
        {TKPlugInTimebaseMode::kTKPlugInTimebaseModeParent, "parent"},
        {TKPlugInTimebaseMode::kTKPlugInTimebaseModeLocal, "local"},
        {TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal, "external"},
    };
    for (const auto& timebase : timebases) {
        auto timed = std::make_shared<TKPatchTestTimed>();
        timed->setTimebaseMode(timebase.mode);
        EXPECT_EQ(stateOf(TKRecordWriter().dictionaryRepresentation(*timed))->value(C::TKCompositionPatchTimebaseKey).string(),
                  timebase.text);
    }
}

// Classes that give their own settings are written with them, and read back from the written file.
TEST(TKRecordWriter, ClassSettingsGoIntoTheStateAndComeBack)
{
    TKComposerCore::shared();
    auto composition = TKComposition::make();
    auto loader = std::make_shared<TKPatchMeshLoader>();
    loader->generatePorts();
    loader->setMeshPath(QStringLiteral("/models/teapot.obj"));
    auto fps = std::make_shared<TKPatchFramesPerSecond>();
    fps->generatePorts();
    fps->setFpsMode(TKPatchFramesPerSecond::TKFPSMode::lastSecondMinimum);
    ASSERT_TRUE(composition->rootPatch()->addSubnode(loader));
    ASSERT_TRUE(composition->rootPatch()->addSubnode(fps));

    const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*composition->rootPatch());
    const TKArrayPtr nodes = stateOf(record)->value(C::TKCompositionPatchNodesKey).array();
    ASSERT_TRUE(nodes && nodes->size() == 2);
    EXPECT_EQ(stateOf((*nodes)[0].dictionary())->value("meshPath").string(), "/models/teapot.obj");
    EXPECT_EQ(stateOf((*nodes)[1].dictionary())->value("fpsMode").string(), "Last Second Minimum");

    const auto top = TKDictionary::make({{C::TKCompositionFileFrameworkVersion, "1.0"}, {C::TKCompositionRootPatchKey, record}});
    const std::optional<QByteArray> bytes = TKPropertyList::writeXML(TKValue(top));
    ASSERT_TRUE(bytes);
    TKNativeImporter importer;
    const TKCompositionPtr read = importer.convertData(*bytes);
    ASSERT_TRUE(read);
    const auto& readNodes = read->rootPatch()->subnodes();
    ASSERT_EQ(readNodes.size(), 2u);
    const auto readLoader = std::dynamic_pointer_cast<TKPatchMeshLoader>(readNodes[0]);
    const auto readFps = std::dynamic_pointer_cast<TKPatchFramesPerSecond>(readNodes[1]);
    ASSERT_TRUE(readLoader && readFps);
    EXPECT_EQ(readLoader->meshPath(), "/models/teapot.obj");
    EXPECT_EQ(readFps->fpsMode(), TKPatchFramesPerSecond::TKFPSMode::lastSecondMinimum);
    EXPECT_TRUE(importer.errors().empty());
}

// A settings writer registered for a type answers for its patches.
TEST(TKRecordWriter, RegisteredSettingsWriter)
{
    registerTestPatches();
    auto patch = std::make_shared<TKPatchTestNumber>();
    EXPECT_FALSE(TKRecordWriter::stateDictionary(*patch));
    TKRecordWriter::registerStateDictionaryWriter(TKPatchTestNumber::patchTypeIdentifier(), [](const TKPatch&) {
        return TKDictionary::make({{"setting", 7}});
    });
    EXPECT_EQ(stateOf(TKRecordWriter().dictionaryRepresentation(*patch))->value("setting").toInt64(), 7);
    TKRecordWriter::registerStateDictionaryWriter(TKPatchTestNumber::patchTypeIdentifier(), nullptr);
    EXPECT_FALSE(stateOf(TKRecordWriter().dictionaryRepresentation(*patch))->contains("setting"));
}

TEST(TKRecordWriter, PortRecords)
{
    auto patch = allPorts();
    const auto number = std::dynamic_pointer_cast<TKPortNumber>(patch->inputPortsByKey().at(QStringLiteral("Number")));
    ASSERT_TRUE(number);
    number->setValue(0.5);
    number->setMax(std::nullopt);
    const TKRecordWriter writer;
    const TKDictionaryPtr numberRecord = writer.dictionaryRepresentation(*number);
    EXPECT_EQ(numberRecord->count(), 3);
    EXPECT_EQ(numberRecord->value(QStringLiteral("value")).toDouble(), 0.5);
    EXPECT_EQ(numberRecord->value(C::TKPortAttributeIDKey).string(), number->id());
    EXPECT_EQ(numberRecord->value(C::TKPortAttributeMinimumValueKey).kind(), TKValue::Kind::Double);
    EXPECT_FALSE(numberRecord->contains(C::TKPortAttributeMaximumValueKey));

    const auto index = std::dynamic_pointer_cast<TKPortIndex>(patch->inputPortsByKey().at(QStringLiteral("Index")));
    ASSERT_TRUE(index);
    index->setMax(std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(writer.dictionaryRepresentation(*index)->contains(C::TKPortAttributeMaximumValueKey));
    index->setMax(7);
    EXPECT_EQ(writer.dictionaryRepresentation(*index)->value(C::TKPortAttributeMaximumValueKey).kind(), TKValue::Kind::Integer);

    // No image held: no value. An output has no value.
    EXPECT_FALSE(writer.dictionaryRepresentation(*patch->inputPortsByKey().at(QStringLiteral("Image")))->contains("value"));
    const TKPortPtr result = patch->outputPortsByKey().at(QStringLiteral("Result"));
    result->setValue(3.0);
    EXPECT_EQ(writer.dictionaryRepresentation(*result)->keys(), QStringList{C::TKPortAttributeIDKey});
}

// Values the format cannot carry are told to the writer's owner, once per port; the record keeps
// the port without a value. Ports holding nothing, outputs and proxies are not told.
TEST(TKRecordWriter, ValuesWithoutFileFormAreTold)
{
    auto box = std::make_shared<TKPatchTestMacro>();
    auto patch = allPorts();
    ASSERT_TRUE(box->addSubnode(patch));
    ASSERT_TRUE(box->publishSubnodeInputPort(patch->inputPortsByKey().at("Generic"), patch, "Published"));
    patch->setValueForInputKey(QByteArray("bytes"), "Data");
    patch->setValueForInputKey(TKValue(TKDictionary::make({{"a", 1}})), "Generic");
    QImage pixels(2, 2, QImage::Format_ARGB32);
    pixels.fill(Qt::red);
    const auto image = std::dynamic_pointer_cast<TKPortImage>(patch->inputPortsByKey().at("Image"));
    image->setImageValue(pixels);
    image->setOriginalImage(std::nullopt); // an image made by evaluation, with no original to encode
    patch->setValueForOutputKey(2.0, "Result");

    QStringList told;
    const TKRecordWriter writer([&told](const TKPort& port) { told << port.key(); });
    const TKDictionaryPtr record = writer.dictionaryRepresentation(*box);
    told.sort();
    EXPECT_EQ(told, (QStringList{"Data", "Generic", "Image"}));
    const TKDictionaryPtr inner = (*stateOf(record)->value(C::TKCompositionPatchNodesKey).array())[0].dictionary();
    for (const QString& key : told)
        EXPECT_FALSE(portStateOf(inner, "inputPortStates", key)->contains("value")) << key.toStdString();

    // Empty data is nothing to lose.
    told.clear();
    patch->setValueForInputKey(QByteArray(), "Data");
    writer.dictionaryRepresentation(*patch);
    EXPECT_FALSE(told.contains("Data"));
}

TEST(TKRecordWriter, PublishedPortWhosePortIsGoneIsAnOrdinaryPort)
{
    auto box = std::make_shared<TKPatchTestMacro>();
    auto inner = allPorts();
    ASSERT_TRUE(box->addSubnode(inner));
    const TKPortPtr number = inner->inputPortsByKey().at(QStringLiteral("Number"));
    const std::shared_ptr<TKPortProxy> proxy = box->publishSubnodeInputPort(number, inner, QStringLiteral("Amount"));
    ASSERT_TRUE(proxy);
    // Only published ports: "publishedInputPorts" and no "inputPortStates".
    TKDictionaryPtr state = stateOf(TKRecordWriter().dictionaryRepresentation(*box));
    const TKArrayPtr published = state->value(C::TKCompositionPatchPublishedInputPortsKey).array();
    ASSERT_TRUE(published && published->size() == 1);
    const TKDictionaryPtr entry = (*published)[0].dictionary();
    EXPECT_EQ(entry->value(C::TKCompositionPatchPublishedPortNodeKey).string(), inner->id());
    EXPECT_EQ(entry->value(C::TKCompositionPatchPublishedPortKeyKey).string(), "Amount");
    EXPECT_EQ(entry->value(C::TKCompositionPatchPublishedPortPortKey).string(), "Number");
    EXPECT_EQ(entry->value(C::TKCompositionPatchPublishedPortStateKey).dictionary()->value(C::TKPortAttributeIDKey).string(),
              proxy->id());
    EXPECT_FALSE(state->contains(QStringLiteral("inputPortStates")));

    proxy->setPublishedFromPort(nullptr);
    state = stateOf(TKRecordWriter().dictionaryRepresentation(*box));
    EXPECT_FALSE(state->contains(C::TKCompositionPatchPublishedInputPortsKey));
    EXPECT_EQ(state->value("inputPortStates").dictionary()->value("Amount").dictionary()->value(C::TKPortAttributeIDKey).string(),
              proxy->id());
}

TEST(TKRecordWriter, RecordsShareNoContainerWithTheGraph)
{
    auto patch = allPorts();
    const TKPortPtr structurePort = patch->inputPortsByKey().at(QStringLiteral("Structure"));
    auto list = std::make_shared<TKArray>(TKArray{TKValue(1), TKValue(TKDictionary::make({{"a", 1}}))});
    structurePort->setValue(TKValue(list));
    const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*patch);
    const TKArrayPtr written = portStateOf(record, "inputPortStates", "Structure")->value("value").array();
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), 2u);
    written->push_back(TKValue(3));
    (*written)[1].dictionary()->insert(QStringLiteral("a"), 2);
    const auto held = std::dynamic_pointer_cast<TKPortStructure>(structurePort)->getStructureValue();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->count(), 2);
    EXPECT_EQ(held->memberByIndex(1).dictionary()->value("a").toInt64(), 1);
}
