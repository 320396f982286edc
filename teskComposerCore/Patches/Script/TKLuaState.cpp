#include "TKLuaState.h"

#include "TKLuaPortTypes.h"

#include <lua.hpp>

namespace {

int luaStateOpen(lua_State* L)
{
    tkLuaOpenLibs(L);
    lua_openTKSupport(L);
    return 0;
}

} // namespace

TKLuaState::TKLuaState(const TKLuaLimits& limits) : m_sandbox(std::make_unique<TKLuaSandboxState>())
{
    m_sandbox->limits = limits;
    m_state = lua_newstate(&tkLuaAllocate, m_sandbox.get());
    if (!m_state)
        return;
    // Copied into every coroutine made from here on.
    lua_sethook(m_state, &tkLuaCountHook, LUA_MASKCOUNT, kTKLuaHookInstructions);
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
    tkLuaWatch(*m_sandbox);
}

TKLuaState::~TKLuaState()
{
    if (!m_state)
        return;
    tkLuaUnwatch(*m_sandbox);
    lua_close(m_state);
}

TKLuaLimits TKLuaState::limits() const
{
    return m_sandbox->limits;
}

void TKLuaState::setLimits(const TKLuaLimits& limits)
{
    m_sandbox->limits = limits;
}

size_t TKLuaState::usedBytes() const
{
    return m_sandbox->usedBytes;
}

TKLuaState::Deadline::Deadline(TKLuaState& state, std::chrono::milliseconds budget)
    : m_state(state), m_replaced(tkLuaArmDeadline(*state.m_sandbox, budget))
{
}

TKLuaState::Deadline::~Deadline()
{
    tkLuaRestoreDeadline(*m_state.m_sandbox, m_replaced);
}

bool TKLuaState::pastDeadline() const
{
    return tkLuaPastDeadline(*m_sandbox);
}

int TKLuaState::loadText(const QByteArray& text, const char* chunkName)
{
    TKLuaTextReader reader{text.constData(), static_cast<size_t>(text.size()), m_sandbox.get()};
    tkLuaBeginLoad(m_state, *m_sandbox);
    return tkLuaEndLoad(m_state, *m_sandbox, lua_load(m_state, &tkLuaReadText, &reader, chunkName, "t"));
}

int TKLuaState::call(int nargs, int nresults)
{
    tkLuaBeginCall(m_state, *m_sandbox);
    return tkLuaEndCall(m_state, *m_sandbox, lua_pcall(m_state, nargs, nresults, 0));
}

int TKLuaState::call(int nargs, int nresults, std::chrono::milliseconds budget)
{
    const Deadline deadline(*this, budget);
    return call(nargs, nresults);
}

bool TKLuaState::stoppedWithoutPosition() const
{
    return m_sandbox->stoppedOutsideInstructions && !m_sandbox->stopPosition[0];
}

TKLuaState::HostScope::HostScope(TKLuaState& state) : m_state(state)
{
    tkLuaBeginHostWork(*m_state.m_sandbox);
}

TKLuaState::HostScope::~HostScope()
{
    tkLuaEndHostWork(m_state.m_state, *m_state.m_sandbox);
}
