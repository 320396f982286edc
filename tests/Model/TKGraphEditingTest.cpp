// Graph editing: connections, sub-patches, drawing order, execution modes, deleting and
// replacing ports.

#include "TKTestPrinters.h"

#include "TKModelTestPatches.h"

#include "TKConnection.h"
#include "TKPatchIds.h"
#include "TKMetalImage.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKPortProxy.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

using namespace tktest;

namespace {

constexpr auto kConsumer = TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer;
constexpr auto kProvider = TKPlugInExecutionMode::kTKPlugInExecutionModeProvider;
constexpr auto kProcessor = TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor;

// gtest builds a new fixture object for each test, so no graph carries over from one test to the
// next. The members are initialised before SetUp runs, so root and args exist before fillRegistry
// is called.
class TKGraphEditing : public ::testing::Test {
protected:
    void SetUp() override { fillRegistry(); }

    // The port is looked up anew at each call, so after a rename, a replacement or a regeneration
    // this gives the port now under the key. A test that needs the earlier port must keep its
    // TKPortPtr beforehand.
    TKPortPtr in(const TKPatchPtr& patch, const QString& key) { return patch->inputPortsByKey().at(key); }
    TKPortPtr out(const TKPatchPtr& patch, const QString& key) { return patch->outputPortsByKey().at(key); }

    std::shared_ptr<TKPatchRoot> root = std::make_shared<TKPatchRoot>();
    TKFrameArguments args = TKDictionary::make();
};

} // namespace

TEST_F(TKGraphEditing, ConnectReplacesTheDestinationsConnection)
{
    auto a = TKPatchTestConfigurable::make({}, {"Out"});
    auto b = TKPatchTestConfigurable::make({}, {"Out"});
    auto c = TKPatchTestConfigurable::make({"In"}, {"Out"});
    for (const auto& p : {a, b, c})
        root->addSubnode(p);

    auto first = root->connect(out(a, "Out"), in(c, "In"));
    EXPECT_EQ(root->connection(out(a, "Out"), in(c, "In")), first);
    // Cleared first, so that the true expected below can only come from the connect that follows.
    out(b, "Out")->setValueChangedFromOutsideRenderCycle(false);
    // No deleteConnection is called before this. An input holds one upstream connection, so
    // connect itself has to take first out of the root's list and release a's output.
    auto second = root->connect(out(b, "Out"), in(c, "In"));
    EXPECT_EQ(root->connections(), std::vector<TKConnectionPtr>{second});
    EXPECT_EQ(in(c, "In")->upstreamConnection(), second);
    EXPECT_EQ(in(c, "In")->lastUpdateTime(), -1.0);                 // invalidated
    EXPECT_TRUE(out(b, "Out")->valueChangedFromOutsideRenderCycle()); // the source counts as changed
    EXPECT_EQ(second->owner(), root);
    EXPECT_EQ(root->connection(out(a, "Out"), in(c, "In")), nullptr);
    EXPECT_TRUE(out(b, "Out")->hasDownstreamConnections());
    EXPECT_FALSE(out(a, "Out")->hasDownstreamConnections());

    // A patch may feed itself.
    auto loop = root->connect(out(c, "Out"), in(c, "In"));
    EXPECT_NE(loop, nullptr);
    // The loop takes the place of second on the same input, so the count stays at 1 instead of
    // rising to 2.
    EXPECT_EQ(root->connections().size(), 1u);
}

TEST_F(TKGraphEditing, DeletingAConnectionToAnImageInputDropsTheImage)
{
    auto a = std::make_shared<TKPatchTestConfigurable>();
    // Keys and tables must be filled in before generatePorts, which makes the ports from them. The
    // type in the table is what makes this an image port.
    a->outputKeys = QStringList{"Image"};
    a->outputTables = {{"Image", table(TKCompositionConstants::TKPortTypeImage)}};
    a->generatePorts();
    auto b = std::make_shared<TKPatchTestConfigurable>();
    b->inputKeys = QStringList{"Image"};
    b->inputTables = {{"Image", table(TKCompositionConstants::TKPortTypeImage)}};
    b->generatePorts();
    root->addSubnode(a);
    root->addSubnode(b);
    auto connection = root->connect(out(a, "Image"), in(b, "Image"));
    // The image is put into the input by hand and no frame is rendered, so the empty value
    // expected below is the work of deleteConnection alone.
    in(b, "Image")->setValue(TKValue(std::make_shared<TKMetalImage>(2, 2)));

    EXPECT_TRUE(root->deleteConnection(connection));
    EXPECT_TRUE(in(b, "Image")->getValue().isNone());
    EXPECT_EQ(in(b, "Image")->upstreamConnection(), nullptr);
    // The connection object is still alive here through the local variable, but the root no longer
    // lists it, so a second delete reports false.
    EXPECT_FALSE(root->deleteConnection(connection));
}

TEST_F(TKGraphEditing, AddingAConsumerOrdersTheContainer)
{
    auto macro = std::make_shared<TKPatchTestMacro>();
    auto p1 = TKPatchTestConfigurable::make({}, {});
    auto p2 = TKPatchTestConfigurable::make({}, {});
    auto sprite = TKPatchTestConfigurable::make({}, {}, kConsumer);
    root->addSubnode(macro);
    macro->addSubnode(p1);
    macro->addSubnode(p2);
    // Without a consumer inside, the macro counts as a processor and has no Enable input. These
    // two checks fix the starting point for the changes that the sprite brings.
    EXPECT_EQ(macro->executionMode(), kProcessor);
    EXPECT_TRUE(macro->inputPorts().empty());

    // The sprite is added last yet ends up first: consumers stand ahead of the other patches,
    // which keep the order they were added in. Consumers are numbered from 0, while p1 and p2
    // share the value 32767. With one consumer at order 0 the maximum is 1, so it is one past the
    // last consumer's order, not that order itself.
    macro->addSubnode(sprite);
    EXPECT_EQ(macro->subnodes(), (std::vector<TKPatchPtr>{sprite, p1, p2}));
    EXPECT_EQ(sprite->executionOrder(), 0);
    EXPECT_EQ(p1->executionOrder(), 32767);
    EXPECT_EQ(p2->executionOrder(), 32767);
    EXPECT_EQ(macro->executionOrderMax(), 1);
    EXPECT_EQ(macro->executionMode(), kConsumer);
    EXPECT_EQ(keysOf(macro->inputPorts()), QStringList{"Enable"});
    EXPECT_NE(macro->enableInputPortCache(), nullptr);
    EXPECT_EQ(sprite->owner(), macro);
    // The change travels up: the root orders the macro among its consumers.
    EXPECT_EQ(root->executionMode(), kProvider);
    // The macro was a processor when root took it in and became a consumer later, through the
    // sprite. Its order of 0 therefore shows that root sorted again without any call on root.
    EXPECT_EQ(macro->executionOrder(), 0);
    EXPECT_EQ(root->executionOrderMax(), 1);
}

TEST_F(TKGraphEditing, MovingConsumers)
{
    auto a = TKPatchTestConfigurable::make({}, {}, kConsumer);
    auto b = TKPatchTestConfigurable::make({}, {}, kConsumer);
    auto processor = TKPatchTestConfigurable::make({}, {});
    root->addSubnode(a);
    root->addSubnode(processor);
    root->addSubnode(b);
    // b was added after the processor but is placed in front of it, right behind a, so the order
    // of adding holds only within the consumers and within the rest.
    EXPECT_EQ(root->subnodes(), (std::vector<TKPatchPtr>{a, b, processor}));
    EXPECT_EQ(a->executionOrder(), 0);
    EXPECT_EQ(b->executionOrder(), 1);

    // b goes from order 1 to 0 and pushes a from 0 to 1; the orders are numbered again after a
    // move.
    root->moveSubnode(b, 0);
    EXPECT_EQ(b->executionOrder(), 0);
    EXPECT_EQ(a->executionOrder(), 1);
    // A consumer moved among the others ends last among the consumers.
    root->moveSubnode(b, 2);
    // Position 2 is a valid index in this list of three, but it is the processor's place. The move
    // is accepted and b stops at index 1, so the consumers remain together at the front.
    EXPECT_EQ(root->subnodes(), (std::vector<TKPatchPtr>{a, b, processor}));

    // Positions outside the list do nothing.
    for (int64_t position : {int64_t(-1), int64_t(3), int64_t(-100)}) {
        // With three subnodes the valid positions are 0 to 2. Position 3 equals the size and is
        // ignored too; it is not read as a wish to append.
        root->moveSubnode(a, position);
        EXPECT_EQ(root->subnodes(), (std::vector<TKPatchPtr>{a, b, processor})) << position;
    }
    // A patch that root does not hold is ignored, not inserted at the position given.
    root->moveSubnode(std::make_shared<TKPatch>(), 0);
    EXPECT_EQ(root->subnodes().size(), 3u);
}

TEST_F(TKGraphEditing, MovingConnectionsAndPorts)
{
    auto source = TKPatchTestConfigurable::make({}, {"Out"});
    auto target = TKPatchTestConfigurable::make({"A", "B", "C"}, {"X", "Y"});
    root->addSubnode(source);
    root->addSubnode(target);
    // An output may feed several inputs, unlike an input, which takes one connection. The three
    // therefore stand side by side, in the order they were made.
    const TKConnectionPtr first = root->connect(out(source, "Out"), in(target, "A"));
    const TKConnectionPtr second = root->connect(out(source, "Out"), in(target, "B"));
    const TKConnectionPtr third = root->connect(out(source, "Out"), in(target, "C"));
    // third goes from index 2 to 0, and the two others move back by one without changing places.
    root->moveConnection(third, 0);
    EXPECT_EQ(root->connections(), (std::vector<TKConnectionPtr>{third, first, second}));
    // Out of range, or not this container's: nothing moves.
    for (int64_t position : {int64_t(-1), int64_t(3)})
        root->moveConnection(first, position);
    root->moveConnection(nullptr, 0);
    EXPECT_EQ(root->connections(), (std::vector<TKConnectionPtr>{third, first, second}));

    const TKPortPtr a = in(target, "A");
    const TKPortPtr c = in(target, "C");
    // The inputs go from A, B, C to C, A, B, which is why a is expected at index 1 afterwards.
    target->movePort(c, 0);
    EXPECT_EQ(target->inputPorts().front(), c);
    EXPECT_EQ(target->inputPorts()[1], a);
    // The port's direction decides which list is reordered: position 0 here counts among the
    // outputs, turning X, Y into Y, X, and leaves the inputs as they are.
    target->movePort(out(target, "Y"), 0);
    EXPECT_EQ(target->outputPorts().front()->key(), "Y");
    // 99 lies past the last input, so the call is ignored and not clamped to the end of the list.
    target->movePort(a, 99);
    EXPECT_EQ(target->inputPorts()[1], a);
}

TEST_F(TKGraphEditing, AddingIsRefusedForHeldPatchesAndCycles)
{
    auto macro = std::make_shared<TKPatchTestMacro>();
    auto other = std::make_shared<TKPatchTestMacro>();
    auto patch = TKPatchTestConfigurable::make({}, {});
    EXPECT_TRUE(root->addSubnode(macro));
    EXPECT_TRUE(macro->addSubnode(patch));
    EXPECT_FALSE(other->addSubnode(patch)); // another container holds it
    EXPECT_FALSE(macro->addSubnode(patch)); // already here
    EXPECT_FALSE(macro->addSubnode(macro)); // itself
    EXPECT_FALSE(macro->addSubnode(root));  // a container above
    EXPECT_FALSE(macro->addSubnode(nullptr));
    // The refused calls report false and leave nothing behind: the macro still has its one
    // subnode, and the failed attempt by other has not changed the patch's owner.
    EXPECT_EQ(macro->subnodes().size(), 1u);
    EXPECT_EQ(patch->owner(), macro);

    // A deleted patch keeps its owner link and can be added again (undo).
    EXPECT_TRUE(macro->deleteSubnode(patch));
    EXPECT_EQ(patch->owner(), macro);
    EXPECT_TRUE(macro->addSubnode(patch));
    EXPECT_TRUE(macro->deleteSubnode(patch));
    // The owner link still names macro at this point, yet other may take the patch. What counts
    // for a refusal is whether a container holds the patch now, not what owner() says; the link is
    // then set to the new container.
    EXPECT_TRUE(other->addSubnode(patch));
    EXPECT_EQ(patch->owner(), other);
}

TEST_F(TKGraphEditing, DeletingAConnectedPublishedSubpatch)
{
    auto macro = std::make_shared<TKPatchTestMacro>();
    root->addSubnode(macro);
    auto feeder = TKPatchTestConfigurable::make({}, {"Out"});
    auto victim = TKPatchTestConfigurable::make({"P", "C"}, {"Out"});
    auto sink = TKPatchTestConfigurable::make({"In"}, {});
    for (const auto& p : {feeder, victim, sink})
        macro->addSubnode(p);
    auto proxy = macro->publishSubnodeInputPort(in(victim, "P"), victim, "P");
    auto outerFeeder = TKPatchTestConfigurable::make({}, {"Out"});
    root->addSubnode(outerFeeder);
    // The proxy is an input of the macro itself, so the connection that feeds it belongs to root,
    // while connections between the macro's subnodes belong to the macro. Deleting victim has to
    // clean up both lists.
    root->connect(out(outerFeeder, "Out"), proxy);
    macro->connect(out(feeder, "Out"), in(victim, "C"));
    macro->connect(out(victim, "Out"), in(sink, "In"));
    // C is already fed by feeder, so this connection displaces that one. At the time of the delete
    // the macro holds two connections: victim to sink, and victim to itself.
    macro->connect(out(victim, "Out"), in(victim, "C")); // into itself
    // The sink's input is pulled once before the delete, so that the checks for an update time of
    // -1.0 and an empty usage cache are made on a port that has been in use.
    in(sink, "In")->evaluateInputPortValue(1.0, 0, args);
    // Weak pointers watch the patch and its output without keeping them alive. A connection, proxy
    // or port that still held either of them would show up below as a pointer that has not
    // expired.
    std::weak_ptr<TKPatch> weakVictim = victim;
    std::weak_ptr<TKPort> weakVictimOut = out(victim, "Out");

    EXPECT_TRUE(macro->deleteSubnode(victim));
    EXPECT_TRUE(macro->inputPorts().empty()); // the proxy is gone
    EXPECT_TRUE(macro->connections().empty());
    EXPECT_TRUE(root->connections().empty()); // with the outer connection to the proxy
    EXPECT_EQ(in(sink, "In")->upstreamConnection(), nullptr);
    EXPECT_EQ(in(sink, "In")->lastUpdateTime(), -1.0);
    EXPECT_FALSE(in(sink, "In")->portUsageTypeCache().has_value());
    EXPECT_TRUE(macro->portNameLocalizer()->localizationsDirectory().isEmpty());
    EXPECT_EQ(macro->subnodes(), (std::vector<TKPatchPtr>{feeder, sink}));
    EXPECT_FALSE(macro->deleteSubnode(victim));

    // Nothing holds the deleted patch any more, and the sink pulls nothing from it.
    victim.reset();
    EXPECT_TRUE(weakVictim.expired());
    EXPECT_TRUE(weakVictimOut.expired());
    EXPECT_FALSE(in(sink, "In")->evaluateInputPortValue(2.0, 0, args));
}

TEST_F(TKGraphEditing, Finders)
{
    auto macro = std::make_shared<TKPatchTestMacro>();
    auto inner = TKPatchTestConfigurable::make({"In"}, {"Out"});
    auto deep = TKPatchTestConfigurable::make({}, {});
    root->addSubnode(macro);
    macro->addSubnode(deep);
    root->addSubnode(inner);
    // setId lets two siblings have the same id. inner was added after macro and stands behind it
    // in the root's list, which makes it the one found.
    inner->setId("same");
    macro->setId("same");
    EXPECT_EQ(root->subnodeForId("same"), inner); // the last one
    // deep sits inside macro, and the search covers root's direct subnodes only, without going
    // down into containers.
    EXPECT_EQ(root->subnodeForId(deep->id()), nullptr);
    EXPECT_EQ(root->subnodeInputPort(in(inner, "In")->id()), in(inner, "In"));
    // Ids of inputs and outputs are searched apart, so the id of an input finds nothing among the
    // outputs.
    EXPECT_EQ(root->subnodeOutputPort(in(inner, "In")->id()), nullptr);
    EXPECT_EQ(root->subnodeOutputPort(out(inner, "Out")->id()), out(inner, "Out"));
}

// A fresh id counts on the trailing number of the id wanted, past every id taken; a free id is
// kept as it is.
TEST_F(TKGraphEditing, FreshSubnodeIds)
{
    struct Case {
        const char* name;
        std::vector<QString> present;
        QString wanted;
        QString fresh;
    };
    // Counting starts from the number the wanted id ends in: timeline1 leads to 2, and with 2 and
    // 3 taken the answer is timeline4. Without a number that can be counted on, a 2 is appended.
    // The largest signed 64-bit number has no successor, so it stays as part of the name and the 2
    // goes behind it.
    const Case cases[] = {
        {"free", {"timeline1"}, "sprite1", "sprite1"},
        {"trailing number counted on", {"timeline1"}, "timeline1", "timeline2"},
        {"taken numbers skipped", {"timeline1", "timeline2", "timeline3"}, "timeline1", "timeline4"},
        {"no number gets 2", {"sprite"}, "sprite", "sprite2"},
        {"only digits", {"7"}, "7", "8"},
        {"underscore kept", {"Sprite_1"}, "Sprite_1", "Sprite_2"},
        {"number at the 64-bit limit is part of the name",
         {"k9223372036854775807"}, "k9223372036854775807", "k92233720368547758072"},
        {"empty", {""}, "", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new container for each case, since ids left over from an earlier one would count as
        // taken.
        auto container = std::make_shared<TKPatchTestMacro>();
        for (const QString& id : c.present) {
            auto patch = TKPatchTestConfigurable::make({}, {});
            patch->setId(id);
            container->addSubnode(patch);
        }
        EXPECT_EQ(TKFreshSubnodeId(*container, c.wanted), c.fresh);
    }

    // Asked many times for one base against a growing set, the remembered number keeps the tries
    // to about one per answer.
    QSet<QString> taken{"n1"};
    // Carries the last number found for a base from one call to the next. Without it each call
    // would start again at the lowest number and step over all earlier answers, which adds up to
    // about two million tries for 2000 calls.
    QHash<QString, qint64> lastNumbers;
    int64_t tries = 0;
    const auto isTaken = [&](const QString& candidate) {
        ++tries;
        return taken.contains(candidate);
    };
    // Each answer goes into the set at once, so the next call has to get past it. n1 is there from
    // the start, so the 2000 calls give n2 to n2001.
    for (int i = 0; i < 2000; ++i)
        taken.insert(TKFreshPatchId(QStringLiteral("n1"), isTaken, &lastNumbers));
    EXPECT_TRUE(taken.contains(QStringLiteral("n2001")));
    // The bound is 4010 tries, two for each answer and ten to spare, so a search that starts over
    // each time fails here.
    EXPECT_LE(tries, 2 * 2000 + 10);
}

TEST_F(TKGraphEditing, DeletingAPublishedInput)
{
    auto macro = std::make_shared<TKPatchTestMacro>();
    auto inner = TKPatchTestConfigurable::make({"In"}, {});
    auto feeder = TKPatchTestConfigurable::make({}, {"Out"});
    auto outer = TKPatchTestConfigurable::make({}, {"Out"});
    root->addSubnode(macro);
    root->addSubnode(outer);
    macro->addSubnode(inner);
    macro->addSubnode(feeder);
    auto proxy = macro->publishSubnodeInputPort(in(inner, "In"), inner, "In");
    root->connect(out(outer, "Out"), proxy);
    const TKPortPtr port = in(inner, "In");
    // A connection to a published port (made directly, as the editor may) goes with it too.
    macro->connect(out(feeder, "Out"), port);

    // The call is made on inner alone but works through two containers: macro loses the proxy and
    // its connection from feeder, and root loses the connection that led to the proxy.
    inner->deleteInputPort(port);
    EXPECT_TRUE(inner->inputPorts().empty());
    EXPECT_TRUE(macro->inputPorts().empty());
    EXPECT_TRUE(root->connections().empty());
    EXPECT_TRUE(macro->connections().empty());
}

TEST_F(TKGraphEditing, EnableRecordFollowsDeleteAndReplace)
{
    // No input key is given, but a patch in consumer mode gets an Enable input all the same.
    auto patch = TKPatchTestConfigurable::make({}, {}, kConsumer);
    const TKPortPtr enable = in(patch, "Enable");
    patch->deleteInputPort(enable);
    EXPECT_EQ(patch->enableInputPortCache(), nullptr);
    // The queue is a record of inputs kept beside the port list, so a delete has to take the port
    // out of it as well.
    EXPECT_TRUE(patch->inputPortsQueue().elements.empty());

    auto first = TKPortBoolean::make(patch, "Enable");
    patch->addInputPort(first);
    auto second = TKPortBoolean::make(patch, "Enable");
    // Both ports have the key Enable, and second was not added before. The replacement puts it in
    // first's place in one step, and cache and queue must then name second, with no entry left for
    // first.
    patch->replaceInputPort(first, second);
    EXPECT_EQ(patch->enableInputPortCache(), second);
    EXPECT_EQ(patch->inputPortsQueue().elements, std::vector<TKPortPtr>{second});
}

TEST_F(TKGraphEditing, ReplacingPortsMovesConnectionsAndPublication)
{
    auto macro = std::make_shared<TKPatchTestMacro>();
    root->addSubnode(macro);
    auto a = TKPatchTestConfigurable::make({"In"}, {"Out"});
    auto b = TKPatchTestConfigurable::make({"In"}, {"Out"});
    macro->addSubnode(a);
    macro->addSubnode(b);
    macro->connect(out(a, "Out"), in(b, "In"));
    auto proxy = macro->publishSubnodeOutputPort(out(b, "Out"), b, "Result");

    // Input: connections that fed the old port feed the new one.
    const TKPortPtr oldIn = in(b, "In");
    // make ties the new port to b but does not list it there; it takes part in the graph only once
    // replaceInputPort has put it in place.
    auto newIn = TKPortNumber::make(b, "In");
    b->replaceInputPort(oldIn, newIn);
    // The link is recorded at both ends, as the connection's destination and as the port's
    // upstream connection, and the two must agree after the exchange.
    EXPECT_EQ(macro->connections()[0]->destinationPort(), newIn);
    EXPECT_EQ(newIn->upstreamConnection(), macro->connections()[0]);

    // Output: connections start at the new port and their destinations read again.
    newIn->evaluateInputPortValue(1.0, 0, args);
    const TKPortPtr oldOut = out(a, "Out");
    auto newOut = TKPortNumber::make(a, "Out", std::nullopt, TKPortDirection::output);
    // newIn was evaluated at time 1.0 just before, so the -1.0 expected below shows that replacing
    // the source makes its destination read again.
    a->replaceOutputPort(oldOut, newOut);
    EXPECT_EQ(macro->connections()[0]->sourcePort(), newOut);
    EXPECT_EQ(newIn->lastUpdateTime(), -1.0);

    // A published port passes its publication on, and the proxy follows the new port.
    const TKPortPtr oldResult = out(b, "Out");
    auto newResult = TKPortNumber::make(b, "Out", std::nullopt, TKPortDirection::output);
    b->replaceOutputPort(oldResult, newResult);
    EXPECT_EQ(newResult->publishedAsPort(), proxy);
    EXPECT_EQ(proxy->publishedFromPort(), newResult);
    // The value is set after the replacement, so 8.0 can reach the proxy only through its link to
    // the new port. The outer key stays Result, although the inner port's key is Out.
    newResult->setValue(8.0);
    EXPECT_EQ(proxy->getValue(), TKValue(8.0));
    EXPECT_EQ(macro->outputPortsByKey().at("Result"), proxy);
}

TEST_F(TKGraphEditing, PublicationSurvivesPortRegeneration)
{
    auto macro = std::make_shared<TKPatchTestMacro>();
    root->addSubnode(macro);
    auto inner = TKPatchTestConfigurable::make({"In"}, {"Out"});
    macro->addSubnode(inner);
    auto inProxy = macro->publishSubnodeInputPort(in(inner, "In"), inner, "In");
    auto outProxy = macro->publishSubnodeOutputPort(out(inner, "Out"), inner, "Out");
    // The keys are unchanged, so ports of the same names exist afterwards. The checks look them up
    // again instead of relying on port objects from before this call.
    inner->generatePorts();

    EXPECT_EQ(inProxy->publishedFromPort(), in(inner, "In"));
    EXPECT_EQ(outProxy->publishedFromPort(), out(inner, "Out"));
    // A value set on the input proxy is passed inwards to inner; for outputs the value is read in
    // the other direction.
    EXPECT_TRUE(inProxy->setValue(3.0));
    EXPECT_EQ(inner->getValueForInputKey("In"), TKValue(3.0));
    // Unpublishing is given the port found now, and its success shows that the publication can
    // still be reached from that port.
    EXPECT_TRUE(macro->unpublishSubnodeOutputPort(out(inner, "Out"), inner));
}

TEST_F(TKGraphEditing, DeletingAnOutputDisconnectsItsDestinations)
{
    auto a = TKPatchTestConfigurable::make({}, {"Out"});
    auto b = TKPatchTestConfigurable::make({"In"}, {});
    root->addSubnode(a);
    root->addSubnode(b);
    root->connect(out(a, "Out"), in(b, "In"));
    in(b, "In")->evaluateInputPortValue(1.0, 0, args);
    std::weak_ptr<TKPort> weakOut = out(a, "Out");

    // Emptying the key list changes no port yet. generatePorts compares the ports with the keys
    // and removes the one that is no longer listed, so this delete does not go through
    // deleteOutputPort in the test.
    a->outputKeys = QStringList{};
    a->generatePorts(); // deletes "Out"
    EXPECT_TRUE(root->connections().empty());
    EXPECT_EQ(in(b, "In")->upstreamConnection(), nullptr);
    EXPECT_FALSE(in(b, "In")->portUsageTypeCache().has_value());
    EXPECT_TRUE(weakOut.expired());
    // With nothing upstream the pull has no new value to bring and returns false, even at a later
    // time than the first pull.
    EXPECT_FALSE(in(b, "In")->evaluateInputPortValue(2.0, 0, args));
}

TEST_F(TKGraphEditing, HasDownstreamConnectionsOutsideAContainer)
{
    // The patch was not added to a container, so there is no owner whose connections could be
    // searched; the answer has to be false without one.
    auto loose = TKPatchTestConfigurable::make({}, {"Out"});
    EXPECT_FALSE(loose->hasDownstreamConnections(*out(loose, "Out")));
}

TEST_F(TKGraphEditing, GraphLockIsTheRootsAndRecursive)
{
    auto macro = std::make_shared<TKPatchTestMacro>();
    auto inner = TKPatchTestConfigurable::make({}, {});
    // A patch on its own must return the same lock object at each call; two callers with different
    // locks would not exclude each other.
    EXPECT_EQ(&inner->graphLock(), &inner->graphLock());
    macro->addSubnode(inner);
    EXPECT_EQ(&inner->graphLock(), &macro->graphLock());
    // The lock is found through the chain of containers, so nesting macro in root changes which
    // one inner uses. Code that needs the lock should ask for it after the patch is in place.
    root->addSubnode(macro);
    EXPECT_EQ(&inner->graphLock(), &root->graphLock());
    EXPECT_EQ(inner->rootPatch(), root);
    // generatePorts runs on the thread that already holds this lock. With a mutex that is not
    // recursive, taking it a second time could hang the test.
    std::lock_guard lock(root->graphLock());
    inner->generatePorts(); // edits nest inside a held lock
}

namespace {

TEST_F(TKGraphEditing, PortKeyChangeMovesTheByKeyEntryAndTheEnableCache)
{
    // Consumer mode is chosen for the Enable input it brings, which is needed for the cache checks
    // at the end.
    auto patch = TKPatchTestConfigurable::make({"A", "B"}, {"Out"}, kConsumer);
    const TKPortPtr a = in(patch, "A");
    const TKPortPtr outPort = out(patch, "Out");
    ASSERT_TRUE(patch->inputPortsByKey().contains("Enable"));
    const TKPortPtr enable = in(patch, "Enable");
    ASSERT_EQ(patch->enableInputPortCache(), enable);

    struct Refused {
        const char* name;
        TKPortPtr port;
        QString key;
    };
    const auto other = TKPatchTestConfigurable::make({"A"}, {});
    // Each case has one thing wrong. The key C is free in this patch, so where it is used only the
    // port can be the cause of the refusal.
    const Refused refused[] = {
        {"empty key", a, ""},
        {"key of another input", a, "B"},
        {"port of another patch", in(other, "A"), "C"},
        {"no port", nullptr, "C"},
    };
    for (const Refused& test : refused) {
        SCOPED_TRACE(test.name);
        EXPECT_FALSE(patch->setPortKey(test.port, test.key));
        // Checked after each refusal: setPortKey must decide before it touches the lookup by key,
        // or a failed rename could leave a port without its entry.
        EXPECT_EQ(in(patch, "A"), a);
        EXPECT_EQ(in(patch, "B")->key(), "B");
    }

    // An input and an output may share a key; the old entry goes.
    ASSERT_TRUE(patch->setPortKey(a, "Out"));
    EXPECT_EQ(a->key(), "Out");
    EXPECT_EQ(in(patch, "Out"), a);
    EXPECT_FALSE(patch->inputPortsByKey().contains("A"));
    EXPECT_EQ(out(patch, "Out"), outPort);
    // Input a now has the key Out as well, so this rename also shows that only the entry among the
    // outputs is moved.
    ASSERT_TRUE(patch->setPortKey(outPort, "Result"));
    EXPECT_EQ(out(patch, "Result"), outPort);
    EXPECT_FALSE(patch->outputPortsByKey().contains("Out"));

    // The Enable cache follows the key away and back.
    ASSERT_TRUE(patch->setPortKey(enable, "On"));
    // The cache goes by the key, not by the port object: under the key On the same port is still
    // an input, but no longer the patch's Enable port.
    EXPECT_FALSE(patch->enableInputPortCache());
    ASSERT_TRUE(patch->setPortKey(enable, "Enable"));
    EXPECT_EQ(patch->enableInputPortCache(), enable);
}

} // namespace
