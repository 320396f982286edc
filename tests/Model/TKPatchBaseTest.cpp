// The patch base: defaults, ports by key, the port cache, typed reads and the needs-execution flag.

#include "TKTestPrinters.h"

#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortString.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace {

// Has a type identifier and a localized name of its own, unlike a plain TKPatch, so the tests can
// see what a patch takes from its class record.
class TKPatchNamed : public TKPatch {
    TK_PATCH_CLASS(TKPatchNamed)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.named"); }
    static QString localizedName() { return QStringLiteral("Named"); }
};

// Makes the port and adds it to the patch as two separate steps, and returns the concrete type so
// that callers can use its typed setters and getters.
template <typename PortClass>
std::shared_ptr<PortClass> addInput(const TKPatchPtr& patch, const QString& key)
{
    auto port = PortClass::make(patch, key);
    patch->addInputPort(port);
    return port;
}

} // namespace

// Pins the state of a patch that has no ports, owner or class identity of its own.
TEST(TKPatchBase, NewPatchDefaults)
{
    auto patch = std::make_shared<TKPatch>();
    auto other = std::make_shared<TKPatch>();
    EXPECT_TRUE(patch->inputPorts().empty());
    EXPECT_TRUE(patch->outputPorts().empty());
    EXPECT_EQ(patch->title(), "");
    EXPECT_FALSE(patch->canHaveSubpatches());
    EXPECT_TRUE(patch->isExpanded());
    EXPECT_EQ(patch->position(), QPointF(0, 0));
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(patch->timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeNone);
    EXPECT_EQ(patch->timebaseMode(), TKPlugInTimebaseMode::kTKPlugInTimebaseModeParent);
    EXPECT_EQ(patch->lastRenderCycleProcessedState(), TKProcessedState::untouched);
    // The id must parse as a UUID, and the next check shows that it is generated per object rather
    // than shared by the class.
    EXPECT_FALSE(QUuid::fromString(patch->id()).isNull());
    EXPECT_NE(patch->id(), other->id());
    EXPECT_EQ(patch->owner(), nullptr);
    EXPECT_FALSE(patch->needsExecutionFlag());
    EXPECT_EQ(patch->sortedPropertyInputPortKeys(), std::nullopt);
    EXPECT_EQ(patch->inputPortAttributes("x"), nullptr);
    EXPECT_EQ(patch->patchClass().patchTypeIdentifier, "");
    EXPECT_EQ(patch->patchClass().defaultExecutionMode, TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_TRUE(patch->portNameLocalizer()->localizationsDirectory().isEmpty());
    // Time -1 with iteration 0 marks a patch that has not rendered, which keeps it distinct from
    // one rendered at time 0, iteration 0.
    EXPECT_EQ(patch->lastRenderTime(), -1.0);
    EXPECT_EQ(patch->lastRenderIteration(), 0);
    EXPECT_EQ(patch->inputPortsQueue().index, -1);
}

TEST(TKPatchBase, TitleFallsBackToTheClassName)
{
    auto patch = std::make_shared<TKPatchNamed>();
    // Reading through a base reference checks that the class record is found from the object's
    // real type, not from the type of the variable.
    const TKPatch& base = *patch;
    EXPECT_EQ(base.patchClass().patchTypeIdentifier, "teskComposer.patch.named");
    EXPECT_EQ(base.title(), "Named");
    // A null string counts as no name, so the class name shows through again.
    patch->setDisplayName(QString());
    EXPECT_EQ(patch->resolvedDisplayName(), "Named");
    patch->setDisplayName(QStringLiteral("x"));
    EXPECT_EQ(patch->title(), "x");
    EXPECT_EQ(patch->resolvedDisplayName(), "x");
    // The record alone is enough to build the right class: the created object reports the same
    // name without the caller naming its type.
    EXPECT_EQ(TKPatchNamed::staticPatchClass().create()->patchClass().localizedName, "Named");
}

// A repeated key is not refused: the list and the queue hold both ports, with the first still in
// front, while the table points to the newest.
TEST(TKPatchBase, SecondPortUnderTheSameKey)
{
    auto patch = std::make_shared<TKPatch>();
    std::vector<TKPatchProperty> changes;
    auto connection = patch->changed().connect([&](TKPatchProperty p) { changes.push_back(p); });
    auto first = addInput<TKPortNumber>(patch, "A");
    auto second = addInput<TKPortNumber>(patch, "A");
    ASSERT_EQ(patch->inputPorts().size(), 2u);
    EXPECT_EQ(patch->inputPorts()[0], first);
    EXPECT_EQ(patch->inputPortsByKey().at("A"), second);
    EXPECT_EQ(patch->inputPortsQueue().elements.size(), 2u);
    // The table changes before the list.
    const std::vector<TKPatchProperty> expected = {TKPatchProperty::inputPortsByKey, TKPatchProperty::inputPorts,
                                                   TKPatchProperty::inputPortsByKey, TKPatchProperty::inputPorts};
    // Two adds give four notices, one pair each, so an observer of the list already finds the new
    // port in the table.
    EXPECT_EQ(changes, expected);
}

// A number port under the Enable key is not recorded, since the record takes boolean ports only.
// After that the first boolean port stays, the opposite of the table by key, where the last one
// wins.
TEST(TKPatchBase, EnableRecord)
{
    auto patch = std::make_shared<TKPatch>();
    addInput<TKPortNumber>(patch, TKPatch::EnableInputPortKey);
    EXPECT_EQ(patch->enableInputPortCache(), nullptr);
    auto enable = addInput<TKPortBoolean>(patch, TKPatch::EnableInputPortKey);
    EXPECT_EQ(patch->enableInputPortCache(), enable);
    addInput<TKPortBoolean>(patch, TKPatch::EnableInputPortKey);
    EXPECT_EQ(patch->enableInputPortCache(), enable); // only when empty
}

TEST(TKPatchBase, ValuesByKey)
{
    auto patch = std::make_shared<TKPatch>();
    auto in = addInput<TKPortNumber>(patch, "A");
    auto out = TKPortString::make(patch, "S", std::nullopt, TKPortDirection::output);
    patch->addOutputPort(out);

    // True means that the stored value changed. Writing 2.0 again gives false, and so does an
    // unknown key, so false alone does not tell the two apart.
    EXPECT_TRUE(patch->setValueForInputKey(2.0, "A"));
    EXPECT_FALSE(patch->setValueForInputKey(2.0, "A"));
    EXPECT_FALSE(patch->setValueForInputKey(2.0, "missing"));
    // Inputs and outputs are looked up separately: "A" exists only as an input, so writing it as
    // an output fails.
    EXPECT_FALSE(patch->setValueForOutputKey("x", "A"));
    EXPECT_TRUE(patch->setValueForOutputKey("x", "S"));
    EXPECT_EQ(patch->getValueForInputKey("A"), TKValue(2.0));
    EXPECT_EQ(patch->getValueForOutputKey("S"), TKValue("x"));
    EXPECT_TRUE(patch->getValueForInputKey("missing").isNone());
    EXPECT_TRUE(patch->getValueForOutputKey("A").isNone());
}

TEST(TKPatchBase, PortCache)
{
    auto patch = std::make_shared<TKPatch>();
    auto a = addInput<TKPortNumber>(patch, "A");
    EXPECT_EQ(patch->getPortForInputKey("missing"), nullptr);
    // This lookup also fills the cache; without it the check after the replacement would have no
    // earlier answer to hold on to.
    EXPECT_EQ(patch->getPortForInputKey("A"), a);
    // The cache keeps its first answer until the ports are generated again.
    auto replacement = addInput<TKPortNumber>(patch, "A");
    // From here the two lookups disagree: the table gives the new port and the cached lookup the
    // old one. Code that replaces a port under a used key has to allow for this.
    EXPECT_EQ(patch->inputPortsByKey().at("A"), replacement);
    EXPECT_EQ(patch->getPortForInputKey("A"), a);
    EXPECT_EQ(patch->getPortForInputKey("missing"), nullptr);
}

// Gives each port a value that differs from its reader's fallback, so a zero, empty or clear
// result below can only mean that the port was not read.
TEST(TKPatchBase, TypedReads)
{
    auto patch = std::make_shared<TKPatch>();
    auto number = addInput<TKPortNumber>(patch, "number");
    auto index = addInput<TKPortIndex>(patch, "index");
    auto boolean = addInput<TKPortBoolean>(patch, "boolean");
    auto string = addInput<TKPortString>(patch, "string");
    auto color = addInput<TKPortColor>(patch, "color");
    number->setValue(2.7);
    index->setValue(4);
    boolean->setValue(true);
    string->setValue("text");
    color->setValue(TKColor(0.1, 0.2, 0.3, 0.4));

    EXPECT_EQ(patch->getDoubleValueForInputKey("number"), 2.7);
    EXPECT_EQ(patch->getFloatValueForInputKey("number"), 2.7f);
    // The fraction is cut off, not rounded: 2.7 gives 2, where rounding would give 3.
    EXPECT_EQ(patch->getIntValueForInputKey("number"), 2);
    EXPECT_EQ(patch->getIntValueForInputKey("index"), 4);
    EXPECT_EQ(patch->getBoolValueForInputKey("boolean"), true);
    EXPECT_EQ(patch->getStringValueForInputKey("string"), "text");
    EXPECT_EQ(patch->getColorValueForInputKey("color"), TKColor(0.1, 0.2, 0.3, 0.4));
    // The second argument is no general fallback. It is returned only when the key itself is
    // nullopt; a key that matches no port gives 0.0, as the last two checks show.
    EXPECT_EQ(patch->getCGFloatForInputKey(QStringLiteral("number"), 9.0), 2.7);

    // Only the named port classes are read; everything else gives the fallback.
    EXPECT_EQ(patch->getDoubleValueForInputKey("index"), 0.0);
    // No conversion takes place between port types: the number 2.7 does not read as true, nor does
    // the boolean true read as the integer 1 further down.
    EXPECT_EQ(patch->getBoolValueForInputKey("number"), false);
    EXPECT_EQ(patch->getStringValueForInputKey("number"), "");
    EXPECT_EQ(patch->getColorValueForInputKey("string"), TKColor::clear());
    EXPECT_EQ(patch->getIntValueForInputKey("boolean"), 0);
    EXPECT_EQ(patch->getColorValueForInputKey("missing"), TKColor::clear());
    EXPECT_EQ(patch->getCGFloatForInputKey(std::nullopt, 9.0), 9.0);
    EXPECT_EQ(patch->getCGFloatForInputKey(QStringLiteral("missing"), 9.0), 0.0);
}

// Links four patches through setOwner alone, without adding them as subnodes, so the mark can only
// travel upwards along the owner links.
TEST(TKPatchBase, NeedsExecutionMarksTheContainersAbove)
{
    auto root = std::make_shared<TKPatch>();
    auto macro = std::make_shared<TKPatch>();
    auto inner = std::make_shared<TKPatch>();
    auto leaf = std::make_shared<TKPatch>();
    macro->setOwner(root);
    inner->setOwner(macro);
    leaf->setOwner(inner);

    leaf->setNeedsExecution(true);
    EXPECT_TRUE(inner->needsExecutionFlag());
    EXPECT_TRUE(macro->needsExecutionFlag());
    EXPECT_TRUE(root->needsExecutionFlag());

    // Clearing stays local. The leaf's false neither clears inner, which remains marked, nor
    // touches the root, so each container has to be cleared on its own.
    root->setNeedsExecution(false);
    leaf->setNeedsExecution(false);
    EXPECT_FALSE(leaf->needsExecutionFlag());
    EXPECT_TRUE(inner->needsExecutionFlag());
    EXPECT_FALSE(root->needsExecutionFlag());
}

// Unknown or absent keys answer false, and asking for them does not use up the pending change: "A"
// still reports its write at time 1. With no write in between, the check at time 2 is false.
TEST(TKPatchBase, DidValueForInputKeyChange)
{
    auto patch = std::make_shared<TKPatch>();
    auto a = addInput<TKPortNumber>(patch, "A");
    a->setValue(1.0);
    EXPECT_FALSE(patch->didValueForInputKeyChange(std::nullopt, 1.0, 0));
    EXPECT_FALSE(patch->didValueForInputKeyChange(QStringLiteral("missing"), 1.0, 0));
    EXPECT_TRUE(patch->didValueForInputKeyChange(QStringLiteral("A"), 1.0, 0));
    EXPECT_FALSE(patch->didValueForInputKeyChange(QStringLiteral("A"), 2.0, 0));
}

// Values just outside 0 to 2 on either side give nullopt instead of being cast to a state that
// does not exist.
TEST(TKPatchBase, ProcessedStateRawValues)
{
    EXPECT_EQ(TKProcessedStateFromRawValue(0), TKProcessedState::untouched);
    EXPECT_EQ(TKProcessedStateFromRawValue(1), TKProcessedState::evaluated);
    EXPECT_EQ(TKProcessedStateFromRawValue(2), TKProcessedState::processed);
    EXPECT_EQ(TKProcessedStateFromRawValue(3), std::nullopt);
    EXPECT_EQ(TKProcessedStateFromRawValue(-1), std::nullopt);
}

TEST(TKPatchBase, PortSetUpAndInformation)
{
    auto patch = std::make_shared<TKPatch>();
    auto port = addInput<TKPortNumber>(patch, "Radius");
    const QString id = port->id();
    port->setUp(TKDictionary::make({{TKCompositionConstants::TKPortAttributeDefaultValueKey, 1.0},
                                    {TKCompositionConstants::TKPortValue, 2.0},
                                    {TKCompositionConstants::TKPortAttributeIDKey, 5}}));
    EXPECT_EQ(port->getDoubleValue(), 2.0); // the stored value wins over the default
    EXPECT_EQ(port->id(), id);              // an id that is no string is ignored
    // A table holding only an id is enough, and a string id replaces the generated one.
    port->setUp(TKDictionary::make({{TKCompositionConstants::TKPortAttributeIDKey, "P1"}}));
    EXPECT_EQ(port->id(), "P1");

    const TKDictionaryPtr info = port->getPortInformation();
    // No display name was set, so the information falls back to the port's key.
    EXPECT_EQ(info->value(TKCompositionConstants::TKPortAttributeDisplayNameKey), TKValue("Radius"));

    // A port whose value is none has no "value" entry.
    auto base = std::make_shared<TKPort>(patch, "k", std::nullopt, TKPortDirection::input);
    EXPECT_FALSE(base->getPortInformation()->contains(TKCompositionConstants::TKPortValue));
    EXPECT_EQ(base->getPortInformation()->value(TKCompositionConstants::TKPortType), TKValue(""));
    EXPECT_FALSE(base->setValue(1));
}

TEST(TKPatchBase, PortLinksAndDisplayMarks)
{
    auto patch = std::make_shared<TKPatch>();
    auto port = addInput<TKPortNumber>(patch, "A");
    EXPECT_EQ(port->owner(), patch);
    EXPECT_EQ(port->uiRect(), QRectF(0, 0, 10, 10));
    EXPECT_EQ(port->displayName(), "");
    EXPECT_FALSE(port->hasDownstreamConnections()); // no container
    EXPECT_FALSE(port->portIsPublished());

    EXPECT_FALSE(port->isPortNeedsDisplay());
    port->setValue(1.0);
    EXPECT_TRUE(port->isPortNeedsDisplay());
    port->setPortNeedsDisplay(false);
    port->setValue(1.0); // no change, no mark
    EXPECT_FALSE(port->isPortNeedsDisplay());

    std::vector<TKPortProperty> changes;
    auto observation = port->changed().connect([&](TKPortProperty p) { changes.push_back(p); });
    // Adding one to the current value guarantees a real change whatever the trigger started at.
    port->setUiTrigger(port->uiTrigger() + 1);
    port->setDisplayName("Alpha");
    EXPECT_EQ(changes, (std::vector<TKPortProperty>{TKPortProperty::uiTrigger, TKPortProperty::displayName}));

    // The owner is a weak back reference.
    std::weak_ptr<TKPatch> weakPatch = patch;
    // Releases the test's only strong reference while the port is still held. If the port owned
    // its patch, the two would keep each other alive and the weak pointer would not expire.
    patch.reset();
    EXPECT_TRUE(weakPatch.expired());
    EXPECT_EQ(port->owner(), nullptr);
}

// Follows the upstream link of two destination ports as connections are made, redirected and
// dropped.
TEST(TKConnectionBasics, MakeLinksTheDestination)
{
    auto patch = std::make_shared<TKPatch>();
    auto source = TKPortNumber::make(patch, "out", std::nullopt, TKPortDirection::output);
    auto destination = TKPortNumber::make(patch, "in");
    auto other = TKPortNumber::make(patch, "in2");

    auto named = TKConnection::make(patch, QStringLiteral("C1"), source, destination);
    EXPECT_EQ(named->id(), "C1");
    EXPECT_EQ(destination->upstreamConnection(), named); // though no container lists it
    EXPECT_EQ(named->owner(), patch);
    EXPECT_EQ(named->xDistance, 30.0);
    EXPECT_EQ(named->xDistance2, -30.0);
    EXPECT_EQ(named->xRatio(), 0.5);
    EXPECT_EQ(named->yRatio(), 0.5);

    // Without a given id the connection gets a generated UUID. It also becomes the upstream link
    // of "in2", which the redirect below then replaces.
    auto unnamed = TKConnection::make(patch, std::nullopt, source, other);
    EXPECT_FALSE(QUuid::fromString(unnamed->id()).isNull());

    // A new destination reports the connection; the old one keeps its link.
    named->setDestinationPort(other);
    EXPECT_EQ(other->upstreamConnection(), named);
    EXPECT_EQ(destination->upstreamConnection(), named);

    // Two connections between the same ports are distinct objects.
    auto twin = TKConnection::make(patch, QStringLiteral("C1"), source, other);
    EXPECT_NE(twin, named);

    // The port's link is weak.
    std::weak_ptr<TKConnection> weakTwin = twin;
    twin.reset();
    // The link becomes null rather than going back to the earlier connection, which is still alive
    // and still has this port as its destination.
    EXPECT_EQ(other->upstreamConnection(), nullptr);
}
