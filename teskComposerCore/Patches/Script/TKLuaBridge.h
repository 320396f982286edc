#pragma once

#include "TKValue.h"

#include <QString>

#include <functional>
#include <optional>

struct lua_State;

// The bridge between a script's Lua 5.2 state and the host: the conversions between TKValue and
// Lua values.
//
// Every function takes the state first and is called at the top level of the state (no Lua
// function running). The conversions raise no Lua error of their own; they allocate in the state,
// so callers run them inside a TKLuaState::HostScope, where the script's memory cap does not apply.

// ---- Bounds of conversions
// Each conversion visits every distinct container once: a container met again (shared, or reached
// along several paths) is converted once and the result shared, as TKValue containers are. One
// already on the path being converted (a cycle) becomes nil / none. A conversion that would pass
// any bound fails as a whole: nothing is pushed, nothing is read. Reading from Lua, a table met
// again counts every value and every byte of text it holds once more: the host walks its values
// along every path (copies, file forms, descriptions), so what crosses holds at most the bounds
// along them. Text counts by its bytes, dictionary keys included.
constexpr int kTKLuaMaximumNesting = 256;
struct TKLuaConversionBounds {
    // Values converted, containers, their members and scalars alike.
    size_t maximumValues = size_t(1) << 20;
    // Bytes of text converted, values and keys alike.
    size_t maximumTextBytes = size_t(64) << 20;
    int maximumNesting = kTKLuaMaximumNesting;
    // Whether the time of the conversion is up, asked now and then as it goes; none: no deadline.
    std::function<bool()> pastDeadline;
};
enum class TKLuaConversionFailure {
    none,
    tooManyValues,
    tooMuchText,
    tooDeep,
    pastDeadline,
};
// "more than 1048576 values", "more than 67108864 bytes of text", "nested deeper than 256
// levels", "stopped at its deadline"; empty for none.
QString tkLuaConversionFailureText(TKLuaConversionFailure failure, const TKLuaConversionBounds& bounds);

// The bounds of several conversions together, as one: what one passes counts towards the
// others' values and text, and the deadline once passed stays passed. (Nesting is each one's.)
class TKLuaConversionBudget {
public:
    // The bounds must outlive the budget; none: the default bounds.
    TKLuaConversionBudget();
    explicit TKLuaConversionBudget(const TKLuaConversionBounds& bounds) : m_bounds(&bounds) {}

    const TKLuaConversionBounds& bounds() const { return *m_bounds; }
    // Counts values and bytes of text; the bound they pass, or none.
    TKLuaConversionFailure spend(size_t values, size_t textBytes)
    {
        m_values += values;
        m_textBytes += textBytes;
        if (m_values > m_bounds->maximumValues)
            return TKLuaConversionFailure::tooManyValues;
        if (m_textBytes > m_bounds->maximumTextBytes)
            return TKLuaConversionFailure::tooMuchText;
        // The deadline is asked by work done: values, and text by the cache line.
        m_work += values + textBytes / 64;
        if (m_pastDeadline || (m_work >= kWorkPerClockRead && askDeadline()))
            return TKLuaConversionFailure::pastDeadline;
        return TKLuaConversionFailure::none;
    }
    // Asks the deadline now (false without one).
    bool pastDeadline();
    size_t values() const { return m_values; }
    size_t textBytes() const { return m_textBytes; }

private:
    static constexpr size_t kWorkPerClockRead = 4096;
    // Asks the deadline, the work counted so far being due.
    bool askDeadline();

    const TKLuaConversionBounds* m_bounds;
    size_t m_values = 0;
    size_t m_textBytes = 0;
    // Work done since the deadline was last asked: values, and text by the cache line.
    size_t m_work = 0;
    bool m_pastDeadline = false;
};

// ---- TKValue -> Lua
// Push functions leave exactly one value more on the stack when they return 1, the stack as it was
// when they return 0.
//
// Pushes the Lua form of the value: none -> nil, a Boolean-kind value -> boolean, other numbers ->
// number, string -> its UTF-8 text up to the first NUL, array -> table with keys 1...n (a none
// element leaves a hole), dictionary -> table keyed by the key rule below, structure -> its
// content. Returns 0 (nothing pushed) for other kinds and when a bound is passed (failure tells
// which, when given); inside containers members of other kinds are left out.
//
// Dictionary keys: a text beginning with "-" or a digit that reads as a whole as a decimal
// integer n (white space may follow) becomes the number n + 1 when n >= 0 and n when n < 0; an
// integer beyond the 64-bit range stays text; any other text becomes the string key.
int lua_pushTKValue(lua_State* L, const TKValue& value, const TKLuaConversionBounds& bounds = {},
                    TKLuaConversionFailure* failure = nullptr);
// The same within a budget shared with other conversions.
int lua_pushTKValue(lua_State* L, const TKValue& value, TKLuaConversionBudget& budget, TKLuaConversionFailure* failure);
int lua_pushTKNumber(lua_State* L, const TKValue& number);
int lua_pushTKString(lua_State* L, const QString& string);
int lua_pushTKArray(lua_State* L, const TKArray& array);
int lua_pushTKDictionary(lua_State* L, const TKDictionary& dictionary);

// ---- Lua -> TKValue
// Read functions leave the stack as they found it; the table readers take absolute indices.
// The value at the index: nil -> none, boolean -> Boolean-kind value, number -> double, string ->
// text up to its first NUL (no conversion for invalid UTF-8), table -> array when its raw length
// is above 0 (elements 1...length, holes and unconvertible elements as none) else dictionary.
// Functions, userdata, threads and no value have no conversion (std::nullopt), nor has a value
// whose conversion passes a bound (failure tells which, when given).
//
// Dictionary keys: strings as they are, numbers as their locale-free text (5 -> "5", -3 -> "-3",
// 0.5 -> "0.5"), booleans as "true" / "false"; entries with other keys are left out.
std::optional<TKValue> lua_toTKValue(lua_State* L, int index, const TKLuaConversionBounds& bounds = {},
                                     TKLuaConversionFailure* failure = nullptr);
// The same within a budget shared with other conversions: scalars count too.
std::optional<TKValue> lua_toTKValue(lua_State* L, int index, TKLuaConversionBudget& budget, TKLuaConversionFailure* failure);
TKArrayPtr lua_toTKArray(lua_State* L, int index);
TKDictionaryPtr lua_toTKDictionary(lua_State* L, int index);
// Lua's number conversion of the value (a number, or a string that reads as one; 0 otherwise).
double lua_toTKNumber(lua_State* L, int index);
// Lua's string conversion of the value (a string, or a number converted in its slot); none for
// other values and for text that is not valid UTF-8.
std::optional<QString> lua_toTKString(lua_State* L, int index);

// "LUA <address> Stack Size: <n>", then one line per slot: a string in double quotes, a number
// with six decimals, true or false, or the type name in angle brackets.
QString lua_stackToString(lua_State* L);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool tkIsValidUtf8(const char* bytes, size_t length);
