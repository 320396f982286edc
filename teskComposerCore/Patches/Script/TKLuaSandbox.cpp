#include "TKLuaSandbox.h"

#include "TKLuaLibraries.h"
#include "TKLuaPatterns.h"

#include <lua.hpp>

#include <cstring>
#include <vector>

namespace {

// The names a script sees, by table ("_G" for the globals). The globals also keep the libraries'
// own names.
struct LuaSandboxLibrary {
    const char* name;
    lua_CFunction opener;
    std::vector<const char*> allowed;
};

const std::vector<LuaSandboxLibrary>& luaSandboxLibraries()
{
    static const std::vector<LuaSandboxLibrary> libraries{
        {"_G", luaopen_base, {"assert", "collectgarbage", "error", "getmetatable", "ipairs", "load", "next", "pairs",
                              "pcall", "print", "rawequal", "rawlen", "rawget", "rawset", "select", "setmetatable",
                              "tonumber", "tostring", "type", "xpcall", "_G", "_VERSION"}},
        {LUA_COLIBNAME, luaopen_coroutine, {"create", "resume", "running", "status", "wrap", "yield"}},
        {LUA_TABLIBNAME, luaopen_table, {"concat", "insert", "pack", "unpack", "remove", "sort"}},
        {LUA_OSLIBNAME, tkLuaOpenOsReduced, {"clock", "date", "difftime", "time"}},
        {LUA_STRLIBNAME, luaopen_string, {"byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower",
                                          "match", "rep", "reverse", "sub", "upper"}},
        {LUA_BITLIBNAME, luaopen_bit32, {"arshift", "band", "bnot", "bor", "bxor", "btest", "extract", "lrotate",
                                         "lshift", "replace", "rrotate", "rshift"}},
        {LUA_MATHLIBNAME, luaopen_math, {"abs", "acos", "asin", "atan2", "atan", "ceil", "cosh", "cos", "deg", "exp",
                                         "floor", "fmod", "frexp", "ldexp", "log", "max", "min", "modf", "pow", "rad",
                                         "random", "randomseed", "sinh", "sin", "sqrt", "tanh", "tan", "pi", "huge"}},
    };
    return libraries;
}

// Functions replaced: with the original as the replacement's upvalue where it wraps it.
struct LuaSandboxReplacement {
    const char* library;
    const char* name;
    lua_CFunction replacement;
    bool wrapsOriginal;
};

const LuaSandboxReplacement kLuaSandboxReplacements[] = {
    // Binary chunks can crash the interpreter.
    {"_G", "load", &tkLuaLoadText, true},
    // Lua 5.2 runs finalizers with hooks off, where no deadline can stop them.
    {"_G", "setmetatable", &tkLuaSetMetatable, true},
    // A stopped collector lets the state grow past its memory limit with what the host pushes.
    {"_G", "collectgarbage", &tkLuaCollectGarbage, true},
    // One call that works long cannot be stopped by the instruction hook.
    {"_G", "tonumber", &tkLuaToNumber, true},
    {LUA_STRLIBNAME, "rep", &tkLuaStringRep, false},
    {LUA_TABLIBNAME, "sort", &tkLuaTableSort, false},
    {LUA_TABLIBNAME, "insert", &tkLuaTableInsert, false},
    {LUA_TABLIBNAME, "remove", &tkLuaTableRemove, false},
    {LUA_OSLIBNAME, "date", &tkLuaOsDate, true},
    // A stop must reach the thread that runs.
    {LUA_COLIBNAME, "resume", &tkLuaCoroutineResume, false},
    {LUA_COLIBNAME, "wrap", &tkLuaCoroutineWrap, false},
};

bool luaSandboxAllows(const LuaSandboxLibrary& library, const char* name)
{
    for (const char* entry : library.allowed) {
        if (std::strcmp(entry, name) == 0)
            return true;
    }
    if (std::strcmp(library.name, "_G") != 0)
        return false;
    // The globals of the libraries.
    for (const LuaSandboxLibrary& other : luaSandboxLibraries()) {
        if (std::strcmp(other.name, name) == 0)
            return true;
    }
    return false;
}

// Clears every field of the library's table, at the index, whose key is not an allowed name.
void luaSandboxKeepOnly(lua_State* L, int table, const LuaSandboxLibrary& library)
{
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        lua_pop(L, 1);
        if (lua_type(L, -1) != LUA_TSTRING || !luaSandboxAllows(library, lua_tostring(L, -1))) {
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            lua_rawset(L, table); // clearing a field during the walk is allowed
        }
    }
}

} // namespace

void tkLuaOpenLibs(lua_State* L)
{
    for (const LuaSandboxLibrary& library : luaSandboxLibraries()) {
        luaL_requiref(L, library.name, library.opener, 1);
        lua_pop(L, 1);
    }
    luaL_getsubtable(L, LUA_REGISTRYINDEX, "_PRELOAD");
    lua_pop(L, 1);

    // Only the allowed names, the globals last (they hold the libraries).
    for (auto library = luaSandboxLibraries().rbegin(); library != luaSandboxLibraries().rend(); ++library) {
        lua_getglobal(L, library->name);
        luaSandboxKeepOnly(L, lua_gettop(L), *library);
        lua_pop(L, 1);
    }

    // The replacements.
    for (const LuaSandboxReplacement& replaced : kLuaSandboxReplacements) {
        if (std::strcmp(replaced.library, "_G") == 0)
            lua_pushglobaltable(L);
        else
            lua_getglobal(L, replaced.library);
        if (replaced.wrapsOriginal) {
            lua_getfield(L, -1, replaced.name);
            lua_pushcclosure(L, replaced.replacement, 1);
        } else {
            lua_pushcfunction(L, replaced.replacement);
        }
        lua_setfield(L, -2, replaced.name);
        lua_pop(L, 1);
    }
    lua_getglobal(L, LUA_STRLIBNAME);
    tkLuaRegisterPatternFunctions(L, lua_gettop(L));
    lua_pop(L, 1);
    // xpcall, whose handler runs once the error has unwound: a handler run where the deadline
    // hook raised its error would run with hooks off, where nothing stops it. Without the debug
    // library a handler cannot see the difference.
    if (luaL_loadbufferx(L, kTKLuaXpcallSource, std::strlen(kTKLuaXpcallSource), "=xpcall", "t") != LUA_OK)
        lua_error(L);
    lua_call(L, 0, 1);
    lua_setglobal(L, "xpcall");
}

int tkLuaOpenOsReduced(lua_State* L)
{
    static const char* const kept[] = {"clock", "date", "difftime", "time"};
    lua_pushcfunction(L, luaopen_os);
    lua_call(L, 0, 1);
    lua_createtable(L, 0, 4);
    for (const char* name : kept) {
        lua_getfield(L, -2, name);
        lua_setfield(L, -2, name);
    }
    lua_remove(L, -2);
    return 1;
}
