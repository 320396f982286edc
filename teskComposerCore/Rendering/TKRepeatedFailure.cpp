#include "TKRepeatedFailure.h"

#include "TKLog.h"

bool TKRepeatedFailure::isNew(const QString& message)
{
    std::lock_guard lock(m_mutex);
    if (m_failing.load(std::memory_order_relaxed) && m_last == message)
        return false;
    m_failing.store(true, std::memory_order_relaxed);
    m_last = message;
    return true;
}

bool TKRepeatedFailure::print(const QString& message)
{
    if (!isNew(message))
        return false;
    TKPrintLine(message);
    return true;
}

bool TKRepeatedFailure::logError(const QString& message)
{
    if (!isNew(message))
        return false;
    TKLogError(message);
    return true;
}

void TKRepeatedFailure::clear()
{
    if (!m_failing.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(m_mutex);
    m_failing.store(false, std::memory_order_relaxed);
    m_last.clear();
}
