// The list of known zones, asked for by several threads at once.

#include "TKTimeZone.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Threads that ask for the list at once all get the one list, built once.
TEST(TKTimeZoneThreadingTest, KnownIdentifiersListedOnce)
{
    constexpr int kThreads = 8;
    std::vector<const QStringList*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([&seen, k] { seen[k] = &TKTimeZone::knownIdentifiers(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const QStringList* list : seen) {
        EXPECT_EQ(list, seen[0]);
        EXPECT_GT(list->size(), 300);
    }
}

} // namespace
