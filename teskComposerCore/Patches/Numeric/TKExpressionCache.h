#pragma once

#include "TKExpressionProgram.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <list>
#include <mutex>

// Parses of expression texts by text, shared by every expression evaluator on every thread.
// Bounded: it keeps the most recently used texts, at most `capacity` of them and, together with
// their programs, at most `byteBudget` bytes; a parse larger than a quarter of the budget is
// handed out without being kept. Parsing runs outside the cache's lock.
class TKExpressionCache {
public:
    static constexpr size_t kDefaultCapacity = 256;
    static constexpr size_t kDefaultByteBudget = size_t(16) << 20;

    explicit TKExpressionCache(size_t capacity = kDefaultCapacity, size_t byteBudget = kDefaultByteBudget);
    TKExpressionCache(const TKExpressionCache&) = delete;
    TKExpressionCache& operator=(const TKExpressionCache&) = delete;

    // The one cache of the process.
    static TKExpressionCache& shared();

    // The program of the text, parsed now unless the cache holds it.
    TKExpressionProgramPtr parse(const QString& text);

    struct Statistics {
        uint64_t hits = 0;
        uint64_t parses = 0; // texts parsed because the cache did not hold them
        size_t entries = 0;
        size_t bytes = 0;
    };
    Statistics statistics() const;
    void clear();

private:
    struct Entry {
        QString text;
        TKExpressionProgramPtr program;
        size_t bytes = 0;
    };
    using Entries = std::list<Entry>; // most recently used first

    void evictBeyondBounds();

    const size_t m_capacity;
    const size_t m_byteBudget;
    mutable std::mutex m_lock;
    Entries m_entries;
    QHash<QString, Entries::iterator> m_byText;
    size_t m_bytes = 0;
    uint64_t m_hits = 0;
    uint64_t m_parses = 0;
};
