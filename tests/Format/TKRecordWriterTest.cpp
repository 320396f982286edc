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
#include "TKMetalImage.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <limits>

using namespace tkformattest;

namespace {

using C = TKCompositionConstants;

// Registers the test patch classes before it builds the patch, and generates the ports after that,
// because the tests look ports up by key straight away. Each call gives a new patch, so values set
// by one test, or by one row of a table, do not reach another.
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
    // The loop below gets "external" written for this same mode on a timed patch, so when it is
    // absent from this record the cause is the patch's time mode, not the timebase chosen here.
    plain->setTimebaseMode(TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal);
    const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*plain);
    EXPECT_EQ(record->count(), 3);
    EXPECT_EQ(record->value(C::TKCompositionPatchNodeKeyKey).string(), QStringLiteral("plain"));
    EXPECT_EQ(record->value(C::TKCompositionPatchClassKey).string(), TKPatchTestMacro::patchTypeIdentifier());
    const TKDictionaryPtr state = stateOf(record);
    ASSERT_TRUE(state);
    // The whole key list is compared, so an empty entry for nodes, connections or ports would fail
    // the test just as a wrong one would.
    EXPECT_EQ(state->keys(), QStringList{C::TKCompositionPatchUserInfoKey});
    const TKDictionaryPtr userInfo = state->value(C::TKCompositionPatchUserInfoKey).dictionary();
    // The kind is checked as well as the number, so an integer 1 in the record would not pass for
    // the double 1.0.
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

    // One call on the root writes the whole tree: the sub-patches' records lie in the nodes array
    // of its state, in the order they were added, so the loader is at 0 and the frame rate patch
    // at 1.
    const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*composition->rootPatch());
    const TKArrayPtr nodes = stateOf(record)->value(C::TKCompositionPatchNodesKey).array();
    ASSERT_TRUE(nodes && nodes->size() == 2);
    EXPECT_EQ(stateOf((*nodes)[0].dictionary())->value("meshPath").string(), "/models/teapot.obj");
    // The enum value goes into the record as a text, not as a number. The reader has to map the
    // same text back to lastSecondMinimum, which the end of the test checks.
    EXPECT_EQ(stateOf((*nodes)[1].dictionary())->value("fpsMode").string(), "Last Second Minimum");

    // The writer gives the record of the root patch alone. The importer takes a file's top level,
    // so the test wraps the record with a framework version first.
    const auto top = TKDictionary::make({{C::TKCompositionFileFrameworkVersion, "1.0"}, {C::TKCompositionRootPatchKey, record}});
    // Going through real XML bytes, and not handing the dictionary to the importer directly, also
    // shows that the settings are of kinds a property list can hold.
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
    // Getting a composition back does not by itself mean the reading had nothing to report, so the
    // error list is checked too.
    EXPECT_TRUE(importer.errors().empty());
}

TEST(TKRecordWriter, PortRecords)
{
    auto patch = allPorts();
    const auto number = std::dynamic_pointer_cast<TKPortNumber>(patch->inputPortsByKey().at(QStringLiteral("Number")));
    ASSERT_TRUE(number);
    number->setValue(0.5);
    // A bound that is not set gets no entry at all. With the maximum cleared, the record comes
    // down to the three entries counted below: value, id and minimum.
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
    // An integer port has no empty state for its maximum here: the largest int64_t stands for "no
    // bound" and is left out of the record. A real bound such as 7 is written, as an integer.
    index->setMax(std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(writer.dictionaryRepresentation(*index)->contains(C::TKPortAttributeMaximumValueKey));
    index->setMax(7);
    EXPECT_EQ(writer.dictionaryRepresentation(*index)->value(C::TKPortAttributeMaximumValueKey).kind(), TKValue::Kind::Integer);

    // No image held: no value. An output has no value.
    EXPECT_FALSE(writer.dictionaryRepresentation(*patch->inputPortsByKey().at(QStringLiteral("Image")))->contains("value"));
    // The output is given 3.0 first, so the record that holds the id alone shows that an output's
    // value is left out even when there is one.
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
    // The proxy stands for a port whose value cannot be written. The expected list below has
    // "Generic" once and no "Published", so the same loss is not told a second time through the
    // proxy.
    ASSERT_TRUE(box->publishSubnodeInputPort(patch->inputPortsByKey().at("Generic"), patch, "Published"));
    patch->setValueForInputKey(QByteArray("bytes"), "Data");
    patch->setValueForInputKey(TKValue(TKDictionary::make({{"a", 1}})), "Generic");
    QImage pixels(2, 2, QImage::Format_ARGB32);
    pixels.fill(Qt::red);
    const auto image = std::dynamic_pointer_cast<TKPortImage>(patch->inputPortsByKey().at("Image"));
    image->setImageValue(pixels);
    image->setOriginalImage(std::nullopt); // an image made by evaluation, with no original to encode
    // A value on an output, so that its absence from the told list is due to its being an output
    // and not to its being empty.
    patch->setValueForOutputKey(2.0, "Result");

    QStringList told;
    // The callback keeps a reference to the list, so the list has to be declared before the writer
    // and outlive its calls. The reason is checked inside the callback, for each port told.
    const TKRecordWriter writer([&told](const TKPort& port, TKRecordWriter::LeftOut why) {
        EXPECT_EQ(why, TKRecordWriter::LeftOut::noFileForm) << port.key().toStdString();
        told << port.key();
    });
    // Only the outer patch is handed over. The ports that are told belong to the patch inside it,
    // so the callback has to be used for nested patches as well.
    const TKDictionaryPtr record = writer.dictionaryRepresentation(*box);
    // Sorted because the order in which ports are told is not part of what is tested; the expected
    // list is in alphabetical order.
    told.sort();
    EXPECT_EQ(told, (QStringList{"Data", "Generic", "Image"}));
    // The box has one sub-patch, so its record is the first in the nodes array.
    const TKDictionaryPtr inner = (*stateOf(record)->value(C::TKCompositionPatchNodesKey).array())[0].dictionary();
    for (const QString& key : told)
        EXPECT_FALSE(portStateOf(inner, "inputPortStates", key)->contains("value")) << key.toStdString();

    // Empty data is nothing to lose.
    told.clear();
    // "Generic" and "Image" still hold the values set above and may be told again by this second
    // writing, so the check that follows asks about "Data" alone.
    patch->setValueForInputKey(QByteArray(), "Data");
    writer.dictionaryRepresentation(*patch);
    EXPECT_FALSE(told.contains("Data"));
}

// The form of "value" in the record of an input port, per port class and how its value was set.
TEST(TKRecordWriter, RecordValueFormOfEachPortClass)
{
    // Two structures that differ in what they are made from: one from a dictionary, one from an
    // array. The table expects the record to keep that difference, so the same port writes a
    // dictionary in one case and an array in the other.
    const auto keyed = std::make_shared<TKStructure>();
    keyed->setStructure(TKValue(TKDictionary::make({{"a", 1}})));
    const auto ordered = std::make_shared<TKStructure>();
    ordered->setStructure(TKValue(std::make_shared<TKArray>(TKArray{1.0, 2.0})));
    QImage pixels(2, 2, QImage::Format_ARGB32);
    pixels.fill(Qt::red);
    QByteArray png;
    // The buffer writes into png and must be open for writing before the image is saved to it. The
    // image port is then given these encoded bytes, not the pixels, which is why its row expects
    // bytes in the record.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixels.save(&buffer, "PNG");
    // A row gives the port's key, the value to set and the kind expected under "value".
    // "Structure" and "Image" have two rows each, because for them the kind depends on how the
    // value was made and not on the port class alone.
    const struct {
        const char* key;
        TKValue value;
        TKValue::Kind kind;
    } cases[] = {
        {"Number", 0.5, TKValue::Kind::Double},
        {"Index", int64_t(3), TKValue::Kind::Integer},
        {"Boolean", true, TKValue::Kind::Boolean},
        {"String", QStringLiteral("text"), TKValue::Kind::String},
        {"Color", TKValue(TKColor{0.25, 0.5, 0.75, 1.0}), TKValue::Kind::Dictionary},
        {"Structure", TKValue(ordered), TKValue::Kind::Array},
        {"Structure", TKValue(keyed), TKValue::Kind::Dictionary},
        {"Image", TKValue(png), TKValue::Kind::Bytes},
        // An image made from a GPU image alone has nothing to encode.
        {"Image", TKValue(std::make_shared<TKMetalImage>(4, 4)), TKValue::Kind::None},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since the rows share the same assertions.
        SCOPED_TRACE(c.key);
        // A new patch for each row, so that the second "Image" row, which expects no value, cannot
        // find the PNG left by the first.
        auto patch = allPorts();
        // Stops the test if the port refuses the value; otherwise the record would show the port's
        // earlier value and the kind check would say nothing about this row.
        ASSERT_TRUE(patch->setValueForInputKey(c.value, c.key));
        const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*patch->inputPortsByKey().at(c.key));
        EXPECT_EQ(record->value(QStringLiteral("value")).kind(), c.kind);
    }

    auto patch = allPorts();
    patch->setValueForInputKey(TKValue(TKColor{0.25, 0.5, 0.75, 1.0}), "Color");
    const TKDictionaryPtr color = TKRecordWriter().dictionaryRepresentation(*patch->inputPortsByKey().at("Color"))->value("value").dictionary();
    ASSERT_TRUE(color);
    // The components are compared as a list, so their order counts as well as their names. They
    // are single-precision floats, unlike the double written for "Number".
    EXPECT_EQ(color->keys(), (QStringList{"red", "green", "blue", "alpha"}));
    for (const QString& component : color->keys())
        EXPECT_EQ(color->value(component).kind(), TKValue::Kind::Float) << component.toStdString();

    // A published port's proxy writes the value of the port it publishes.
    auto box = std::make_shared<TKPatchTestMacro>();
    ASSERT_TRUE(box->addSubnode(patch));
    // The value is set on the inner port before it is published and never on the proxy, so the
    // 0.75 in the proxy's record can only come from the port behind it.
    patch->setValueForInputKey(0.75, "Number");
    const auto proxy = box->publishSubnodeInputPort(patch->inputPortsByKey().at("Number"), patch, QStringLiteral("Amount"));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(TKRecordWriter().dictionaryRepresentation(*proxy)->value("value"), TKValue(0.75));
}

// Exactly the four strings: the connection's own id is not written.
TEST(TKRecordWriter, ConnectionRecordHoldsTheFourNamesOnly)
{
    auto box = std::make_shared<TKPatchTestMacro>();
    // Both ends are of the same class and have the same port keys, so only the patch ids tell them
    // apart. A record with source and destination swapped would fail on the ids as well as on the
    // port names.
    auto from = allPorts();
    auto to = allPorts();
    ASSERT_TRUE(box->addSubnode(from));
    ASSERT_TRUE(box->addSubnode(to));
    const TKConnectionPtr connection = box->connect(from->outputPortsByKey().at("Result"), to->inputPortsByKey().at("Number"));
    ASSERT_TRUE(connection);
    const TKDictionaryPtr record = TKRecordWriter::dictionaryRepresentation(*connection);
    // The count together with the four checks below proves that there is no fifth entry, such as
    // an id of the connection.
    EXPECT_EQ(record->count(), 4);
    EXPECT_EQ(record->value(C::TKCompositionPatchConnectionSourceNodeKey), TKValue(from->id()));
    EXPECT_EQ(record->value(C::TKCompositionPatchConnectionSourcePortKey), TKValue(QStringLiteral("Result")));
    EXPECT_EQ(record->value(C::TKCompositionPatchConnectionDestinationNodeKey), TKValue(to->id()));
    EXPECT_EQ(record->value(C::TKCompositionPatchConnectionDestinationPortKey), TKValue(QStringLiteral("Number")));
}

// Writes the same proxy twice, before and after its link to the inner port is cut. With the link
// it is an entry of the published ports; without it, it moves to the ordinary input port states,
// under its own key and with its id unchanged.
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
    // The entry joins two ports: the node id and "Number" point at the inner port, while "Amount"
    // and the id in the nested state belong to the proxy. Mixing up the two sides would publish
    // the wrong port on reading.
    EXPECT_EQ(entry->value(C::TKCompositionPatchPublishedPortNodeKey).string(), inner->id());
    EXPECT_EQ(entry->value(C::TKCompositionPatchPublishedPortKeyKey).string(), "Amount");
    EXPECT_EQ(entry->value(C::TKCompositionPatchPublishedPortPortKey).string(), "Number");
    EXPECT_EQ(entry->value(C::TKCompositionPatchPublishedPortStateKey).dictionary()->value(C::TKPortAttributeIDKey).string(),
              proxy->id());
    EXPECT_FALSE(state->contains(QStringLiteral("inputPortStates")));

    // Cuts the link but leaves the proxy on the box, so the next record must still account for it.
    // The published list is then empty, and its key is left out rather than written with an empty
    // array.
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
    // The list holds a dictionary inside, so that both levels are tested: a copy of the outer
    // array alone would still share the inner dictionary with the port.
    auto list = std::make_shared<TKArray>(TKArray{TKValue(1), TKValue(TKDictionary::make({{"a", 1}}))});
    structurePort->setValue(TKValue(list));
    const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*patch);
    const TKArrayPtr written = portStateOf(record, "inputPortStates", "Structure")->value("value").array();
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), 2u);
    // Changes the record at both levels: the array grows from 2 to 3 members, and "a" in the inner
    // dictionary goes from 1 to 2. The port must still hold 2 members with "a" at 1.
    written->push_back(TKValue(3));
    (*written)[1].dictionary()->insert(QStringLiteral("a"), 2);
    const auto held = std::dynamic_pointer_cast<TKPortStructure>(structurePort)->getStructureValue();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->count(), 2);
    EXPECT_EQ(held->memberByIndex(1).dictionary()->value("a").toInt64(), 1);
}

// A structure holding a value no property list holds (a colour) is left out and told; the rest of
// the record still writes.
TEST(TKRecordWriter, StructureHoldingAColourIsLeftOut)
{
    auto patch = allPorts();
    auto structure = std::make_shared<TKStructure>();
    // A colour on a port of its own is written as four components, but inside a structure it has
    // no such form. The whole structure then loses its value, not just the "tint" member.
    structure->setStructure(TKValue(TKDictionary::make({{"tint", TKValue(TKColor{1, 0, 0, 1})}})));
    patch->setValueForInputKey(TKValue(structure), "Structure");
    patch->setValueForInputKey(0.25, "Number");
    std::vector<std::pair<QString, TKRecordWriter::LeftOut>> told;
    const TKRecordWriter writer([&told](const TKPort& port, TKRecordWriter::LeftOut why) { told.emplace_back(port.key(), why); });
    const TKDictionaryPtr record = writer.dictionaryRepresentation(*patch);
    // Exactly one report: the neighbouring "Number" port and the ports left as they were generated
    // must not be told.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, "Structure");
    EXPECT_EQ(told[0].second, TKRecordWriter::LeftOut::noFileForm);
    EXPECT_FALSE(portStateOf(record, "inputPortStates", "Structure")->contains("value"));
    EXPECT_EQ(portStateOf(record, "inputPortStates", "Number")->value("value").toDouble(), 0.25);
    // Writing the record as XML is the final proof that the colour did not slip into it, since a
    // property list cannot hold one.
    EXPECT_TRUE(TKPropertyList::writeXML(TKValue(record)));
}

namespace {

// Builds a stored patch by hand, so that the tests can give the reader forms that the writer
// itself does not produce. The state is put in even when it is empty.
TKDictionaryPtr nodeRecord(const QString& key, const QString& patchClass, const TKDictionaryPtr& state)
{
    return TKDictionary::make({{C::TKCompositionPatchNodeKeyKey, key}, {C::TKCompositionPatchClassKey, patchClass},
                               {C::TKCompositionPatchStateKey, TKValue(state)}});
}

// Serves both as input for the reader and as the expected output. A value of kind None leaves the
// entry out altogether, as the writer does for a port with nothing to write.
TKDictionaryPtr portRecord(const TKValue& value, const QString& id)
{
    auto record = TKDictionary::make({{C::TKPortAttributeIDKey, id}});
    if (!value.isNone())
        record->insert(C::TKPortValue, value);
    return record;
}

// The root's record as the reader reads it and the writer writes it back, with what the reading
// reported.
struct Round {
    // Null when the reading failed; the test asserts it before use.
    TKDictionaryPtr root;
    TKImportErrors errors;
};

// Does one load and save in memory: wraps the root's record as a file's top level, reads it, and
// writes the root of the resulting composition again. Its result can be passed back in as the next
// input.
Round readAndWrite(const TKDictionaryPtr& root)
{
    TKNativeImporter importer;
    const TKCompositionPtr composition = importer.convertDictionary(
        TKDictionary::make({{C::TKCompositionFileFrameworkVersion, "1.0"}, {C::TKCompositionRootPatchKey, TKValue(root)}}));
    EXPECT_TRUE(composition);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns
    // one. The failure is recorded by the EXPECT above, and the empty result stops the caller at
    // its own assertion.
    if (!composition)
        return {};
    return {TKRecordWriter().dictionaryRepresentation(*composition->rootPatch()), importer.errors()};
}

// Finds a node's state by key, not by position, so the rows may list their nodes in any order. A
// missing node is recorded as a failure, and the caller still gets an empty dictionary rather than
// a null pointer.
TKDictionaryPtr writtenNodeState(const TKDictionaryPtr& root, const QString& key)
{
    const TKArrayPtr nodes = stateOf(root)->value(C::TKCompositionPatchNodesKey).array();
    // The conditional yields a temporary array, which the range-based loop keeps alive until it
    // ends. A root without nodes gives an empty loop and so ends in the failure below.
    for (const TKValue& node : nodes ? *nodes : TKArray()) {
        if (node.dictionary()->value(C::TKCompositionPatchNodeKeyKey).string() == key)
            return stateOf(node.dictionary());
    }
    ADD_FAILURE() << "no node " << key.toStdString();
    return TKDictionary::make();
}

// One row of the table. It holds functions, not finished records, so the records are built inside
// the running test, after the test patches are registered, and not while the table is being set
// up.
struct StoredForm {
    const char* name;
    // The nodes come first and the connections second; the connections are null when the row has
    // none.
    std::function<std::pair<TKArrayPtr, TKArrayPtr>()> nodesAndConnections;
    // Checks the written state of the node "n".
    std::function<void(const TKDictionaryPtr& written)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StoredForm. Without it, a failure would print the row as raw bytes.
void PrintTo(const StoredForm& form, std::ostream* out)
{
    *out << form.name;
}

class TKRecordWriterStoredForms : public testing::TestWithParam<StoredForm> {};

// A class id that the test does not register, so the reader has to keep the node as a placeholder.
const QString kPlaceholderClass = QStringLiteral("vendor.patch.gone");

// For rows that need a single patch and no connections. The key is "n" because that is the node
// whose written state the test hands to the row's check.
std::pair<TKArrayPtr, TKArrayPtr> numberNode(const TKDictionaryPtr& state)
{
    return {std::make_shared<TKArray>(TKArray{TKValue(nodeRecord("n", TKPatchTestNumber::patchTypeIdentifier(), state))}), nullptr};
}

} // namespace

// Forms that only the reader knows, read, written and read again: each is kept, normalised or
// dropped, and a second save and reload writes the same record and reports the same errors.
TEST_P(TKRecordWriterStoredForms, SurviveSaveAndReload)
{
    registerTestPatches();
    TKPrintCapture quiet; // the readings' error reports
    const auto [nodes, connections] = GetParam().nodesAndConnections();
    auto rootState = TKDictionary::make({{C::TKCompositionPatchNodesKey, TKValue(nodes)}});
    // The key is added only when the row has connections, so the other rows read a root without
    // that entry.
    if (connections)
        rootState->insert(C::TKCompositionPatchConnectionsKey, TKValue(connections));
    // The first pass may change the stored form, for instance by moving or dropping entries. That
    // is why the second pass is compared with the first and never with the record built by hand.
    const Round first = readAndWrite(nodeRecord("root", TKPatchRoot::patchTypeIdentifier(), rootState));
    ASSERT_TRUE(first.root);
    GetParam().check(writtenNodeState(first.root, "n"));

    const Round second = readAndWrite(first.root);
    ASSERT_TRUE(second.root);
    // The written record must lead to the same reports as the original form, so saving neither
    // hides a problem found at loading nor adds a new one.
    EXPECT_EQ(second.errors, first.errors);
    // The root's own key is made anew at each reading; everything inside it is written again as it was.
    const auto firstText = TKPropertyList::writeXML(TKValue(stateOf(first.root)));
    const auto secondText = TKPropertyList::writeXML(TKValue(stateOf(second.root)));
    ASSERT_TRUE(firstText && secondText);
    // Compared as standard strings, so that GoogleTest can show the differing lines of the XML
    // when they do not match.
    EXPECT_EQ(QString::fromUtf8(*secondText).toStdString(), QString::fromUtf8(*firstText).toStdString());
}

// The last argument names each test after its row. GoogleTest requires these names to be unique
// and made of letters, digits and underscores, so a new row's name has to follow that too.
INSTANTIATE_TEST_SUITE_P(
    Rows, TKRecordWriterStoredForms,
    testing::Values(
        StoredForm{"PlaceholderWithTimebaseAndConnectedStoredInput",
                   [] {
                       const auto userInfo = TKDictionary::make({{"position", "{10, 20}"}, {"isExpanded", false}});
                       const auto state = TKDictionary::make({
                           {C::TKCompositionPatchUserInfoKey, TKValue(userInfo)},
                           {C::TKCompositionPatchTimebaseKey, "local"},
                           {"inputPortStates", TKValue(TKDictionary::make({{"In", TKValue(portRecord(3.0, "stored-in"))}}))},
                           {"setting", "kept"},
                       });
                       // The connection needs a real source, so a number patch feeds the
                       // placeholder's "In". That input is known from the stored port states
                       // alone, as no class describes it.
                       auto nodes = std::make_shared<TKArray>(TKArray{
                           TKValue(nodeRecord("n", kPlaceholderClass, state)),
                           TKValue(nodeRecord("src", TKPatchTestNumber::patchTypeIdentifier(), TKDictionary::make())),
                       });
                       auto connections = std::make_shared<TKArray>(TKArray{TKValue(connectionRecord("src", "Result", "n", "In"))});
                       return std::make_pair(nodes, connections);
                   },
                   [](const TKDictionaryPtr& written) {
                       EXPECT_EQ(written->value(C::TKCompositionPatchTimebaseKey).string(), "local");
                       EXPECT_EQ(written->value("setting").string(), "kept");
                       // Its class id is shown as its name, never written as one.
                       EXPECT_EQ(written->value(C::TKCompositionPatchUserInfoKey).dictionary()->value("name").string(), QString());
                       // Although it is connected, the input must come back with its stored value
                       // 3 and its stored id. A port made afresh for the connection would have
                       // lost both.
                       const TKDictionaryPtr in = written->value("inputPortStates").dictionary()->value("In").dictionary();
                       ASSERT_TRUE(in);
                       EXPECT_TRUE(in->isEqual(*portRecord(3.0, "stored-in")));
                   }},
        StoredForm{"ConnectionToAMissingOutput",
                   [] {
                       auto nodes = std::make_shared<TKArray>(TKArray{
                           TKValue(nodeRecord("n", TKPatchTestNumber::patchTypeIdentifier(), TKDictionary::make())),
                           TKValue(nodeRecord("dst", TKPatchTestNumber::patchTypeIdentifier(), TKDictionary::make())),
                       });
                       // The number patch "n" has no output called "Gone", while the destination
                       // "dst" and its port "A" do exist, so the fault lies on the source side
                       // alone.
                       auto connections = std::make_shared<TKArray>(TKArray{TKValue(connectionRecord("n", "Gone", "dst", "A"))});
                       return std::make_pair(nodes, connections);
                   },
                   [](const TKDictionaryPtr& written) {
                       // The unknown output the connection made is no port record of its own.
                       EXPECT_EQ(written->value("outputPortStates").dictionary()->keys(), QStringList{"Result"});
                   }},
        StoredForm{"PortDisplayNameIsDropped",
                   [] {
                       auto a = portRecord(0.25, "a");
                       a->insert(C::TKPortAttributeDisplayNameKey, "Alpha");
                       return numberNode(TKDictionary::make({{"inputPortStates", TKValue(TKDictionary::make({{"A", TKValue(a)}}))}}));
                   },
                   [](const TKDictionaryPtr& written) {
                       // The expected record has the id and the value only, and the dictionaries
                       // are compared whole, so a display name that was written back would fail
                       // here.
                       EXPECT_TRUE(written->value("inputPortStates").dictionary()->value("A").dictionary()->isEqual(*portRecord(0.25, "a")));
                   }},
        StoredForm{"CustomAndSystemStatesAreNormalised",
                   [] {
                       // Each of the two older places holds one port. Both must end up together in
                       // "inputPortStates", A with 0.5 and B with 0.75, and with their ids kept.
                       return numberNode(TKDictionary::make({
                           {"customInputPortStates", TKValue(TKDictionary::make({{"A", TKValue(portRecord(0.5, "a"))}}))},
                           {"systemInputPortStates", TKValue(TKDictionary::make({{"B", TKValue(portRecord(0.75, "b"))}}))},
                       }));
                   },
                   [](const TKDictionaryPtr& written) {
                       EXPECT_FALSE(written->contains("customInputPortStates"));
                       EXPECT_FALSE(written->contains("systemInputPortStates"));
                       const TKDictionaryPtr inputs = written->value("inputPortStates").dictionary();
                       EXPECT_TRUE(inputs->value("A").dictionary()->isEqual(*portRecord(0.5, "a")));
                       EXPECT_TRUE(inputs->value("B").dictionary()->isEqual(*portRecord(0.75, "b")));
                   }},
        StoredForm{"IvarStatesAreNormalised",
                   [] {
                       // Port "A" is stored twice with different values: 0.5 with an id among the
                       // ordinary states, and 0.125 without an id among the ivar states.
                       return numberNode(TKDictionary::make({
                           {"inputPortStates", TKValue(TKDictionary::make({{"A", TKValue(portRecord(0.5, "a"))}}))},
                           {"ivarInputPortStates", TKValue(TKDictionary::make({{"A", TKValue(TKDictionary::make({{"value", 0.125}}))}}))},
                       }));
                   },
                   [](const TKDictionaryPtr& written) {
                       EXPECT_FALSE(written->contains("ivarInputPortStates"));
                       // The two entries become one: the value 0.125 comes from the ivar state,
                       // which wins over 0.5, and the id "a" from the ordinary one.
                       EXPECT_TRUE(written->value("inputPortStates").dictionary()->value("A").dictionary()->isEqual(*portRecord(0.125, "a")));
                   }}),
    [](const testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.name); });
