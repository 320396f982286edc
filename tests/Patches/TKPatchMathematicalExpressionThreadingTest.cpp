// The Mathematical Expression patch edited while its composition plays.

#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchMathematicalExpression.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tkvaluetest;

namespace {

using M = TKPatchMathematicalExpression;

double evaluatedResult(const TKValuePatchHarness& h)
{
    return h.output(M::ResultOutputPortKey).toDouble();
}

// Texts set on the editing thread while the composition thread renders.
TEST(TKPatchMathematicalExpressionThreadingTest, TextChangesWhilePlaying)
{
    auto h = TKValuePatchHarness::make<M>(TKDictionary::make({{M::ExpressionSettingsKey, "a + b"}}));
    M& patch = h.patchAs<M>();
    h.setInput("a", 1.0);
    h.setInput("b", 2.0);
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
            (void)patch.variables();
            (void)patch.expressionString();
        }
    });
    const QStringList texts{"a + b", "b * a", "a -", "a + b + c", "max(a, b)", "b"};
    for (int k = 0; k < 300; ++k)
        patch.setExpressionString(texts[k % texts.size()]);
    patch.setExpressionString("a * 10 + b");
    stop = true;
    composition.join();
    reader.join();
    // The last texts dropped "a": it is back at 0.
    EXPECT_EQ(h.inputKeys(), (QStringList{"a", "b"}));
    h.renderFrame(1000.0);
    EXPECT_EQ(evaluatedResult(h), 2.0);
    h.setInput("a", 1.0);
    h.renderFrame(1001.0);
    EXPECT_EQ(evaluatedResult(h), 12.0);
}

} // namespace
