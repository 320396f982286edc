/*
 * Writes printed lines to standard output and levelled messages to standard error, unless a sink
 * has been set for the one or the other. One mutex covers both sinks and both outputs, so lines
 * written here from different threads do not mix. Sinks are called with it held, so a sink must
 * not print, log or set a sink itself.
 */
#include "TKLog.h"

#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

TKPrintSink& printSink()
{
    static TKPrintSink sink;
    return sink;
}

TKLogSink& logSink()
{
    static TKLogSink sink;
    return sink;
}

int configuredLevel()
{
    // Read once, at the first message that needs it; later changes of the variable have no effect.
    static const int level = [] {
        const char* env = std::getenv("TK_LOG_LEVEL");
        if (!env)
            return 0;
        if (std::strcmp(env, "debug") == 0)
            return 2;
        if (std::strcmp(env, "verbose") == 0)
            return 1;
        return 0;
    }();
    return level;
}

} // namespace

void TKPrintLine(const QString& line)
{
    std::lock_guard lock(sinkMutex());
    if (printSink()) {
        printSink()(line);
        return;
    }
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void TKLog(TKLogLevel level, const QString& message)
{
    std::lock_guard lock(sinkMutex());
    if (logSink()) {
        logSink()(level, message);
        return;
    }
    // With "verbose" the configured level is 1: Verbose (1) is written and Debug (2) dropped. A
    // sink, served above, gets every level.
    if (static_cast<int>(level) > configuredLevel())
        return;
    static const char* names[] = {"error", "verbose", "debug"};
    const QByteArray utf8 = message.toUtf8();
    std::fprintf(stderr, "[%s] %s\n", names[static_cast<int>(level)], utf8.constData());
}

void TKSetPrintSink(TKPrintSink sink)
{
    std::lock_guard lock(sinkMutex());
    printSink() = std::move(sink);
}

void TKSetLogSink(TKLogSink sink)
{
    std::lock_guard lock(sinkMutex());
    logSink() = std::move(sink);
}

struct TKPrintCapture::State {
    std::mutex mutex;
    QStringList lines;
};

TKPrintCapture::TKPrintCapture() : m_state(new State)
{
    State* state = m_state;
    TKSetPrintSink([state](const QString& line) {
        std::lock_guard lock(state->mutex);
        state->lines << line;
    });
}

TKPrintCapture::~TKPrintCapture()
{
    // Must come before the delete: replacing the sink waits for a print in progress, and
    // afterwards no call can reach the state.
    TKSetPrintSink({});
    delete m_state;
}

QStringList TKPrintCapture::lines() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lines;
}
