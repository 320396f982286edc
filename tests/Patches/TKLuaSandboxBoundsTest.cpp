// The bounds of a script's sandbox that no single instruction shows: library calls that work long
// inside one call, compiles whose work grows with the square of their text, tables grown in one
// step, weak tables, print, collation, the watchdog's sleep, and the budget of values crossing to
// the host.

#include "TKLuaTestSupport.h"
#include "TKTestPrinters.h"

#include "Patches/Script/TKLuaSandbox.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <locale.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using tkluatest::LuaBridgeFixture;
using namespace std::chrono_literals;

// Weak tables make one step of the collector walk a chain once per link: __mode is refused where a
// script sets it, has no effect where it gets there anyway, and metatables work as before.
TEST(TKLuaSandbox, WeakTablesAreRefusedOnEveryRoad)
{
    LuaBridgeFixture f;
    const char* const refused = "weak tables are not allowed";
    f.expectFailures({
        {"setmetatable({}, {__mode = 'k'})", refused},
        {"setmetatable({}, {__mode = 'v'})", refused},
        {"local mt = {} setmetatable({}, mt) mt.__mode = 'k'", refused},
        {"local mt = {} setmetatable({}, mt) mt['__' .. 'mode'] = 'k'", refused},
        {"local mt = {} setmetatable({}, mt) rawset(mt, '__mode', 'k')", refused},
        {"local mt = {} setmetatable({}, mt) load('__mode = \"k\"', 'as globals', 't', mt)()", refused},
        // A metatable with a metatable of its own, given before or after.
        {"local mt = setmetatable({}, {__index = {}}) setmetatable({}, mt) mt.__mode = 'k'", refused},
        {"local mt = {} setmetatable({}, mt) setmetatable(mt, {}) mt.__mode = 'k'", refused},
        {"local mt = {} setmetatable({}, mt) setmetatable(mt, {}) setmetatable(mt, nil) mt.__mode = 'k'", refused},
        // The one metatable the state gives out.
        {"getmetatable('').__mode = 'k'", refused},
        // The chain that held the collector for minutes never begins.
        {"local e = setmetatable({}, {__mode = 'k'}) local k = {} for i = 1, 3e5 do local n = {} e[k] = n k = n end "
         "collectgarbage()",
         refused},
    });
    f.expectValues({
        // Through the metatable's own metatable the refusal is missed, and __mode does nothing.
        {"(function() local mm = {} local mt = setmetatable({}, mm) local e = setmetatable({}, mt) "
         "mm.__newindex = nil mt.__mode = 'kv' e[{}] = {} e[1] = {} collectgarbage() "
         "return rawget(mt, '__mode') .. (next(e) ~= nil and ' kept' or ' collected') end)()",
         "kv kept"},
        {"getmetatable(setmetatable({}, {})) ~= nil", "true"},
        // The guard of a metatable is hidden, and leaves its fields alone.
        {"(function() local mt = {} setmetatable({}, mt) return getmetatable(mt) end)()", "nil"},
        {"(function() local mt = {} setmetatable({}, mt) mt.x = 1 local n = 0 for k in pairs(mt) do n = n + 1 end "
         "return n .. rawget(mt, 'x') end)()",
         "11"},
        // A table that is no metatable takes any key.
        {"rawset({}, '__mode', 'k').__mode", "k"},
        {"(function() local t = {} t.__mode = 'k' return t.__mode end)()", "k"},
        // Classes, and classes of classes.
        {"(function() local Base = {} Base.__index = Base function Base:hi() return 'hi' end "
         "local Derived = setmetatable({}, {__index = Base}) Derived.__index = Derived "
         "local d = setmetatable({}, Derived) function Derived:there() return 'there' end "
         "return d:hi() .. ' ' .. d:there() end)()",
         "hi there"},
        // A metatable's own __newindex stays.
        {"(function() local mt = setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v * 2) end}) "
         "setmetatable({}, mt) mt.x = 2 return mt.x end)()",
         "4"},
        {"getmetatable(setmetatable({}, {__metatable = 'locked'}))", "locked"},
        {"select(2, pcall(setmetatable, setmetatable({}, {__metatable = 1}), {}))", "cannot change a protected metatable"},
    });
}

// Library calls that work long inside one call stop at the deadline however large their input
// (each as large as the state's memory allows), and the state takes the next call as usual.
TEST(TKLuaSandbox, LibraryCallsStopAtTheirDeadline)
{
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        // The replacement's pieces count, empty ones included.
        {"gsub of empty captures", "local s = string.rep('x', 1e5) local r = string.rep('%0', 1e6) string.gsub(s, '', r)"},
        {"gsub of empty captures in a coroutine",
         "coroutine.wrap(function() string.gsub(string.rep('x', 1e5), '', string.rep('%0', 1e6)) end)()"},
        // Literal text and classes in a pattern match without calls of their own.
        {"find of long literal text", "string.find(string.rep('a', 2^21), string.rep('a', 2^20) .. '.b')"},
        {"find of many classes", "string.find(string.rep('a', 2^20), string.rep('[a]', 2^18) .. 'b')"},
        {"match of a long class", "string.match(string.rep('a', 2^20), '[' .. string.rep('b', 2^20) .. 'a]*c')"},
        {"gmatch of long literal text", "for x in string.gmatch(string.rep('a', 2^21), string.rep('a', 2^20) .. '.b') do end"},
        // Strings made byte by byte.
        {"lower", "local s = string.rep('X', 2^24) while true do local t = s:lower() end"},
        {"upper", "local s = string.rep('x', 2^24) while true do local t = s:upper() end"},
        {"reverse", "local s = string.rep('x', 2^24) while true do local t = s:reverse() end"},
        {"format of a quoted text", "local s = string.rep('\\0', 2^22) while true do local t = string.format('%q', s) end"},
        {"format of a long format", "local f = string.rep('%%', 2^23) while true do local t = f:format() end"},
        {"format of long texts", "local s = string.rep('x', 2^23) while true do local t = ('%s'):format(s) end"},
        {"byte of a long text", "local s = string.rep('x', 999000) while true do local n = select('#', s:byte(1, -1)) end"},
        // Tables walked element by element.
        {"concat of empty texts", "local t = {} for i = 1, 2^20 do t[i] = '' end while true do local s = table.concat(t) end"},
        {"unpack", "local t = {} for i = 1, 999000 do t[i] = i end while true do local n = select('#', table.unpack(t)) end"},
        {"pack", "local t = {} for i = 1, 999000 do t[i] = i end while true do local p = table.pack(table.unpack(t)) end"},
        {"char", "local t = {} for i = 1, 999000 do t[i] = 65 end while true do local c = string.char(table.unpack(t)) end"},
        // Numbers read from long text.
        {"tonumber of long text", "local s = string.rep('1', 2^24 + 2^23) while true do local n = tonumber(s) end"},
        {"tonumber of long text in a base", "local s = string.rep('1', 2^24 + 2^23) while true do local n = tonumber(s, 2) end"},
        // The collector, with many objects kept.
        {"collecting many objects", "local t = {} for i = 1, 2^19 do t[i] = {} end while true do collectgarbage() end"},
        {"collector steps of any size", "local t = {} for i = 1, 2^19 do t[i] = {} end while true do collectgarbage('step', 2^30) end"},
        // Compiling.
        {"load of a long text", "load(string.rep('x = 1 ', 2^22))"},
        {"load of endless pieces", "load(function() return 'x = 1 ' end)"},
        {"printing", "while true do print(string.rep('x', 2^16)) end"},
    };
    for (const auto& c : cases) {
        const TKLuaLimits limits{50ms, 50ms, size_t(64) << 20};
        LuaBridgeFixture f(limits);
        size_t printed = 0;
        f.lua.setPrintSink([&printed](const char*, size_t length) { printed += length + 1; });
        const auto start = std::chrono::steady_clock::now();
        const std::optional<QString> failure = f.run(c.script, limits.chunk);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(failure) << c.name;
        // The deadline, or for those that also build a large result the memory bound, whichever
        // this machine's speed reaches first.
        EXPECT_TRUE(failure->contains("script stopped after 50 ms") || failure->contains("not enough memory"))
            << c.name << ": " << failure->toStdString();
        // Far below the hours some of them would take; generous for the sanitizers.
        EXPECT_LT(elapsed, 10s) << c.name;
        EXPECT_LE(f.lua.usedBytes(), limits.memoryBytes) << c.name;
        EXPECT_LE(printed, kTKLuaMaximumPrintBytes + 64) << c.name;
        lua_settop(f.L, 0);
        EXPECT_EQ(f.evaluate("1 + 1"), "2") << c.name;
    }
}

// The functions the sandbox replaces give Lua's results and errors, under their own names.
TEST(TKLuaSandbox, ReplacedFunctionsKeepLuaResultsAndNames)
{
    LuaBridgeFixture f;
    f.expectValues({
        {"('%5.2f|%-4d|%x|%X|%o|%e|%g|%c|%5s|%.2s|%i'):format(3.14159, 7, 255, 255, 8, 1.5, 0.1, 65, 'ab', 'xyz', -3)",
         " 3.14|7   |ff|FF|10|1.500000e+00|0.1|A|   ab|xy|-3"},
        {"string.format('%q', 'a\\n\"b\\0' .. '1\\0x')", "\"a\\\n\\\"b\\0001\\0x\""},
        {"string.format('%s %s %%', nil, true)", "nil true %"},
        {"#string.format('%s', string.rep('x', 300))", "300"},
        {"string.format('%s', setmetatable({}, {__tostring = function() return 'shown' end}))", "shown"},
        {"('MiXeD 123'):lower() .. ('MiXeD 123'):upper() .. ('abc'):reverse()", "mixed 123MIXED 123cba"},
        {"table.concat({1, 2, 3}, ', ') .. '|' .. table.concat({1, 2, 3}, '-', 2, 3) .. '|' .. table.concat({})", "1, 2, 3|2-3|"},
        {"table.pack(1, nil, 3).n", "3"},
        {"select('#', table.unpack({1, 2, 3}, 2))", "2"},
        {"select('#', table.unpack({}, 1, 0))", "0"},
        {"tonumber('  0x10  ') .. ' ' .. tonumber('z', 36) .. ' ' .. tostring(tonumber('8', 8)) .. ' ' .. tonumber(' -ff ', 16)",
         "16 35 nil -255"},
        {"tostring(tonumber('1e2')) .. tostring(tonumber('x')) .. tostring(tonumber({}))", "100nilnil"},
        {"os.date('!%Y-%m-%d %H:%M:%S', 3600) .. os.date('!%%')", "1970-01-01 01:00:00%"},
        {"(function() local t = os.date('!*t', 86400 * 31) return t.year .. t.month .. t.day .. t.wday .. t.yday end)()",
         "197021132"},
        {"os.date('!%Ey', 0)", "70"},
        {"tostring(os.date('%c', 1e300))", "nil"},
        {"string.format('%d|%x', 1.5, 255.5)", "1|ff"},
        {"load('return ...', 'chunk')(5)", "5"},
        {"(function() local parts, i = {'return ', '4', '2'}, 0 return load(function() i = i + 1 return parts[i] end)() end)()",
         "42"},
        {"select('#', collectgarbage('count')) .. type(collectgarbage('step')) .. collectgarbage()", "2boolean0"},
        {"select(2, load(function() return {} end))", "reader function must return a string"},
    });
    // Each error names the function that raised it, at the line that called it.
    f.expectFailures({
        {"setmetatable(1, {})", "test:1: bad argument #1 to 'setmetatable' (table expected, got number)"},
        {"setmetatable({}, 1)", "test:1: bad argument #2 to 'setmetatable' (nil or table expected)"},
        {"tonumber('10', 99)", "test:1: bad argument #2 to 'tonumber' (base out of range)"},
        {"tonumber()", "test:1: bad argument #1 to 'tonumber' (value expected)"},
        {"os.date('%Ez')", "test:1: bad argument #1 to 'date' (invalid conversion specifier '%Ez')"},
        {"os.date('%c', {})", "test:1: bad argument #2 to 'date' (number expected, got table)"},
        {"load({})", "test:1: bad argument #1 to 'load' (function expected, got table)"},
        {"collectgarbage('stop')", "test:1: bad argument #1 to 'collectgarbage' (invalid option 'stop')"},
        {"getmetatable()", "test:1: bad argument #1 to 'getmetatable' (value expected)"},
        {"rawset({}, 1)", "test:1: bad argument #3 to 'rawset' (value expected)"},
        {"string.format('%d', 'x')", "test:1: bad argument #2 to 'format' (number expected, got string)"},
        {"string.format('%d')", "test:1: bad argument #2 to 'format' (no value)"},
        {"string.format('%y', 1)", "test:1: invalid option '%y' to 'format'"},
        {"string.format('%123d', 1)", "test:1: invalid format (width or precision too long)"},
        {"string.format('%d', 2^63)", "test:1: bad argument #2 to 'format' (not a number in proper range)"},
        {"string.format('%x', -1)", "test:1: bad argument #2 to 'format' (not a non-negative number in proper range)"},
        {"string.format('%d', 0/0)", "test:1: bad argument #2 to 'format' (not a number in proper range)"},
        {"string.lower()", "test:1: bad argument #1 to 'lower' (string expected, got no value)"},
        {"table.concat({{}})", "test:1: invalid value (at index 1) in table for 'concat'"},
        {"table.unpack({}, 1, 1e8)", "test:1: too many results to unpack"},
        {"print(setmetatable({}, {__tostring = function() return {} end}))", "test:1: 'tostring' must return a string to 'print'"},
    });
}

// Keys a script picks to share one chain under Lua's own hashes are found, counted, removed and
// walked as any others; so are the numbers that must hash alike (0 and -0) and apart.
TEST(TKLuaSandbox, KeysPickedToCollideBehaveAsAnyOthers)
{
    LuaBridgeFixture f;
    // Numbers whose two words, plus one, add up alike; strings alike but for the bytes Lua's
    // hash of long strings leaves out.
    ASSERT_EQ(f.run("function key(j) return 2^40 + j * 2^20 + (2^31 - j) / 4096 - 1 end "
                    "function text(j) return string.rep('s', 40) .. string.format('%06d', j) .. string.rep('t', 40) end "
                    "n, s = {}, {} for j = 1, 2^14 do n[key(j)] = j s[text(j)] = j end"),
              std::nullopt);
    f.expectValues({
        {"(function() for j = 1, 2^14 do if n[key(j)] ~= j or s[text(j)] ~= j then return j end end return 'all' end)()", "all"},
        {"(function() local c = 0 for k, v in pairs(n) do assert(n[k] == v) c = c + 1 end return c end)()", "16384"},
        {"(function() for j = 1, 2^14, 2 do n[key(j)] = nil end local c = 0 for k in pairs(n) do c = c + 1 end "
         "return c .. ' ' .. tostring(n[key(1)]) .. ' ' .. n[key(2)] end)()",
         "8192 nil 2"},
        {"(function() local t = {} t[0] = 'zero' t[2^53] = 'big' t[-1.5] = 'neg' t[1/0] = 'inf' t[2^-1074] = 'tiny' "
         "return t[-0.0] .. t[2^53] .. t[-1.5] .. t[1/0] .. t[2^-1074] .. tostring(t[-1/0]) end)()",
         "zerobigneginftinynil"},
    });
}

// A table's resize stopped at its deadline puts the table back as it was: every key and value,
// in the array part and the hash part, and the key whose insert grew it left out.
TEST(TKLuaSandbox, AResizeStoppedAtItsDeadlineLeavesTheTableWhole)
{
    const struct {
        const char* name;
        const char* table;
    } cases[] = {
        {"hash part", "t = {} for i = 1, 2^16 do t[i + 0.5] = i end"},
        {"array part shrinking into the hash part", "t = {} for i = 1, 2^17 do t[i] = i end for i = 1, 2^17, 2 do t[i] = nil end"},
        {"both parts", "t = {} for i = 1, 2^15 do t[i] = i t[i + 0.5] = i end"},
    };
    const QByteArray walk = "(function() local c, sum = 0, 0 for k, v in pairs(t) do assert(t[k] == v) c, sum = c + 1, sum + v end "
                            "return c .. ' ' .. sum .. ' ' .. tostring(t[0.25]) end)()";
    for (const auto& c : cases) {
        LuaBridgeFixture f;
        ASSERT_EQ(f.run(c.table), std::nullopt) << c.name;
        const QString before = f.evaluate(walk);
        // Inserted from C, with the run's cancel flag set: no instruction runs, so only the
        // resize's own count can stop it.
        const std::atomic<bool> cancel{true};
        {
            const TKLuaState::Deadline deadline(f.lua, 60s, &cancel);
            lua_pushcfunction(f.L, [](lua_State* L) {
                lua_getglobal(L, "t");
                lua_pushnumber(L, 0.25);
                lua_pushboolean(L, 1);
                lua_rawset(L, -3);
                return 0;
            });
            ASSERT_EQ(f.lua.call(0, 0), LUA_ERRRUN) << c.name;
            EXPECT_STREQ(lua_tostring(f.L, -1), "script stopped after 60000 ms") << c.name;
            lua_settop(f.L, 0);
        }
        EXPECT_EQ(f.evaluate(walk), before) << c.name;
        EXPECT_TRUE(before.endsWith(" nil")) << c.name;
        // And grows as usual afterwards.
        EXPECT_EQ(f.evaluate("(function() t[0.25] = 1 return t[0.25] + #t * 0 end)()"), "1") << c.name;
    }
}

// A compile whose work grows with the square of its text is refused by the compiler as it reads
// the words that grow it, on the host's road and on load's; texts below the bounds, or with the
// words where they count for nothing, compile as before.
TEST(TKLuaSandbox, CompilesThatCouldOutrunTheDeadlineAreRefused)
{
    const struct {
        const char* name;
        // A Lua expression making the text.
        const char* text;
        // What load answers: "compiled", or the message it fails with.
        const char* answer;
    } cases[] = {
        {"breaks", "'while true do ' .. string.rep('break ', 32000) .. ' end'",
         "[string \"while true do break break break break break b...\"]:1: "
         "too many 'break', 'goto' and labels in one function (limit is 1024)"},
        {"gotos", "'do ' .. string.rep('goto l\\n', 2000) .. '::l:: end'",
         "[string \"do goto l...\"]:1025: too many 'break', 'goto' and labels in one function (limit is 1024)"},
        {"labels", "(function() local t = {} for i = 1, 2000 do t[i] = '::l' .. i .. ':: x = 1' end return table.concat(t, ' ') end)()",
         "too many 'break', 'goto' and labels in one function (limit is 1024)"},
        {"and", "'x = a' .. string.rep(' and a', 2000)", "too many 'and' and 'or' in one expression (limit is 1024)"},
        {"or in a condition", "'if a' .. string.rep(' or a', 2000) .. ' then end'",
         "too many 'and' and 'or' in one expression (limit is 1024)"},
        {"elseif", "'if a then' .. string.rep(' elseif a then', 2000) .. ' end'", "too many 'elseif' in one 'if' (limit is 1024)"},
        {"named", "'x = a' .. string.rep(' and a', 2000), 'named'", "[string \"named\"]:1: too many 'and' and 'or' in one expression"},
        // Where only the compiler sees them: after a '\z' that goes on with the string on the next
        // line, across the 'end' of a function in the expression, and through parentheses (the
        // jump lists of what they hold join the expression's).
        {"breaks after a continued string", R"('while true do x = \'\\z\n\' ' .. string.rep('break ', 32000) .. ' end')",
         "[string \"while true do x = '\\z...\"]:2: too many 'break', 'goto' and labels in one function (limit is 1024)"},
        {"and across an end", "'x = a' .. string.rep(' and (function() end)', 600) .. string.rep(' and a', 600)",
         "too many 'and' and 'or' in one expression (limit is 1024)"},
        {"and or in parentheses", "'x = (a' .. string.rep(' and a', 600) .. ') or (a' .. string.rep(' or a', 600) .. ')'",
         "too many 'and' and 'or' in one expression (limit is 1024)"},
        {"elseifs in a function in a condition",
         "'if a then elseif (function() if a then' .. string.rep(' elseif a then', 1025) .. ' end end)() then end'",
         "too many 'elseif' in one 'if' (limit is 1024)"},
        // Within the bounds.
        {"breaks at the bound", "'while true do ' .. string.rep('break ', 1024) .. ' end'", "compiled"},
        {"and at the bound", "'x = a' .. string.rep(' and a', 1024)", "compiled"},
        {"many short chains", "string.rep('x = a and b or c\\n', 5000)", "compiled"},
        {"many ifs", "string.rep('if a then elseif b then end\\n', 5000)", "compiled"},
        {"breaks in many functions", "string.rep('function f() while true do break end end\\n', 2000)", "compiled"},
        {"chains in many calls", "string.rep('f(a and b, c or d)\\n', 3000)", "compiled"},
        {"chains in the calls of one expression", "'x = f(a' .. string.rep(' and a', 1000) .. ') and g(a' .. string.rep(' or a', 1000) .. ')'",
         "compiled"},
        {"a function in a chain keeps its own count",
         "'x = a' .. string.rep(' and a', 1000) .. ' and function() return b' .. string.rep(' or b', 1000) .. ' end'", "compiled"},
        // Where the words are no words.
        {"in a string", "'x = \"' .. string.rep('break ', 5000) .. '\"'", "compiled"},
        {"in an escaped string", "'x = \\'\\\\\\'' .. string.rep(' and ', 5000) .. '\\''", "compiled"},
        {"in a long string", "'x = [==[' .. string.rep('break ]] ', 5000) .. ']==]'", "compiled"},
        {"in a comment", "string.rep('-- break and or elseif goto ::\\n', 5000)", "compiled"},
        {"in a long comment", "'--[[' .. string.rep('break\\n', 5000) .. ']]'", "compiled"},
        {"in names", "string.rep('breaks = andor\\n', 5000)", "compiled"},
    };
    LuaBridgeFixture f;
    for (const auto& c : cases) {
        const QByteArray expression = QByteArray("(function() local f, m = load(") + c.text + ") return f and 'compiled' or m end)()";
        const QString answer = f.evaluate(expression);
        EXPECT_TRUE(answer.contains(QString::fromUtf8(c.answer))) << c.name << ": " << answer.toStdString();
    }
    // The host's road: the chunk itself.
    const QByteArray breaks = "while true do " + QByteArray("break ").repeated(32000) + " end";
    EXPECT_EQ(f.run(breaks), "test:1: too many 'break', 'goto' and labels in one function (limit is 1024)");
    EXPECT_EQ(f.run("x = 1\n\n" + QByteArray(" or x").repeated(1025)), "test:3: too many 'and' and 'or' in one expression (limit is 1024)");
    EXPECT_EQ(f.run("while true do x = '\\z\n' " + QByteArray("break ").repeated(1025) + " end"),
              "test:2: too many 'break', 'goto' and labels in one function (limit is 1024)");
}

// What print writes is bounded per second, over many runs: the rest is left out, and the first
// line of a later second says how many lines were.
TEST(TKLuaSandbox, PrintIsBoundedPerSecond)
{
    LuaBridgeFixture f;
    QByteArray printed;
    f.lua.setPrintSink([&printed](const char* line, size_t length) {
        printed.append(line, static_cast<qsizetype>(length));
        printed.append('\n');
    });
    ASSERT_EQ(f.run("print(1, 'a', nil, true) print() print(setmetatable({}, {__tostring = function() return 'it' end}))"), std::nullopt);
    EXPECT_EQ(printed, "1\ta\tnil\ttrue\n\nit\n");

    // Lines of 99 bytes and a line break, 10^5 in each of 10 runs.
    printed.clear();
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < 10; ++run)
        ASSERT_EQ(f.run("for i = 1, 1e5 do print(string.rep('x', 99)) end"), std::nullopt);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // The second after: one line, preceded by the one that says what the flood left out.
    std::this_thread::sleep_for(1100ms);
    ASSERT_EQ(f.run("print('again')"), std::nullopt);

    const QList<QByteArray> lines = printed.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[lines.size() - 2], "again");
    EXPECT_TRUE(lines[lines.size() - 3].startsWith("[print: ")) << lines[lines.size() - 3].toStdString();
    qsizetype whole = 0;
    qsizetype bytes = 0;
    long long leftOut = 0;
    int notes = 0;
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith("[print: ")) {
            ++notes;
            const QList<QByteArray> words = line.split(' ');
            ASSERT_GE(words.size(), 3);
            leftOut += words[1].toLongLong();
            EXPECT_TRUE(line.endsWith(" left out or cut, more than 65536 bytes in one second]")) << line.toStdString();
            continue;
        }
        ASSERT_TRUE(line.size() <= 99 && line.count('x') == line.size()) << line.toStdString();
        whole += line.size() == 99;
        bytes += line.size() + 1;
    }
    // Every line printed is written whole, or counted as left out or cut.
    EXPECT_EQ(whole + leftOut, 10 * 100000);
    // Each second that began wrote at most its bound, and said what it left out once.
    EXPECT_LE(notes, seconds + 2);
    EXPECT_LE(bytes, qsizetype(kTKLuaMaximumPrintBytes) * (seconds + 1));
    EXPECT_GE(bytes, qsizetype(kTKLuaMaximumPrintBytes));
}

// Strings compare byte by byte whatever collation the thread has: a collation such as German's
// makes one comparison of long texts take a quarter second, and sorts differently by machine.
TEST(TKLuaSandbox, StringsCompareByteByByte)
{
    const locale_t german = newlocale(LC_COLLATE_MASK, "de_DE.UTF-8", nullptr);
    if (!german)
        GTEST_SKIP() << "no German locale";
    const locale_t previous = uselocale(german);
    EXPECT_LT(strcoll("a", "B"), 0); // the collation is not the byte order
    {
        LuaBridgeFixture f;
        f.expectValues({
            {"'a' < 'B'", "false"},
            {"(function() local t = {'b', 'A', 'a', 'B'} table.sort(t) return table.concat(t) end)()", "ABab"},
        });
    }
    EXPECT_LT(strcoll("a", "B"), 0); // the thread's own again
    uselocale(previous);
    freelocale(german);
}

// The watchdog sleeps while no deadline is armed (it looked every 10 ms before).
TEST(TKLuaSandbox, WatchdogSleepsWithoutDeadlines)
{
    LuaBridgeFixture f;
    ASSERT_EQ(f.run("x = 1"), std::nullopt);
    const uint64_t before = tkLuaWatchdogWakes();
    std::this_thread::sleep_for(300ms);
    // A wake for the deadline just disarmed, and one that the system makes up, at most.
    EXPECT_LE(tkLuaWatchdogWakes() - before, 2u);
}

// The conversions of one run share one budget: values and text (keys included) that one spends
// count for the next, and a deadline once passed stays passed.
TEST(TKLuaBridge, OneBudgetOverSeveralConversions)
{
    LuaBridgeFixture f({1000ms, 1000ms, size_t(256) << 20});
    // 480 keys of 100 KB: 48 MB of text in keys alone, valid UTF-8 or not.
    ASSERT_EQ(f.run("keyed, bytes = {}, {} for i = 1, 480 do local k = string.rep('k', 1e5 - 8) .. string.format('%08d', i) "
                    "keyed[k] = i bytes['\\255' .. k] = i end "
                    "text = string.rep('t', 2^25 + 2^24) many = {} for i = 1, 6e5 do many[i] = i end"),
              std::nullopt);
    const struct {
        const char* name;
        const char* first;
        const char* second;
        TKLuaConversionFailure failure;
    } cases[] = {
        {"keys", "keyed", "keyed", TKLuaConversionFailure::tooMuchText},
        {"keys that are no text", "bytes", "bytes", TKLuaConversionFailure::tooMuchText},
        {"texts", "text", "text", TKLuaConversionFailure::tooMuchText},
        {"values", "many", "many", TKLuaConversionFailure::tooManyValues},
    };
    TKLuaState::HostScope host(f.lua);
    for (const auto& c : cases) {
        TKLuaConversionBudget budget;
        TKLuaConversionFailure failure = TKLuaConversionFailure::none;
        lua_getglobal(f.L, c.first);
        EXPECT_TRUE(lua_toTKValue(f.L, -1, budget, &failure).has_value()) << c.name;
        EXPECT_EQ(failure, TKLuaConversionFailure::none) << c.name;
        lua_getglobal(f.L, c.second);
        EXPECT_FALSE(lua_toTKValue(f.L, -1, budget, &failure).has_value()) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
        lua_pop(f.L, 2);
    }
    // The deadline is asked once it is due, and stays passed.
    int asked = 0;
    TKLuaConversionBounds bounds;
    bounds.pastDeadline = [&asked] { return ++asked > 1; };
    TKLuaConversionBudget budget(bounds);
    EXPECT_FALSE(budget.pastDeadline());
    EXPECT_TRUE(budget.pastDeadline());
    lua_pushinteger(f.L, 1);
    TKLuaConversionFailure failure = TKLuaConversionFailure::none;
    EXPECT_EQ(lua_pushTKValue(f.L, TKValue(1.0), budget, &failure), 0);
    EXPECT_EQ(failure, TKLuaConversionFailure::pastDeadline);
    EXPECT_EQ(asked, 2);
    lua_pop(f.L, 1);
}

} // namespace
