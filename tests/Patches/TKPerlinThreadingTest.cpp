/*
 * Builds a reference table per seed on one thread, then rebuilds each table 200 times on a thread
 * of its own while the others run, and counts the results that differ from the reference.
 */
#include "Patches/Numeric/TKPerlinTable.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <array>
#include <thread>
#include <vector>

// Many tables built at once on several threads are the tables of their seeds.
TEST(TKPerlinThreadingTest, TablesBuiltConcurrentlyFollowTheirSeeds)
{
    const QStringList seeds{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")};
    std::vector<std::array<uint8_t, TKPerlinTable::kSize>> expected;
    for (const QString& seed : seeds)
        expected.push_back(TKPerlinTable(seed).entries());
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the counts are read after the joins, so no lock
    // is needed.
    std::vector<int> mismatches(seeds.size(), 0);
    for (size_t k = 0; k < size_t(seeds.size()); ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < 200; ++round) {
                if (TKPerlinTable(seeds[qsizetype(k)]).entries() != expected[k])
                    ++mismatches[k];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(seeds.size(), 0));
}
