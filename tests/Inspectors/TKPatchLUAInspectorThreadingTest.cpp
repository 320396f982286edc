// The Lua script editor while the composition plays: the editor hands each change to the patch,
// which runs its chunk in the background, outside the graph lock: a chunk that runs long holds up
// neither a frame nor the typing, and a frame that runs long does not hold up the typing.

#include "TKInspectorTestSupport.h"
#include "TKCodeEditorTestSupport.h"

#include "Inspectors/CodeEditors/TKPatchLUAInspectorView.h"
#include "TKView.h"

#include "GPU/Device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

using namespace tkinspectortest;
using namespace std::chrono_literals;

namespace {

// Counts frames and notes when each frame step of the composition thread began.
class LuaEditorFrameSteps : public FrameCounter {
public:
    void willRenderComposition(double) override
    {
        std::lock_guard lock(m_lock);
        m_steps.push_back(std::chrono::steady_clock::now());
    }

    // The longest time between two steps that began after start, and the number of those steps.
    std::pair<std::chrono::steady_clock::duration, size_t> longestGapSince(std::chrono::steady_clock::time_point start)
    {
        std::lock_guard lock(m_lock);
        std::chrono::steady_clock::duration longest{};
        size_t count = 0;
        std::chrono::steady_clock::time_point previous = start;
        for (const auto step : m_steps) {
            if (step < start)
                continue;
            longest = std::max(longest, step - previous);
            previous = step;
            ++count;
        }
        return {longest, count};
    }

private:
    std::mutex m_lock;
    std::vector<std::chrono::steady_clock::time_point> m_steps;
};

class TKPatchLUAInspectorThreadingTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

TEST_F(TKPatchLUAInspectorThreadingTest, ALongChunkHoldsUpNeitherAFrameNorTheTyping)
{
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << gpu::Device::lastError();

    const QString script = QStringLiteral("inA = TK_NUMBER\noutResult = TK_NUMBER\nmain = function() outResult = inA end\n");
    const auto [lua, composition] = luaPatchPulledEachFrame(script);
    ASSERT_TRUE(composition);

    const auto view = inspectorFor<TKPatchLUAInspectorView>(lua);
    ASSERT_TRUE(view);
    TKView renderView;
    const auto steps = std::make_shared<LuaEditorFrameSteps>();
    ASSERT_TRUE(startPlaying(renderView, composition, steps));

    // A chunk that runs until its deadline, each time the script changes.
    constexpr auto chunkBudget = 2000ms;
    lua->setLuaLimits({100ms, chunkBudget, size_t(64) << 20});
    lua->setLuaScriptString(script + QStringLiteral("while true do end"));
    QCoreApplication::processEvents(); // the editor shows the script
    ZRTextView& text = *view->textView();
    moveCodeCursorToEnd(text);
    const auto typed = std::chrono::steady_clock::now();
    typeCode(text, QStringLiteral(" "));
    const auto handled = std::chrono::steady_clock::now();
    // The patch took the text at once; its chunk runs meanwhile, and ends at its deadline.
    EXPECT_EQ(lua->luaScriptString(), script + QStringLiteral("while true do end "));
    ASSERT_TRUE(processUntil([&] { return !lua->luaScriptPending(); }));
    EXPECT_TRUE(lua->error().value_or(QString()).contains(QStringLiteral("script stopped after 2000 ms")));
    // Steps after the chunk ended show whether the composition thread went on meanwhile.
    ASSERT_TRUE(processUntil([&] { return steps->longestGapSince(handled).second >= 3; }));
    renderView.shutDown();

    EXPECT_LT(handled - typed, chunkBudget / 2) << "the keystroke waited for the chunk";
    // A frame waits for the patch's own execution at most, never for the chunk.
    const auto longest = steps->longestGapSince(typed).first;
    EXPECT_LT(longest, chunkBudget / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
}

TEST_F(TKPatchLUAInspectorThreadingTest, TypingNeverWaitsForAFrame)
{
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << gpu::Device::lastError();

    // A main that runs until its deadline: each frame holds the graph and the patch that long.
    constexpr auto mainBudget = 2000ms;
    const QString script = QStringLiteral("inA = TK_NUMBER\noutResult = TK_NUMBER\nmain = function() while true do end end\n");
    const auto [lua, composition] = luaPatchPulledEachFrame(script);
    ASSERT_TRUE(composition);
    lua->setLuaLimits({mainBudget, 1000ms, size_t(64) << 20});

    const auto view = inspectorFor<TKPatchLUAInspectorView>(lua);
    ASSERT_TRUE(view);
    TKView renderView;
    const auto steps = std::make_shared<LuaEditorFrameSteps>();
    ASSERT_TRUE(startPlaying(renderView, composition, steps));
    // A frame is under way, in main.
    ASSERT_TRUE(processUntil([&] { return steps->longestGapSince({}).second >= 1; }));

    QCoreApplication::processEvents(); // the editor shows the script
    ZRTextView& text = *view->textView();
    moveCodeCursorToEnd(text);
    const auto typed = std::chrono::steady_clock::now();
    typeCode(text, QStringLiteral("inB = 1"));
    const auto handled = std::chrono::steady_clock::now();
    EXPECT_EQ(lua->luaScriptString(), script + QStringLiteral("inB = 1"));
    // The newest text is taken once the patch is free.
    ASSERT_TRUE(processUntil([&] { return !lua->luaScriptPending(); }));
    renderView.shutDown();

    EXPECT_LT(handled - typed, mainBudget / 2) << "the keystrokes waited for the frame";
    EXPECT_TRUE(inputKeys(*lua).contains(QStringLiteral("B")));
}
