/*
 * Converts values between TKValue and a Lua state in both directions, within limits on count,
 * text, nesting and time. A push walks the host value depth first and keeps finished tables in a
 * helper table on the stack, so a container met twice becomes one shared Lua table. A read walks
 * Lua tables the same way and remembers results by table address. Both charge a LuaBridgeBudget as
 * they go; once it fails, the recursion unwinds and the partial result is dropped. A context
 * serves a single conversion, while the budget beneath it can span several.
 */
#include "TKLuaBridge.h"

#include "TKNumberText.h"
#include "TKStructure.h"

#include <lua.hpp>

#include <cstring>
#include <unordered_map>

namespace {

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
    // A lone "-", a leading space or a "+" ends here with no digit read, so such keys stay text.
    if (i == digitsStart)
        return std::nullopt;
    // "12 " still counts as 12, while "12a" or "1.5" stops at the first character that is no white
    // space and stays text.
    for (; i < size; ++i) {
        if (!key[i].isSpace())
            return std::nullopt;
    }
    // The magnitude of INT64_MIN is one more than INT64_MAX, so it cannot be cast and then
    // negated; that one value is returned directly.
    if (negative)
        return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

// What one conversion spends of its budget; the first bound passed stops it.
class LuaBridgeBudget {
public:
    explicit LuaBridgeBudget(TKLuaConversionBudget& shared) : m_shared(shared) {}

    const TKLuaConversionBounds& bounds() const { return m_shared.bounds(); }
    TKLuaConversionFailure failure() const { return m_failure; }
    bool failed() const { return m_failure != TKLuaConversionFailure::none; }
    void fail(TKLuaConversionFailure failure)
    {
        // The first reason sticks, so errors met while unwinding cannot replace the one reported
        // to the caller.
        if (!failed())
            m_failure = failure;
    }

    // One value converted, with bytes of text; false once a bound is passed.
    bool spend(size_t bytes = 0) { return spendValues(1, bytes); }
    // A container met again counts all the values and text it holds, as a walk of the result
    // would meet them, though it is not converted again; false once a bound is passed.
    bool spendValues(size_t values, size_t bytes)
    {
        // After a failure nothing more is charged to the shared budget, and each later call
        // returns false, which is what makes the recursion unwind.
        if (!failed())
            fail(m_shared.spend(values, bytes));
        return !failed();
    }

    // Values and text converted so far.
    size_t spentValues() const { return m_shared.values(); }
    // Like spentValues, a running total of the shared budget that may include earlier conversions,
    // so luaBridgeReadTable works with differences and not with the totals.
    size_t spentText() const { return m_shared.textBytes(); }

private:
    TKLuaConversionBudget& m_shared;
    TKLuaConversionFailure m_failure = TKLuaConversionFailure::none;
};

// ---- TKValue -> Lua

struct LuaBridgePushContext {
    explicit LuaBridgePushContext(TKLuaConversionBudget& shared) : budget(shared) {}

    LuaBridgeBudget budget;
    // Containers open on the current path, not the number met so far.
    int depth = 0;
    // The stack slot of the table that keeps the tables made so far, by number; 0 until needed.
    int madeTables = 0;
    // Raised before use, so the first table gets number 1 and 0 stays free as the mark for a
    // container still being made.
    int madeCount = 0;
    // Each container met: the number of its table in madeTables, or 0 while it is being made.
    std::unordered_map<const void*, int> made;
};

// Declared ahead because the container functions below call back into it for their members.
int luaBridgePush(lua_State* L, const TKValue& value, LuaBridgePushContext& context);

// Pushes the table of the container, made by fill(table index) the first time the container is
// met and shared after that; nil for a container on the path (a cycle); 0 past a bound.
template <typename Fill>
int luaBridgePushContainer(lua_State* L, const void* container, qsizetype count, bool keyed, LuaBridgePushContext& context,
                           Fill&& fill)
{
    if (const auto found = context.made.find(container); found != context.made.end()) {
        // A cycle yields nil but still returns 1, so the caller stores nil: a hole in an array, no
        // entry in a dictionary.
        if (found->second == 0)
            lua_pushnil(L);
        else
            lua_rawgeti(L, context.madeTables, found->second);
        return 1;
    }
    // Room for the table and a key and value of the next level.
    if (context.depth >= context.budget.bounds().maximumNesting || !lua_checkstack(L, 4)) {
        context.budget.fail(TKLuaConversionFailure::tooDeep);
        return 0;
    }
    // Entered before fill runs, so that a member leading back to this container finds the 0 and
    // ends there instead of recursing forever.
    context.made.emplace(container, 0);
    // The count is only a size hint for lua_createtable, which takes an int, so clamping it loses
    // no elements.
    const int size = static_cast<int>(std::min<qsizetype>(count, INT32_MAX));
    lua_createtable(L, keyed ? 0 : size, keyed ? size : 0);
    ++context.depth;
    // The table's absolute index is handed over because the members pushed by fill move the top of
    // the stack.
    fill(lua_gettop(L));
    --context.depth;
    // The unfinished table is left on the stack here; luaBridgePushFromTop cuts the stack back to
    // its base after a failure.
    if (context.budget.failed())
        return 0;
    // lua_rawseti pops what it stores, so a copy goes into the table of made tables and the
    // original remains as the result.
    lua_pushvalue(L, -1);
    lua_rawseti(L, context.madeTables, ++context.madeCount);
    // Replaces the 0, so later meetings share the table. The entry is looked up afresh because
    // nested containers may have rehashed the map since it was added.
    context.made[container] = context.madeCount;
    return 1;
}

int luaBridgePushArray(lua_State* L, const TKArray& array, LuaBridgePushContext& context)
{
    return luaBridgePushContainer(L, &array, static_cast<qsizetype>(array.size()), false, context, [&](int table) {
        lua_Integer index = 0;
        for (const TKValue& element : array) {
            // Raised before anything can be skipped, so elements keep their positions: 5, none, 7
            // becomes a table with 5 at key 1 and 7 at key 3.
            ++index;
            if (element.isNone())
                continue;
            if (luaBridgePush(L, element, context) == 0) {
                // A 0 without a failed budget means the element has no Lua form. Nothing was
                // pushed for it, so its position stays a hole and the loop goes on.
                if (context.budget.failed())
                    return;
                continue;
            }
            lua_rawseti(L, table, static_cast<int>(index));
        }
    });
}

int luaBridgePushDictionary(lua_State* L, const TKDictionary& dictionary, LuaBridgePushContext& context)
{
    return luaBridgePushContainer(L, &dictionary, dictionary.count(), true, context, [&](int table) {
        for (const auto& [key, value] : dictionary.entries()) {
            if (value.isNone())
                continue;
            // Charges only the key's text, at two bytes per UTF-16 unit; the member itself is
            // counted as a value by luaBridgePush.
            if (!context.budget.spendValues(0, static_cast<size_t>(key.size()) * 2))
                return;
            // Shifts keys counted from 0 to Lua's counting from 1, while negative keys stay: "0"
            // becomes 1, "4" becomes 5 and "-3" stays -3. Keys such as "5" and "5 " meet at the
            // number 6, where the later entry replaces the earlier.
            if (const std::optional<int64_t> n = luaBridgeIntegerKey(key))
                lua_pushnumber(L, *n >= 0 ? static_cast<lua_Number>(*n) + 1.0 : static_cast<lua_Number>(*n));
            else
                lua_pushTKString(L, key);
            if (luaBridgePush(L, value, context) == 0) {
                // The key was pushed first, as lua_rawset wants it below the value, so it has to
                // go when no value follows.
                lua_pop(L, 1);
                if (context.budget.failed())
                    return;
                continue;
            }
            lua_rawset(L, table);
        }
    });
}

// A value that is no container: nil, a boolean, a number or a string; 0 for other kinds.
int luaBridgePushScalar(lua_State* L, const TKValue& value)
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
    default:
        return 0;
    }
}

int luaBridgePush(lua_State* L, const TKValue& value, LuaBridgePushContext& context)
{
    const TKValue::Kind kind = value.kind();
    // Charged before any work on the value. A string counts two bytes per UTF-16 unit, so "abc"
    // costs 6 here, whereas a read charges the 3 bytes Lua holds.
    if (!context.budget.spend(kind == TKValue::Kind::String ? static_cast<size_t>(value.string().size()) * 2 : 0))
        return 0;
    switch (kind) {
    case TKValue::Kind::Array:
        if (const TKArrayPtr array = value.array())
            return luaBridgePushArray(L, *array, context);
        // A null container pushes nothing, so the containers around it leave the member out as
        // they do a kind without a Lua form.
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
        return luaBridgePushScalar(L, value);
    }
}

// Runs one push from the top: the table of made tables lies below the value while it is made.
template <typename Push>
int luaBridgePushFromTop(lua_State* L, TKLuaConversionBudget& budget, TKLuaConversionFailure* failure, Push&& push)
{
    if (failure)
        *failure = TKLuaConversionFailure::none;
    if (!lua_checkstack(L, 2))
        return 0;
    // The level to return to on failure, whatever half-built tables and keys the recursion left
    // above it.
    const int base = lua_gettop(L);
    LuaBridgePushContext context(budget);
    lua_newtable(L);
    // Kept as an absolute index, since values at many depths are pushed above this table while it
    // is in use.
    context.madeTables = lua_gettop(L);
    const int pushed = push(context);
    if (context.budget.failed() || pushed == 0) {
        if (failure)
            *failure = context.budget.failure();
        lua_settop(L, base);
        return 0;
    }
    // Taking out the helper table lets the value slide down to base + 1, so the stack grows by
    // exactly one.
    lua_remove(L, context.madeTables);
    return 1;
}

// ---- Lua -> TKValue

struct LuaBridgeReadContext {
    explicit LuaBridgeReadContext(TKLuaConversionBudget& shared) : budget(shared) {}

    LuaBridgeBudget budget;
    int depth = 0;
    // Each table met: its value, or none while it is being read (on the path), and the values it
    // holds, itself included, and their text.
    struct Table {
        // An empty optional marks a table on the path; luaBridgeReadTable turns meeting it again
        // into a none value.
        std::optional<TKValue> value;
        size_t values = 0;
        size_t textBytes = 0;
    };
    std::unordered_map<const void*, Table> read;
};

std::optional<TKValue> luaBridgeRead(lua_State* L, int index, LuaBridgeReadContext& context);

// The text of a dictionary key; none for keys that are neither strings, numbers nor booleans, and
// past a bound (its text counts).
std::optional<QString> luaBridgeKeyText(lua_State* L, int index, LuaBridgeBudget& budget)
{
    switch (lua_type(L, index)) {
    case LUA_TSTRING:
        // Charged by the full length Lua holds, before the text is converted.
        if (!budget.spendValues(0, lua_rawlen(L, index)))
            return std::nullopt;
        return lua_toTKString(L, index);
    case LUA_TNUMBER:
        // Formatted from the number and not through lua_tolstring, which would turn the key into a
        // string in its slot and confuse the lua_next loop that is using it.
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
    // The raw length comes from the script's table, so the reservation is capped at the number of
    // values a conversion may hold.
    array->reserve(std::min<size_t>(length, context.budget.bounds().maximumValues));
    // Holes are charged as values too, so a table with a huge raw length and few elements still
    // runs into the budget.
    for (size_t i = 1; i <= length; ++i) {
        lua_rawgeti(L, index, static_cast<int>(i));
        // Numbers, the common case, without the general path.
        if (lua_type(L, -1) == LUA_TNUMBER) {
            if (!context.budget.spend())
                break;
            array->emplace_back(static_cast<double>(lua_tonumber(L, -1)));
        } else {
            // The element's index is taken as an absolute one because reading a nested table
            // pushes further slots above it.
            std::optional<TKValue> element = luaBridgeRead(L, lua_gettop(L), context);
            if (context.budget.failed())
                break;
            array->push_back(element ? std::move(*element) : TKValue());
        }
        lua_pop(L, 1);
    }
    // Both breaks leave the loop with the current element still on the stack. The partly filled
    // array is returned, but the callers discard it once the budget has failed.
    if (context.budget.failed())
        lua_pop(L, 1);
    return array;
}

TKDictionaryPtr luaBridgeReadDictionary(lua_State* L, int index, LuaBridgeReadContext& context)
{
    auto dictionary = TKDictionary::make();
    // A nil key asks lua_next for the first entry. The table's index must be absolute, as the key
    // and value now lie above it.
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        const int valueIndex = lua_gettop(L);
        const std::optional<QString> key = luaBridgeKeyText(L, valueIndex - 1, context.budget);
        // A missing key text has two causes: a passed bound ends the read here, while a key of an
        // unsupported type or invalid UTF-8 only skips its entry below.
        if (context.budget.failed()) {
            // Removes value and key together, because without a further lua_next call nobody else
            // takes the key off.
            lua_pop(L, 2);
            break;
        }
        if (key) {
            std::optional<TKValue> value = luaBridgeRead(L, valueIndex, context);
            if (context.budget.failed()) {
                lua_pop(L, 2);
                break;
            }
            // A value without a form, such as a function, keeps its key and is stored as none.
            dictionary->insert(*key, value ? std::move(*value) : TKValue());
        }
        // Only the value goes; lua_next needs the key to find the next entry and pops it itself.
        lua_pop(L, 1);
    }
    return dictionary;
}

std::optional<TKValue> luaBridgeReadTable(lua_State* L, int index, LuaBridgeReadContext& context)
{
    const void* table = lua_topointer(L, index);
    if (const auto found = context.read.find(table); found != context.read.end()) {
        // Its own value was counted as it was met.
        if (found->second.values > 1 && !context.budget.spendValues(found->second.values - 1, found->second.textBytes))
            return std::nullopt;
        // An empty optional here means a cycle and gives none. Its count is still 0, so the charge
        // above is skipped for it.
        return found->second.value.value_or(TKValue());
    }
    // Room for a key and a value of the next level.
    if (context.depth >= context.budget.bounds().maximumNesting || !lua_checkstack(L, 4)) {
        context.budget.fail(TKLuaConversionFailure::tooDeep);
        return std::nullopt;
    }
    // Marks the table as being read before its members are visited, so a reference back to it ends
    // the recursion.
    context.read.emplace(table, LuaBridgeReadContext::Table{});
    // Taken after luaBridgeRead has charged the table itself, so the difference later covers just
    // its contents.
    const size_t spentBefore = context.budget.spentValues();
    const size_t textBefore = context.budget.spentText();
    ++context.depth;
    TKValue result;
    // A raw length above 0 makes it an array and other keys are not visited: {10, 20, name = "x"}
    // reads as 10, 20.
    if (const size_t length = lua_rawlen(L, index); length > 0)
        result = TKValue(luaBridgeReadArray(L, index, length, context));
    else
        result = TKValue(luaBridgeReadDictionary(L, index, context));
    --context.depth;
    if (context.budget.failed())
        return std::nullopt;
    // The + 1 is the table itself: {1, 2} stores 3, and meeting it again costs 1 in luaBridgeRead
    // plus 2 here. Nested sharing multiplies: from an empty table, each level holding the previous
    // one twice costs 1, 3, 7 and so on, so nineteen levels reach 1048575 values and the twentieth
    // passes the default bound.
    context.read[table] = {result, context.budget.spentValues() - spentBefore + 1, context.budget.spentText() - textBefore};
    return result;
}

// A value that is no table; none for those without a form.
std::optional<TKValue> luaBridgeReadScalar(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TNIL:
        // A none value is a successful read of nil, unlike std::nullopt, which says that the slot
        // has no conversion.
        return TKValue();
    case LUA_TBOOLEAN:
        return TKValue(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
        return TKValue(static_cast<double>(lua_tonumber(L, index)));
    case LUA_TSTRING:
        if (std::optional<QString> text = lua_toTKString(L, index))
            return TKValue(std::move(*text));
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<TKValue> luaBridgeRead(lua_State* L, int index, LuaBridgeReadContext& context)
{
    const int type = lua_type(L, index);
    // Strings are charged by their raw length, including bytes after a first NUL that the
    // conversion then cuts off.
    if (!context.budget.spend(type == LUA_TSTRING ? lua_rawlen(L, index) : 0))
        return std::nullopt;
    if (type == LUA_TTABLE)
        return luaBridgeReadTable(L, index, context);
    return luaBridgeReadScalar(L, index);
}

// Reads the table at the index as one container: read(L, index, context) with the table on the
// path; none when it is no table or passes a bound.
template <typename Read>
auto luaBridgeReadWholeTable(lua_State* L, int index, Read&& read) -> decltype(read(L, index, std::declval<LuaBridgeReadContext&>()))
{
    // A null result stands for both a wrong type and a failure; lua_toTKArray and
    // lua_toTKDictionary replace it with an empty container.
    if (lua_type(L, index) != LUA_TTABLE || !lua_checkstack(L, 4))
        return nullptr;
    TKLuaConversionBudget budget;
    LuaBridgeReadContext context(budget);
    // This entry skips luaBridgeReadTable, so the outermost table is put on the path by hand;
    // without it a table holding itself would be read a second time.
    context.read.emplace(lua_topointer(L, index), LuaBridgeReadContext::Table{});
    // The outermost table already takes one nesting level.
    context.depth = 1;
    auto container = read(L, index, context);
    return context.budget.failed() ? nullptr : container;
}

} // namespace

QString tkLuaConversionFailureText(TKLuaConversionFailure failure, const TKLuaConversionBounds& bounds)
{
    switch (failure) {
    case TKLuaConversionFailure::none:
        return QString();
    case TKLuaConversionFailure::tooManyValues:
        return QStringLiteral("more than %1 values").arg(bounds.maximumValues);
    case TKLuaConversionFailure::tooMuchText:
        return QStringLiteral("more than %1 bytes of text").arg(bounds.maximumTextBytes);
    case TKLuaConversionFailure::tooDeep:
        return QStringLiteral("nested deeper than %1 levels").arg(bounds.maximumNesting);
    case TKLuaConversionFailure::pastDeadline:
        return QStringLiteral("stopped at its deadline");
    }
    return QString();
}

// ---- TKValue -> Lua

TKLuaConversionBudget::TKLuaConversionBudget()
{
    // Static because the budget keeps only a pointer to its bounds, which must outlive it.
    static const TKLuaConversionBounds defaults;
    m_bounds = &defaults;
}

bool TKLuaConversionBudget::askDeadline()
{
    // Starts the count again, so the clock callback is asked about once per 4096 units of work and
    // not for each value.
    m_work = 0;
    return pastDeadline();
}

bool TKLuaConversionBudget::pastDeadline()
{
    // Once the callback has said yes it is not asked again, and all conversions sharing this
    // budget stay stopped.
    if (!m_pastDeadline && m_bounds->pastDeadline)
        m_pastDeadline = m_bounds->pastDeadline();
    return m_pastDeadline;
}

int lua_pushTKValue(lua_State* L, const TKValue& value, const TKLuaConversionBounds& bounds, TKLuaConversionFailure* failure)
{
    switch (value.kind()) {
    case TKValue::Kind::Array:
    case TKValue::Kind::Dictionary:
    case TKValue::Kind::Structure: {
        // The budget points at the caller's bounds, which is fine even for the defaulted argument,
        // as that temporary lives until the call ends.
        TKLuaConversionBudget budget(bounds);
        return lua_pushTKValue(L, value, budget, failure);
    }
    default:
        // A scalar, the common case: one value, within every bound.
        if (failure)
            *failure = TKLuaConversionFailure::none;
        if (!lua_checkstack(L, 1))
            return 0;
        return luaBridgePushScalar(L, value);
    }
}

int lua_pushTKValue(lua_State* L, const TKValue& value, TKLuaConversionBudget& budget, TKLuaConversionFailure* failure)
{
    switch (value.kind()) {
    case TKValue::Kind::Array:
    case TKValue::Kind::Dictionary:
    case TKValue::Kind::Structure:
        // No charge is made here for containers, since luaBridgePush counts the outermost value
        // itself.
        return luaBridgePushFromTop(L, budget, failure, [&](LuaBridgePushContext& context) { return luaBridgePush(L, value, context); });
    default: {
        // Scalars are charged as well, so that many small pushes through one shared budget add up
        // to its bounds.
        const TKLuaConversionFailure passed =
            budget.spend(1, value.kind() == TKValue::Kind::String ? static_cast<size_t>(value.string().size()) * 2 : 0);
        if (failure)
            *failure = passed;
        if (passed != TKLuaConversionFailure::none || !lua_checkstack(L, 1))
            return 0;
        return luaBridgePushScalar(L, value);
    }
    }
}

int lua_pushTKNumber(lua_State* L, const TKValue& number)
{
    // Does not reserve stack room, and neither does lua_pushTKString; within containers the slots
    // come from the lua_checkstack call in luaBridgePushContainer.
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
    TKLuaConversionBudget budget;
    // Enters below luaBridgePush, so the outer array is not counted as a value, only its members.
    // A passed bound shows merely as a return of 0.
    return luaBridgePushFromTop(L, budget, nullptr, [&](LuaBridgePushContext& context) { return luaBridgePushArray(L, array, context); });
}

int lua_pushTKDictionary(lua_State* L, const TKDictionary& dictionary)
{
    TKLuaConversionBudget budget;
    return luaBridgePushFromTop(L, budget, nullptr,
                                [&](LuaBridgePushContext& context) { return luaBridgePushDictionary(L, dictionary, context); });
}

// ---- Lua -> TKValue

std::optional<TKValue> lua_toTKValue(lua_State* L, int index, const TKLuaConversionBounds& bounds, TKLuaConversionFailure* failure)
{
    if (lua_type(L, index) != LUA_TTABLE) {
        // No table, the common case: one value, within every bound.
        if (failure)
            *failure = TKLuaConversionFailure::none;
        return luaBridgeReadScalar(L, index);
    }
    TKLuaConversionBudget budget(bounds);
    return lua_toTKValue(L, index, budget, failure);
}

std::optional<TKValue> lua_toTKValue(lua_State* L, int index, TKLuaConversionBudget& budget, TKLuaConversionFailure* failure)
{
    if (const int type = lua_type(L, index); type != LUA_TTABLE) {
        // No table, the common case: one value and its text.
        const TKLuaConversionFailure passed = budget.spend(1, type == LUA_TSTRING ? lua_rawlen(L, index) : 0);
        if (failure)
            *failure = passed;
        if (passed != TKLuaConversionFailure::none)
            return std::nullopt;
        return luaBridgeReadScalar(L, index);
    }
    LuaBridgeReadContext context(budget);
    // Made absolute because the walk pushes keys and values, which would shift the meaning of a
    // negative index.
    std::optional<TKValue> value = luaBridgeRead(L, lua_absindex(L, index), context);
    if (failure)
        *failure = context.budget.failure();
    if (context.budget.failed())
        return std::nullopt;
    return value;
}

TKArrayPtr lua_toTKArray(lua_State* L, int index)
{
    TKArrayPtr array = luaBridgeReadWholeTable(L, index, [](lua_State* L, int index, LuaBridgeReadContext& context) {
        return luaBridgeReadArray(L, index, lua_rawlen(L, index), context);
    });
    // The caller gets an array to use in any case, but cannot tell an empty table from a wrong
    // type or a passed bound.
    return array ? array : std::make_shared<TKArray>();
}

TKDictionaryPtr lua_toTKDictionary(lua_State* L, int index)
{
    // Reads entries by key even when the outer table has a raw length: {10, 20} gives "1" and "2".
    // The shift by one that a push applies to keys is not undone.
    TKDictionaryPtr dictionary = luaBridgeReadWholeTable(L, index, &luaBridgeReadDictionary);
    return dictionary ? dictionary : TKDictionary::make();
}

double lua_toTKNumber(lua_State* L, int index)
{
    return static_cast<double>(lua_tonumber(L, index));
}

std::optional<QString> lua_toTKString(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    // Checked first because lua_tolstring rewrites a number slot as a string, so callers must not
    // pass the live key of a lua_next loop if it is a number.
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return std::nullopt;
    size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    if (!bytes)
        return std::nullopt;
    // Up to the first NUL.
    length = ::strnlen(bytes, length);
    // QString::fromUtf8 would silently put replacement characters for bad bytes, so they are
    // refused beforehand. Bytes after the first NUL are already cut and do not matter.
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
            // Read as a number so that the dump leaves the slot's type unchanged; lua_tolstring is
            // kept for slots that are strings already.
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
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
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
        // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2;
        // they fall through to the refusal, as do stray continuation bytes and 0xF5 and above.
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
        // Refuses a sequence cut off by the end: with 0xE2 0x82 as the last bytes, 2 remain and
        // extra is 2, so the third byte is missing.
        if (length - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: 0xE2 0x82 0xAC goes from 0x2 to 0x82 to
            // 0x20AC.
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Catches what the lead byte alone cannot show: 0xE0 0x80 0x80 is an overlong 0, 0xED 0xA0
        // 0x80 is the surrogate 0xD800 and 0xF4 0x90 0x80 0x80 is 0x110000. Two-byte forms need no
        // such test, as 0xC2 already gives at least 0x80.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
