// The expression parse cache used from several threads at once.

#include "Patches/Numeric/TKExpressionCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Four threads request 40 different texts from a cache of 16 entries, so hits, parses and
// evictions mix.
TEST(TKExpressionCacheThreadingTest, ParsesFromManyThreads)
{
    TKExpressionCache cache(16);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, &wrong, t] {
            for (int k = 0; k < 2000; ++k) {
                // Since 7 and 40 share no factor, each thread visits all 40 numbers, starting from
                // its own offset.
                const int n = (k * 7 + t) % 40;
                const TKExpressionProgramPtr program = cache.parse(QStringLiteral("v%1 * %2").arg(n).arg(n));
                // The variable's name carries n, which exposes a program belonging to another
                // text.
                if (program->variables() != QStringList{QStringLiteral("v%1").arg(n)})
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(cache.statistics().entries, 16u);
}

} // namespace
