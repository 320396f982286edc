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
// ms", so neither pcall nor a coroutine can swallow the stop. The libraries are those of
// tkLuaOpenLibs(), with the port type markers and qcsystemversion.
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

    // Compiles text (never bytecode) as a chunk named chunkName; pushes the function or the error
    // message and returns Lua's status.
    int loadText(const QByteArray& text, const char* chunkName);
    // lua_pcall of the function below its nargs arguments, under a deadline of budget from now.
    int call(int nargs, int nresults, std::chrono::milliseconds budget);

    // The bytes the state holds now.
    size_t usedBytes() const;

    // While alive, the host's own work in the state (converting values in and out) is not held to
    // the script's memory limit: a refusal there would unwind through the host's frames.
    class HostScope {
    public:
        explicit HostScope(TKLuaState& state);
        ~HostScope();
        HostScope(const HostScope&) = delete;
        HostScope& operator=(const HostScope&) = delete;

    private:
        TKLuaState& m_state;
    };

    // For library functions that run long inside one call (the pattern matcher): raises the stop
    // error, as the hook does, once the running call is past its deadline. Cheap: it reads the
    // clock only every few thousand calls.
    static void checkDeadline(lua_State* L);

    struct Control;

private:
    std::unique_ptr<Control> m_control;
    lua_State* m_state = nullptr;
};
