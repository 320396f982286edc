// Port generation from the declared keys and attribute tables.

#include "TKTestPrinters.h"

#include "TKModelTestPatches.h"

#include "TKConnection.h"
#include "TKLog.h"
#include "TKPortBoolean.h"
#include "TKPortProxy.h"
#include "TKPortString.h"

#include <gtest/gtest.h>

using namespace tktest;

namespace {

// Each test gets a new fixture object, so fillRegistry() runs before each body, including when a
// single test is selected.
class TKPortGeneration : public ::testing::Test {
protected:
    void SetUp() override { fillRegistry(); }
};

// The type used wherever a test is about keys and order and the kind of port does not matter.
const QString kNumber = TKCompositionConstants::TKPortTypeNumber;

} // namespace

// Checks the inputs that come from a patch's modes and not from its declared keys: "Enable" for a
// consumer, and "Time" as well for an external time base.
TEST_F(TKPortGeneration, BuiltInInputsComeFirst)
{
    auto consumer = TKPatchTestConfigurable::make({"A", "B"}, {"Out"}, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_EQ(keysOf(consumer->inputPorts()), (QStringList{"Enable", "A", "B"}));
    EXPECT_EQ(keysOf(consumer->outputPorts()), (QStringList{"Out"}));
    // The cast tells whether the port really is a Boolean port. The ASSERT after it stops the test
    // before a null pointer is used.
    auto enable = std::dynamic_pointer_cast<TKPortBoolean>(consumer->inputPortsByKey().at("Enable"));
    ASSERT_NE(enable, nullptr);
    EXPECT_TRUE(enable->getBoolValue());
    // The cached pointer must be the very port in the list, not a second one with the same key.
    EXPECT_EQ(consumer->enableInputPortCache(), enable);
    EXPECT_EQ(consumer->inputPortsByKey().at("A")->owner(), consumer);

    // Assembled by hand because the time modes have to be set before the ports are generated.
    // Keys, tables and modes come first, then generatePorts() reads them.
    auto timed = std::make_shared<TKPatchTestConfigurable>();
    timed->inputKeys = QStringList{"A", "B"};
    timed->inputTables = {{"A", table(kNumber)}, {"B", table(kNumber)}};
    timed->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    timed->setTimeMode(TKPlugInTimeMode::kTKPlugInTimeModeTimeBase);
    timed->setTimebaseMode(TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal);
    timed->generatePorts();
    // "Time" goes ahead of "Enable", and both stand before the declared keys.
    EXPECT_EQ(keysOf(timed->inputPorts()), (QStringList{"Time", "Enable", "A", "B"}));
    EXPECT_NE(std::dynamic_pointer_cast<TKPortNumber>(timed->inputPortsByKey().at("Time")), nullptr);

    // A class that declares "Enable" or "Time" itself gets the built-in tables.
    auto declaring = std::make_shared<TKPatchTestConfigurable>();
    // The declared table asks for a String port with the default "own". Getting a Boolean port
    // shows that this table was passed over.
    declaring->inputKeys = QStringList{"Enable"};
    declaring->inputTables = {{"Enable", table(TKCompositionConstants::TKPortTypeString, "own")}};
    declaring->generatePorts();
    EXPECT_NE(std::dynamic_pointer_cast<TKPortBoolean>(declaring->inputPortsByKey().at("Enable")), nullptr);
}

// The chain is source.Out to patch.A and patch.Y to sink.In. B and X stay unconnected, so the
// values written to them can be affected by the regeneration alone.
TEST_F(TKPortGeneration, SecondRunMakesNewPortsAndCarriesInputValues)
{
    auto root = std::make_shared<TKPatchRoot>();
    auto source = TKPatchTestConfigurable::make({}, {"Out"});
    auto patch = TKPatchTestConfigurable::make({"A", "B"}, {"X", "Y"});
    auto sink = TKPatchTestConfigurable::make({"In"}, {});
    root->addSubnode(source);
    root->addSubnode(patch);
    root->addSubnode(sink);
    root->connect(source->outputPortsByKey().at("Out"), patch->inputPortsByKey().at("A"));
    root->connect(patch->outputPortsByKey().at("Y"), sink->inputPortsByKey().at("In"));
    patch->setValueForInputKey(4.0, "B");
    patch->setValueForOutputKey(7.0, "X");

    // These copies keep the old ports alive through the run. Without them a new port could be
    // allocated at a freed address, and the inequality checks below could fail by chance.
    const std::vector<TKPortPtr> oldInputs = patch->inputPorts();
    const std::vector<TKPortPtr> oldOutputs = patch->outputPorts();
    // This lookup puts the old port into the cache before the run, which is what gives the later
    // check for B something to disprove.
    EXPECT_EQ(patch->getPortForInputKey("B"), oldInputs[1]);
    patch->generatePorts();

    EXPECT_EQ(keysOf(patch->inputPorts()), (QStringList{"A", "B"}));
    EXPECT_EQ(keysOf(patch->outputPorts()), (QStringList{"X", "Y"}));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(patch->inputPorts()[i], oldInputs[i]);
        // The id changes along with the object, so an id kept from before the run does not find
        // the new port.
        EXPECT_NE(patch->inputPorts()[i]->id(), oldInputs[i]->id());
        EXPECT_NE(patch->outputPorts()[i], oldOutputs[i]);
    }
    EXPECT_EQ(patch->getValueForInputKey("B"), TKValue(4.0));  // inputs keep their values
    EXPECT_EQ(patch->getValueForOutputKey("X"), TKValue(0.0)); // outputs start from their defaults
    EXPECT_EQ(patch->getPortForInputKey("B"), patch->inputPorts()[1]); // the port cache was emptied

    // The connections moved to the new ports.
    ASSERT_EQ(root->connections().size(), 2u);
    // Both directions of the link are checked: the connection names the new port, and the new port
    // names the connection. Updating one side alone would leave a stale pointer.
    EXPECT_EQ(root->connections()[0]->destinationPort(), patch->inputPortsByKey().at("A"));
    EXPECT_EQ(patch->inputPortsByKey().at("A")->upstreamConnection(), root->connections()[0]);
    EXPECT_EQ(root->connections()[1]->sourcePort(), patch->outputPortsByKey().at("Y"));
    EXPECT_EQ(sink->inputPortsByKey().at("In")->lastUpdateTime(), -1.0); // invalidated: reads again
}

// Each bad key fails at a different step: no table, no usable type in the table, or a type from
// which no port can be made.
TEST_F(TKPortGeneration, ErrorLines)
{
    auto patch = std::make_shared<TKPatchTestConfigurable>();
    // "Good" stands first so that the run has one success to keep among the failures.
    patch->inputKeys = QStringList{"Good", "NoTable", "NoType", "Misspelt"};
    patch->outputKeys = QStringList{"NoTable", "NoType", "Misspelt"};
    // A type of the wrong kind, here the number 5, is reported just like a missing one. The
    // misspelling "nubmer" is intended and appears again in the expected text.
    patch->inputTables = {{"Good", table(kNumber)},
                          {"NoType", TKDictionary::make({{TKCompositionConstants::TKPortAttributeTypeKey, 5}})},
                          {"Misspelt", table("teskComposer.portType.nubmer")}};
    // The proxy type exists, but a declared key cannot produce such a port, so it gives the same
    // error as an unknown name.
    patch->outputTables = {{"NoType", TKDictionary::make()}, {"Misspelt", table("teskComposer.portType.proxy")}};

    // Has to be in place before generatePorts(), since it collects the lines printed while it
    // exists.
    TKPrintCapture capture;
    patch->generatePorts();
    // Lines come in declaration order, inputs before outputs. The whole list is compared, so an
    // extra or repeated message fails as well.
    const QStringList expected = {
        "Error: No port definitions found for input port NoTable!",
        "Error: No port class found in port attributes for input port NoType!",
        "Error: Can't instantiate port class 'teskComposer.portType.nubmer' for input port Misspelt!",
        "Error: No port definitions found for output port NoTable!",
        "Error: No port class found in port attributes for output port NoType!",
        "Error: Can't instantiate port class 'teskComposer.portType.proxy' for output port Misspelt!",
    };
    EXPECT_EQ(capture.lines(), expected);
    // A bad key is skipped and the run goes on.
    EXPECT_EQ(keysOf(patch->inputPorts()), (QStringList{"Good"}));
    EXPECT_TRUE(patch->outputPorts().empty());

    // A port whose table loses its type is gone after the next run.
    patch->inputTables["Good"] = TKDictionary::make();
    patch->generatePorts();
    EXPECT_TRUE(patch->inputPorts().empty());
}

// A run removes ordinary ports that no key declares but leaves proxies alone, since these are
// added to a patch from outside its tables.
TEST_F(TKPortGeneration, UndeclaredPortsAreDeletedButProxiesStay)
{
    auto patch = std::make_shared<TKPatchTestConfigurable>();
    patch->generatePorts();
    EXPECT_TRUE(patch->inputPorts().empty());
    EXPECT_TRUE(patch->outputPorts().empty());

    // An ordinary port with no declared key, and thus the one that the next run must remove.
    patch->addInputPort(TKPortNumber::make(patch, "Loose"));
    auto proxy = TKPortProxy::make(patch, "Published");
    patch->addInputPort(proxy);
    auto outputProxy = TKPortProxy::make(patch, "Shown", std::nullopt, TKPortDirection::output);
    patch->addOutputPort(outputProxy);
    patch->generatePorts();
    EXPECT_EQ(keysOf(patch->inputPorts()), (QStringList{"Published"}));
    EXPECT_EQ(keysOf(patch->outputPorts()), (QStringList{"Shown"}));

    // A declared key that a proxy holds leaves the proxy in place.
    patch->inputKeys = QStringList{"Published", "New"};
    patch->inputTables = {{"Published", table(kNumber)}, {"New", table(kNumber)}};
    patch->generatePorts();
    // The table would give a Number port, yet the same proxy object must still be there. "New" is
    // then added behind it.
    EXPECT_EQ(patch->inputPortsByKey().at("Published"), proxy);
    EXPECT_EQ(keysOf(patch->inputPorts()), (QStringList{"Published", "New"}));
}

// The old value is carried over by key even when the new port has another class, and goes through
// that class's conversion: 2.5 from the Number port becomes the text "2.5".
TEST_F(TKPortGeneration, ChangingATypeConvertsTheValue)
{
    auto patch = TKPatchTestConfigurable::make({"A"}, {});
    patch->setValueForInputKey(2.5, "A");
    // Only the table changes. The existing port stays a Number port until generatePorts() runs.
    patch->inputTables["A"] = table(TKCompositionConstants::TKPortTypeString);
    patch->generatePorts();
    auto string = std::dynamic_pointer_cast<TKPortString>(patch->inputPortsByKey().at("A"));
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(string->getStringValue(), "2.5");
}

// The default of 100 lies outside the range of -90 to 90, so the generated port must hold 90. This
// shows that the bounds in the table reach the port along with the default.
TEST_F(TKPortGeneration, DefaultsAndBoundsComeFromTheTable)
{
    auto patch = std::make_shared<TKPatchTestConfigurable>();
    patch->inputKeys = QStringList{"Latitude"};
    auto attributes = table(kNumber, 100.0);
    attributes->insert(TKCompositionConstants::TKPortAttributeMinimumValueKey, -90.0);
    attributes->insert(TKCompositionConstants::TKPortAttributeMaximumValueKey, 90.0);
    patch->inputTables["Latitude"] = attributes;
    patch->generatePorts();
    auto latitude = std::dynamic_pointer_cast<TKPortNumber>(patch->inputPortsByKey().at("Latitude"));
    ASSERT_NE(latitude, nullptr);
    EXPECT_EQ(latitude->getDoubleValue(), 90.0);
    EXPECT_EQ(latitude->min(), -90.0);
}

// A container takes its execution mode from the patches inside it, and its own inputs have to
// follow each time that mode changes.
TEST_F(TKPortGeneration, ContainerGainsAndLosesItsEnablePort)
{
    auto root = std::make_shared<TKPatchRoot>();
    auto macro = std::make_shared<TKPatchTestMacro>();
    root->addSubnode(macro);
    auto inner = TKPatchTestConfigurable::make({"In"}, {"Out"});
    macro->addSubnode(inner);
    // Publishing gives the container a proxy named "In" for the inner port. It has to survive both
    // changes of mode.
    auto proxy = macro->publishSubnodeInputPort(inner->inputPortsByKey().at("In"), inner, "In");
    auto feeder = TKPatchTestConfigurable::make({}, {"Out"});
    root->addSubnode(feeder);

    auto consumer = TKPatchTestConfigurable::make({}, {}, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    macro->addSubnode(consumer);
    EXPECT_EQ(macro->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    // "Enable" stands last here, after a proxy that was already present when the container became
    // a consumer.
    EXPECT_EQ(keysOf(macro->inputPorts()), (QStringList{"In", "Enable"}));
    // Connects the new port so that its later removal also has a connection to clean up.
    root->connect(feeder->outputPortsByKey().at("Out"), macro->inputPortsByKey().at("Enable"));
    ASSERT_EQ(root->connections().size(), 1u);

    // This was the only consumer inside, so the container falls back to a processor and its
    // "Enable" port goes.
    macro->deleteSubnode(consumer);
    EXPECT_EQ(macro->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(keysOf(macro->inputPorts()), (QStringList{"In"}));
    EXPECT_EQ(macro->inputPortsByKey().at("In"), proxy);
    // The cached pointer has to be cleared with the port, or the container would go on using a
    // port it no longer has.
    EXPECT_EQ(macro->enableInputPortCache(), nullptr);
    EXPECT_TRUE(root->connections().empty());
}

// A run over many ports that keeps some keys, drops others and adds new ones leaves the lists,
// the pull queue and the container's connections as one port at a time would.
TEST_F(TKPortGeneration, ManyPortsKeptDroppedAndAdded)
{
    // Must be even: the loop below uses keys[i + 1] for even i, which ends at 2999. Half of it,
    // 1500, must be even too for the connection count checked further down.
    constexpr int kCount = 3000;
    QStringList keys;
    for (int i = 0; i < kCount; ++i)
        keys << QStringLiteral("P%1").arg(i);
    auto root = std::make_shared<TKPatchRoot>();
    auto source = TKPatchTestConfigurable::make({}, {"Out"});
    auto patch = TKPatchTestConfigurable::make(keys, keys);
    // The sink is a consumer, so rendering the root has something that pulls values through the
    // patch.
    auto sink = TKPatchTestConfigurable::make(keys, {}, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    root->addSubnode(source);
    root->addSubnode(patch);
    root->addSubnode(sink);
    // Even keys are connected on both sides of the patch, while odd ones hold a value of their
    // own: P1 gets 0, P3 gets 2, P5 gets 4. The kept half thus tests both connections and carried
    // values.
    for (int i = 0; i < kCount; i += 2) {
        root->connect(source->outputPortsByKey().at("Out"), patch->inputPortsByKey().at(keys[i]));
        root->connect(patch->outputPortsByKey().at(keys[i]), sink->inputPortsByKey().at(keys[i]));
        patch->setValueForInputKey(double(i), keys[i + 1]);
    }

    // Keep the first half, drop the second, add new keys after.
    QStringList next = keys.mid(0, kCount / 2);
    for (int i = 0; i < 10; ++i)
        next << QStringLiteral("New%1").arg(i);
    // The old tables remain in the maps, but the declared keys decide which ports exist, so P1500
    // and later disappear.
    patch->inputKeys = next;
    patch->outputKeys = next;
    for (const QString& key : next) {
        patch->inputTables[key] = table(kNumber);
        patch->outputTables[key] = table(kNumber);
    }
    patch->generatePorts();

    EXPECT_EQ(keysOf(patch->inputPorts()), next);
    EXPECT_EQ(keysOf(patch->outputPorts()), next);
    // A list and a map of equal size rule out a port that was dropped from one and left in the
    // other.
    EXPECT_EQ(patch->inputPorts().size(), patch->inputPortsByKey().size());
    // The queue must hold the same port objects in the same order, since a pull through stale
    // entries would update ports the patch no longer has.
    EXPECT_EQ(patch->inputPortsQueue().elements, patch->inputPorts());
    for (int i = 1; i < kCount / 2; i += 2)
        ASSERT_EQ(patch->getValueForInputKey(keys[i]), TKValue(double(i - 1))) << keys[i].toStdString();

    // Kept ports keep their connections; dropped ones lose them, upstream and downstream.
    ASSERT_EQ(root->connections().size(), size_t(kCount / 2));
    // Of the 1500 kept keys 750 are even, and each has one connection into the patch and one out
    // of it, which makes the 1500 connections expected above.
    for (const TKConnectionPtr& c : root->connections()) {
        const TKPortPtr& to = c->destinationPort();
        const TKPortPtr& from = c->sourcePort();
        // A connection that ends at the patch is checked by its destination, the others by their
        // source, so in both cases the patch's end must be the port now in its map.
        if (to->owner() == patch)
            EXPECT_EQ(patch->inputPortsByKey().at(to->key()), to);
        else
            EXPECT_EQ(patch->outputPortsByKey().at(from->key()), from);
        // Connections join ports of equal key at the sink, so the destination key tells for both
        // sides whether the key belongs to the kept half.
        EXPECT_LT(keys.indexOf(to->key()), kCount / 2);
    }

    // The pull reads the connected inputs through the rebuilt queue.
    source->setValueForOutputKey(9.0, "Out");
    root->render(1.0, 0, TKDictionary::make());
    EXPECT_EQ(patch->getValueForInputKey(keys[0]), TKValue(9.0));
    // The index 1500 - 2 = 1498 is the last even key that was kept. Together with P0 it covers
    // both ends of the connected range.
    EXPECT_EQ(patch->getValueForInputKey(keys[kCount / 2 - 2]), TKValue(9.0));
}
