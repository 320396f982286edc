#pragma once

#include "ZRAccountResources.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace zrtest {

// One application for the suite, its settings and data in the test folders of a home of its own
// (test processes run side by side), emptied.
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qunsetenv(variable);
    static int argc = 1;
    static char name[] = "test_accounts";
    static char* argv[] = {name, nullptr};
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("teskComposerTests"));
    QCoreApplication::setApplicationName(QStringLiteral("accounts"));
    new QCoreApplication(argc, argv);
    // As a host does before the first use of the library.
    ZRAccountResources::shared().setAppId(QStringLiteral("org.example.host"));
    // Gone before the statics: its network threads must not outlive what they use.
    std::atexit([] { delete QCoreApplication::instance(); });
    QSettings().clear();
}

// Runs posted calls until none is left.
inline void drainPostedCalls()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// What a block writes to standard output.
template <typename Block>
std::string captureStandardOutput(Block block)
{
    std::fflush(stdout);
    FILE* file = std::tmpfile();
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file), STDOUT_FILENO);
    block();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Leaks are looked for once the tests have ended, while the application and its network threads
// still stand. At exit Qt's network thread may quit before it has run the deletions that the last
// requests queued for it, which would report Qt's own request records as leaks now and then.
class LeakCheckEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_do_leak_check();
#endif
    }
};

inline const auto* const leakCheckEnvironment = ::testing::AddGlobalTestEnvironment(new LeakCheckEnvironment);

} // namespace zrtest
