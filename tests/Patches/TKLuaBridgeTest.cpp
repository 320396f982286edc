// The Lua value bridge, the script libraries and the sandbox around a script's state.

#include "TKTestPrinters.h"

#include "Patches/Script/TKLuaBridge.h"
#include "Patches/Script/TKLuaState.h"
#include "TKCompositionConstants.h"
#include "TKStructure.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <cmath>

namespace {

using C = TKCompositionConstants;
using namespace std::chrono_literals;

// A state with the script libraries and the test's own limits, and a helper running text in it.
struct LuaBridgeFixture {
    explicit LuaBridgeFixture(const TKLuaLimits& limits = {}) : lua(limits), L(lua.state()) {}

    // Runs the text as a chunk; the error message, or none when it ran.
    std::optional<QString> run(const QByteArray& text, std::chrono::milliseconds budget = 1000ms)
    {
        int status = lua.loadText(text, "=test");
        if (status == LUA_OK)
            status = lua.call(0, 0, budget);
        if (status == LUA_OK)
            return std::nullopt;
        std::optional<QString> message = lua_toTKString(L, -1);
        lua_pop(L, 1);
        return message.value_or(QStringLiteral("(no text)"));
    }
    // The global's value converted.
    std::optional<TKValue> global(const char* name)
    {
        TKLuaState::HostScope host(lua);
        lua_getglobal(L, name);
        std::optional<TKValue> value = lua_toTKValue(L, -1);
        lua_pop(L, 1);
        return value;
    }
    void setGlobal(const char* name, const TKValue& value)
    {
        TKLuaState::HostScope host(lua);
        ASSERT_EQ(lua_pushTKValue(L, value), 1);
        lua_setglobal(L, name);
    }
    // The result of a one-line expression, as text made by Lua's tostring.
    QString evaluate(const QByteArray& expression)
    {
        const std::optional<QString> failure = run("result = tostring(" + expression + ")");
        EXPECT_EQ(failure, std::nullopt) << expression.constData();
        return global("result").value_or(TKValue()).toString();
    }

    TKLuaState lua;
    lua_State* L;
};

TKDictionaryPtr dictionaryOf(const std::optional<TKValue>& value)
{
    return value ? value->dictionary() : nullptr;
}

TEST(TKLuaBridge, DictionaryKeysBecomeLuaKeys)
{
    LuaBridgeFixture f;
    // Where two keys give the same Lua key, the later one wins ("007" over "7").
    auto dictionary = TKDictionary::make({{"0", "zero"}, {"7", "seven"}, {"-3", "minus three"}, {"007", "oh seven"},
                                          {"12 ", "twelve"}, {"1.5", "one and a half"}, {"x", "ex"},
                                          {"99999999999999999999", "huge"}, {"-", "dash"}, {"+4", "plus"}});
    f.setGlobal("t", TKValue(dictionary));
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"t[1]", "zero"},     {"t[8]", "oh seven"}, {"t[-3]", "minus three"}, {"t[13]", "twelve"},
        {"t['1.5']", "one and a half"}, {"t.x", "ex"}, {"t['99999999999999999999']", "huge"},
        {"t['-']", "dash"},   {"t['+4']", "plus"},  {"t[0]", "nil"},          {"t['0']", "nil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.evaluate(c.expression), c.expected) << c.expression;
}

TEST(TKLuaBridge, ArraysKeepTheirHoles)
{
    LuaBridgeFixture f;
    f.setGlobal("a", TKValue(TKMakeArray({1.0, TKValue(), "three"})));
    EXPECT_EQ(f.evaluate("a[1]"), "1");
    EXPECT_EQ(f.evaluate("a[2]"), "nil");
    EXPECT_EQ(f.evaluate("a[3]"), "three");
    // A member of a kind Lua has no form for is left out.
    f.setGlobal("b", TKValue(TKMakeArray({TKValue(TKColor()), 2.0})));
    EXPECT_EQ(f.evaluate("b[1]"), "nil");
    EXPECT_EQ(f.evaluate("b[2]"), "2");
    // A structure crosses as its content.
    auto structure = std::make_shared<TKStructure>();
    structure->setStructure(TKValue(TKMakeArray({10.0, 20.0})));
    f.setGlobal("s", TKValue(structure));
    EXPECT_EQ(f.evaluate("#s .. ':' .. s[2]"), "2:20");
}

TEST(TKLuaBridge, ScalarsCrossBothWays)
{
    LuaBridgeFixture f;
    f.setGlobal("yes", TKValue(true));
    f.setGlobal("one", TKValue(int64_t(1)));
    f.setGlobal("text", TKValue(QStringLiteral("a\u00e9")));
    EXPECT_EQ(f.evaluate("type(yes)"), "boolean");
    EXPECT_EQ(f.evaluate("type(one)"), "number");
    EXPECT_EQ(f.evaluate("#text"), "3"); // UTF-8
    const std::optional<TKValue> yes = f.global("yes");
    ASSERT_TRUE(yes);
    EXPECT_EQ(yes->kind(), TKValue::Kind::Boolean);
    EXPECT_TRUE(yes->toBool());
    const std::optional<TKValue> one = f.global("one");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->kind(), TKValue::Kind::Double);
    EXPECT_EQ(one->toDouble(), 1.0);
    EXPECT_EQ(f.global("text")->toString(), QStringLiteral("a\u00e9"));

    // Strings stop at their first NUL; invalid UTF-8 has no conversion.
    ASSERT_EQ(f.run("cut = 'ab\\0cd'; bad = 'a\\255b'; fn = print"), std::nullopt);
    EXPECT_EQ(f.global("cut")->toString(), "ab");
    EXPECT_EQ(f.global("bad"), std::nullopt);
    EXPECT_EQ(f.global("fn"), std::nullopt);
    EXPECT_TRUE(f.global("nothing")->isNone());
    // A text with a NUL crosses into Lua cut there too.
    f.setGlobal("nul", TKValue(QString::fromUtf16(u"x\0y", 3)));
    EXPECT_EQ(f.evaluate("#nul"), "1");
}

TEST(TKLuaBridge, TablesBecomeArraysOrDictionaries)
{
    LuaBridgeFixture f;
    ASSERT_EQ(f.run("seq = {1, 2, 3}; keyed = {a = 1}; mixed = {5, x = 6}; empty = {}; zero = {[0] = 1};"
                    "holes = {1, nil, 3}; odd = {[5] = 'five', [-3] = 'minus', [0.5] = 'half', [true] = 'yes',"
                    " [print] = 'function key', value = print, bad = 'a\\255'}"),
              std::nullopt);
    const std::optional<TKValue> seq = f.global("seq");
    ASSERT_TRUE(seq && seq->isArray());
    EXPECT_EQ(*seq, TKValue(TKMakeArray({1.0, 2.0, 3.0})));
    EXPECT_EQ(*f.global("keyed"), TKValue(TKDictionary::make({{"a", 1.0}})));
    EXPECT_EQ(*f.global("mixed"), TKValue(TKMakeArray({5.0}))); // x is lost
    const std::optional<TKValue> empty = f.global("empty");
    ASSERT_TRUE(empty && empty->isDictionary());
    EXPECT_EQ(empty->dictionary()->count(), 0);
    EXPECT_EQ(*f.global("zero"), TKValue(TKDictionary::make({{"0", 1.0}})));
    const std::optional<TKValue> holes = f.global("holes");
    ASSERT_TRUE(holes && holes->isArray());
    EXPECT_EQ(holes->array()->size(), 3u);
    EXPECT_TRUE(holes->array()->at(1).isNone());

    const TKDictionaryPtr odd = dictionaryOf(f.global("odd"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->value("5").toString(), "five");
    EXPECT_EQ(odd->value("-3").toString(), "minus");
    EXPECT_EQ(odd->value("0.5").toString(), "half");
    EXPECT_EQ(odd->value("true").toString(), "yes");
    EXPECT_TRUE(odd->contains("value") && odd->value("value").isNone());
    EXPECT_TRUE(odd->contains("bad") && odd->value("bad").isNone());
    EXPECT_EQ(odd->count(), 6); // the function key is left out
}

TEST(TKLuaBridge, KeysRoundTripThroughTheIntegerRule)
{
    LuaBridgeFixture f;
    // Lua -> TKValue -> Lua: non-negative integer keys come back one higher (the integer-string
    // rule), negative and fractional keys come back as they were only in their own way.
    ASSERT_EQ(f.run("t = {[0] = 'a', [7] = 'b', [-3] = 'c', [1.5] = 'd', x = 'e'}"), std::nullopt);
    const std::optional<TKValue> value = f.global("t");
    ASSERT_TRUE(value);
    f.setGlobal("back", *value);
    EXPECT_EQ(f.evaluate("back[1]"), "a");
    EXPECT_EQ(f.evaluate("back[8]"), "b");
    EXPECT_EQ(f.evaluate("back[-3]"), "c");
    EXPECT_EQ(f.evaluate("back['1.5']"), "d");
    EXPECT_EQ(f.evaluate("back.x"), "e");
}

TEST(TKLuaBridge, DeepAndCyclicValuesConvertWithoutACrash)
{
    LuaBridgeFixture f;
    ASSERT_EQ(f.run("deep = {} local t = deep for i = 1, 100000 do t.next = {} t = t.next end "
                    "self = {name = 'loop'} self.me = self"),
              std::nullopt);
    // Nesting stops at the limit: the table there is none.
    TKValue level = f.global("deep").value_or(TKValue());
    int depth = 0;
    while (level.isDictionary()) {
        level = level.dictionary()->value("next");
        ++depth;
    }
    EXPECT_EQ(depth, kTKLuaMaximumNesting);
    // The table on the path becomes none.
    const TKDictionaryPtr self = dictionaryOf(f.global("self"));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->value("name").toString(), "loop");
    EXPECT_TRUE(self->contains("me") && self->value("me").isNone());

    // The other way: a dictionary holding itself, and one nested 100,000 deep.
    auto cyclic = TKDictionary::make({{"name", "loop"}});
    cyclic->insert("me", TKValue(cyclic));
    f.setGlobal("c", TKValue(cyclic));
    EXPECT_EQ(f.evaluate("c.name .. tostring(c.me)"), "loopnil");
    cyclic->remove("me"); // lets the dictionary go
    auto top = TKDictionary::make();
    TKDictionaryPtr inner = top;
    for (int i = 0; i < 100000; ++i) {
        auto next = TKDictionary::make();
        inner->insert("next", TKValue(next));
        inner = next;
    }
    f.setGlobal("d", TKValue(top));
    ASSERT_EQ(f.run("n = 0 local t = d while t do n = n + 1 t = t.next end"), std::nullopt);
    EXPECT_EQ(f.global("n")->toDouble(), kTKLuaMaximumNesting);
    EXPECT_EQ(lua_gettop(f.L), 0);
}

TEST(TKLuaBridge, PortTypesOfValues)
{
    LuaBridgeFixture f;
    const struct {
        const char* expression;
        std::optional<QString> type;
    } cases[] = {
        {"-0.0", C::TKPortTypeNumber},   {"TK_NUMBER", C::TKPortTypeNumber}, {"-1", C::TKPortTypeNumber},
        {"-math.huge", C::TKPortTypeNumber}, {"0.0", C::TKPortTypeIndex}, {"TK_INDEX", C::TKPortTypeIndex},
        {"2.5", C::TKPortTypeIndex},     {"math.huge", C::TKPortTypeIndex},  {"TK_BOOLEAN", C::TKPortTypeBoolean},
        {"true", C::TKPortTypeBoolean},  {"TK_STRING", C::TKPortTypeString}, {"TK_STRUCT", C::TKPortTypeStructure},
        {"print", std::nullopt},          {"nil", std::nullopt},              {"coroutine.create(print)", std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(f.run(QByteArray("v = ") + c.expression), std::nullopt);
        lua_getglobal(f.L, "v");
        EXPECT_EQ(lua_TKPortType(f.L, -1), c.type) << c.expression;
        lua_pop(f.L, 1);
    }
    // One table shared by every variable assigned TK_STRUCT; the markers equal as numbers.
    EXPECT_EQ(f.evaluate("TK_STRUCT == TK_STRUCT and TK_INDEX == TK_NUMBER"), "true");
}

TEST(TKLuaBridge, StackText)
{
    LuaBridgeFixture f;
    lua_pushliteral(f.L, "hello");
    lua_pushnumber(f.L, 2);
    lua_newtable(f.L);
    lua_pushboolean(f.L, 1);
    const QStringList lines = lua_stackToString(f.L).split(u'\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith("LUA 0x")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" Stack Size: 4")) << lines[0].toStdString();
    EXPECT_EQ(lines.mid(1), (QStringList{"\"hello\"", "2.000000", "<table>", "true"}));
    EXPECT_EQ(lua_gettop(f.L), 4);
    lua_settop(f.L, 0);
}

// ---- The sandbox

TEST(TKLuaSandbox, LibrariesOfAScript)
{
    LuaBridgeFixture f;
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"io", "nil"},
        {"debug", "nil"},
        {"package", "nil"},
        {"require", "nil"},
        {"dofile", "nil"},
        {"loadfile", "nil"},
        {"_VERSION", "Lua 5.2"},
        {"type(os.time()) .. type(os.clock()) .. type(os.date('%Y')) .. type(os.difftime(2, 1))", "numbernumberstringnumber"},
        {"type(bit32.band) .. type(math.sin) .. type(coroutine.wrap) .. type(table.concat)", "functionfunctionfunctionfunction"},
        {"next(package or {})", "nil"},
        {"('x'):rep(3)", "xxx"},
        {"select(2, xpcall(error, function(m) return 'handled ' .. m end, 'boom'))", "handled boom"},
        {"select('#', xpcall(function(a, b) return a, b end, print, 1, 2))", "3"},
        {"select(2, xpcall(error, error, 'x'))", "error in error handling"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.evaluate(c.expression), c.expected) << c.expression;
    ASSERT_EQ(f.run("names = {} for k in pairs(os) do names[#names + 1] = k end table.sort(names) "
                    "names = table.concat(names, ',')"),
              std::nullopt);
    EXPECT_EQ(f.global("names")->toString(), "clock,date,difftime,time");
    // The preload table exists and is empty.
    lua_getfield(f.L, LUA_REGISTRYINDEX, "_PRELOAD");
    ASSERT_TRUE(lua_istable(f.L, -1));
    lua_pushnil(f.L);
    EXPECT_EQ(lua_next(f.L, -2), 0);
    lua_pop(f.L, 1);
}

TEST(TKLuaSandbox, RefusesBytecodeAndFinalizers)
{
    LuaBridgeFixture f;
    const std::optional<QString> bytecode = f.run("assert(load(string.dump(function() return 1 end)))");
    ASSERT_TRUE(bytecode);
    EXPECT_TRUE(bytecode->contains("binary chunk")) << bytecode->toStdString();
    EXPECT_EQ(f.evaluate("load('return 6 * 7')()"), "42");
    EXPECT_EQ(f.evaluate("load('return x', 'chunk', 'b', {x = 3})()"), "3"); // the mode is text whatever is asked
    const std::optional<QString> finalizer = f.run("setmetatable({}, {__gc = function() while true do end end})");
    ASSERT_TRUE(finalizer);
    EXPECT_TRUE(finalizer->contains("__gc")) << finalizer->toStdString();
    EXPECT_EQ(f.evaluate("getmetatable(setmetatable({}, {__index = {a = 5}})).__index.a"), "5");
}

// Scripts that would run or grow without end stop within their bound, with their error, and the
// state takes the next call as usual.
TEST(TKLuaSandbox, RunawayScriptsStop)
{
    // Scripts that run out of time get 50 ms; those that run out of memory all the time they need.
    const struct {
        const char* name;
        const char* script;
        const char* error;
        std::chrono::milliseconds budget = 50ms;
    } cases[] = {
        {"loop", "while true do end", "test:1: script stopped after 50 ms"},
        {"pcall around a loop", "while true do pcall(function() while true do end end) end", "script stopped after 50 ms"},
        {"pcall of the error", "for i = 1, 1e9 do pcall(error) end", "script stopped after 50 ms"},
        {"coroutine loop", "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
         "script stopped after 50 ms"},
        {"pattern", "string.find(string.rep('a', 2000), '.-.-.-.-b')", "script stopped after 50 ms"},
        {"gsub pattern", "string.gsub(string.rep('a', 2000), '.-.-.-.-b', '')", "script stopped after 50 ms"},
        {"gmatch pattern", "for x in string.gmatch(string.rep('a', 2000), '.-.-.-.-b') do end", "script stopped after 50 ms"},
        {"xpcall handler", "xpcall(function() while true do end end, function() while true do end end) while true do end",
         "script stopped after 50 ms"},
        {"huge string", "s = string.rep('x', 1e9)", "not enough memory", 60s},
        {"growing table", "t = {} for i = 1, 1e9 do t[i] = i end", "not enough memory", 60s},
        // The stack outgrows the memory cap before Lua's own limit.
        {"recursion", "local function f() return 1 + f() end f()", "not enough memory", 60s},
    };
    for (const auto& c : cases) {
        const TKLuaLimits limits{c.budget, c.budget, size_t(8) << 20};
        LuaBridgeFixture f(limits);
        const auto start = std::chrono::steady_clock::now();
        const std::optional<QString> failure = f.run(c.script, limits.chunk);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(failure) << c.name;
        EXPECT_TRUE(failure->contains(c.error)) << c.name << ": " << failure->toStdString();
        // Far below the hours some of them would take; generous for the sanitizers.
        EXPECT_LT(elapsed, 10s) << c.name;
        EXPECT_LE(f.lua.usedBytes(), limits.memoryBytes) << c.name;
        lua_settop(f.L, 0);
        lua_gc(f.L, LUA_GCCOLLECT, 0);
        EXPECT_EQ(f.evaluate("1 + 1"), "2") << c.name;
    }
}

// Repeating nothing ends at once however many times it is asked for; other repetitions keep
// Lua's results and errors.
TEST(TKLuaSandbox, StringRepetitionsEndAtOnce)
{
    using namespace std::chrono_literals;
    const TKLuaLimits limits{50ms, 50ms, size_t(8) << 20};
    LuaBridgeFixture f(limits);
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"#string.rep('', 1e9)", "0"},
        {"#string.rep('', 1e9, '')", "0"},
        {"('').rep('', 2^31)", ""},
        {"string.rep('ab', 3, ',')", "ab,ab,ab"},
        {"string.rep('', 3, '-')", "--"},
        {"string.rep('x', 0)", ""},
        {"tostring((pcall(string.rep, '', 'many')))", "false"},
        {"tostring((pcall(string.rep, 'x', 'many')))", "false"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.evaluate(c.expression), c.expected) << c.expression;
}

TEST(TKLuaSandbox, PatternFunctionsKeepLuaResults)
{
    LuaBridgeFixture f;
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"select('#', string.find('hello world', 'o w'))", "2"},
        {"table.concat({string.find('hello world', 'o w')}, ',')", "5,7"},
        {"table.concat({string.find('hello', 'l+')}, ',')", "3,4"},
        {"table.concat({string.find('a.b', '.', 1, true)}, ',')", "2,2"},
        {"table.concat({string.find('key = value', '(%w+)%s*=%s*(%w+)')}, ',')", "1,11,key,value"},
        {"string.find('abc', 'b', -1)", "nil"},
        {"string.match('  trim  ', '^%s*(.-)%s*$')", "trim"},
        {"string.match('2024-05-06', '(%d+)-(%d+)')", "2024"},
        {"string.match('hello', '()ll()')", "3"},
        {"string.match('f(a(b)c)', '%b()')", "(a(b)c)"},
        {"string.match('THE (quick) fox', '%f[%a]%a+', 5)", "quick"},
        {"string.match('abcabc', '(abc)%1')", "abc"},
        {"string.match('x', '[%a-]')", "x"},
        {"string.match('-', '[a-]')", "-"},
        {"string.match(']', '[]]')", "]"},
        {"string.match('hello', '^(h)(e)')", "h"},
        {"string.match('hello', 'l$')", "nil"},
        {"string.match('a$b', '%$')", "$"},
        {"select(2, string.gsub('hello world', 'o', '0'))", "2"},
        {"string.gsub('hello world', '(%w+)', '<%1>')", "<hello> <world>"},
        {"string.gsub('abc', '', '-')", "-a-b-c-"},
        {"string.gsub('hello', 'l', {l = 'L'})", "heLLo"},
        {"string.gsub('hello', '%w', function(c) if c == 'l' then return 'L' end end)", "heLLo"},
        {"string.gsub('hello', 'l', '%%')", "he%%o"},
        {"string.gsub('abc', '%w', '%0%0', 2)", "aabbc"},
        {"string.gsub('aaa', '^a', 'b')", "baa"},
        {"(function() local r = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do r[#r+1] = k .. v end "
         "return table.concat(r, ';') end)()",
         "a1;b2"},
        {"(function() local n = 0 for w in ('one two three'):gmatch('%a+') do n = n + 1 end return n end)()", "3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.evaluate(c.expression), c.expected) << c.expression;

    const struct {
        const char* script;
        const char* error;
    } errors[] = {
        {"string.find('a', '%')", "malformed pattern (ends with '%')"},
        {"string.find('a', '[a')", "malformed pattern (missing ']')"},
        {"string.find('a', '(a')", "unfinished capture"},
        {"string.match('a', 'a)')", "invalid pattern capture"},
        {"string.find('a', '%1')", "invalid capture index"},
        {"string.find('a', '%b')", "missing arguments to '%b'"},
        {"string.find('a', '%fa')", "missing '[' after '%f' in pattern"},
        {"string.gsub('a', 'a', '%2')", "invalid capture index"},
        {"string.gsub('a', 'a', '%x')", "invalid use of '%' in replacement string"},
        {"string.gsub('a', 'a', true)", "string/function/table expected"},
        {"string.gsub('a', 'a', function() return {} end)", "invalid replacement value (a table)"},
        {"string.find('a', string.rep('(', 40) .. string.rep(')', 40))", "too many captures"},
        {"string.match(string.rep('a', 300), string.rep('a?', 300))", "pattern too complex"},
    };
    for (const auto& e : errors) {
        const std::optional<QString> failure = f.run(e.script);
        ASSERT_TRUE(failure) << e.script;
        EXPECT_TRUE(failure->contains(e.error)) << e.script << ": " << failure->toStdString();
    }
}

} // namespace
