// Compositions a careless or hostile file can hold, made here by generators: each is read as a
// file is and plays frames on a composition thread without a crash.

#include "TKFormatTestPatches.h"

#include "TKComposition.h"
#include "TKConnection.h"
#include "TKCompositionThread.h"
#include "TKNativeImporter.h"
#include "TKPatchRoot.h"
#include "TKPortProxy.h"
#include "TKPropertyList.h"

#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tkformattest;

namespace {

using C = TKCompositionConstants;

// ---- Records of generated compositions

TKDictionaryPtr patchRecord(const QString& key, const QString& patchClass, const TKDictionaryPtr& state = TKDictionary::make())
{
    return TKDictionary::make({{C::TKCompositionPatchNodeKeyKey, key}, {C::TKCompositionPatchClassKey, patchClass},
                               {C::TKCompositionPatchStateKey, TKValue(state)}});
}

TKDictionaryPtr publishedPortRecord(const QString& node, const QString& port, const QString& key, const QString& proxyId)
{
    return TKDictionary::make({{C::TKCompositionPatchPublishedPortNodeKey, node},
                               {C::TKCompositionPatchPublishedPortPortKey, port},
                               {C::TKCompositionPatchPublishedPortKeyKey, key},
                               {C::TKCompositionPatchPublishedPortStateKey,
                                TKValue(TKDictionary::make({{C::TKPortAttributeIDKey, proxyId}}))}});
}

struct Graph {
    TKArrayPtr nodes = std::make_shared<TKArray>();
    TKArrayPtr connections = std::make_shared<TKArray>();
    TKArrayPtr publishedInputs = std::make_shared<TKArray>();

    // The state dictionary of a container holding the graph.
    TKDictionaryPtr state() const
    {
        return TKDictionary::make({{C::TKCompositionPatchNodesKey, TKValue(nodes)},
                                   {C::TKCompositionPatchConnectionsKey, TKValue(connections)},
                                   {C::TKCompositionPatchPublishedInputPortsKey, TKValue(publishedInputs)}});
    }
};

enum class Through { file, topDictionary };

// A composition whose root holds the graph, read as a file is: written as a property list and
// read back, or (for the largest graphs, whose text alone takes minutes under the sanitizers)
// from the top dictionary the file's text would give.
TKCompositionPtr load(const Graph& graph, Through through = Through::file)
{
    registerTestPatches();
    const auto top = TKDictionary::make({{C::TKCompositionFileFrameworkVersion, "1.0"},
                                         {C::TKCompositionRootPatchKey, TKValue(patchRecord("root", "teskComposer.patch.root", graph.state()))}});
    TKPrintCapture quiet; // placeholders and the import error report print a line each
    TKNativeImporter importer;
    if (through == Through::topDictionary)
        return importer.convertDictionary(top);
    QString error;
    const std::optional<QByteArray> bytes = TKPropertyList::writeXML(TKValue(top), &error);
    if (!bytes) {
        ADD_FAILURE() << error.toStdString();
        return nullptr;
    }
    return importer.convertDictionary(TKComposition::decodeTopDictionary(*bytes));
}

// Plays frames on a composition thread, as a view does: the root at the frame time, iteration 0.
void play(const TKCompositionPtr& composition, int frames)
{
    TKCompositionThread thread(QStringLiteral("test composition"));
    ASSERT_TRUE(thread.start());
    const TKFrameArguments arguments = TKDictionary::make({{TKCompositionTypeArgumentKey, QStringLiteral("composition")}});
    EXPECT_TRUE(thread.postAndWait([&] {
        for (int frame = 1; frame <= frames; ++frame)
            composition->rootPatch()->render(frame / 60.0, 0, arguments);
    }));
    thread.stop();
}

} // namespace

// 200,000 placeholders joined through ports they do not have (each connection makes an unknown
// port), ending in a drawing patch: longer than the composition thread's stack allows a pull to
// go. The frame completes; the pull stops where the stack runs short and says so once.
TEST(TKHostileComposition, LongChain)
{
    constexpr int length = 200000;
    Graph graph;
    graph.nodes->reserve(length + 1);
    for (int k = 0; k < length; ++k) {
        const QString key = QStringLiteral("p%1").arg(k);
        graph.nodes->push_back(TKValue(patchRecord(key, QStringLiteral("test.patch.missing"))));
        if (k > 0)
            graph.connections->push_back(TKValue(connectionRecord(QStringLiteral("p%1").arg(k - 1), "out", key, "in")));
    }
    graph.nodes->push_back(TKValue(patchRecord("sprite", "test.patch.sprite")));
    graph.connections->push_back(TKValue(connectionRecord(QStringLiteral("p%1").arg(length - 1), "out", "sprite", "X")));
    const TKCompositionPtr composition = load(graph, Through::topDictionary);
    ASSERT_TRUE(composition);
    ASSERT_EQ(composition->rootPatch()->subnodes().size(), size_t(length + 1));

    QStringList errors;
    TKSetLogSink([&errors](TKLogLevel level, const QString& message) {
        if (level == TKLogLevel::Error)
            errors << message;
    });
    play(composition, 2);
    TKSetLogSink({});
    const TKPatchPtr sprite = composition->rootPatch()->subnodeForId("sprite");
    EXPECT_EQ(sprite->lastRenderTime(), 2 / 60.0);
    EXPECT_EQ(composition->rootPatch()->subnodeForId("p199999")->lastRenderTime(), 2 / 60.0);
    EXPECT_LE(errors.size(), 1);
}

// Diamonds (both inputs of a patch fed by the one before it) inside an iterator whose time base
// is external with a Time of NaN: every patch runs once per pass, so the frame's work grows with
// the diamonds instead of doubling with each.
TEST(TKHostileComposition, NaNTimeDiamonds)
{
    constexpr int diamonds = 60;
    Graph inner;
    inner.nodes->push_back(TKValue(patchRecord("d0", "test.patch.number")));
    for (int k = 1; k <= diamonds; ++k) {
        const QString key = QStringLiteral("d%1").arg(k);
        const QString previous = QStringLiteral("d%1").arg(k - 1);
        inner.nodes->push_back(TKValue(patchRecord(key, "test.patch.number")));
        inner.connections->push_back(TKValue(connectionRecord(previous, "Result", key, "A")));
        inner.connections->push_back(TKValue(connectionRecord(previous, "Result", key, "B")));
    }
    inner.nodes->push_back(TKValue(patchRecord("sprite", "test.patch.sprite")));
    inner.connections->push_back(TKValue(connectionRecord(QStringLiteral("d%1").arg(diamonds), "Result", "sprite", "X")));
    const TKDictionaryPtr iteratorState = inner.state();
    iteratorState->insert(C::TKCompositionPatchTimebaseKey, "external");
    iteratorState->insert("inputPortStates",
                          TKValue(TKDictionary::make({{"Time", TKValue(TKDictionary::make({{"value", std::numeric_limits<double>::quiet_NaN()}}))},
                                                      {"Count", TKValue(TKDictionary::make({{"value", 2}}))}})));
    Graph graph;
    graph.nodes->push_back(TKValue(patchRecord("iterator", "teskComposer.patch.iterator", iteratorState)));
    const TKCompositionPtr composition = load(graph);
    ASSERT_TRUE(composition);
    const TKPatchPtr iterator = composition->rootPatch()->subnodeForId("iterator");
    ASSERT_TRUE(iterator);
    ASSERT_TRUE(std::isnan(iterator->getValueForInputKey("Time").toDouble()));

    play(composition, 2);
    const TKPatchPtr sprite = iterator->subnodeForId("sprite");
    // The second pass of the second frame, at the frame's time.
    EXPECT_EQ(sprite->lastRenderTime(), 2 / 60.0);
    EXPECT_EQ(sprite->lastRenderIteration(), 1);
}

// Two inputs published under the key whose number is the largest 64-bit integer: the second gets
// a new number after it.
TEST(TKHostileComposition, PublishedKeyAtTheLimit)
{
    const QString key = QStringLiteral("k 9223372036854775807");
    Graph graph;
    for (const QString node : {"a", "b"}) {
        graph.nodes->push_back(TKValue(patchRecord(node, "test.patch.number")));
        graph.publishedInputs->push_back(TKValue(publishedPortRecord(node, "A", key, node + "-proxy")));
    }
    const TKCompositionPtr composition = load(graph);
    ASSERT_TRUE(composition);
    QStringList keys = composition->inputKeys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{key, key + " 2"}));
    play(composition, 1);
}

// 8,000 sub-patches publish an input under one key: each gets the next number, and the port
// name translations follow the stored identifiers.
TEST(TKHostileComposition, ManyPublishedPortsUnderOneKey)
{
    constexpr int count = 8000;
    Graph graph;
    for (int k = 0; k < count; ++k) {
        const QString node = QStringLiteral("n%1").arg(k);
        graph.nodes->push_back(TKValue(patchRecord(node, "test.patch.number")));
        graph.publishedInputs->push_back(TKValue(publishedPortRecord(node, "A", "Same", node + "-proxy")));
    }
    const TKCompositionPtr composition = load(graph);
    ASSERT_TRUE(composition);
    const TKPatchPtr root = composition->rootPatch();
    ASSERT_EQ(root->inputPorts().size(), size_t(count));
    EXPECT_EQ(root->inputPorts().front()->key(), "Same");
    EXPECT_EQ(root->inputPorts().back()->key(), QStringLiteral("Same %1").arg(count));
    EXPECT_EQ(root->inputPorts().back()->id(), QStringLiteral("n%1-proxy").arg(count - 1));
    const PortLocalization::Directory& names = root->portNameLocalizer()->perIDDirectory();
    EXPECT_EQ(names.size(), count);
    EXPECT_EQ(names.value(QStringLiteral("n%1-proxy").arg(count - 1)).value("en"), QStringLiteral("Same %1").arg(count));
    play(composition, 1);
}

// 40,000 sub-patches under one key, between records that hold the ids counting would give
// first: each gets its own fresh id past them, the report names a few, and the connection naming
// the key reaches the last of them.
TEST(TKHostileComposition, ManySubpatchesUnderOneKey)
{
    constexpr int count = 40000;
    constexpr int held = 1000;
    Graph graph;
    for (int k = 2; k <= held; ++k)
        graph.nodes->push_back(TKValue(patchRecord(QStringLiteral("n%1").arg(k), "test.patch.number")));
    for (int k = 0; k < count; ++k)
        graph.nodes->push_back(TKValue(patchRecord("n1", "test.patch.number")));
    graph.nodes->push_back(TKValue(patchRecord("sprite", "test.patch.sprite")));
    graph.connections->push_back(TKValue(connectionRecord("n1", "Result", "sprite", "X")));
    registerTestPatches();
    const auto top = TKDictionary::make({{C::TKCompositionFileFrameworkVersion, "1.0"},
                                         {C::TKCompositionRootPatchKey, TKValue(patchRecord("root", "teskComposer.patch.root", graph.state()))}});
    TKPrintCapture quiet;
    TKNativeImporter importer;
    const TKCompositionPtr composition = importer.convertDictionary(top);
    ASSERT_TRUE(composition);
    const TKPatchPtr root = composition->rootPatch();
    ASSERT_EQ(root->subnodes().size(), size_t(held - 1 + count + 1));
    QSet<QString> ids;
    for (const TKPatchPtr& subnode : root->subnodes())
        ids.insert(subnode->id());
    EXPECT_EQ(ids.size(), qsizetype(root->subnodes().size()));
    const QString last = QStringLiteral("n%1").arg(held + count - 1);
    EXPECT_TRUE(ids.contains(last));
    EXPECT_FALSE(ids.contains(QStringLiteral("n%1").arg(held + count)));
    const QStringList reported = importer.errors()[TKImportErrorType::otherError];
    ASSERT_EQ(reported.size(), 1);
    EXPECT_LT(reported.front().size(), 400);
    EXPECT_TRUE(reported.front().contains(QStringLiteral("and %1 more").arg(count - 1 - 5)));
    ASSERT_EQ(root->connections().size(), 1u);
    EXPECT_EQ(root->connections().front()->sourcePort()->owner()->id(), last);
    play(composition, 1);
}

// 40,000 connections into inputs a placeholder does not have: 40,000 unknown ports on one patch.
TEST(TKHostileComposition, ManyPortsOnOnePatch)
{
    constexpr int count = 40000;
    Graph graph;
    graph.nodes->push_back(TKValue(patchRecord("source", "test.patch.number")));
    graph.nodes->push_back(TKValue(patchRecord("wide", "test.patch.missing")));
    graph.nodes->push_back(TKValue(patchRecord("sprite", "test.patch.sprite")));
    for (int k = 0; k < count; ++k)
        graph.connections->push_back(TKValue(connectionRecord("source", "Result", "wide", QStringLiteral("in%1").arg(k))));
    graph.connections->push_back(TKValue(connectionRecord("wide", "out", "sprite", "X")));
    const TKCompositionPtr composition = load(graph);
    ASSERT_TRUE(composition);
    const TKPatchPtr wide = composition->rootPatch()->subnodeForId("wide");
    ASSERT_EQ(wide->inputPorts().size(), size_t(count));
    play(composition, 2);
    EXPECT_EQ(wide->lastRenderTime(), 2 / 60.0);
}
