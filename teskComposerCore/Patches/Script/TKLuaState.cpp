#include "TKLuaState.h"

#include "TKLuaPortTypes.h"

#include <lua.hpp>

#include <locale.h>

#include <cstring>

namespace {

int luaStateOpen(lua_State* L)
{
    tkLuaOpenLibs(L);
    lua_openTKSupport(L);
    return 0;
}

// The process's locale with the byte order of the C locale for strings: Lua compares strings
// with strcoll, which under a collation such as German's takes a quarter second for texts of
// 30 MB, in one instruction. Made once, on first use; none when it cannot be made.
locale_t luaStateByteCollation()
{
    static const locale_t collation = [] {
        const locale_t base = duplocale(LC_GLOBAL_LOCALE);
        if (!base)
            return locale_t(nullptr);
        const locale_t made = newlocale(LC_COLLATE_MASK, "C", base);
        if (!made)
            freelocale(base);
        return made;
    }();
    return collation;
}

// Whether the process's own collation, as it was at the first use, is the byte order already.
bool luaStateGlobalCollationIsBytes()
{
    static const bool bytes = [] {
        const char* collation = setlocale(LC_COLLATE, nullptr);
        return collation && (std::strcmp(collation, "C") == 0 || std::strcmp(collation, "POSIX") == 0 ||
                             std::strcmp(collation, "C.UTF-8") == 0 || std::strcmp(collation, "C.utf8") == 0);
    }();
    return bytes;
}

// While alive, the calling thread compares strings byte by byte (most often it does already).
class LuaStateByteOrder {
public:
    LuaStateByteOrder()
    {
        const locale_t current = uselocale(locale_t(nullptr));
        if (current == LC_GLOBAL_LOCALE && luaStateGlobalCollationIsBytes())
            return;
        if (const locale_t collation = luaStateByteCollation(); collation && collation != current)
            m_previous = uselocale(collation);
    }
    ~LuaStateByteOrder()
    {
        if (m_previous)
            uselocale(m_previous);
    }
    LuaStateByteOrder(const LuaStateByteOrder&) = delete;
    LuaStateByteOrder& operator=(const LuaStateByteOrder&) = delete;

private:
    locale_t m_previous = nullptr;
};

} // namespace

TKLuaState::TKLuaState(const TKLuaLimits& limits) : m_sandbox(std::make_unique<TKLuaSandboxState>())
{
    m_sandbox->limits = limits;
    m_state = lua_newstate(&tkLuaAllocate, m_sandbox.get());
    if (!m_state)
        return;
    // Copied into every coroutine made from here on.
    lua_sethook(m_state, &tkLuaCountHook, LUA_MASKCOUNT, kTKLuaHookInstructions);
    // Work inside one step of the interpreter (a table's resize, the compiler's constants).
    lua_setworkf(m_state, &tkLuaCountWork);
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

TKLuaState::Deadline::Deadline(TKLuaState& state, std::chrono::milliseconds budget, const std::atomic<bool>* cancel)
    : m_state(state), m_replaced(tkLuaArmDeadline(*state.m_sandbox, budget, cancel))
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
    tkLuaBeginLoad(m_state, *m_sandbox);
    bool cut = false;
    const int status = tkLuaLoadInPieces(m_state, text.constData(), static_cast<size_t>(text.size()), chunkName, cut);
    return tkLuaEndLoad(m_state, *m_sandbox, status, cut);
}

int TKLuaState::call(int nargs, int nresults)
{
    const LuaStateByteOrder byteOrder;
    tkLuaBeginCall(m_state, *m_sandbox);
    return tkLuaEndCall(m_state, *m_sandbox, lua_pcall(m_state, nargs, nresults, 0));
}

void TKLuaState::setPrintSink(std::function<void(const char* line, size_t length)> sink)
{
    m_sandbox->print = std::move(sink);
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
