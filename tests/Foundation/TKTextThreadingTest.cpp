/*
 * Runs several character walkers over one shared text at once and checks that none disturbs
 * another's result.
 */
#include "TKCharacterBoundaries.h"
#include "TKText.h"
#include "TKTextTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Walkers on several threads at once, each with an iterator of its own.
TEST(TKTextThreadingTest, WalkersOnManyThreads)
{
    // Five characters, repeated 200 times, make 1000.
    const QString text = (QStringLiteral("ab") + kDecomposedE + kFlag + QStringLiteral(" ")).repeated(200);
    std::vector<std::thread> threads;
    std::vector<qsizetype> counts(4, 0);
    for (size_t t = 0; t < counts.size(); ++t) {
        // Each thread writes only its own element of a vector that is already full size, so no
        // lock is needed.
        threads.emplace_back([&text, &counts, t] {
            for (int round = 0; round < 50; ++round) {
                TKCharacterBoundaries outer(text);
                counts[t] = TKText::characterCount(text) + outer.advance(3) - 3;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const qsizetype count : counts)
        EXPECT_EQ(count, 1000);
}

} // namespace
