#pragma once

#include <QString>
#include <QStringView>

#include <atomic>
#include <mutex>

// A failure that comes back frame after frame (a texture or a pipeline that cannot be made),
// reported once per cause: a cause is reported the first time it comes and again only after a
// success or another cause came in between. Each owner (a patch, an emitter) keeps its own, so a
// cause is one kind of failure of one owner. Thread-safe.
//
// A message that holds a changing figure (a count, a size) names its cause apart, so that the
// figure does not make every frame's message a new one:
//
//   m_failure.print(u"too large", QStringLiteral("... %1 particles ...").arg(count));
class TKRepeatedFailure {
public:
    // Prints the message as a line of the standard output unless its cause is the one reported
    // last; true when it was printed. Without a cause the message is its own cause.
    bool print(QStringView cause, const QString& message);
    bool print(const QString& message) { return print(message, message); }
    // The same through the error log.
    bool logError(QStringView cause, const QString& message);
    bool logError(const QString& message) { return logError(message, message); }
    // What failed works now: the next failure is reported again. Cheap while nothing fails.
    void clear();

private:
    bool isNew(QStringView cause);

    std::mutex m_mutex;
    QString m_last;
    std::atomic<bool> m_failing{false};
};
