// Typing into the Lua editor while the composition plays: each keystroke reloads the script and
// rebuilds the ports between frames, never during one. Run under ThreadSanitizer too.

#include "TKInspectorTestSupport.h"
#include "TKCodeEditorTestSupport.h"

#include "Inspectors/CodeEditors/TKPatchLUAInspectorView.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Script/TKPatchLUA.h"
#include "TKComposition.h"
#include "TKView.h"

#include "GPU/Device.h"

#include <gtest/gtest.h>

using namespace tkinspectortest;

namespace {

class TKCodeEditorsThreadingTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

TEST_F(TKCodeEditorsThreadingTest, TypingAScriptWhileTheCompositionPlays)
{
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << gpu::Device::lastError();

    const auto clear = std::make_shared<TKPatchClear>();
    const auto lua = std::make_shared<TKPatchLUA>();
    lua->setLuaScriptString(QStringLiteral("inA = TK_NUMBER\noutResult = TK_NUMBER\nmain = function() outResult = inA end\n"));
    const auto composition = compositionOf({clear, lua});
    ASSERT_TRUE(composition);
    // The clear pulls the script each frame.
    composition->rootPatch()->connect(outputPortOf(*lua, QStringLiteral("Result")), clear->getPortForInputKey(TKPatchClear::ColorInputPortKey));

    const auto view = inspectorFor<TKPatchLUAInspectorView>(lua);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));

    TKView renderView;
    const auto counter = std::make_shared<FrameCounter>();
    ASSERT_TRUE(startPlaying(renderView, composition, counter));

    ZRTextView& text = *view->textView();
    text.setFocus();
    QTextCursor cursor = text.textCursor();
    cursor.movePosition(QTextCursor::End);
    text.setTextCursor(cursor);
    const QStringList lines = {QStringLiteral("inB = TK_NUMBER\n"), QStringLiteral("-- a comment\n"), QStringLiteral("outMore = TK_STRING\n")};
    const int start = counter->frames.load();
    for (int round = 0; round < 12 || counter->frames.load() < start + 20; ++round) {
        typeCode(text, lines[round % lines.size()]);
        QCoreApplication::processEvents(); // refreshes read the script here
        ASSERT_LT(round, 2000) << "the composition stopped rendering";
    }
    renderView.shutDown();

    EXPECT_EQ(lua->luaScriptString(), text.text());
    EXPECT_TRUE(inputKeys(*lua).contains(QStringLiteral("B")));
    EXPECT_EQ(text.textCursor().position(), text.text().size());
}
