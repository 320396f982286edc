// The Lua script patch edited while its composition plays: the script is set on the editing
// thread while frames call its main on the composition thread.

#include "TKLuaPatchReadingSupport.h"
#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"

#include "Support/TKCompileQueueHold.h"
#include "TKConnection.h"
#include "TKNativeImporter.h"

#include "Patches/Script/TKPatchLUA.h"
#include "TKCompositionThread.h"
#include "TKLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tkvaluetest;
using namespace std::chrono_literals;

namespace {

TEST(TKPatchLUAThreadingTest, ScriptChangesWhilePlaying)
{
    auto h = TKValuePatchHarness::make<TKPatchLUA>(
        TKDictionary::make({{TKPatchLUA::LuaScriptSettingsKey, TKPatchLUA::defaultScript()}}));
    TKPatchLUA& patch = h.patchAs<TKPatchLUA>();
    h.setInput("A", 1.0);
    h.setInput("B", 2.0);
    h.renderFrame();
    std::atomic<bool> stop{false};
    std::thread composition([&] {
        double time = 1.0;
        while (!stop.load()) {
            h.root()->render(time, 0, TKDictionary::make());
            time += 1.0 / 60.0;
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            (void)patch.error();
            (void)patch.errorRow();
            (void)patch.inputVariables();
            (void)patch.luaScriptString();
        }
    });
    const QStringList scripts{
        TKPatchLUA::defaultScript(),
        "inA = TK_NUMBER\ninB = TK_NUMBER\noutResult = TK_NUMBER\nfunction main() outResult = inA * inB end",
        "inA = TK_NUMBER\nfunction main(",
        "inA = TK_STRING\noutResult = TK_STRING\nfunction main() outResult = inA .. '!' end",
        "inB = TK_NUMBER\noutResult = TK_NUMBER\nfunction main() error('no') end",
    };
    for (int k = 0; k < 100; ++k)
        patch.setLuaScriptString(scripts[k % scripts.size()]);
    patch.setLuaScriptString(TKPatchLUA::defaultScript());
    stop = true;
    composition.join();
    reader.join();
    EXPECT_EQ(h.inputKeys(), (QStringList{"A", "B"}));
    h.setInput("A", 3.0);
    h.setInput("B", 4.0);
    h.renderFrame(1000.0);
    EXPECT_EQ(h.output("Result").toDouble(), 7.0);
}

// Scripts submitted while the composition plays drop a fed input and bring it back in the
// background: the frames go on, and the input ends fed by the same connection.
TEST(TKPatchLUAThreadingTest, AnInputBackDuringAnEditWhilePlayingIsFedAgain)
{
    auto h = TKValuePatchHarness::make<TKPatchLUA>(
        TKDictionary::make({{TKPatchLUA::LuaScriptSettingsKey, TKPatchLUA::defaultScript()}}));
    TKPatchLUA& patch = h.patchAs<TKPatchLUA>();
    h.feed("A", 2.0);
    h.setInput("B", 3.0);
    h.renderFrame();
    const auto feedOfA = [&]() -> QString {
        std::lock_guard graph(patch.graphLock());
        for (const TKConnectionPtr& c : patch.owner()->connections()) {
            if (c->destinationPort()->owner().get() == &patch && c->destinationPort()->key() == "A")
                return c->id();
        }
        return QString();
    };
    const QString fed = feedOfA();
    ASSERT_FALSE(fed.isEmpty());
    std::atomic<bool> stop{false};
    std::thread composition([&] {
        double time = 1.0;
        while (!stop.load()) {
            h.root()->render(time, 0, TKDictionary::make());
            time += 1.0 / 60.0;
        }
    });
    patch.beginKeepingVanishedPorts();
    const QString withoutA = "inB = TK_NUMBER\noutResult = TK_NUMBER\nfunction main() outResult = inB end";
    for (int k = 0; k < 40; ++k) {
        patch.submitLuaScriptString(k % 2 ? TKPatchLUA::defaultScript() : withoutA);
        if (k % 8 == 0)
            std::this_thread::sleep_for(2ms); // some of them run
    }
    patch.submitLuaScriptString(TKPatchLUA::defaultScript());
    const auto deadline = std::chrono::steady_clock::now() + 2min;
    while (patch.luaScriptPending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    stop = true;
    composition.join();
    ASSERT_FALSE(patch.luaScriptPending());
    EXPECT_EQ(feedOfA(), fed);
    for (const TKPatch::VanishedPort& gone : patch.endKeepingVanishedPorts())
        EXPECT_NE(gone.key, "A");
    h.renderFrame(1000.0);
    EXPECT_EQ(h.output("Result").toDouble(), 5.0);
}

// A composition read plays while the chunks of its scripts run on the compile queue: their ports
// change under the graph lock, which the frames hold and the editor's reads take.
TEST(TKPatchLUAThreadingTest, ReadScriptsGetTheirPortsWhilePlaying)
{
    const TKDictionaryPtr record = tkluareading::luaCompositionRecord(
        {"outResult = TK_NUMBER\nfunction main() outResult = 2 end",
         "inA = TK_NUMBER\ninB = TK_NUMBER\noutSum = TK_NUMBER\nfunction main() outSum = inA + inB end"},
        {{0, "Result", 1, "A"}}, {{1, "B", TKValue(0.5)}});
    TKCompositionPtr composition;
    std::atomic<bool> stop{false};
    std::thread frames;
    std::thread editor;
    {
        tktest::CompileQueueHold hold;
        TKNativeImporter reader;
        composition = reader.convertDictionary(record);
        ASSERT_TRUE(composition);
        const TKPatchPtr root = composition->rootPatch();
        frames = std::thread([&stop, root] {
            double time = 0.0;
            while (!stop.load()) {
                root->render(time, 0, TKDictionary::make());
                time += 1.0 / 60.0;
            }
        });
        // What an editor reads meanwhile, under the graph lock.
        editor = std::thread([&stop, root] {
            while (!stop.load()) {
                const TKPatch::GraphLock graph(*root);
                for (const TKPatchPtr& patch : root->subnodes()) {
                    (void)tkluareading::luaKeysOf(patch->inputPorts());
                    (void)patch->getPortForInputKey("B");
                }
                (void)root->connections().size();
            }
        });
    } // the chunks run, and the queue is idle again
    stop = true;
    frames.join();
    editor.join();
    const auto patches = tkluareading::luaPatchesOf(composition);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(tkluareading::luaKeysOf(patches[1]->inputPorts()), (QStringList{"A:number", "B:number"}));
    EXPECT_EQ(patches[1]->getValueForInputKey("B").toDouble(), 0.5);
    EXPECT_EQ(composition->rootPatch()->connections().size(), 1u);
}

// A view that shuts down asks the frame in progress to end: a script running in it stops at once,
// whatever its budget, and the composition thread ends within the view's wait.
TEST(TKPatchLUAThreadingTest, StoppingTheCompositionThreadStopsItsScript)
{
    TKPrintCapture printed;
    auto h = TKValuePatchHarness::make<TKPatchLUA>(TKDictionary::make(
        {{TKPatchLUA::LuaScriptSettingsKey, "outX = 0\nfunction main() print('running') while true do end end"}}));
    TKPatchLUA& patch = h.patchAs<TKPatchLUA>();
    patch.setLuaLimits({600s, 1000ms, size_t(64) << 20});
    TKCompositionThread thread(QStringLiteral("script"));
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.post([&] { h.renderFrame(1.0); }));
    ASSERT_TRUE(eventually([&] { return printed.lines().contains("running"); }));
    EXPECT_TRUE(thread.stop()) << "the script held the thread past the stop's wait";
    EXPECT_TRUE(patch.error().value_or(QString()).contains("script stopped")) << patch.error().value_or(QString()).toStdString();
}

} // namespace
