// The system log: what reaches syslog(3). This executable puts its own openlog() and syslog() in
// front of the C library's, so that the calls can be seen without a log daemon.

#include "TKSystemLog.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <syslog.h>

namespace {

struct SyslogCall {
    int priority;
    std::string format;
    std::string text; // the argument of a "%s" format
};

std::mutex g_lock;
bool g_capturing = false;
std::vector<SyslogCall> g_calls;
std::string g_identity;
int g_facility = -1;

} // namespace

extern "C" void openlog(const char* identity, int option, int facility)
{
    {
        std::lock_guard lock(g_lock);
        g_identity = identity ? identity : "";
        g_facility = facility;
    }
    using OpenLog = void (*)(const char*, int, int);
    if (auto next = reinterpret_cast<OpenLog>(dlsym(RTLD_NEXT, "openlog")))
        next(identity, option, facility);
}

extern "C" void syslog(int priority, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::unique_lock lock(g_lock);
    if (g_capturing) {
        SyslogCall call{priority, format, {}};
        // Only the one form the system log uses is read: anything else is recorded unread.
        if (call.format == "%s")
            call.text = va_arg(arguments, const char*);
        g_calls.push_back(call);
    } else {
        lock.unlock();
        vsyslog(priority, format, arguments);
    }
    va_end(arguments);
}

namespace {

TEST(TKSystemLog, WritesTheTextAsTheArgumentOfAPlainFormat)
{
    {
        std::lock_guard lock(g_lock);
        g_capturing = true;
        g_calls.clear();
    }
    TKSystemLog(QStringLiteral("%s%n%x"));
    TKSystemLog(QStringLiteral("Grüße"));
    std::lock_guard lock(g_lock);
    g_capturing = false;
    EXPECT_EQ(g_identity, "teskComposer");
    EXPECT_EQ(g_facility, LOG_USER);
    ASSERT_EQ(g_calls.size(), 2u);
    for (const SyslogCall& call : g_calls) {
        EXPECT_EQ(call.priority, LOG_NOTICE);
        EXPECT_EQ(call.format, "%s");
    }
    EXPECT_EQ(g_calls[0].text, "%s%n%x");
    EXPECT_EQ(g_calls[1].text, "Grüße");
}

TEST(TKSystemLog, ASinkTakesTheEntriesUntilRemoved)
{
    QStringList entries;
    TKSetSystemLogSink([&entries](const QString& message) { entries << message; });
    TKSystemLog(QStringLiteral("one"));
    TKSetSystemLogSink({});
    {
        std::lock_guard lock(g_lock);
        g_capturing = true;
        g_calls.clear();
    }
    TKSystemLog(QStringLiteral("two"));
    std::lock_guard lock(g_lock);
    g_capturing = false;
    EXPECT_EQ(entries, QStringList{"one"});
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].text, "two");
}

} // namespace
