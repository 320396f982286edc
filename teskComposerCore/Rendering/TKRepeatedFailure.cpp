/*
 * Lets a message out only when its cause differs from the last one or clear() has run since; print
 * and logError share that decision through isNew.
 */
#include "TKRepeatedFailure.h"

#include "TKLog.h"

bool TKRepeatedFailure::isNew(QStringView cause)
{
    std::lock_guard lock(m_mutex);
    if (m_failing.load(std::memory_order_relaxed) && m_last == cause)
        return false;
    m_failing.store(true, std::memory_order_relaxed);
    // Keeps an owned copy, because the view may point into a string that ends with the caller's
    // statement.
    m_last = cause.toString();
    return true;
}

bool TKRepeatedFailure::print(QStringView cause, const QString& message)
{
    if (!isNew(cause))
        return false;
    TKPrintLine(message);
    return true;
}

bool TKRepeatedFailure::logError(QStringView cause, const QString& message)
{
    if (!isNew(cause))
        return false;
    TKLogError(message);
    return true;
}

void TKRepeatedFailure::clear()
{
    // Read without the lock, so a success with no failure standing costs one atomic load.
    if (!m_failing.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(m_mutex);
    m_failing.store(false, std::memory_order_relaxed);
    m_last.clear();
}
