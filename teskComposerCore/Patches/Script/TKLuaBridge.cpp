#include "TKLuaBridge.h"

#include "TKCompositionConstants.h"
#include "TKLuaPatterns.h"
#include "TKNumberText.h"
#include "TKStructure.h"

#include <QSysInfo>

#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using C = TKCompositionConstants;

// ---- Sandbox wrappers (raise Lua errors: no object with a destructor alive)

// load(chunk [, chunkname [, mode [, env]]]) with the mode forced to text.
int luaBridgeLoadText(lua_State* L)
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

// setmetatable(table, metatable) refused when the metatable holds __gc: Lua 5.2 runs finalizers
// with hooks off, where no deadline can stop them.
int luaBridgeSetMetatable(lua_State* L)
{
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        lua_rawget(L, 2);
        const bool hasFinalizer = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (hasFinalizer)
            return luaL_error(L, "metatables with __gc are not allowed");
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// string.rep(s, n [, sep]) giving the empty string at once when s and sep are empty: Lua 5.2
// loops n times doing nothing, and one library call cannot be stopped by the deadline.
int luaBridgeStringRep(lua_State* L)
{
    size_t length = 0, separatorLength = 0;
    luaL_checklstring(L, 1, &length);
    luaL_checkinteger(L, 2);
    luaL_optlstring(L, 3, "", &separatorLength);
    if (length == 0 && separatorLength == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// xpcall(f, handler, ...) whose handler runs once the error has unwound, rather than where it was
// raised: an error raised by the deadline hook would otherwise run the handler with hooks off,
// where nothing stops it. Without the debug library a handler cannot see the difference.
const char* const kLuaBridgeXpcall = R"lua(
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

// Replaces the global function name with wrapper, which gets the original as its upvalue.
void luaBridgeWrapGlobal(lua_State* L, const char* name, lua_CFunction wrapper)
{
    lua_getglobal(L, name);
    lua_pushcclosure(L, wrapper, 1);
    lua_setglobal(L, name);
}

// ---- Conversions

bool luaBridgeSignBit(lua_Number number)
{
    return std::signbit(static_cast<double>(number));
}

// The integer n of a dictionary key that is one: "-" or a digit first, then digits, then only
// white space.
std::optional<int64_t> luaBridgeIntegerKey(const QString& key)
{
    const qsizetype size = key.size();
    if (size == 0)
        return std::nullopt;
    qsizetype i = 0;
    const bool negative = key[0] == u'-';
    if (negative)
        ++i;
    const qsizetype digitsStart = i;
    uint64_t magnitude = 0;
    for (; i < size && key[i] >= u'0' && key[i] <= u'9'; ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(key[i].unicode() - u'0');
        if (magnitude > uint64_t(INT64_MAX) + (negative ? 1 : 0))
            return std::nullopt; // beyond the 64-bit range: the key stays text
    }
    if (i == digitsStart)
        return std::nullopt;
    for (; i < size; ++i) {
        if (!key[i].isSpace())
            return std::nullopt;
    }
    if (negative)
        return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

struct LuaBridgePushContext {
    // The containers on the path from the top value, to break cycles.
    std::vector<const void*> path;
};

int luaBridgePush(lua_State* L, const TKValue& value, LuaBridgePushContext& context);

// Makes room for the table and a key and value of the next level; false past the nesting limit
// or when the stack cannot grow.
bool luaBridgeEnterContainer(lua_State* L, const void* container, LuaBridgePushContext& context)
{
    if (static_cast<int>(context.path.size()) >= kTKLuaMaximumNesting || !lua_checkstack(L, 4))
        return false;
    for (const void* onPath : context.path) {
        if (onPath == container)
            return false;
    }
    context.path.push_back(container);
    return true;
}

int luaBridgePushArray(lua_State* L, const TKArray& array, LuaBridgePushContext& context)
{
    if (!luaBridgeEnterContainer(L, &array, context)) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, static_cast<int>(std::min<size_t>(array.size(), INT32_MAX)), 0);
    const int table = lua_gettop(L);
    lua_Integer index = 0;
    for (const TKValue& element : array) {
        ++index;
        if (element.isNone() || luaBridgePush(L, element, context) == 0)
            continue;
        lua_rawseti(L, table, static_cast<int>(index));
    }
    context.path.pop_back();
    return 1;
}

int luaBridgePushDictionary(lua_State* L, const TKDictionary& dictionary, LuaBridgePushContext& context)
{
    if (!luaBridgeEnterContainer(L, &dictionary, context)) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, static_cast<int>(std::min<qsizetype>(dictionary.count(), INT32_MAX)));
    const int table = lua_gettop(L);
    for (const auto& [key, value] : dictionary.entries()) {
        if (value.isNone())
            continue;
        if (const std::optional<int64_t> n = luaBridgeIntegerKey(key))
            lua_pushnumber(L, *n >= 0 ? static_cast<lua_Number>(*n) + 1.0 : static_cast<lua_Number>(*n));
        else
            lua_pushTKString(L, key);
        if (luaBridgePush(L, value, context) == 0) {
            lua_pop(L, 1);
            continue;
        }
        lua_rawset(L, table);
    }
    context.path.pop_back();
    return 1;
}

int luaBridgePush(lua_State* L, const TKValue& value, LuaBridgePushContext& context)
{
    switch (value.kind()) {
    case TKValue::Kind::None:
        lua_pushnil(L);
        return 1;
    case TKValue::Kind::Boolean:
    case TKValue::Kind::Double:
    case TKValue::Kind::Float:
    case TKValue::Kind::Integer:
        return lua_pushTKNumber(L, value);
    case TKValue::Kind::String:
        return lua_pushTKString(L, value.string());
    case TKValue::Kind::Array:
        if (const TKArrayPtr array = value.array())
            return luaBridgePushArray(L, *array, context);
        return 0;
    case TKValue::Kind::Dictionary:
        if (const TKDictionaryPtr dictionary = value.dictionary())
            return luaBridgePushDictionary(L, *dictionary, context);
        return 0;
    case TKValue::Kind::Structure:
        // Its content; nil when it holds none.
        if (const TKStructurePtr structure = value.structure()) {
            if (structure->isDictionary() && structure->structureDictionary())
                return luaBridgePushDictionary(L, *structure->structureDictionary(), context);
            if (structure->isArray() && structure->structureArray())
                return luaBridgePushArray(L, *structure->structureArray(), context);
        }
        lua_pushnil(L);
        return 1;
    default:
        return 0;
    }
}

struct LuaBridgeReadContext {
    std::vector<const void*> path;
};

std::optional<TKValue> luaBridgeRead(lua_State* L, int index, LuaBridgeReadContext& context);

// The text of a dictionary key; none for keys that are neither strings, numbers nor booleans.
std::optional<QString> luaBridgeKeyText(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TSTRING:
        return lua_toTKString(L, index);
    case LUA_TNUMBER:
        return TKNumberText(static_cast<double>(lua_tonumber(L, index)));
    case LUA_TBOOLEAN:
        return lua_toboolean(L, index) ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return std::nullopt;
    }
}

// Elements 1...raw length; holes and unconvertible elements as none.
TKArrayPtr luaBridgeReadArray(lua_State* L, int index, size_t length, LuaBridgeReadContext& context)
{
    auto array = std::make_shared<TKArray>();
    array->reserve(std::min<size_t>(length, size_t(1) << 20));
    for (size_t i = 1; i <= length; ++i) {
        lua_rawgeti(L, index, static_cast<int>(i));
        // Numbers, the common case, without the general path.
        if (lua_type(L, -1) == LUA_TNUMBER) {
            array->emplace_back(static_cast<double>(lua_tonumber(L, -1)));
        } else {
            std::optional<TKValue> element = luaBridgeRead(L, lua_gettop(L), context);
            array->push_back(element ? std::move(*element) : TKValue());
        }
        lua_pop(L, 1);
    }
    return array;
}

TKDictionaryPtr luaBridgeReadDictionary(lua_State* L, int index, LuaBridgeReadContext& context)
{
    auto dictionary = TKDictionary::make();
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        const int valueIndex = lua_gettop(L);
        if (const std::optional<QString> key = luaBridgeKeyText(L, valueIndex - 1)) {
            std::optional<TKValue> value = luaBridgeRead(L, valueIndex, context);
            dictionary->insert(*key, value ? std::move(*value) : TKValue());
        }
        lua_pop(L, 1);
    }
    return dictionary;
}

// Makes room for a key and a value of the next level and puts the table on the path; false past
// the nesting limit, for a table already on the path, or when the stack cannot grow.
bool luaBridgeEnterTable(lua_State* L, int index, LuaBridgeReadContext& context)
{
    const void* table = lua_topointer(L, index);
    if (static_cast<int>(context.path.size()) >= kTKLuaMaximumNesting || !lua_checkstack(L, 4))
        return false;
    for (const void* onPath : context.path) {
        if (onPath == table)
            return false;
    }
    context.path.push_back(table);
    return true;
}

TKValue luaBridgeReadTable(lua_State* L, int index, LuaBridgeReadContext& context)
{
    if (!luaBridgeEnterTable(L, index, context))
        return TKValue();
    TKValue result;
    if (const size_t length = lua_rawlen(L, index); length > 0)
        result = TKValue(luaBridgeReadArray(L, index, length, context));
    else
        result = TKValue(luaBridgeReadDictionary(L, index, context));
    context.path.pop_back();
    return result;
}

std::optional<TKValue> luaBridgeRead(lua_State* L, int index, LuaBridgeReadContext& context)
{
    switch (lua_type(L, index)) {
    case LUA_TNIL:
        return TKValue();
    case LUA_TBOOLEAN:
        return TKValue(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
        return TKValue(static_cast<double>(lua_tonumber(L, index)));
    case LUA_TSTRING:
        if (std::optional<QString> text = lua_toTKString(L, index))
            return TKValue(std::move(*text));
        return std::nullopt;
    case LUA_TTABLE:
        return luaBridgeReadTable(L, index, context);
    default:
        return std::nullopt;
    }
}

} // namespace

// ---- Libraries

void tkLuaOpenLibs(lua_State* L)
{
    static const luaL_Reg libraries[] = {
        {"_G", luaopen_base},
        {LUA_COLIBNAME, luaopen_coroutine},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_OSLIBNAME, tkLuaOpenOsReduced},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_BITLIBNAME, luaopen_bit32},
        {LUA_MATHLIBNAME, luaopen_math},
    };
    for (const luaL_Reg& library : libraries) {
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    luaL_getsubtable(L, LUA_REGISTRYINDEX, "_PRELOAD");
    lua_pop(L, 1);

    // No file access at all.
    lua_pushnil(L);
    lua_setglobal(L, "dofile");
    lua_pushnil(L);
    lua_setglobal(L, "loadfile");
    luaBridgeWrapGlobal(L, "load", &luaBridgeLoadText);
    luaBridgeWrapGlobal(L, "setmetatable", &luaBridgeSetMetatable);
    if (luaL_loadbufferx(L, kLuaBridgeXpcall, std::strlen(kLuaBridgeXpcall), "=xpcall", "t") != LUA_OK)
        lua_error(L);
    lua_call(L, 0, 1);
    lua_setglobal(L, "xpcall");
    lua_getglobal(L, LUA_STRLIBNAME);
    tkLuaRegisterPatternFunctions(L, lua_gettop(L));
    lua_getfield(L, -1, "rep");
    lua_pushcclosure(L, &luaBridgeStringRep, 1);
    lua_setfield(L, -2, "rep");
    lua_pop(L, 1);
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

// ---- Markers and support globals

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
    if (version.isEmpty() || version == "unknown")
        lua_pushnil(L);
    else
        lua_pushlstring(L, version.constData(), static_cast<size_t>(version.size()));
    lua_setglobal(L, "qcsystemversion");
    return 0;
}

std::optional<QString> lua_TKPortType(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
        return C::TKPortTypeBoolean;
    case LUA_TNUMBER:
        return luaBridgeSignBit(lua_tonumber(L, index)) ? C::TKPortTypeNumber : C::TKPortTypeIndex;
    case LUA_TSTRING:
        return C::TKPortTypeString;
    case LUA_TTABLE:
        return C::TKPortTypeStructure;
    default:
        return std::nullopt;
    }
}

// ---- TKValue -> Lua

int lua_pushTKValue(lua_State* L, const TKValue& value)
{
    if (!lua_checkstack(L, 1))
        return 0;
    LuaBridgePushContext context;
    return luaBridgePush(L, value, context);
}

int lua_pushTKNumber(lua_State* L, const TKValue& number)
{
    if (number.kind() == TKValue::Kind::Boolean)
        lua_pushboolean(L, number.toBool());
    else
        lua_pushnumber(L, static_cast<lua_Number>(number.toDouble()));
    return 1;
}

int lua_pushTKString(lua_State* L, const QString& string)
{
    const QByteArray utf8 = string.toUtf8();
    // Up to the first NUL, as the text crosses as a C string.
    lua_pushlstring(L, utf8.constData(), std::strlen(utf8.constData()));
    return 1;
}

int lua_pushTKArray(lua_State* L, const TKArray& array)
{
    if (!lua_checkstack(L, 1))
        return 0;
    LuaBridgePushContext context;
    return luaBridgePushArray(L, array, context);
}

int lua_pushTKDictionary(lua_State* L, const TKDictionary& dictionary)
{
    if (!lua_checkstack(L, 1))
        return 0;
    LuaBridgePushContext context;
    return luaBridgePushDictionary(L, dictionary, context);
}

// ---- Lua -> TKValue

std::optional<TKValue> lua_toTKValue(lua_State* L, int index)
{
    LuaBridgeReadContext context;
    return luaBridgeRead(L, lua_absindex(L, index), context);
}

TKArrayPtr lua_toTKArray(lua_State* L, int index)
{
    LuaBridgeReadContext context;
    if (lua_type(L, index) != LUA_TTABLE || !luaBridgeEnterTable(L, index, context))
        return std::make_shared<TKArray>();
    return luaBridgeReadArray(L, index, lua_rawlen(L, index), context);
}

TKDictionaryPtr lua_toTKDictionary(lua_State* L, int index)
{
    LuaBridgeReadContext context;
    if (lua_type(L, index) != LUA_TTABLE || !luaBridgeEnterTable(L, index, context))
        return TKDictionary::make();
    return luaBridgeReadDictionary(L, index, context);
}

double lua_toTKNumber(lua_State* L, int index)
{
    return static_cast<double>(lua_tonumber(L, index));
}

std::optional<QString> lua_toTKString(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return std::nullopt;
    size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    if (!bytes)
        return std::nullopt;
    // Up to the first NUL.
    length = ::strnlen(bytes, length);
    if (!tkIsValidUtf8(bytes, length))
        return std::nullopt;
    return QString::fromUtf8(bytes, static_cast<qsizetype>(length));
}

QString lua_stackToString(lua_State* L)
{
    const int top = lua_gettop(L);
    QString text = QString::asprintf("LUA %p Stack Size: %d", static_cast<void*>(L), top);
    for (int i = 1; i <= top; ++i) {
        switch (lua_type(L, i)) {
        case LUA_TSTRING: {
            size_t length = 0;
            const char* bytes = lua_tolstring(L, i, &length);
            text += QStringLiteral("\n\"") + QString::fromUtf8(bytes, static_cast<qsizetype>(::strnlen(bytes, length))) + u'"';
            break;
        }
        case LUA_TNUMBER:
            text += u'\n' + TKFormatFixed(static_cast<double>(lua_tonumber(L, i)), 6);
            break;
        case LUA_TBOOLEAN:
            text += lua_toboolean(L, i) ? QStringLiteral("\ntrue") : QStringLiteral("\nfalse");
            break;
        default:
            text += QStringLiteral("\n<") + QString::fromUtf8(lua_typename(L, lua_type(L, i))) + u'>';
            break;
        }
    }
    return text;
}

bool tkIsValidUtf8(const char* bytes, size_t length)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (length - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
