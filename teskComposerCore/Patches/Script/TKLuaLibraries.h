#pragma once

struct lua_State;

// The library functions a script's state gets in place of Lua's own (see TKLuaSandbox.h for why
// each is replaced). Each behaves as Lua 5.2's, with the same results and errors, except where
// noted; the work each does inside one call counts towards the running call's deadline
// (tkLuaChargeWork). Those marked "wraps" call the original function, which they take as
// their first upvalue.

// load(chunk [, chunkname [, mode [, env]]]) with the mode forced to text. Wraps.
int tkLuaLoadText(lua_State* L);
// setmetatable(table, metatable), refused when the metatable holds __gc. Wraps.
int tkLuaSetMetatable(lua_State* L);
// collectgarbage([opt [, arg]]) with the options "collect", "count" and "step" only. Wraps.
int tkLuaCollectGarbage(lua_State* L);
// tonumber(e [, base]), counting the length of a text as work. Wraps.
int tkLuaToNumber(lua_State* L);
// xpcall(f, handler, ...) as Lua source returning the function: the handler runs once the error
// has unwound.
extern const char* const kTKLuaXpcallSource;

// string.rep(s, n [, sep]), built by doubling copies.
int tkLuaStringRep(lua_State* L);

// table.sort(list [, comp]), Lua's quicksort.
int tkLuaTableSort(lua_State* L);
// table.insert(list, [pos,] value) and table.remove(list [, pos]).
int tkLuaTableInsert(lua_State* L);
int tkLuaTableRemove(lua_State* L);

// os.date([format [, time]]) refusing formats longer than kTKLuaMaximumDateFormat bytes. Wraps.
constexpr unsigned kTKLuaMaximumDateFormat = 1024;
int tkLuaOsDate(lua_State* L);

// coroutine.resume(co, ...) and coroutine.wrap(f), telling the state which thread runs.
int tkLuaCoroutineResume(lua_State* L);
int tkLuaCoroutineWrap(lua_State* L);
