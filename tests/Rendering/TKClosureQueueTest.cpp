#include "TKClosureQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records its runs and its destruction in a shared log.
struct Recorder {
    std::shared_ptr<std::vector<std::string>> log;
    std::string name;
    Recorder(std::shared_ptr<std::vector<std::string>> log, std::string name) : log(std::move(log)), name(std::move(name)) {}
    Recorder(const Recorder&) = default;
    Recorder(Recorder&& other) noexcept = default;
    ~Recorder()
    {
        if (log)
            log->push_back("~" + name);
    }
    void operator()(const TKDictionaryPtr&) const { log->push_back(name); }
};

// A closure that throws while it is copied into the queue.
struct ThrowsOnCopy {
    ThrowsOnCopy() = default;
    ThrowsOnCopy(const ThrowsOnCopy&) { throw std::runtime_error("copy"); }
    void operator()(const TKDictionaryPtr&) const {}
};

} // namespace

// Closures run in the order queued, also across blocks and with closures larger than a block, and
// are destroyed in that order by clear(), not by run().
TEST(TKClosureQueue, RunsAndDestroysInOrderAcrossBlocks)
{
    struct Case {
        const char* name;
        int count;
        size_t padding; // bytes captured besides the recorder
    };
    const Case cases[] = {
        {"one small", 1, 0},
        {"many small, several blocks", 5000, 0},
        {"mid-sized", 300, 1000},
        {"larger than a block", 3, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<std::vector<std::string>>();
        TKClosureQueue queue;
        for (int i = 0; i < c.count; ++i) {
            auto padding = std::make_shared<std::vector<char>>(c.padding, char(i));
            if (c.padding > 10000) {
                // Captured by value: the closure itself is larger than a block.
                struct Big {
                    Recorder recorder;
                    std::array<char, 100000> bytes{};
                    void operator()(const TKDictionaryPtr& a) const { recorder(a); }
                };
                auto big = std::make_unique<Big>(Big{Recorder(log, std::to_string(i))});
                queue.push(std::move(*big));
            } else {
                queue.push([recorder = Recorder(log, std::to_string(i)), padding](const TKDictionaryPtr& a) {
                    recorder(a);
                });
            }
        }
        EXPECT_EQ(queue.size(), size_t(c.count));
        log->clear(); // the moved-from temporaries
        queue.run(nullptr);
        ASSERT_EQ(log->size(), size_t(c.count)) << "run() destroys nothing";
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ((*log)[size_t(i)], std::to_string(i));
        log->clear();
        queue.clear();
        EXPECT_TRUE(queue.empty());
        ASSERT_EQ(log->size(), size_t(c.count));
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ((*log)[size_t(i)], "~" + std::to_string(i));
    }
}

TEST(TKClosureQueue, ReleasesWhatClosuresHoldWhenClearedOrDestroyed)
{
    auto held = std::make_shared<int>(7);
    {
        TKClosureQueue queue;
        queue.push([held](const TKDictionaryPtr&) {});
        EXPECT_EQ(held.use_count(), 2);
        queue.clear();
        EXPECT_EQ(held.use_count(), 1);
        queue.push([held](const TKDictionaryPtr&) {}); // usable again after clear()
        EXPECT_EQ(held.use_count(), 2);
    }
    EXPECT_EQ(held.use_count(), 1) << "a queue destroyed unrun releases its closures";
}

TEST(TKClosureQueue, DropsEmptyFunctionsAndKeepsItsStateWhenACopyThrows)
{
    TKClosureQueue queue;
    queue.push(std::function<void(const TKDictionaryPtr&)>());
    EXPECT_TRUE(queue.empty());

    int runs = 0;
    queue.push([&runs](const TKDictionaryPtr&) { ++runs; });
    const ThrowsOnCopy throwing;
    EXPECT_THROW(queue.push(throwing), std::runtime_error);
    EXPECT_EQ(queue.size(), 1u);
    queue.push([&runs](const TKDictionaryPtr&) { runs += 10; });
    queue.run(nullptr);
    EXPECT_EQ(runs, 11);
}

// Swapping hands the whole queue over: what the owner appends afterwards waits for the next take.
TEST(TKClosureQueue, SwapAndMoveHandTheClosuresOver)
{
    auto log = std::make_shared<std::vector<std::string>>();
    TKClosureQueue owner;
    owner.push(Recorder(log, "a"));
    owner.push(Recorder(log, "b"));
    TKClosureQueue taken;
    taken.swap(owner);
    owner.push(Recorder(log, "later"));
    TKClosureQueue moved(std::move(taken));
    EXPECT_TRUE(taken.empty());
    log->clear();
    moved.run(nullptr);
    EXPECT_EQ(*log, (std::vector<std::string>{"a", "b"}));
    log->clear();
    owner.run(nullptr);
    EXPECT_EQ(*log, (std::vector<std::string>{"later"}));
}
