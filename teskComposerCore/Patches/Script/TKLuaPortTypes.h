#pragma once

#include <QString>

#include <optional>

struct lua_State;

// The globals with which a script declares its ports, and the rule that reads a declaration.
// Called at the top level of the state; they raise no Lua error of their own.

// Sets TK_INDEX (+0.0), TK_NUMBER (-0.0), TK_BOOLEAN (false), TK_STRING ("") and TK_STRUCT (a new
// table, one for every variable assigned it).
void lua_declareTKPortTypes(lua_State* L);
// Sets qcsystemversion to the operating system's product version (nil when unknown); returns 0.
int lua_openTKSupport(lua_State* L);
// The port type identifier a variable holding the value at the index declares: boolean, number
// (sign bit set), index (sign bit clear), string, structure (table); none for anything else.
std::optional<QString> lua_TKPortType(lua_State* L, int index);
