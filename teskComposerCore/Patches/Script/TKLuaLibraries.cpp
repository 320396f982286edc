#include "TKLuaLibraries.h"

#include "TKLuaSandbox.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>

// Everything here runs inside Lua calls and may raise Lua errors (longjmp): no object with a
// destructor is alive across a call that can raise.

namespace {

// Units of work of one comparison or one element moved, beside the bytes a comparison reads.
constexpr size_t kLuaLibraryStepWork = 32;

// Calls the original function (the first upvalue) with the arguments on the stack; returns its
// results.
int luaLibraryCallOriginal(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// The length of the table argument as Lua's table functions take it (its __len included).
int luaLibraryTableLength(lua_State* L, int argument)
{
    luaL_checktype(L, argument, LUA_TTABLE);
    return luaL_len(L, argument);
}

// ---- table.sort

void luaLibrarySortSet2(lua_State* L, int i, int j)
{
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

// Whether the value at a is less than the one at b, by the order function or by Lua's "<"; two
// long strings cost what comparing them reads.
bool luaLibrarySortLess(lua_State* L, int a, int b)
{
    size_t work = kLuaLibraryStepWork;
    if (lua_type(L, a) == LUA_TSTRING && lua_type(L, b) == LUA_TSTRING)
        work += std::min(lua_rawlen(L, a), lua_rawlen(L, b));
    tkLuaChargeWork(L, work);
    if (!lua_isnil(L, 2)) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a - 1); // -1 for the function
        lua_pushvalue(L, b - 2); // -2 for the function and a
        lua_call(L, 2, 1);
        const bool less = lua_toboolean(L, -1);
        lua_pop(L, 1);
        return less;
    }
    return lua_compare(L, a, b, LUA_OPLT);
}

void luaLibrarySort(lua_State* L, int lo, int up)
{
    while (lo < up) { // the larger half loops, the smaller one recurses
        // Sorts a[lo], a[(lo + up) / 2] and a[up].
        lua_rawgeti(L, 1, lo);
        lua_rawgeti(L, 1, up);
        if (luaLibrarySortLess(L, -1, -2)) // a[up] < a[lo]?
            luaLibrarySortSet2(L, lo, up);
        else
            lua_pop(L, 2);
        if (up - lo == 1)
            break; // two elements
        int i = (lo + up) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, lo);
        if (luaLibrarySortLess(L, -2, -1)) { // a[i] < a[lo]?
            luaLibrarySortSet2(L, i, lo);
        } else {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, up);
            if (luaLibrarySortLess(L, -1, -2)) // a[up] < a[i]?
                luaLibrarySortSet2(L, i, up);
            else
                lua_pop(L, 2);
        }
        if (up - lo == 2)
            break; // three elements
        lua_rawgeti(L, 1, i); // the pivot
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, up - 1);
        luaLibrarySortSet2(L, i, up - 1);
        // a[lo] <= P == a[up - 1] <= a[up]: only lo + 1 ... up - 2 remain.
        i = lo;
        int j = up - 1;
        for (;;) {
            // ++i until a[i] >= P.
            while (lua_rawgeti(L, 1, ++i), luaLibrarySortLess(L, -1, -2)) {
                if (i >= up)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            // --j until a[j] <= P.
            while (lua_rawgeti(L, 1, --j), luaLibrarySortLess(L, -3, -1)) {
                if (j <= lo)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i) {
                lua_pop(L, 3); // the pivot, a[i], a[j]
                break;
            }
            luaLibrarySortSet2(L, i, j);
        }
        lua_rawgeti(L, 1, up - 1);
        lua_rawgeti(L, 1, i);
        luaLibrarySortSet2(L, up - 1, i); // the pivot into a[i]
        // a[lo .. i - 1] <= a[i] == P <= a[i + 1 .. up]
        if (i - lo < up - i) {
            j = lo;
            i = i - 1;
            lo = i + 2;
        } else {
            j = i + 1;
            i = up;
            up = j - 2;
        }
        luaLibrarySort(L, j, i);
    }
}

} // namespace

const char* const kTKLuaXpcallSource = R"lua(
local pcall, error = pcall, error
local function finish(handler, ok, ...)
    if ok then return true, ... end
    local handled, result = pcall(handler, (...))
    if handled then return false, result end
    return false, "error in error handling"
end
return function(f, handler, ...)
    if handler == nil then error("bad argument #2 to 'xpcall' (value expected)", 2) end
    return finish(handler, pcall(f, ...))
end
)lua";

int tkLuaLoadText(lua_State* L)
{
    const int count = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    if (count >= 2)
        lua_pushvalue(L, 2);
    else
        lua_pushnil(L);
    lua_pushliteral(L, "t");
    if (count >= 4)
        lua_pushvalue(L, 4);
    lua_call(L, count >= 4 ? 4 : 3, LUA_MULTRET);
    return lua_gettop(L) - count;
}

int tkLuaSetMetatable(lua_State* L)
{
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        lua_rawget(L, 2);
        const bool hasFinalizer = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (hasFinalizer)
            return luaL_error(L, "metatables with __gc are not allowed");
    }
    return luaLibraryCallOriginal(L);
}

int tkLuaCollectGarbage(lua_State* L)
{
    static const char* const options[] = {"collect", "count", "step", nullptr};
    const int option = luaL_checkoption(L, 1, "collect", options);
    const int results = luaLibraryCallOriginal(L);
    // A collection's work is about the memory it walks.
    if (option != 1)
        tkLuaChargeWork(L, static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) << 10);
    return results;
}

int tkLuaToNumber(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TSTRING)
        tkLuaChargeWork(L, kLuaLibraryStepWork + lua_rawlen(L, 1));
    return luaLibraryCallOriginal(L);
}

int tkLuaStringRep(lua_State* L)
{
    size_t length = 0;
    size_t separatorLength = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    const int n = luaL_checkint(L, 2);
    const char* separator = luaL_optlstring(L, 3, "", &separatorLength);
    const size_t unit = length + separatorLength;
    if (n <= 0 || unit == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    if (unit < length || unit >= (~size_t(0) >> 1) / static_cast<size_t>(n))
        return luaL_error(L, "resulting string too large");
    const size_t total = static_cast<size_t>(n) * unit - separatorLength;
    luaL_Buffer buffer;
    char* p = luaL_buffinitsize(L, &buffer, total);
    std::memcpy(p, s, length);
    size_t filled = length;
    if (n > 1) {
        std::memcpy(p + length, separator, separatorLength);
        filled = unit;
    }
    // What is filled is whole units: copying it onward repeats them.
    while (filled < total) {
        const size_t chunk = std::min(filled, total - filled);
        tkLuaChargeWork(L, chunk);
        std::memcpy(p + filled, p, chunk);
        filled += chunk;
    }
    luaL_pushresultsize(&buffer, total);
    return 1;
}

int tkLuaTableSort(lua_State* L)
{
    const int n = luaLibraryTableLength(L, 1);
    luaL_checkstack(L, 40, ""); // the recursion goes log n deep, n below 2^40
    if (!lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    luaLibrarySort(L, 1, n);
    return 0;
}

int tkLuaTableInsert(lua_State* L)
{
    const int end = luaLibraryTableLength(L, 1) + 1; // the first empty element
    int position = end;
    switch (lua_gettop(L)) {
    case 2:
        break;
    case 3:
        position = luaL_checkint(L, 2);
        luaL_argcheck(L, 1 <= position && position <= end, 2, "position out of bounds");
        for (int i = end; i > position; --i) { // t[i] = t[i - 1]
            tkLuaChargeWork(L, kLuaLibraryStepWork);
            lua_rawgeti(L, 1, i - 1);
            lua_rawseti(L, 1, i);
        }
        break;
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, position);
    return 0;
}

int tkLuaTableRemove(lua_State* L)
{
    const int size = luaLibraryTableLength(L, 1);
    int position = luaL_optint(L, 2, size);
    if (position != size)
        luaL_argcheck(L, 1 <= position && position <= size + 1, 1, "position out of bounds");
    lua_rawgeti(L, 1, position); // the result
    for (; position < size; ++position) { // t[position] = t[position + 1]
        tkLuaChargeWork(L, kLuaLibraryStepWork);
        lua_rawgeti(L, 1, position + 1);
        lua_rawseti(L, 1, position);
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, position);
    return 1;
}

int tkLuaOsDate(lua_State* L)
{
    size_t length = 0;
    if (lua_type(L, 1) == LUA_TSTRING && (lua_tolstring(L, 1, &length), length > kTKLuaMaximumDateFormat))
        return luaL_argerror(L, 1, lua_pushfstring(L, "format longer than %d bytes", int(kTKLuaMaximumDateFormat)));
    return luaLibraryCallOriginal(L);
}

namespace {

// Resumes co with narg arguments from L; the number of its results moved to L, or -1 with the
// error message on L. The state knows co runs while it does.
int luaLibraryResume(lua_State* L, lua_State* co, int narg)
{
    if (!lua_checkstack(co, narg)) {
        lua_pushliteral(L, "too many arguments to resume");
        return -1;
    }
    if (lua_status(co) == LUA_OK && lua_gettop(co) == 0) {
        lua_pushliteral(L, "cannot resume dead coroutine");
        return -1;
    }
    lua_xmove(L, co, narg);
    lua_State* const previous = tkLuaEnterThread(L, co);
    const int status = lua_resume(co, L, narg);
    tkLuaLeaveThread(L, previous);
    if (status == LUA_OK || status == LUA_YIELD) {
        const int results = lua_gettop(co);
        if (!lua_checkstack(L, results + 1)) {
            lua_pop(co, results);
            lua_pushliteral(L, "too many results to resume");
            return -1;
        }
        lua_xmove(co, L, results);
        return results;
    }
    lua_xmove(co, L, 1); // the error message
    return -1;
}

int luaLibraryWrapped(lua_State* L)
{
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    const int results = luaLibraryResume(L, co, lua_gettop(L));
    if (results < 0) {
        if (lua_isstring(L, -1)) { // where the wrapped function was called
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        return lua_error(L);
    }
    return results;
}

} // namespace

int tkLuaCoroutineResume(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co, 1, "coroutine expected");
    const int results = luaLibraryResume(L, co, lua_gettop(L) - 1);
    if (results < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2; // false and the message
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(results + 1));
    return results + 1;
}

int tkLuaCoroutineWrap(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_pushcclosure(L, &luaLibraryWrapped, 1);
    return 1;
}
