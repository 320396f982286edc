#include "TKLuaState.h"

#include "TKLuaBridge.h"
#include "TKLuaSandbox.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

// Lua calls back into this code through longjmp: the functions that raise Lua errors keep no
// object with a destructor alive.

struct TKLuaState::Control {
    TKLuaLimits limits;
    size_t usedBytes = 0;
    int hostScopes = 0;
    // The deadline of the running work; none outside it.
    bool armed = false;
    int64_t deadlineNanoseconds = 0;
    long long budgetMilliseconds = 0;
    // Work counted since the clock was last read.
    size_t work = 0;
    // The thread running script code (none between calls), and whether it was told to stop.
    lua_State* running = nullptr;
    bool stopping = false;
    // Whether the last load or call was stopped at its deadline where no instruction ran (the
    // allocator refused memory far past it, or the compiler got no more text), and where the
    // script was then ("<chunk>:<line>:", empty when no function of it ran).
    bool stoppedOutsideInstructions = false;
    char stopPosition[LUA_IDSIZE + 24] = {};
};

namespace {

// Units of work (about a byte of memory touched each) between two readings of the clock: a
// fraction of a millisecond of work, for a reading that costs some nanoseconds.
constexpr size_t kLuaStateWorkPerClockRead = size_t(256) << 10;
// How long past its deadline work that never reaches an instruction (compiling, one huge library
// call) may still allocate before the allocator refuses it.
constexpr int64_t kLuaStateRefusalGraceNanoseconds = 20'000'000;
// The pieces in which a chunk's text is handed to the compiler.
constexpr size_t kLuaStateTextPiece = size_t(64) << 10;

// The coarse monotonic clock: a few milliseconds of resolution are plenty for deadlines of 100 ms
// and more, and it reads in a fraction of the time of the precise one.
int64_t luaStateNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TKLuaState::Control* luaStateControl(lua_State* L)
{
    void* userData = nullptr;
    lua_getallocf(L, &userData);
    return static_cast<TKLuaState::Control*>(userData);
}

bool luaStatePastDeadline(const TKLuaState::Control& control)
{
    return control.armed && luaStateNow() >= control.deadlineNanoseconds;
}

void luaStateCountHook(lua_State* L, lua_Debug* ar);

// From now on every instruction of the thread stops it (lua_sethook is safe to call anywhere,
// the allocator included).
void luaStateStopThread(lua_State* thread)
{
    if (thread)
        lua_sethook(thread, &luaStateCountHook, LUA_MASKCOUNT, 1);
}

void luaStateCountHook(lua_State* L, lua_Debug* ar)
{
    TKLuaState::Control* control = luaStateControl(L);
    control->running = L;
    if (!luaStatePastDeadline(*control)) {
        // A coroutine that stopped in an earlier call runs at the normal pace again.
        if (lua_gethookcount(L) != TKLuaState::kHookInstructions)
            lua_sethook(L, &luaStateCountHook, LUA_MASKCOUNT, TKLuaState::kHookInstructions);
        return;
    }
    control->stopping = true;
    luaStateStopThread(L);
    lua_getinfo(L, "Sl", ar);
    lua_pushfstring(L, "%s:%d: script stopped after %d ms", ar->short_src, ar->currentline,
                    static_cast<int>(control->budgetMilliseconds));
    lua_error(L);
}

// Where the running thread's innermost script function stands, for the message of a stop the
// allocator made (reading the stack allocates nothing).
void luaStateNoteStopPosition(TKLuaState::Control& control)
{
    control.stopPosition[0] = '\0';
    lua_Debug ar;
    for (int level = 0; control.running && lua_getstack(control.running, level, &ar); ++level) {
        if (lua_getinfo(control.running, "Sl", &ar) && ar.currentline > 0) {
            std::snprintf(control.stopPosition, sizeof control.stopPosition, "%s:%d:", ar.short_src, ar.currentline);
            return;
        }
    }
}

// The message of a load or call the deadline stopped outside instructions, in place of the
// error value on top.
void luaStateReplaceStopMessage(lua_State* L, const TKLuaState::Control& control)
{
    lua_pop(L, 1);
    if (control.stopPosition[0])
        lua_pushfstring(L, "%s script stopped after %d ms", control.stopPosition, static_cast<int>(control.budgetMilliseconds));
    else
        lua_pushfstring(L, "script stopped after %d ms", static_cast<int>(control.budgetMilliseconds));
}

void* luaStateAllocate(void* userData, void* block, size_t oldSize, size_t newSize)
{
    auto* control = static_cast<TKLuaState::Control*>(userData);
    const size_t before = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        control->usedBytes -= before;
        return nullptr;
    }
    // Growth past the limit is refused; shrinking never is (Lua relies on it). The host's own
    // work is never refused.
    if (newSize > before && control->hostScopes == 0) {
        const size_t growth = newSize - before;
        if (growth > control->limits.memoryBytes || control->usedBytes + growth > control->limits.memoryBytes)
            return nullptr;
        // Memory handed out is work done: building long strings, growing tables, compiling.
        control->work += growth;
        if (control->work >= kLuaStateWorkPerClockRead && control->armed) {
            control->work = 0;
            const int64_t late = luaStateNow() - control->deadlineNanoseconds;
            if (late >= 0) {
                control->stopping = true;
                luaStateStopThread(control->running);
                if (late > kLuaStateRefusalGraceNanoseconds) {
                    if (!control->stoppedOutsideInstructions)
                        luaStateNoteStopPosition(*control);
                    control->stoppedOutsideInstructions = true;
                    return nullptr;
                }
            }
        }
    }
    void* moved = std::realloc(block, newSize);
    if (!moved)
        return nullptr;
    control->usedBytes = control->usedBytes - before + newSize;
    return moved;
}

int luaStateOpen(lua_State* L)
{
    tkLuaOpenLibs(L);
    lua_openTKSupport(L);
    return 0;
}

} // namespace

TKLuaState::TKLuaState(const TKLuaLimits& limits) : m_control(std::make_unique<Control>())
{
    m_control->limits = limits;
    m_state = lua_newstate(&luaStateAllocate, m_control.get());
    if (!m_state)
        return;
    lua_sethook(m_state, &luaStateCountHook, LUA_MASKCOUNT, kHookInstructions);
    HostScope host(*this);
    // Opened in protected mode: a failure leaves no state rather than unwinding through here.
    lua_gc(m_state, LUA_GCSTOP, 0);
    lua_pushcfunction(m_state, &luaStateOpen);
    const int status = lua_pcall(m_state, 0, 0, 0);
    lua_gc(m_state, LUA_GCRESTART, 0);
    if (status != LUA_OK) {
        lua_close(m_state);
        m_state = nullptr;
        return;
    }
    lua_declareTKPortTypes(m_state);
}

TKLuaState::~TKLuaState()
{
    if (m_state)
        lua_close(m_state);
}

TKLuaLimits TKLuaState::limits() const
{
    return m_control->limits;
}

void TKLuaState::setLimits(const TKLuaLimits& limits)
{
    m_control->limits = limits;
}

bool TKLuaState::stoppedWithoutPosition() const
{
    return m_control->stoppedOutsideInstructions && !m_control->stopPosition[0];
}

size_t TKLuaState::usedBytes() const
{
    return m_control->usedBytes;
}

TKLuaState::Deadline::Deadline(TKLuaState& state, std::chrono::milliseconds budget)
    : m_state(state)
    , m_wasArmed(state.m_control->armed)
    , m_previousDeadline(state.m_control->deadlineNanoseconds)
    , m_previousBudget(state.m_control->budgetMilliseconds)
{
    Control& control = *state.m_control;
    control.armed = true;
    control.budgetMilliseconds = budget.count();
    control.deadlineNanoseconds = luaStateNow() + std::chrono::nanoseconds(budget).count();
    control.work = 0;
    control.stopping = false;
}

TKLuaState::Deadline::~Deadline()
{
    Control& control = *m_state.m_control;
    control.armed = m_wasArmed;
    control.deadlineNanoseconds = m_previousDeadline;
    control.budgetMilliseconds = m_previousBudget;
}

bool TKLuaState::pastDeadline() const
{
    return luaStatePastDeadline(*m_control);
}

long long TKLuaState::budgetMilliseconds() const
{
    return m_control->armed ? m_control->budgetMilliseconds : 0;
}

int TKLuaState::loadText(const QByteArray& text, const char* chunkName)
{
    // Handed to the compiler a piece at a time, the deadline looked at before each piece: the
    // compiler runs no instruction, and allocates too rarely to be stopped by that alone.
    struct Reader {
        const char* next;
        size_t left;
        Control* control;
        bool first = true;
    } reader{text.constData(), static_cast<size_t>(text.size()), m_control.get()};
    const lua_Reader read = [](lua_State*, void* data, size_t* size) -> const char* {
        auto* reader = static_cast<Reader*>(data);
        if (reader->left == 0 || (!reader->first && luaStatePastDeadline(*reader->control))) {
            reader->control->stoppedOutsideInstructions = reader->left > 0;
            *size = 0;
            return nullptr;
        }
        reader->first = false;
        *size = std::min(reader->left, kLuaStateTextPiece);
        const char* piece = reader->next;
        reader->next += *size;
        reader->left -= *size;
        return piece;
    };
    m_control->stoppedOutsideInstructions = false;
    m_control->stopPosition[0] = '\0';
    m_control->running = m_state;
    int status = lua_load(m_state, read, &reader, chunkName, "t");
    m_control->running = nullptr;
    // Cut short at the deadline, the text reads as ending early: the stop is the error.
    if (status == LUA_OK && m_control->stoppedOutsideInstructions)
        status = LUA_ERRRUN;
    if (status != LUA_OK && m_control->stoppedOutsideInstructions) {
        HostScope host(*this);
        luaStateReplaceStopMessage(m_state, *m_control);
    }
    return status;
}

int TKLuaState::call(int nargs, int nresults)
{
    Control& control = *m_control;
    control.stoppedOutsideInstructions = false;
    control.stopPosition[0] = '\0';
    control.running = m_state;
    // Only the script can stop the collector, and it may not: restarted in case.
    if (!lua_gc(m_state, LUA_GCISRUNNING, 0))
        lua_gc(m_state, LUA_GCRESTART, 0);
    // A call that begins past its deadline stops at its first instruction.
    lua_sethook(m_state, &luaStateCountHook, LUA_MASKCOUNT, control.stopping ? 1 : kHookInstructions);
    const int status = lua_pcall(m_state, nargs, nresults, 0);
    control.running = nullptr;
    if (status == LUA_ERRMEM && control.stoppedOutsideInstructions) {
        HostScope host(*this);
        luaStateReplaceStopMessage(m_state, control);
    }
    return status;
}

int TKLuaState::call(int nargs, int nresults, std::chrono::milliseconds budget)
{
    const Deadline deadline(*this, budget);
    return call(nargs, nresults);
}

TKLuaState::HostScope::HostScope(TKLuaState& state) : m_state(state)
{
    ++m_state.m_control->hostScopes;
}

TKLuaState::HostScope::~HostScope()
{
    Control& control = *m_state.m_control;
    // What the host pushed counts against the limit: a state left over it is collected now, so
    // that garbage the script cannot free by itself is not kept.
    if (--control.hostScopes == 0 && control.usedBytes > control.limits.memoryBytes && m_state.m_state)
        lua_gc(m_state.m_state, LUA_GCCOLLECT, 0);
}

void TKLuaState::chargeWork(lua_State* L, size_t units)
{
    Control* control = luaStateControl(L);
    control->work += units;
    if (control->work < kLuaStateWorkPerClockRead)
        return;
    control->work = 0;
    if (!luaStatePastDeadline(*control))
        return;
    control->stopping = true;
    luaStateStopThread(L);
    luaL_error(L, "script stopped after %d ms", static_cast<int>(control->budgetMilliseconds));
}

lua_State* TKLuaState::enterThread(lua_State* L, lua_State* thread)
{
    Control* control = luaStateControl(L);
    lua_State* previous = control->running;
    control->running = thread;
    if (control->stopping)
        luaStateStopThread(thread);
    return previous;
}

void TKLuaState::leaveThread(lua_State* L, lua_State* previous)
{
    Control* control = luaStateControl(L);
    control->running = previous;
    if (control->stopping)
        luaStateStopThread(previous);
}
