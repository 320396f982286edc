#include "TKSystemLog.h"

#include <QByteArray>

#include <mutex>

#include <syslog.h>

namespace {

std::mutex& systemLogSinkMutex()
{
    static std::mutex m;
    return m;
}

TKSystemLogSink& sink()
{
    static TKSystemLogSink s;
    return s;
}

} // namespace

void TKSystemLog(const QString& message)
{
    TKSystemLogSink replacement;
    {
        std::lock_guard lock(systemLogSinkMutex());
        replacement = sink();
    }
    if (replacement) {
        replacement(message);
        return;
    }
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("teskComposer", LOG_PID, LOG_USER); });
    const QByteArray utf8 = message.toUtf8();
    syslog(LOG_NOTICE, "%s", utf8.constData());
}

void TKSetSystemLogSink(TKSystemLogSink replacement)
{
    std::lock_guard lock(systemLogSinkMutex());
    sink() = std::move(replacement);
}
