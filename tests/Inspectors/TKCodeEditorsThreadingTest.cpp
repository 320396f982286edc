// Typing into the Lua and kernel editors while the composition plays: each keystroke reloads the
// script or the kernel and rebuilds the ports between frames, never during one. Run under
// ThreadSanitizer too. The panels take the keys without being shown: showing a window starts
// QtGui's own pooled work, whose locking ThreadSanitizer cannot see in the uninstrumented
// library (the shown editors are typed into by the inspector tests).

#include "TKInspectorTestSupport.h"
#include "TKCodeEditorTestSupport.h"

#include "Inspectors/CodeEditors/CoreImageKernelEditorView.h"
#include "Inspectors/CodeEditors/TKPatchCIFilterInspectorView.h"
#include "Inspectors/CodeEditors/TKPatchLUAInspectorView.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Script/TKPatchCIFilter.h"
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

    const auto [lua, composition] =
        luaPatchPulledEachFrame(QStringLiteral("inA = TK_NUMBER\noutResult = TK_NUMBER\nmain = function() outResult = inA end\n"));
    ASSERT_TRUE(composition);

    const auto view = inspectorFor<TKPatchLUAInspectorView>(lua);
    ASSERT_TRUE(view);

    TKView renderView;
    const auto counter = std::make_shared<FrameCounter>();
    ASSERT_TRUE(startPlaying(renderView, composition, counter));

    ZRTextView& text = *view->textView();
    moveCodeCursorToEnd(text);
    const QStringList lines = {QStringLiteral("inB = TK_NUMBER\n"), QStringLiteral("-- a comment\n"), QStringLiteral("outMore = TK_STRING\n")};
    const int start = counter->frames.load();
    for (int round = 0; round < 12 || counter->frames.load() < start + 20; ++round) {
        typeCode(text, lines[round % lines.size()]);
        QCoreApplication::processEvents(); // refreshes read the script here
        ASSERT_LT(round, 2000) << "the composition stopped rendering";
    }
    // What was typed last runs in the background.
    ASSERT_TRUE(processUntil([&] { return !lua->luaScriptPending(); }));
    renderView.shutDown();

    EXPECT_EQ(lua->luaScriptString(), text.text());
    EXPECT_TRUE(inputKeys(*lua).contains(QStringLiteral("B")));
    EXPECT_EQ(text.textCursor().position(), text.text().size());
}

TEST_F(TKCodeEditorsThreadingTest, TypingAKernelWhileTheCompositionPlays)
{
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << gpu::Device::lastError();

    const auto kernel = std::make_shared<TKPatchCIFilter>();
    const auto billboard = std::make_shared<TKPatchBillboard>();
    const auto composition = compositionOf({kernel, billboard});
    ASSERT_TRUE(composition);
    // The billboard pulls the kernel's image each frame.
    composition->rootPatch()->connect(outputPortOf(*kernel, TKPatchCIFilter::ImageOutputPortKey),
                                      billboard->getPortForInputKey(TKPatchBillboard::ImageInputPortKey));

    const auto view = inspectorFor<TKPatchCIFilterInspectorView>(kernel);
    ASSERT_TRUE(view);

    TKView renderView;
    const auto counter = std::make_shared<FrameCounter>();
    ASSERT_TRUE(startPlaying(renderView, composition, counter));

    ZRTextView& text = *view->editor()->textView();
    text.setFocus();
    text.selectAll();
    QTest::keyClick(&text, Qt::Key_Delete);
    const QStringList pieces = {QStringLiteral("kernel vec4 k(sampler image, float gain)\n"), QStringLiteral("{ return sample(image, "),
                                QStringLiteral("samplerCoord(image)) * gain; }\n"), QStringLiteral("// more\n")};
    const int start = counter->frames.load();
    for (int round = 0; round < 8 || counter->frames.load() < start + 20; ++round) {
        typeCode(text, pieces[round % pieces.size()]);
        QCoreApplication::processEvents(); // refreshes read the kernel and its status here
        ASSERT_LT(round, 2000) << "the composition stopped rendering";
    }
    renderView.shutDown();

    EXPECT_EQ(kernel->kernelString(), text.text());
    EXPECT_TRUE(kernel->inputVariables().contains(QStringLiteral("gain")));
    EXPECT_EQ(text.textCursor().position(), text.text().size());
}
