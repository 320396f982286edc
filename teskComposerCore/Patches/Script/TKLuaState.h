#pragma once

#include "TKLuaSandbox.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

struct lua_State;

// One script's Lua state, held to the sandbox (TKLuaSandbox.h): its libraries, the port type
// markers and qcsystemversion; the script's memory limited, its runs held to deadlines. What the
// host does in the state goes through here: compiling, calling, converting values (HostScope).
//
// Not locked by itself: its owner serialises every use. Closed when destroyed.
class TKLuaState {
public:
    explicit TKLuaState(const TKLuaLimits& limits = {});
    ~TKLuaState();
    TKLuaState(const TKLuaState&) = delete;
    TKLuaState& operator=(const TKLuaState&) = delete;

    // None when the state could not be made.
    lua_State* state() const { return m_state; }

    TKLuaLimits limits() const;
    void setLimits(const TKLuaLimits& limits);

    // While alive, everything done in the state (compiling, calls, the host's conversions) is held
    // to one deadline, budget from now, or until the cancel flag (when given) is set. Nested
    // deadlines restore the outer one.
    class Deadline {
    public:
        Deadline(TKLuaState& state, std::chrono::milliseconds budget, const std::atomic<bool>* cancel = nullptr);
        ~Deadline();
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;

    private:
        TKLuaState& m_state;
        TKLuaDeadline m_replaced;
    };
    // Whether the armed deadline has passed (never without one).
    bool pastDeadline() const;

    // Compiles text (never bytecode) as a chunk named chunkName under the armed deadline; pushes
    // the function or the error message and returns Lua's status. A text past the compiler's
    // limits (TKLuaSandbox.h) is refused as a syntax error.
    int loadText(const QByteArray& text, const char* chunkName);
    // lua_pcall of the function below its nargs arguments under the armed deadline; with a budget,
    // under a deadline of its own.
    int call(int nargs, int nresults);
    int call(int nargs, int nresults, std::chrono::milliseconds budget);
    // Where print writes its lines (without their line breaks), standard output when none. Called
    // on the state's thread, inside a call: it must not call into the state.
    void setPrintSink(std::function<void(const char* line, size_t length)> sink);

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

private:
    std::unique_ptr<TKLuaSandboxState> m_sandbox;
    lua_State* m_state = nullptr;
};
