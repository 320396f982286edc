#pragma once

struct lua_State;

// Stores find, match, gmatch and gsub in the string library table at the index: Lua 5.2's
// pattern functions with the same results and errors, on a matcher that checks the running
// call's deadline (tkLuaChargeWork) as it goes, since one library call cannot be
// interrupted otherwise and a backtracking pattern can run for hours.
void tkLuaRegisterPatternFunctions(lua_State* L, int stringTable);
