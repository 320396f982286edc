// String Printer edited while the composition plays.

#include "TKValuePatchTestSupport.h"

#include "Patches/String/TKPatchStringFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tkvaluetest;

namespace {

using Printer = TKPatchStringFormat;

// The inspector changes the format on the main thread while the composition thread plays: every
// port regeneration waits for the frame, and a frame never sees half of one.
TEST(TKPatchStringFormatThreadingTest, FormatChangesWhilePlaying)
{
    auto h = TKValuePatchHarness::make<Printer>();
    h.feed("String 1", "a");
    h.feed("String 2", "b");
    h.renderFrame();
    std::atomic<bool> done{false};
    std::thread player([&h, &done] {
        const TKFrameArguments arguments = TKDictionary::make();
        double time = 1;
        while (!done.load())
            h.root()->render(time += 1.0 / 60.0, 0, arguments);
    });
    Printer& printer = h.patchAs<Printer>();
    const QString formats[] = {"%@", "%@ and %@", "x %@ y %@ z %@", "none"};
    for (int i = 0; i < 200; ++i)
        printer.setFormatString(formats[i % 4]);
    done.store(true);
    player.join();

    // The inputs lost their connections with the format that had no placeholder.
    printer.setFormatString("%@-%@");
    h.renderFrame(1e6);
    EXPECT_EQ(h.output(Printer::ResultOutputPortKey), "-");
}

} // namespace
