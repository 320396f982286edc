#pragma once

struct lua_State;

// The libraries of a script's state. Opens base, coroutine, table, the reduced os, string, bit32
// and math, in that order, each stored in its global and registered as loaded; the preload table
// exists and is empty. The package, io and debug libraries are not opened.
//
// Then the sandbox: the globals and the library tables keep exactly the names the script patch's
// libraries list (no dofile or loadfile, nor what Lua's 5.1 compatibility adds: loadstring,
// unpack, math.log10, table.maxn), and some functions are replaced (TKLuaLibraries.h): load
// compiles text only, setmetatable refuses a metatable with __gc, collectgarbage cannot stop the
// collector, xpcall runs its handler after the error has unwound, os.date takes formats of a
// bounded length, and the functions that can work long inside one call (string.rep, find, match,
// gmatch and gsub, table.sort, insert and remove) count their work towards the deadline of the
// running call, as coroutine.resume and wrap tell the state which thread runs.
void tkLuaOpenLibs(lua_State* L);
// Pushes a new os table holding clock, date, difftime and time only; returns 1.
int tkLuaOpenOsReduced(lua_State* L);
