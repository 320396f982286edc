#include "TKLuaLibraries.h"

#include "TKLuaSandbox.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <iterator>

// Everything here runs inside Lua calls and may raise Lua errors (longjmp): no object with a
// destructor is alive across a call that can raise.

namespace {

// Units of work of one comparison or one element moved, beside the bytes a comparison reads.
constexpr size_t kLuaLibraryStepWork = 32;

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

// ---- load

namespace {

// The pieces the reader function at 1 gives, gathered into one string on top; false, with the
// message on top, for a piece that is no string.
bool luaLibraryGatherChunk(lua_State* L)
{
    luaL_Buffer pieces;
    luaL_buffinit(L, &pieces);
    for (;;) {
        lua_pushvalue(L, 1);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        if (!lua_isstring(L, -1)) {
            lua_pushliteral(L, "reader function must return a string");
            return false;
        }
        if (lua_rawlen(L, -1) == 0) {
            lua_pop(L, 1);
            break;
        }
        luaL_addvalue(&pieces);
    }
    luaL_pushresult(&pieces);
    return true;
}

} // namespace

int tkLuaLoadText(lua_State* L)
{
    const int top = lua_gettop(L);
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    luaL_optstring(L, 3, "bt"); // a mode must be text; what it asks is not heeded
    const char* chunkName = nullptr;
    if (text) {
        chunkName = luaL_optstring(L, 2, text);
    } else {
        chunkName = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        if (!luaLibraryGatherChunk(L)) {
            lua_pushnil(L);
            lua_insert(L, -2);
            return 2;
        }
        text = lua_tolstring(L, -1, &length);
    }
    bool cut = false;
    const int status = tkLuaLoadInPieces(L, text, length, chunkName, cut);
    if (cut) {
        lua_pop(L, 1);
        tkLuaRaiseStop(L);
    }
    if (status == LUA_OK) {
        if (top >= 4) { // the environment, as the function's first upvalue
            lua_pushvalue(L, 4);
            if (!lua_setupvalue(L, -2, 1))
                lua_pop(L, 1);
        }
        return 1;
    }
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// ---- Metatables

namespace {

// In the registry: the metatables in use, as the keys of a table with weak keys; and the hidden
// metatable of those that have none of their own.
const char* const kLuaLibraryMetatablesKey = "tkLua.metatables";
const char* const kLuaLibraryMetatableGuardKey = "tkLua.metatableGuard";

bool luaLibraryIsMetatable(lua_State* L, int table)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaLibraryMetatablesKey);
    lua_pushvalue(L, table);
    lua_rawget(L, -2);
    const bool found = lua_toboolean(L, -1);
    lua_pop(L, 2);
    return found;
}

// Whether the table at the index holds the field, read raw.
bool luaLibraryHasRawField(lua_State* L, int table, const char* name)
{
    lua_pushstring(L, name);
    lua_rawget(L, table);
    const bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return present;
}

// Refuses __mode as the key at the index for the table at the other when that is a metatable.
void luaLibraryRefuseWeakMode(lua_State* L, int table, int key)
{
    size_t length = 0;
    const char* name = lua_type(L, key) == LUA_TSTRING ? lua_tolstring(L, key, &length) : nullptr;
    if (name && length == 6 && std::memcmp(name, "__mode", 6) == 0 && luaLibraryIsMetatable(L, table))
        luaL_error(L, "weak tables are not allowed");
}

// The __newindex that guards a metatable: any new key is set raw, __mode refused.
int luaLibraryGuardNewIndex(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaLibraryRefuseWeakMode(L, 1, 2);
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

// New keys written into the table at the index reach the guard: through the hidden metatable
// where it has none of its own, else through its metatable's __newindex, put in where there is
// none (whatever __newindex there is can write the table raw only through rawset).
void luaLibraryGuardWrites(lua_State* L, int table)
{
    if (!lua_getmetatable(L, table)) {
        lua_getfield(L, LUA_REGISTRYINDEX, kLuaLibraryMetatableGuardKey);
        lua_setmetatable(L, table);
        return;
    }
    const int metatable = lua_gettop(L);
    if (!luaLibraryHasRawField(L, metatable, "__newindex")) {
        lua_pushliteral(L, "__newindex");
        lua_pushcfunction(L, &luaLibraryGuardNewIndex);
        lua_rawset(L, metatable);
    }
    lua_pop(L, 1);
}

// The table at the index is a metatable from now on.
void luaLibraryGuardMetatable(lua_State* L, int table)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaLibraryMetatablesKey);
    lua_pushvalue(L, table);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    luaLibraryGuardWrites(L, table);
}

} // namespace

void tkLuaOpenMetatableGuard(lua_State* L)
{
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, kLuaLibraryMetatablesKey);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &luaLibraryGuardNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_setfield(L, LUA_REGISTRYINDEX, kLuaLibraryMetatableGuardKey);
    // The strings' metatable is one a script can reach.
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1)) {
        luaLibraryGuardMetatable(L, lua_gettop(L));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

int tkLuaSetMetatable(lua_State* L)
{
    const int type = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table expected");
    if (luaL_getmetafield(L, 1, "__metatable"))
        return luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    if (type == LUA_TTABLE) {
        // Lua 5.2 runs finalizers with hooks off, where no deadline can stop them.
        if (luaLibraryHasRawField(L, 2, "__gc"))
            return luaL_error(L, "metatables with __gc are not allowed");
        if (luaLibraryHasRawField(L, 2, "__mode"))
            return luaL_error(L, "weak tables are not allowed");
    }
    const bool guarded = luaLibraryIsMetatable(L, 1);
    if (type == LUA_TNIL && guarded) {
        // A metatable without one of its own keeps the hidden one.
        lua_getfield(L, LUA_REGISTRYINDEX, kLuaLibraryMetatableGuardKey);
        lua_setmetatable(L, 1);
    } else {
        lua_pushvalue(L, 2);
        lua_setmetatable(L, 1);
        if (guarded)
            luaLibraryGuardWrites(L, 1);
    }
    if (type == LUA_TTABLE)
        luaLibraryGuardMetatable(L, 2);
    lua_settop(L, 1);
    return 1;
}

int tkLuaGetMetatable(lua_State* L)
{
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaLibraryMetatableGuardKey);
    const bool hidden = lua_rawequal(L, -1, -2);
    lua_pop(L, 1);
    if (hidden) {
        lua_pushnil(L);
        return 1;
    }
    luaL_getmetafield(L, 1, "__metatable"); // in place of the metatable, when it has one
    return 1;
}

int tkLuaRawSet(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    lua_settop(L, 3);
    luaLibraryRefuseWeakMode(L, 1, 2);
    lua_rawset(L, 1);
    return 1;
}

// ---- The collector

namespace {

// The collector's work between two looks at the deadline.
constexpr int kLuaLibraryCollectorStepKilobytes = 64;

// One step of about the kilobytes of the collector's work with the collector held meanwhile (so
// that its debt does not swallow the step); whether a cycle ended. Past the deadline, stops the
// run once the collector runs again.
bool luaLibraryCollectorStep(lua_State* L, int kilobytes)
{
    lua_gc(L, LUA_GCSTOP, 0);
    const bool finished = lua_gc(L, LUA_GCSTEP, kilobytes) != 0;
    lua_gc(L, LUA_GCRESTART, 0);
    tkLuaChargeWork(L, size_t(std::max(kilobytes, 1)) << 10);
    return finished;
}

} // namespace

int tkLuaCollectGarbage(lua_State* L)
{
    static const char* const options[] = {"collect", "count", "step", nullptr};
    const int option = luaL_checkoption(L, 1, "collect", options);
    const int argument = luaL_optint(L, 2, 0);
    switch (option) {
    case 1: {
        const int kilobytes = lua_gc(L, LUA_GCCOUNT, 0);
        const int bytes = lua_gc(L, LUA_GCCOUNTB, 0);
        lua_pushnumber(L, kilobytes + lua_Number(bytes) / 1024);
        lua_pushinteger(L, bytes);
        return 2;
    }
    case 2: {
        // About the kilobytes asked for, one step at least, until a cycle ends.
        bool finished = false;
        int left = std::max(argument, 0);
        do {
            const int step = std::min(left, kLuaLibraryCollectorStepKilobytes);
            finished = luaLibraryCollectorStep(L, step);
            left -= std::max(step, 1);
        } while (!finished && left > 0);
        lua_pushboolean(L, finished);
        return 1;
    }
    default:
        // The cycle under way to its end, then a whole one.
        for (int finished = 0; finished < 2;) {
            if (luaLibraryCollectorStep(L, kLuaLibraryCollectorStepKilobytes))
                ++finished;
        }
        lua_pushinteger(L, 0);
        return 1;
    }
}

// ---- tonumber and print

int tkLuaToNumber(lua_State* L)
{
    if (lua_isnoneornil(L, 2)) {
        // Reading a number reads the whole text.
        if (lua_type(L, 1) == LUA_TSTRING)
            tkLuaChargeWork(L, kLuaLibraryStepWork + lua_rawlen(L, 1));
        int isNumber = 0;
        const lua_Number n = lua_tonumberx(L, 1, &isNumber);
        if (isNumber) {
            lua_pushnumber(L, n);
            return 1;
        }
        luaL_checkany(L, 1);
        lua_pushnil(L);
        return 1;
    }
    size_t length = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    const char* const end = s + length;
    const int base = luaL_checkint(L, 2);
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    tkLuaChargeWork(L, kLuaLibraryStepWork + length);
    static const char* const spaces = " \f\n\r\t\v";
    s += std::strspn(s, spaces);
    bool negative = false;
    if (*s == '-') {
        ++s;
        negative = true;
    } else if (*s == '+') {
        ++s;
    }
    if (std::isalnum(static_cast<unsigned char>(*s))) {
        lua_Number n = 0;
        do {
            const unsigned char c = static_cast<unsigned char>(*s);
            const int digit = std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10;
            if (digit >= base)
                break;
            n = n * lua_Number(base) + lua_Number(digit);
            ++s;
        } while (std::isalnum(static_cast<unsigned char>(*s)));
        s += std::strspn(s, spaces);
        if (s == end) {
            lua_pushnumber(L, negative ? -n : n);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

int tkLuaPrint(lua_State* L)
{
    const int count = lua_gettop(L);
    // Past the bound nothing more is written, so nothing more is made.
    if (tkLuaPrintLeavesOut(L))
        return 0;
    lua_getglobal(L, "tostring");
    const int tostring = lua_gettop(L);
    luaL_Buffer line;
    luaL_buffinit(L, &line);
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, tostring);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_tostring(L, -1))
            return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1)
            luaL_addchar(&line, '\t');
        luaL_addvalue(&line);
    }
    luaL_pushresult(&line);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    tkLuaPrintLine(L, text, length);
    return 0;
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

int tkLuaTableConcat(lua_State* L)
{
    size_t separatorLength = 0;
    const char* separator = luaL_optlstring(L, 2, "", &separatorLength);
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optint(L, 3, 1);
    const int last = luaL_opt(L, luaL_checkint, 4, luaL_len(L, 1));
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (; i <= last; ++i) {
        tkLuaChargeWork(L, kLuaLibraryStepWork + separatorLength);
        lua_rawgeti(L, 1, i);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "invalid value (at index %d) in table for 'concat'", i);
        luaL_addvalue(&buffer);
        if (i == last)
            break; // i + 1 may not be an int
        luaL_addlstring(&buffer, separator, separatorLength);
    }
    luaL_pushresult(&buffer);
    return 1;
}

int tkLuaTablePack(lua_State* L)
{
    const int count = lua_gettop(L);
    lua_createtable(L, count, 1);
    lua_pushinteger(L, count);
    lua_setfield(L, -2, "n");
    if (count > 0) {
        lua_pushvalue(L, 1);
        lua_rawseti(L, -2, 1);
        lua_replace(L, 1); // the table in place of the first element
        for (int i = count; i >= 2; --i) {
            tkLuaChargeWork(L, kLuaLibraryStepWork);
            lua_rawseti(L, 1, i);
        }
    }
    return 1;
}

int tkLuaTableUnpack(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optint(L, 2, 1);
    const int last = luaL_opt(L, luaL_checkint, 3, luaL_len(L, 1));
    if (i > last)
        return 0;
    const int count = last - i + 1; // 0 or less on overflow
    if (count <= 0 || !lua_checkstack(L, count))
        return luaL_error(L, "too many results to unpack");
    for (;; ++i) {
        tkLuaChargeWork(L, kLuaLibraryStepWork);
        lua_rawgeti(L, 1, i);
        if (i == last)
            break;
    }
    return count;
}

// ---- os.date

namespace {

// The conversions strftime takes: single letters, and "E" and "O" each followed by one of theirs.
const char* luaLibraryDateConversion(lua_State* L, const char* conversion, char* form)
{
    static const char* const options[] = {"aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%", "", "E", "cCxXyY", "O", "deHImMSuUVwWy"};
    for (size_t i = 0; i < std::size(options); i += 2) {
        if (*conversion != '\0' && std::strchr(options[i], *conversion)) {
            form[1] = *conversion;
            if (*options[i + 1] == '\0') {
                form[2] = '\0';
                return conversion + 1;
            }
            if (conversion[1] != '\0' && std::strchr(options[i + 1], conversion[1])) {
                form[2] = conversion[1];
                form[3] = '\0';
                return conversion + 2;
            }
        }
    }
    luaL_argerror(L, 1, lua_pushfstring(L, "invalid conversion specifier '%%%s'", conversion));
    return conversion;
}

void luaLibrarySetDateField(lua_State* L, const char* key, int value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

} // namespace

int tkLuaOsDate(lua_State* L)
{
    size_t length = 0;
    const char* format = luaL_optlstring(L, 1, "%c", &length);
    if (length > kTKLuaMaximumDateFormat)
        return luaL_argerror(L, 1, lua_pushfstring(L, "format longer than %d bytes", int(kTKLuaMaximumDateFormat)));
    time_t time = 0;
    if (lua_isnoneornil(L, 2)) {
        time = std::time(nullptr);
    } else {
        const lua_Number seconds = luaL_checknumber(L, 2);
        // No date past the range of the system's time (NaN included).
        if (!(seconds >= -9.2e18 && seconds <= 9.2e18)) {
            lua_pushnil(L);
            return 1;
        }
        time = static_cast<time_t>(seconds);
    }
    tm parts{};
    const tm* broken = nullptr;
    if (*format == '!') {
        broken = gmtime_r(&time, &parts);
        ++format;
    } else {
        broken = localtime_r(&time, &parts);
    }
    if (!broken) {
        lua_pushnil(L);
        return 1;
    }
    if (std::strcmp(format, "*t") == 0) {
        lua_createtable(L, 0, 9);
        luaLibrarySetDateField(L, "sec", broken->tm_sec);
        luaLibrarySetDateField(L, "min", broken->tm_min);
        luaLibrarySetDateField(L, "hour", broken->tm_hour);
        luaLibrarySetDateField(L, "day", broken->tm_mday);
        luaLibrarySetDateField(L, "month", broken->tm_mon + 1);
        luaLibrarySetDateField(L, "year", broken->tm_year + 1900);
        luaLibrarySetDateField(L, "wday", broken->tm_wday + 1);
        luaLibrarySetDateField(L, "yday", broken->tm_yday + 1);
        if (broken->tm_isdst >= 0) {
            lua_pushboolean(L, broken->tm_isdst);
            lua_setfield(L, -2, "isdst");
        }
        return 1;
    }
    char form[4] = {'%'};
    luaL_Buffer text;
    luaL_buffinit(L, &text);
    while (*format) {
        if (*format != '%') {
            luaL_addchar(&text, *format++);
            continue;
        }
        char converted[200]; // enough for any conversion
        format = luaLibraryDateConversion(L, format + 1, form);
        luaL_addlstring(&text, converted, std::strftime(converted, sizeof converted, form, broken));
    }
    luaL_pushresult(&text);
    return 1;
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
