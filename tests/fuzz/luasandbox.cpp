// Any bytes run as a script in the sandbox, as the script patch runs them: the chunk, then main,
// then what the script left in its outputs converted back. Whatever the script does, the run ends
// within its time bound, the state stays within its memory bound, and no function the sandbox
// leaves out (loading files or bytecode, the libraries it does not open, the originals it
// replaces) can be reached from the script's globals.

#include "Patches/Script/TKLuaBridge.h"
#include "Patches/Script/TKLuaSandbox.h"
#include "Patches/Script/TKLuaState.h"

#include <lua.hpp>

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

void luaSandboxFail(const char* what)
{
    std::fprintf(stderr, "luasandbox: %s\n", what);
    std::abort();
}

// The C functions the library tables of the state hold.
std::unordered_set<lua_CFunction> luaSandboxLibraryFunctions(lua_State* L)
{
    std::unordered_set<lua_CFunction> functions;
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        if (lua_istable(L, -1)) {
            lua_pushnil(L);
            while (lua_next(L, -2) != 0) {
                if (const lua_CFunction function = lua_tocfunction(L, -1))
                    functions.insert(function);
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return functions;
}

// The C functions of Lua's own libraries that a script must not reach: those of a state with
// every library opened, less those the sandbox keeps as they are.
const std::unordered_set<lua_CFunction>& luaSandboxForbidden()
{
    static const std::unordered_set<lua_CFunction> forbidden = [] {
        lua_State* sandbox = luaL_newstate();
        tkLuaOpenLibs(sandbox);
        lua_State* full = luaL_newstate();
        luaL_openlibs(full);
        std::unordered_set<lua_CFunction> result = luaSandboxLibraryFunctions(full);
        for (const lua_CFunction kept : luaSandboxLibraryFunctions(sandbox))
            result.erase(kept);
        lua_close(full);
        lua_close(sandbox);
        return result;
    }();
    return forbidden;
}

// Walks what is reachable from the value on top through tables (keys, values and metatables,
// each table once, within bounds) and fails on a forbidden function. Pops the value.
void luaSandboxCheckReachable(lua_State* L, std::unordered_set<const void*>& seen, int depth = 0)
{
    if (const lua_CFunction function = lua_tocfunction(L, -1); function && luaSandboxForbidden().contains(function))
        luaSandboxFail("a function the sandbox leaves out is reachable");
    if (depth > 200 || seen.size() > 100000 || !lua_checkstack(L, 4) ||
        (lua_istable(L, -1) && !seen.insert(lua_topointer(L, -1)).second)) {
        lua_pop(L, 1);
        return;
    }
    if (lua_getmetatable(L, -1))
        luaSandboxCheckReachable(L, seen, depth + 1);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            lua_pushvalue(L, -2);
            luaSandboxCheckReachable(L, seen, depth + 1); // the key
            luaSandboxCheckReachable(L, seen, depth + 1); // the value
        }
    }
    lua_pop(L, 1);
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
    // What print writes over the state's life: within its bound in each second begun, and a line
    // for each that says what it left out.
    size_t printed = 0;
    lua.setPrintSink([&printed](const char*, size_t length) { printed += length + 1; });
    const auto start = std::chrono::steady_clock::now();
    const auto checkPrinted = [&printed, start] {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        if (printed > (kTKLuaMaximumPrintBytes + 128) * size_t(seconds + 1))
            luaSandboxFail("printed past its bound");
    };
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The chunk, then its main as the script patch calls it.
    {
        const TKLuaState::Deadline deadline(lua, limits.chunk);
        int status = lua.loadText(text, "=fuzz");
        if (status == LUA_OK)
            lua.call(0, 0);
        lua_settop(L, 0);
        checkPrinted();
    }
    {
        const TKLuaState::Deadline deadline(lua, limits.mainCall);
        // Read raw: a metatable the script gave the globals must not run outside the call.
        lua_pushglobaltable(L);
        lua_pushliteral(L, "main");
        lua_rawget(L, -2);
        lua_remove(L, -2);
        lua.call(0, 0);
        lua_settop(L, 0);
        checkPrinted();
        // The outputs, converted under the same deadline, and back.
        TKLuaConversionBounds bounds;
        bounds.pastDeadline = [&lua] { return lua.pastDeadline(); };
        TKLuaState::HostScope host(lua);
        lua_pushglobaltable(L);
        lua_pushnil(L);
        while (lua_next(L, 1) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING && std::strncmp(lua_tostring(L, -2), "out", 3) == 0) {
                if (const std::optional<TKValue> value = lua_toTKValue(L, -1, bounds)) {
                    if (lua_pushTKValue(L, *value, bounds) == 1)
                        lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
        }
        lua_settop(L, 0);
    }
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
    std::unordered_set<const void*> seen;
    lua_pushglobaltable(L);
    luaSandboxCheckReachable(L, seen);
    lua_pushliteral(L, "");
    luaSandboxCheckReachable(L, seen); // through the strings' metatable
    return 0;
}
