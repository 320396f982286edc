// Any bytes run as a script in the sandbox: whatever they do, the run ends within its time bound,
// the state stays within its memory bound, and the libraries the sandbox leaves out stay out.

#include "Patches/Script/TKLuaBridge.h"
#include "Patches/Script/TKLuaState.h"

#include <lua.hpp>

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void luaSandboxFail(const char* what)
{
    std::fprintf(stderr, "luasandbox: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace std::chrono_literals;
    const TKLuaLimits limits{20ms, 20ms, size_t(4) << 20};
    TKLuaState lua(limits);
    lua_State* L = lua.state();
    if (!L)
        luaSandboxFail("no state");
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto start = std::chrono::steady_clock::now();
    // Twice: a chunk, then its main as the script patch calls it.
    int status = lua.loadText(text, "=fuzz");
    if (status == LUA_OK)
        status = lua.call(0, 0, limits.chunk);
    lua_settop(L, 0);
    // Read raw: a metatable the script gave the globals must not run outside the call.
    lua_pushglobaltable(L);
    lua_pushliteral(L, "main");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    lua.call(0, 0, limits.mainCall);
    lua_settop(L, 0);
    // Generous beside the bound of 40 ms: the sanitizers slow everything down.
    if (std::chrono::steady_clock::now() - start > 3s)
        luaSandboxFail("ran past its time bound");
    if (lua.usedBytes() > limits.memoryBytes)
        luaSandboxFail("holds more memory than its bound");
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    for (const char* library : {"io", "debug", "package"}) {
        lua_getfield(L, -1, library);
        if (!lua_isnil(L, -1))
            luaSandboxFail("a library the sandbox leaves out is loaded");
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return 0;
}
