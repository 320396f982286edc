#pragma once

struct lua_State;

// The library functions a script's state gets in place of Lua's own (see TKLuaSandbox.h for why
// each is replaced). Each behaves as Lua 5.2's, with the same results and errors, except where
// noted; the work each does inside one call counts towards the running call's deadline
// (tkLuaChargeWork), piece by piece, so that no call runs far past it.

// ---- Base

// load(chunk [, chunkname [, mode [, env]]]): text only, whatever the mode; a reader function's
// pieces are gathered before the text is compiled.
int tkLuaLoadText(lua_State* L);
// setmetatable(table, metatable), refused when the metatable holds __gc ("metatables with __gc
// are not allowed") or __mode ("weak tables are not allowed"). A table that becomes a metatable
// cannot get __mode afterwards: assigning it fails with the same message, and so does rawset. The
// assignment is caught by a hidden metatable of the metatable, or, where the metatable has one of
// its own, by an __newindex put there when it has none (visible in it; one the script puts there
// instead writes raw only through rawset). A script that takes that __newindex out again can
// still give that one metatable __mode, which has no effect: our Lua makes no table weak.
int tkLuaSetMetatable(lua_State* L);
// getmetatable(object), which never shows the hidden metatable.
int tkLuaGetMetatable(lua_State* L);
// rawset(table, key, value), refusing __mode on a metatable.
int tkLuaRawSet(lua_State* L);
// Opens what the three above keep in the registry; the string metatable is guarded too.
void tkLuaOpenMetatableGuard(lua_State* L);
// collectgarbage([opt [, arg]]) with the options "collect", "count" and "step" only; "collect"
// and "step" work in steps that look at the deadline.
int tkLuaCollectGarbage(lua_State* L);
// tonumber(e [, base]).
int tkLuaToNumber(lua_State* L);
// print(...), writing at most kTKLuaMaximumPrintBytes a second (tkLuaPrintLine).
int tkLuaPrint(lua_State* L);
// xpcall(f, handler, ...) as Lua source returning the function: the handler runs once the error
// has unwound.
extern const char* const kTKLuaXpcallSource;

// ---- String

// string.rep(s, n [, sep]), built by doubling copies.
int tkLuaStringRep(lua_State* L);
// string.lower(s), string.upper(s), string.reverse(s) and string.format(fmt, ...).
int tkLuaStringLower(lua_State* L);
int tkLuaStringUpper(lua_State* L);
int tkLuaStringReverse(lua_State* L);
int tkLuaStringFormat(lua_State* L);

// ---- Table

// table.sort(list [, comp]), Lua's quicksort.
int tkLuaTableSort(lua_State* L);
// table.insert(list, [pos,] value), table.remove(list [, pos]), table.concat(list [, sep [, i
// [, j]]]), table.pack(...) and table.unpack(list [, i [, j]]).
int tkLuaTableInsert(lua_State* L);
int tkLuaTableRemove(lua_State* L);
int tkLuaTableConcat(lua_State* L);
int tkLuaTablePack(lua_State* L);
int tkLuaTableUnpack(lua_State* L);

// ---- os

// os.date([format [, time]]) refusing formats longer than kTKLuaMaximumDateFormat bytes.
constexpr unsigned kTKLuaMaximumDateFormat = 1024;
int tkLuaOsDate(lua_State* L);

// ---- coroutine

// coroutine.resume(co, ...) and coroutine.wrap(f), telling the state which thread runs.
int tkLuaCoroutineResume(lua_State* L);
int tkLuaCoroutineWrap(lua_State* L);
