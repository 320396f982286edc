// The process ends while a compile is under way on another thread: the end waits for the compiler
// at most its bound of 2 s, then goes without finalising it, and the process ends cleanly. The
// test runs itself again as a child that compiles and exits. The child slows the compile's threads
// down some hundred times (idle priority, on one core with a thread that spins), so the compile is
// under way at the exit however fast the machine is; they still run, so no lock stays held.
#include "GPU/ShaderCompiler.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
        std::_Exit(3); // kCompileEndedFirst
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

// The child: this test alone, with the variable that makes it the child, its output on a pipe.
// Everything execve needs is made before the fork (the suite runs threads). No Qt object is made:
// a suite without an application would keep its thread data to the end.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child startChild(const std::string& filter)
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string text(*variable);
        // The child runs the one test, whatever shard the parent is.
        if (text.rfind("GTEST_TOTAL_SHARDS=", 0) != 0 && text.rfind("GTEST_SHARD_INDEX=", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back(std::string(kCompileAtExitVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string argument = filter;
    char* argv[] = {program.data(), argument.data(), nullptr};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

// Reads what the child wrote until the marker shows (without one: to the end), the child closes
// its output or the time is up.
void readUntil(int fd, std::string& output, const char* marker, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while ((!marker || output.find(marker) == std::string::npos) && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        output.append(buffer, size_t(got));
    }
}

// Waits for the child's end at most the bound; its wait status when it ended.
std::optional<int> waitForEnd(pid_t pid, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(GPUShaderCompilerExit, TheProcessEndsWithoutWaitingForACompileUnderWay)
{
    if (std::getenv(kCompileAtExitVariable))
        compileAtExitChild();

    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // A child whose compile ended before its exit (its threads were not slowed in time on a busy
    // machine) shows nothing either way: it is tried again.
    constexpr int kCompileEndedFirst = 3;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Child child = startChild(filter);
        ASSERT_GE(child.pid, 0);

        // Far above what the child takes to start (a sanitized program) and to reach its exit.
        std::string output;
        readUntil(child.output, output, kCompileAtExitMarker, std::chrono::minutes(5));
        const bool marked = output.find(kCompileAtExitMarker) != std::string::npos;
        const auto exiting = std::chrono::steady_clock::now();
        const std::optional<int> status = marked ? waitForEnd(child.pid, std::chrono::seconds(240)) : std::nullopt;
        const auto exitTook = std::chrono::steady_clock::now() - exiting;
        if (!status) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
        }
        readUntil(child.output, output, nullptr, std::chrono::seconds(1));
        ::close(child.output);
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == kCompileEndedFirst)
            continue;
        ASSERT_TRUE(marked) << output;
        ASSERT_TRUE(status) << output;
        // The bound is 2 s; the rest is the sanitizers' work at exit, which took up to 40 s under
        // ThreadSanitizer on two cores beside four busy processes. A wait for the compile takes far
        // longer: its threads, at idle priority beside a spinning thread, get a few thousandths of a
        // core, so its second or more of work takes many minutes.
        EXPECT_LT(exitTook, std::chrono::seconds(120)) << output;
        EXPECT_TRUE(WIFEXITED(*status)) << output;
        EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0) << output;
        return;
    }
    GTEST_SKIP() << "the compile ended before the exit in every child";
}
