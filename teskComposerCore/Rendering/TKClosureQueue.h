#pragma once

#include "TKValue.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// A queue of closures taking the frame arguments, stored one after another in blocks of memory
// reused from frame to frame: queueing a closure allocates nothing once the pool is warm, and the
// thread that runs the queue reads it in order. Not synchronised: the owner locks.
class TKClosureQueue {
public:
    using Arguments = TKDictionaryPtr;

    TKClosureQueue() = default;
    TKClosureQueue(TKClosureQueue&& other) noexcept { swap(other); }
    TKClosureQueue& operator=(TKClosureQueue&& other) noexcept
    {
        TKClosureQueue taken(std::move(other));
        swap(taken);
        return *this;
    }
    TKClosureQueue(const TKClosureQueue&) = delete;
    TKClosureQueue& operator=(const TKClosureQueue&) = delete;
    ~TKClosureQueue() { clear(); }

    template <typename F>
    void push(F&& closure)
    {
        using Stored = std::decay_t<F>;
        static_assert(std::is_invocable_v<Stored&, const Arguments&>, "a closure takes the frame arguments");
        static_assert(alignof(Stored) <= 64, "closures are aligned to at most 64 bytes");
        if constexpr (std::is_constructible_v<bool, const Stored&>) {
            if (!static_cast<bool>(closure))
                return; // an empty std::function: nothing to run
        }
        const Reservation room = reserve(sizeof(Stored), alignof(Stored));
        new (room.closure) Stored(std::forward<F>(closure));
        commit(room, &invoke<Stored>, &destroy<Stored>);
    }

    bool empty() const { return m_count == 0; }
    size_t size() const { return m_count; }

    // Runs every closure in the order queued; the closures stay until clear().
    void run(const Arguments& arguments);
    // Destroys every closure in the order queued and gives the memory back to the pool.
    void clear();
    void swap(TKClosureQueue& other) noexcept;

private:
    using Invoke = void (*)(void*, const Arguments&);
    using Destroy = void (*)(void*);
    // Each closure follows its entry; the next entry starts at the block's next 16-byte boundary.
    struct alignas(16) Entry {
        Invoke invoke;
        Destroy destroy;
        uint32_t closureOffset; // from the entry to its closure
        uint32_t next;          // from the entry to the next one in its block
    };
    struct Block {
        std::byte* data;
        size_t capacity;
        size_t used;
    };

    template <typename Stored>
    static void invoke(void* closure, const Arguments& arguments)
    {
        (*static_cast<Stored*>(closure))(arguments);
    }
    template <typename Stored>
    static void destroy(void* closure)
    {
        static_cast<Stored*>(closure)->~Stored();
    }

    // Room for a closure at the end of the last block (a new block when it does not fit): where
    // its entry, the closure and the next entry start. Nothing is queued until commit(), so a
    // closure whose copy throws leaves the queue as it was.
    struct Reservation {
        void* closure;
        size_t entry, closureOffset, end;
    };
    Reservation reserve(size_t size, size_t alignment);
    void commit(const Reservation& room, Invoke invoke, Destroy destroy);
    template <typename Visit>
    void forEach(Visit&& visit);

    std::vector<Block> m_blocks;
    size_t m_count = 0;
};
