#pragma once

#include <QString>

#include <atomic>
#include <mutex>

// A failure that comes back frame after frame (a texture or a pipeline that cannot be made),
// reported once per cause: a message is reported the first time it comes and again only after a
// success or another message came in between. Thread-safe.
class TKRepeatedFailure {
public:
    // Prints the message as a line of the standard output unless it is the one reported last;
    // true when it was printed.
    bool print(const QString& message);
    // The same through the error log.
    bool logError(const QString& message);
    // What failed works now: the next failure is reported again. Cheap while nothing fails.
    void clear();

private:
    bool isNew(const QString& message);

    std::mutex m_mutex;
    QString m_last;
    std::atomic<bool> m_failing{false};
};
