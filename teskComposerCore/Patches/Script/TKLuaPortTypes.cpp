/*
 * Port declarations are plain Lua globals: each placeholder carries its kind in its Lua type and,
 * for numbers, in the sign bit, which lua_TKPortType reads back from the value a script's variable
 * holds.
 */
#include "TKLuaPortTypes.h"

#include "TKCompositionConstants.h"

#include <QSysInfo>

#include <lua.hpp>

#include <cmath>

void lua_declareTKPortTypes(lua_State* L)
{
    lua_pushnumber(L, 0.0);
    lua_setglobal(L, "TK_INDEX");
    lua_pushnumber(L, -0.0);
    lua_setglobal(L, "TK_NUMBER");
    lua_pushboolean(L, 0);
    lua_setglobal(L, "TK_BOOLEAN");
    lua_pushliteral(L, "");
    lua_setglobal(L, "TK_STRING");
    lua_newtable(L);
    lua_setglobal(L, "TK_STRUCT");
}

int lua_openTKSupport(lua_State* L)
{
    // Linux has no system version property list: the distribution's version stands in.
    const QByteArray version = QSysInfo::productVersion().toUtf8();
    // Qt answers "unknown" when it cannot determine the version; the nil then leaves the global
    // unset.
    if (version.isEmpty() || version == "unknown")
        lua_pushnil(L);
    else
        lua_pushlstring(L, version.constData(), static_cast<size_t>(version.size()));
    lua_setglobal(L, "qcsystemversion");
    return 0;
}

std::optional<QString> lua_TKPortType(lua_State* L, int index)
{
    using C = TKCompositionConstants;
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
        return C::TKPortTypeBoolean;
    case LUA_TNUMBER:
        // A comparison with zero would not do, since -0.0 equals 0.0: by the sign bit, -0.0 and -3
        // give number, 0.0 and 5 give index.
        return std::signbit(static_cast<double>(lua_tonumber(L, index))) ? C::TKPortTypeNumber : C::TKPortTypeIndex;
    case LUA_TSTRING:
        return C::TKPortTypeString;
    case LUA_TTABLE:
        return C::TKPortTypeStructure;
    default:
        return std::nullopt;
    }
}
