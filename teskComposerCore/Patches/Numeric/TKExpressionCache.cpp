/*
 * Keeps parsed programs in a list ordered by use, with a hash from text to list position, so
 * neither a hit nor an eviction searches the list. One mutex guards both and the counters; a miss
 * releases it to parse and takes it again to insert.
 */
#include "TKExpressionCache.h"

#include "TKExpressionParser.h"

TKExpressionCache::TKExpressionCache(size_t capacity, size_t byteBudget) : m_capacity(capacity), m_byteBudget(byteBudget)
{
}

TKExpressionCache& TKExpressionCache::shared()
{
    static TKExpressionCache cache;
    return cache;
}

TKExpressionProgramPtr TKExpressionCache::parse(const QString& text)
{
    {
        std::lock_guard lock(m_lock);
        const auto found = m_byText.constFind(text);
        if (found != m_byText.constEnd()) {
            ++m_hits;
            // Splicing relinks the node in place, so the iterator stored in the hash stays valid.
            m_entries.splice(m_entries.begin(), m_entries, found.value());
            return found.value()->program;
        }
        ++m_parses;
    }

    TKExpressionProgramPtr program = TKExpressionParser::parse(text);
    const size_t bytes = sizeof(Entry) + size_t(text.size()) * sizeof(QChar) + program->memoryCost();
    // With the default budget of 16 MiB, a parse above 4 MiB is not kept.
    if (m_capacity == 0 || bytes > m_byteBudget / 4)
        return program;

    std::lock_guard lock(m_lock);
    const auto found = m_byText.constFind(text);
    if (found != m_byText.constEnd()) // parsed on another thread meanwhile
        return found.value()->program;
    m_entries.push_front({text, program, bytes});
    m_byText.insert(text, m_entries.begin());
    m_bytes += bytes;
    evictBeyondBounds();
    return program;
}

void TKExpressionCache::evictBeyondBounds()
{
    while (!m_entries.empty() && (m_entries.size() > m_capacity || m_bytes > m_byteBudget)) {
        // A reference into the list: its size and text must be used before pop_back() destroys it.
        const Entry& last = m_entries.back();
        m_bytes -= last.bytes;
        m_byText.remove(last.text);
        m_entries.pop_back();
    }
}

TKExpressionCache::Statistics TKExpressionCache::statistics() const
{
    std::lock_guard lock(m_lock);
    return {m_hits, m_parses, m_entries.size(), m_bytes};
}

void TKExpressionCache::clear()
{
    std::lock_guard lock(m_lock);
    m_entries.clear();
    m_byText.clear();
    // The hit and parse counts run on across a clear.
    m_bytes = 0;
}
