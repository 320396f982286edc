// Any bytes, read as a little program of Lua C API steps, build Lua values (tables with odd keys,
// shared members, cycles, deep nesting); each converts to a TKValue and back into Lua without a
// crash, with the stack as it was and nesting within the bridge's bound (or not at all, past it).

#include "Patches/Script/TKLuaBridge.h"
#include "Patches/Script/TKLuaSandbox.h"
#include "Patches/Script/TKLuaState.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// How deep the containers of the value nest; each shared container measured once, so that a
// value reached along many paths costs no more than the containers it has.
int luaFuzzDepth(const TKValue& value, std::unordered_map<const void*, int>& measured, int depth = 0)
{
    const void* container = value.isArray() ? static_cast<const void*>(value.array().get())
                          : value.isDictionary() ? static_cast<const void*>(value.dictionary().get())
                                                 : nullptr;
    if (!container)
        return 0;
    if (const auto found = measured.find(container); found != measured.end())
        return found->second;
    // Past the bound the check fails anyway: no need to go on (and no deeper native recursion).
    if (depth > kTKLuaMaximumNesting)
        return depth;
    int deepest = 0;
    if (value.isArray()) {
        for (const TKValue& element : *value.array())
            deepest = std::max(deepest, luaFuzzDepth(element, measured, depth + 1));
    } else {
        for (const auto& entry : value.dictionary()->entries())
            deepest = std::max(deepest, luaFuzzDepth(entry.second, measured, depth + 1));
    }
    measured.emplace(container, deepest + 1);
    return deepest + 1;
}

int luaFuzzDepth(const TKValue& value)
{
    std::unordered_map<const void*, int> measured;
    return luaFuzzDepth(value, measured);
}

void luaFuzzFail(const char* what)
{
    std::fprintf(stderr, "luabridge: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TKLuaState lua;
    lua_State* L = lua.state();
    if (!L)
        luaFuzzFail("no state");
    TKLuaState::HostScope host(lua);
    constexpr int kMaximumStack = 4000;
    size_t i = 0;
    const auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size && lua_checkstack(L, 4)) {
        const int top = lua_gettop(L);
        switch (next() % 10) {
        case 0: { // a number, from small integers to odd doubles
            const uint8_t kind = next();
            double value = static_cast<int8_t>(next());
            if (kind % 4 == 1)
                value /= 4.0;
            else if (kind % 4 == 2)
                value = -0.0;
            else if (kind % 4 == 3) {
                uint64_t bits = 0;
                for (int b = 0; b < 8; ++b)
                    bits = (bits << 8) | next();
                std::memcpy(&value, &bits, sizeof value);
            }
            if (top < kMaximumStack)
                lua_pushnumber(L, value);
            break;
        }
        case 1: { // a string of the next bytes (any bytes, NULs and invalid UTF-8 included)
            const size_t length = std::min<size_t>(next() % 16, size - i);
            if (top < kMaximumStack)
                lua_pushlstring(L, reinterpret_cast<const char*>(data + i), length);
            i += length;
            break;
        }
        case 2:
            if (top < kMaximumStack)
                lua_pushboolean(L, next() & 1);
            break;
        case 3:
            if (top < kMaximumStack)
                lua_newtable(L);
            break;
        case 4: // t[k] = v with the table, key and value below the top
            if (top >= 3 && lua_istable(L, -3) && !lua_isnil(L, -2) &&
                !(lua_type(L, -2) == LUA_TNUMBER && lua_tonumber(L, -2) != lua_tonumber(L, -2)))
                lua_rawset(L, -3);
            break;
        case 5: // a table stores itself under the key on top: a cycle
            if (top >= 2 && lua_istable(L, -2) && !lua_isnil(L, -1) &&
                !(lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) != lua_tonumber(L, -1))) {
                lua_pushvalue(L, -2);
                lua_rawset(L, -3);
            }
            break;
        case 6: { // a chain of tables nested n * 64 deep, on top
            const int levels = (next() % 8) * 64 + 1;
            if (top < kMaximumStack) {
                lua_newtable(L);
                for (int level = 0; level < levels; ++level) {
                    lua_newtable(L);
                    lua_pushvalue(L, -2);
                    lua_rawseti(L, -2, 1);
                    lua_remove(L, -2);
                }
            }
            break;
        }
        case 7: // a value already made, shared
            if (top > 0 && top < kMaximumStack)
                lua_pushvalue(L, 1 + static_cast<int>(next()) % top);
            break;
        case 8:
            if (top > 0)
                lua_pop(L, 1);
            break;
        case 9: // a value with no conversion
            if (top < kMaximumStack)
                lua_pushcfunction(L, &tkLuaOpenOsReduced);
            break;
        }
    }

    // Every slot converts and comes back.
    const int top = lua_gettop(L);
    for (int slot = 1; slot <= top; ++slot) {
        const std::optional<TKValue> value = lua_toTKValue(L, slot);
        if (lua_gettop(L) != top)
            luaFuzzFail("reading changed the stack");
        if (!value)
            continue;
        if (luaFuzzDepth(*value) > kTKLuaMaximumNesting)
            luaFuzzFail("nesting past the bound");
        const int pushed = lua_pushTKValue(L, *value);
        if (lua_gettop(L) != top + pushed)
            luaFuzzFail("pushing left the stack unbalanced");
        if (pushed == 1) {
            const std::optional<TKValue> again = lua_toTKValue(L, -1);
            if (!again || luaFuzzDepth(*again) > kTKLuaMaximumNesting)
                luaFuzzFail("a pushed value does not read back");
            lua_pop(L, 1);
        }
    }
    return 0;
}
