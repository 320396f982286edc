// The process ends while a compile is under way on another thread: the end waits for the compiler
// at most its bound of 2 s, then goes without finalising it, and the process ends cleanly. The
// test runs itself again as a child that compiles and exits. The child slows the compile's threads
// down some hundred times (idle priority, on one core with a thread that spins), so the compile is
// under way at the exit however fast the machine is; they still run, so no lock stays held.
#include "GPU/ShaderCompiler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

namespace {

constexpr const char* kCompileAtExitVariable = "TK_TEST_COMPILE_AT_EXIT";
constexpr const char* kCompileAtExitMarker = "compile-at-exit: exiting";

// A flat text that passes the bounds and keeps the compiler busy for a second or more.
std::string compileAtExitText()
{
    std::string text = "layout(location = 0) out vec4 c;\nvoid main() {\nfloat x = 1.0;\n";
    for (int i = 0; i < 50000; ++i)
        text += "x = x * 0.5 + 0.25;\n";
    return text + "c = vec4(x);\n}\n";
}

std::set<long> compileAtExitThreads()
{
    std::set<long> threads;
    for (const QString& name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        threads.insert(name.toLong());
    return threads;
}

// In the child: compiles a small text (the compiler is set up), starts the long compile and, once
// its second thread (the compiler's, started past the bounds check) runs, slows both down and
// exits with the compile under way.
[[noreturn]] void compileAtExitChild()
{
    const std::string small = "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    if (!gpu::ShaderCompiler::compile(gpu::FunctionType::Fragment, small)) {
        std::printf("compile-at-exit: the small text does not compile\n");
        std::_Exit(2);
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) == 0)
        std::_Exit(2);
    int core = 0;
    while (!CPU_ISSET(core, &allowed))
        ++core;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);

    const std::set<long> before = compileAtExitThreads();
    std::thread([text = compileAtExitText()] {
        const auto spirv = gpu::ShaderCompiler::compile(gpu::FunctionType::Fragment, text);
        std::printf("compile-at-exit: the compile ended before the exit (%s)\n", spirv ? "compiled" : spirv.error().c_str());
        std::fflush(stdout);
        std::_Exit(3);
    }).detach();
    std::set<long> started;
    while (started.size() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        started.clear();
        for (const long thread : compileAtExitThreads()) {
            if (!before.count(thread))
                started.insert(thread);
        }
    }
    std::thread([one] {
        ::sched_setaffinity(0, sizeof one, &one);
        for (;;)
            std::atomic_signal_fence(std::memory_order_seq_cst);
    }).detach();
    const sched_param idle = {};
    for (const long thread : started) {
        if (::sched_setaffinity(pid_t(thread), sizeof one, &one) != 0 || ::sched_setscheduler(pid_t(thread), SCHED_IDLE, &idle) != 0) {
            std::printf("compile-at-exit: the compile's threads cannot be slowed down\n");
            std::_Exit(2);
        }
    }
    // The compiler thread takes the compiler first thing, long before the compile ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("%s\n", kCompileAtExitMarker);
    std::fflush(stdout);
    std::exit(0);
}

} // namespace

TEST(GPUShaderCompilerExit, TheProcessEndsWithoutWaitingForACompileUnderWay)
{
    if (std::getenv(kCompileAtExitVariable))
        compileAtExitChild();

    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kCompileAtExitVariable), QStringLiteral("1"));
    // The child runs the one test, whatever shard the parent is.
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
    ASSERT_TRUE(child.waitForStarted(60000));

    // Far above what the child takes to start (a sanitized program) and to reach its exit.
    QByteArray output;
    QElapsedTimer waiting;
    waiting.start();
    while (!output.contains(kCompileAtExitMarker) && child.state() == QProcess::Running && waiting.elapsed() < 300000) {
        child.waitForReadyRead(1000);
        output += child.readAll();
    }
    ASSERT_TRUE(output.contains(kCompileAtExitMarker)) << output.toStdString();
    QElapsedTimer exiting;
    exiting.start();
    const bool ended = child.waitForFinished(60000);
    const qint64 exitTook = exiting.elapsed();
    output += child.readAll();
    if (!ended)
        child.kill();
    ASSERT_TRUE(ended) << output.toStdString();
    // The bound is 2 s; the rest is the sanitizers' work at exit on a busy machine.
    EXPECT_LT(exitTook, 30000) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
}
