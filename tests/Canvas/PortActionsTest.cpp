// The port menu's graph edits: splitters in front of inputs and behind outputs, what may be
// published and unpublished, and that none of it registers undo while all of it counts as an
// unsaved edit.

#include "TKCanvasTestSupport.h"

#include "Canvas/PortActions.h"

#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPortGeneric.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortUnknown.h"
#include "Patches/Routing/TKPatchSplitter.h"

#include <gtest/gtest.h>

namespace {

using Constants = TKCompositionConstants;
using SubType = TKPatchSplitter::IndexSplitterSubType;

// Drives PortActions::insertSplitter, publish and unpublish through the fixture's controller and
// reads the outcome back from the root macro. A test adds processor patches under root(),
// optionally stores a dot frame in controller->portFrames() for the placement to use, calls an
// action and then inspects the graph. onlySplitter finds the inserted node, while destinationsOf
// turns the flat connection list into the fan-out of one port. runWithoutUndo wraps an action to
// compare the undo stack and the unsaved flag around it.
class PortActionsTest : public tkeditortest::EditorControllerFixture {
protected:
    std::shared_ptr<TKPatch> addProcessorPatch()
    {
        return tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(root());
    }

    // Walks the direct subnodes of the root and returns null when none is a splitter. With several
    // it records a failure and still returns the last one found.
    std::shared_ptr<TKPatchSplitter> onlySplitter() const
    {
        std::shared_ptr<TKPatchSplitter> found;
        for (const auto& patch : root()->subnodes()) {
            if (auto splitter = std::dynamic_pointer_cast<TKPatchSplitter>(patch)) {
                // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a
                // function that returns a value.
                EXPECT_EQ(found, nullptr) << "more than one splitter";
                found = splitter;
            }
        }
        return found;
    }

    // The destinations fed by a port, in the container's order.
    std::vector<TKPortPtr> destinationsOf(const TKPortPtr& source) const
    {
        std::vector<TKPortPtr> destinations;
        for (const auto& connection : root()->connections()) {
            if (connection->sourcePort() == source)
                destinations.push_back(connection->destinationPort());
        }
        return destinations;
    }

    // Runs an action and checks that it registered no undo yet left the document edited.
    template <typename Action>
    void runWithoutUndo(Action action)
    {
        const size_t steps = undoManager->undoStepCount();
        // Clears the unsaved flag after the setup, so that a set flag afterwards can only come
        // from the action itself.
        undoManager->markSaved();
        action();
        EXPECT_EQ(undoManager->undoStepCount(), steps);
        EXPECT_TRUE(undoManager->hasUnsavedChanges());
    }
};

TEST_F(PortActionsTest, SplitterInFrontOfAnUnconnectedNumberTakesItsLimitsValueAndName)
{
    const auto patch = addProcessorPatch();
    const auto input = std::dynamic_pointer_cast<TKPortNumber>(patch->inputPorts().front());
    ASSERT_NE(input, nullptr);
    input->setMin(0.0);
    input->setMax(10.0);
    input->setValue(3.0);
    input->setDisplayName(QStringLiteral("Radius"));
    // The frame is stored by hand, as no view lays out the dots here. Its top left corner, not its
    // centre, is what the position check below builds on.
    controller->portFrames().set(input, QRectF(400, 300, 10, 10));

    std::shared_ptr<TKPatchSplitter> splitter;
    runWithoutUndo([&] { splitter = PortActions::insertSplitter(*controller, input); });
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter, onlySplitter());
    EXPECT_EQ(splitter->splitterType(), Constants::TKPortTypeNumber);
    EXPECT_EQ(splitter->inputMin(), 0.0);
    EXPECT_EQ(splitter->inputMax(), 10.0);
    // The value travels with the limits: the 3.0 set on the input shows up on the splitter's own
    // input port.
    EXPECT_EQ(splitter->inputPorts().front()->getValue().toDouble(), 3.0);
    EXPECT_EQ(splitter->displayName(), QStringLiteral("Radius"));
    // In front of an input the splitter goes 150 to the left of the frame's left edge, level with
    // its top: 400 - 150 = 250, and y stays 300.
    EXPECT_EQ(splitter->position(), QPointF(250, 300));
    EXPECT_EQ(destinationsOf(splitter->outputPorts().front()), std::vector<TKPortPtr>{input});
    EXPECT_TRUE(destinationsOf(splitter->inputPorts().front()).empty());
    // The input had no source to hand over, so the splitter's input stays unfed and splitter to
    // input is the only connection made for it.
    EXPECT_EQ(splitter->inputPorts().front()->upstreamConnection(), nullptr);
}

TEST_F(PortActionsTest, SplittersWithoutADotFrameGoToFixedPlaces)
{
    const auto patch = addProcessorPatch();
    // Neither port has an entry in portFrames(), so placement falls back to the same 150 offset
    // measured from the origin: -150 for an input, 150 for an output, both at y 0.
    const auto input = PortActions::insertSplitter(*controller, patch->inputPorts().front());
    const auto output = PortActions::insertSplitter(*controller, patch->outputPorts().front());
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(input->position(), QPointF(-150, 0));
    EXPECT_EQ(output->position(), QPointF(150, 0));
}

TEST_F(PortActionsTest, IndexSplitterSubTypeFollowsOptionsAndMaximum)
{
    struct Case {
        const char* name;
        std::optional<QStringList> options;
        std::optional<int64_t> max;
        SubType expected;
    };
    // The first case sets both options and a maximum of 1 and expects labeled, which shows that
    // options win over a maximum. The maximum decides only when there are no options, and without
    // either the splitter is unlimited.
    const Case cases[] = {
        {"options", QStringList{QStringLiteral("Low"), QStringLiteral("High")}, 1, SubType::labeled},
        {"maximum only", std::nullopt, 4, SubType::limited},
        {"neither", std::nullopt, std::nullopt, SubType::unlimited},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto patch = addProcessorPatch();
        auto index = std::make_shared<TKPortIndex>(patch, QStringLiteral("Choice"), std::nullopt, TKPortDirection::input);
        index->setMax(testCase.max);
        index->setInputOptions(testCase.options);
        patch->addInputPort(index);
        const auto splitter = PortActions::insertSplitter(*controller, index);
        ASSERT_NE(splitter, nullptr);
        EXPECT_EQ(splitter->splitterType(), Constants::TKPortTypeIndex);
        EXPECT_EQ(splitter->indexSplitterSubType(), testCase.expected);
        // Missing options must arrive as nullopt, not as an empty list, because the comparison is
        // between optionals.
        EXPECT_EQ(splitter->inputIndexOptions(), testCase.options);
        // Takes both nodes out again so that each case starts without the nodes of the one before.
        root()->deleteSubnode(splitter);
        root()->deleteSubnode(patch);
    }
}

TEST_F(PortActionsTest, SplitterInFrontOfAConnectedInputKeepsTheFlow)
{
    const auto source = addProcessorPatch();
    const auto destination = addProcessorPatch();
    const TKPortPtr output = source->outputPorts().front();
    const TKPortPtr input = destination->inputPorts().front();
    // The name is set only to prove that it isn't copied: an input that is already fed leaves the
    // splitter unnamed, unlike the unconnected input in the first test.
    input->setDisplayName(QStringLiteral("Radius"));
    root()->connect(output, input);

    const auto splitter = PortActions::insertSplitter(*controller, input);
    ASSERT_NE(splitter, nullptr);
    // The old direct connection must be gone, not kept beside the new ones. The chain is output to
    // splitter to input, so the count goes from 1 to 2.
    EXPECT_EQ(destinationsOf(output), std::vector<TKPortPtr>{splitter->inputPorts().front()});
    EXPECT_EQ(destinationsOf(splitter->outputPorts().front()), std::vector<TKPortPtr>{input});
    EXPECT_EQ(root()->connections().size(), 2u);
    // The splitter keeps its own name.
    EXPECT_FALSE(splitter->displayName().has_value() && !splitter->displayName()->isEmpty());
}

TEST_F(PortActionsTest, SplitterBehindAnOutputTakesItsConnectionsInOrder)
{
    const auto source = addProcessorPatch();
    const TKPortPtr output = source->outputPorts().front();
    output->setDisplayName(QStringLiteral("Level"));
    std::vector<TKPortPtr> inputs;
    for (int i = 0; i < 3; ++i) {
        const auto destination = addProcessorPatch();
        inputs.push_back(destination->inputPorts().front());
        // Connecting one by one fixes the order in which the connections are listed, and inputs
        // records that same order for the comparison below.
        root()->connect(output, inputs.back());
    }
    controller->portFrames().set(output, QRectF(100, 40, 10, 10));

    std::shared_ptr<TKPatchSplitter> splitter;
    runWithoutUndo([&] { splitter = PortActions::insertSplitter(*controller, output); });
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->splitterType(), Constants::TKPortTypeNumber);
    EXPECT_EQ(destinationsOf(output), std::vector<TKPortPtr>{splitter->inputPorts().front()});
    // Compares whole vectors, so a rerouting that kept all three destinations but shuffled them
    // would fail.
    EXPECT_EQ(destinationsOf(splitter->outputPorts().front()), inputs);
    // Behind an output the name is taken over even though the output is connected, in contrast to
    // a splitter in front of a connected input.
    EXPECT_EQ(splitter->displayName(), QStringLiteral("Level"));
    // The offset is mirrored for outputs: 100 + 150 = 250, again from the frame's left edge, with
    // y at its top, 40.
    EXPECT_EQ(splitter->position(), QPointF(250, 40));
}

TEST_F(PortActionsTest, SplitterBehindAProxyOutputIsGeneric)
{
    const auto macro = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    auto proxy = std::make_shared<TKPortProxy>(macro, QStringLiteral("Published"), std::nullopt, TKPortDirection::output);
    macro->addOutputPort(proxy);
    const auto splitter = PortActions::insertSplitter(*controller, proxy);
    ASSERT_NE(splitter, nullptr);
    // A proxy output yields the generic splitter type instead of a concrete one such as number.
    EXPECT_EQ(splitter->splitterType(), TKPortGeneric::portTypeIdentifier());
    EXPECT_EQ(destinationsOf(proxy), std::vector<TKPortPtr>{splitter->inputPorts().front()});
}

TEST_F(PortActionsTest, PortsOutsideAMacroAreLeftAlone)
{
    // The root's own port: its patch sits in no container.
    auto port = std::make_shared<TKPortNumber>(root(), QStringLiteral("Free"), std::nullopt, TKPortDirection::input);
    root()->addInputPort(port);
    // Counted after the port is added, so that any later difference would come from the two
    // actions.
    const size_t patches = root()->subnodes().size();
    // Refusal is reported as a null result, and publish on the next line has to leave the port as
    // it was.
    EXPECT_EQ(PortActions::insertSplitter(*controller, port), nullptr);
    PortActions::publish(*controller, port);
    EXPECT_EQ(root()->subnodes().size(), patches);
    EXPECT_FALSE(port->portIsPublished());
    // No markSaved() call comes before this, so neither the refused actions nor the direct
    // addInputPort may have marked the document as edited.
    EXPECT_FALSE(undoManager->hasUnsavedChanges());
}

TEST_F(PortActionsTest, PublishIsRefusedForGenericAndUnknownPorts)
{
    const auto patch = addProcessorPatch();
    struct Case {
        const char* name;
        TKPortPtr port;
        bool publishable;
    };
    // All three ports name the same patch as owner, and that patch sits in the root, so the
    // differing answers come down to the port type. The number port is the control case.
    const Case cases[] = {
        {"number", patch->inputPorts().front(), true},
        {"generic", std::make_shared<TKPortGeneric>(patch, QStringLiteral("Any"), std::nullopt, TKPortDirection::input), false},
        {"unknown", std::make_shared<TKPortUnknown>(patch, QStringLiteral("Odd"), std::nullopt, TKPortDirection::output), false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(PortActions::canPublish(*testCase.port), testCase.publishable);
    }
}

TEST_F(PortActionsTest, PublishAndUnpublishWithoutUndo)
{
    const auto patch = addProcessorPatch();
    const TKPortPtr input = patch->inputPorts().front();
    const TKPortPtr output = patch->outputPorts().front();
    runWithoutUndo([&] { PortActions::publish(*controller, input); });
    ASSERT_TRUE(input->portIsPublished());
    // The outer port is published under the inner port's own key, as publish takes no key from the
    // caller.
    EXPECT_EQ(input->publishedAsPort()->key(), input->key());
    PortActions::publish(*controller, output);
    ASSERT_TRUE(output->portIsPublished());
    // The wrapper marks the document saved again first, so unpublish has to set the unsaved flag
    // by itself and can't lean on the earlier publish.
    runWithoutUndo([&] { PortActions::unpublish(*controller, input); });
    EXPECT_FALSE(input->portIsPublished());
    PortActions::unpublish(*controller, output);
    EXPECT_FALSE(output->portIsPublished());
}

TEST_F(PortActionsTest, MainImagePortsStayPublished)
{
    const auto patch = addProcessorPatch();
    struct Case {
        const char* name;
        bool input;
        QString key;
        bool unpublishable;
    };
    // The third case pairs the output image key with an input: the key protects the port there
    // too, whatever its direction.
    const Case cases[] = {
        {"input image key on an input", true, Constants::TKCompositionInputImageKey, false},
        {"output image key on an output", false, Constants::TKCompositionOutputImageKey, false},
        {"output image key on an input", true, Constants::TKCompositionOutputImageKey, false},
        {"any other key", false, QStringLiteral("Result"), true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const TKPortPtr port = testCase.input ? patch->inputPorts().front() : patch->outputPorts().front();
        // Publishes through the macro directly, because PortActions::publish offers no way to
        // choose the key.
        if (testCase.input)
            root()->publishSubnodeInputPort(port, patch, testCase.key);
        else
            root()->publishSubnodeOutputPort(port, patch, testCase.key);
        ASSERT_TRUE(port->portIsPublished());
        EXPECT_EQ(PortActions::canUnpublish(*port), testCase.unpublishable);
        // Called even where canUnpublish said no, since the action must refuse by itself: a
        // protected port stays published, while the one keyed Result is released.
        PortActions::unpublish(*controller, port);
        EXPECT_EQ(port->portIsPublished(), !testCase.unpublishable);
        // The cases share one patch, so the port is released through the macro, past the refusal,
        // before the next case publishes it under another key. In the last case the port is
        // already unpublished at this point.
        if (testCase.input)
            root()->unpublishSubnodeInputPort(port, patch);
        else
            root()->unpublishSubnodeOutputPort(port, patch);
    }
}

} // namespace
