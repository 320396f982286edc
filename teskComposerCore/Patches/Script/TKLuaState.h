#pragma once

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <memory>

struct lua_State;

// How far a script may go: the time of one call of its main function, the time of one run of its
// chunk, and the memory its state may hold.
struct TKLuaLimits {
    std::chrono::milliseconds mainCall{100};
    std::chrono::milliseconds chunk{1000};
    size_t memoryBytes = size_t(64) << 20;
};

// One sandboxed Lua state: our allocator refuses growth past the memory limit (Lua reports "not
// enough memory"), and a count hook, set when the state is made and copied into every coroutine,
// checks every kHookInstructions instructions the deadline of the running call. Past it the hook
// fires on every instruction of its thread and raises "<chunk>:<line>: script stopped after <n>
// ms", so neither pcall nor a coroutine can swallow the stop. Work done outside instructions
// counts too: the allocator counts the bytes it hands out, library functions their own work
// (chargeWork()), and past the deadline the running thread stops at its next instruction. The
// libraries are those of tkLuaOpenLibs(), with the port type markers and qcsystemversion.
//
// Not locked by itself: its owner serialises every use. Closed when destroyed.
class TKLuaState {
public:
    static constexpr int kHookInstructions = 1000;

    explicit TKLuaState(const TKLuaLimits& limits = {});
    ~TKLuaState();
    TKLuaState(const TKLuaState&) = delete;
    TKLuaState& operator=(const TKLuaState&) = delete;

    // None when the state could not be made.
    lua_State* state() const { return m_state; }

    TKLuaLimits limits() const;
    void setLimits(const TKLuaLimits& limits);

    // While alive, everything done in the state (compiling, calls, the host's conversions) is held
    // to one deadline, budget from now. Nested deadlines restore the outer one.
    class Deadline {
    public:
        Deadline(TKLuaState& state, std::chrono::milliseconds budget);
        ~Deadline();
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;

    private:
        TKLuaState& m_state;
        bool m_wasArmed;
        int64_t m_previousDeadline;
        long long m_previousBudget;
    };
    // Whether the armed deadline has passed (never without one).
    bool pastDeadline() const;
    // The budget of the armed deadline, in milliseconds (0 without one), as messages tell it.
    long long budgetMilliseconds() const;

    // Compiles text (never bytecode) as a chunk named chunkName; pushes the function or the error
    // message and returns Lua's status.
    int loadText(const QByteArray& text, const char* chunkName);
    // lua_pcall of the function below its nargs arguments under the armed deadline; with a budget,
    // under a deadline of its own.
    int call(int nargs, int nresults);
    int call(int nargs, int nresults, std::chrono::milliseconds budget);

    // Whether the last load or call ended at its deadline where no instruction ran to tell the
    // line (compiling, or one long library call): its message, "script stopped after <n> ms", has
    // no position.
    bool stoppedWithoutPosition() const;

    // The bytes the state holds now.
    size_t usedBytes() const;

    // While alive, the host's own work in the state (converting values in and out) is not held to
    // the script's memory limit: a refusal there would unwind through the host's frames. When the
    // last one ends with the state over its limit, the state is collected at once.
    class HostScope {
    public:
        explicit HostScope(TKLuaState& state);
        ~HostScope();
        HostScope(const HostScope&) = delete;
        HostScope& operator=(const HostScope&) = delete;

    private:
        TKLuaState& m_state;
    };

    // For library functions that run long inside one call: counts units of work (about a byte of
    // memory touched each) and, once enough piled up to be worth reading the clock, raises the
    // stop error, as the hook does, when the running call is past its deadline.
    static void chargeWork(lua_State* L, size_t units);
    // Resuming a coroutine: the thread that runs until the returned one is given back, which a
    // stop past the deadline must reach.
    static lua_State* enterThread(lua_State* L, lua_State* thread);
    static void leaveThread(lua_State* L, lua_State* previous);

    struct Control;

private:
    std::unique_ptr<Control> m_control;
    lua_State* m_state = nullptr;
};
