#include "TKLuaState.h"

#include "TKLuaBridge.h"

#include <lua.hpp>

#include <cstdint>
#include <cstdlib>
#include <ctime>

// Lua calls back into this code through longjmp: the functions that raise Lua errors keep no
// object with a destructor alive.

struct TKLuaState::Control {
    TKLuaLimits limits;
    size_t usedBytes = 0;
    int hostScopes = 0;
    // The running call's deadline; none outside calls.
    bool armed = false;
    int64_t deadlineNanoseconds = 0;
    long long budgetMilliseconds = 0;
    unsigned deadlineChecks = 0;
};

namespace {

// The coarse monotonic clock: a few milliseconds of resolution are plenty for deadlines of 100 ms
// and more, and it reads in a fraction of the time of the precise one, once per call.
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

void* luaStateAllocate(void* userData, void* block, size_t oldSize, size_t newSize)
{
    auto* control = static_cast<TKLuaState::Control*>(userData);
    const size_t before = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        control->usedBytes -= before;
        return nullptr;
    }
    // Growth past the limit is refused; shrinking never is (Lua relies on it).
    if (newSize > before && control->hostScopes == 0 &&
        (newSize - before > control->limits.memoryBytes || control->usedBytes + (newSize - before) > control->limits.memoryBytes))
        return nullptr;
    void* moved = std::realloc(block, newSize);
    if (!moved)
        return nullptr;
    control->usedBytes = control->usedBytes - before + newSize;
    return moved;
}

bool luaStatePastDeadline(const TKLuaState::Control& control)
{
    return control.armed && luaStateNow() >= control.deadlineNanoseconds;
}

void luaStateCountHook(lua_State* L, lua_Debug* ar)
{
    TKLuaState::Control* control = luaStateControl(L);
    if (!luaStatePastDeadline(*control)) {
        // A coroutine that stopped in an earlier call runs at the normal pace again.
        if (lua_gethookcount(L) != TKLuaState::kHookInstructions)
            lua_sethook(L, &luaStateCountHook, LUA_MASKCOUNT, TKLuaState::kHookInstructions);
        return;
    }
    // From now on every instruction of this thread stops it again.
    lua_sethook(L, &luaStateCountHook, LUA_MASKCOUNT, 1);
    lua_getinfo(L, "Sl", ar);
    lua_pushfstring(L, "%s:%d: script stopped after %d ms", ar->short_src, ar->currentline,
                    static_cast<int>(control->budgetMilliseconds));
    lua_error(L);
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

size_t TKLuaState::usedBytes() const
{
    return m_control->usedBytes;
}

int TKLuaState::loadText(const QByteArray& text, const char* chunkName)
{
    return luaL_loadbufferx(m_state, text.constData(), static_cast<size_t>(text.size()), chunkName, "t");
}

int TKLuaState::call(int nargs, int nresults, std::chrono::milliseconds budget)
{
    Control& control = *m_control;
    control.budgetMilliseconds = budget.count();
    control.deadlineNanoseconds = luaStateNow() + std::chrono::nanoseconds(budget).count();
    control.armed = true;
    lua_sethook(m_state, &luaStateCountHook, LUA_MASKCOUNT, kHookInstructions);
    const int status = lua_pcall(m_state, nargs, nresults, 0);
    control.armed = false;
    return status;
}

TKLuaState::HostScope::HostScope(TKLuaState& state) : m_state(state)
{
    ++m_state.m_control->hostScopes;
}

TKLuaState::HostScope::~HostScope()
{
    --m_state.m_control->hostScopes;
}

void TKLuaState::checkDeadline(lua_State* L)
{
    Control* control = luaStateControl(L);
    if ((++control->deadlineChecks & 0xfff) != 0 || !luaStatePastDeadline(*control))
        return;
    lua_sethook(L, &luaStateCountHook, LUA_MASKCOUNT, 1);
    luaL_error(L, "script stopped after %d ms", static_cast<int>(control->budgetMilliseconds));
}
