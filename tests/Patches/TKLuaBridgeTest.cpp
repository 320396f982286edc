// The Lua value bridge, the script libraries and the sandbox around a script's state.

#include "TKLuaTestSupport.h"
#include "TKTestPrinters.h"

#include "Patches/Script/TKLuaBridge.h"
#include "Patches/Script/TKLuaPortTypes.h"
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

using tkluatest::LuaBridgeFixture;

// A failed conversion gives null here too, so the callers' ASSERT_TRUE stops the test before
// anything is dereferenced.
TKDictionaryPtr dictionaryOf(const std::optional<TKValue>& value)
{
    return value ? value->dictionary() : nullptr;
}

// A string that reads as a non-negative integer moves up by one, from counting at 0 to Lua's
// counting at 1: "0" becomes 1 and "12 ", despite its space, becomes 13. Negative integers become
// numbers unshifted. Fractions, a lone "-", "+4" and numbers too large for an integer stay
// strings.
TEST(TKLuaBridge, DictionaryKeysBecomeLuaKeys)
{
    LuaBridgeFixture f;
    // Where two keys give the same Lua key, the later one wins ("007" over "7").
    auto dictionary = TKDictionary::make({{"0", "zero"}, {"7", "seven"}, {"-3", "minus three"}, {"007", "oh seven"},
                                          {"12 ", "twelve"}, {"1.5", "one and a half"}, {"x", "ex"},
                                          {"99999999999999999999", "huge"}, {"-", "dash"}, {"+4", "plus"}});
    f.setGlobal("t", TKValue(dictionary));
    // The two nil rows show that "0" was moved to t[1] and left neither a number nor a string key
    // behind.
    f.expectValues({
        {"t[1]", "zero"},     {"t[8]", "oh seven"}, {"t[-3]", "minus three"}, {"t[13]", "twelve"},
        {"t['1.5']", "one and a half"}, {"t.x", "ex"}, {"t['99999999999999999999']", "huge"},
        {"t['-']", "dash"},   {"t['+4']", "plus"},  {"t[0]", "nil"},          {"t['0']", "nil"},
    });
}

TEST(TKLuaBridge, ArraysKeepTheirHoles)
{
    LuaBridgeFixture f;
    // The none in the middle uses up its position, so "three" lands at 3 and is not drawn down to
    // 2.
    f.setGlobal("a", TKValue(TKMakeArray({1.0, TKValue(), "three"})));
    EXPECT_EQ(f.evaluate("a[1]"), "1");
    EXPECT_EQ(f.evaluate("a[2]"), "nil");
    EXPECT_EQ(f.evaluate("a[3]"), "three");
    // A member of a kind Lua has no form for is left out.
    f.setGlobal("b", TKValue(TKMakeArray({TKValue(TKColor()), 2.0})));
    // The colour is dropped but its place is kept, so 2.0 is still found at index 2 and positions
    // on both sides stay in step.
    EXPECT_EQ(f.evaluate("b[1]"), "nil");
    EXPECT_EQ(f.evaluate("b[2]"), "2");
    // A structure crosses as its content.
    auto structure = std::make_shared<TKStructure>();
    structure->setStructure(TKValue(TKMakeArray({10.0, 20.0})));
    f.setGlobal("s", TKValue(structure));
    EXPECT_EQ(f.evaluate("#s .. ':' .. s[2]"), "2:20");
}

// Sends values into Lua and reads them back, checking the kind as well as the content, since a
// round trip may keep the number and change its kind.
TEST(TKLuaBridge, ScalarsCrossBothWays)
{
    LuaBridgeFixture f;
    f.setGlobal("yes", TKValue(true));
    f.setGlobal("one", TKValue(int64_t(1)));
    f.setGlobal("text", TKValue(QStringLiteral("a\u00e9")));
    EXPECT_EQ(f.evaluate("type(yes)"), "boolean");
    EXPECT_EQ(f.evaluate("type(one)"), "number");
    // The text has two characters, but Lua's length counts bytes and the accented letter takes
    // two, giving 1 + 2 = 3.
    EXPECT_EQ(f.evaluate("#text"), "3"); // UTF-8
    const std::optional<TKValue> yes = f.global("yes");
    ASSERT_TRUE(yes);
    EXPECT_EQ(yes->kind(), TKValue::Kind::Boolean);
    EXPECT_TRUE(yes->toBool());
    const std::optional<TKValue> one = f.global("one");
    ASSERT_TRUE(one);
    // Lua 5.2 has a single number type, a double, so the integer 1 that went in comes back as the
    // double 1.0.
    EXPECT_EQ(one->kind(), TKValue::Kind::Double);
    EXPECT_EQ(one->toDouble(), 1.0);
    EXPECT_EQ(f.global("text")->toString(), QStringLiteral("a\u00e9"));

    // Strings stop at their first NUL; invalid UTF-8 has no conversion.
    ASSERT_EQ(f.run("cut = 'ab\\0cd'; bad = 'a\\255b'; fn = print"), std::nullopt);
    EXPECT_EQ(f.global("cut")->toString(), "ab");
    // An empty optional means the value could not be converted. It differs from the none value
    // below, which is the proper conversion of nil, here from a global that was not set.
    EXPECT_EQ(f.global("bad"), std::nullopt);
    EXPECT_EQ(f.global("fn"), std::nullopt);
    EXPECT_TRUE(f.global("nothing")->isNone());
    // A text with a NUL crosses into Lua cut there too.
    f.setGlobal("nul", TKValue(QString::fromUtf16(u"x\0y", 3)));
    // The host string is three units long, x, NUL and y; only the x before the NUL arrives.
    EXPECT_EQ(f.evaluate("#nul"), "1");
}

// A table with a sequence starting at 1 becomes an array and loses its named members; other tables
// become dictionaries with string keys. An empty table could be either and counts as a dictionary,
// and one holding only index 0 is a dictionary with the key "0".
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
    // The constructor lays out three slots, so Lua reports length 3 and the nil becomes a none in
    // the middle instead of ending the array.
    EXPECT_EQ(holes->array()->size(), 3u);
    EXPECT_TRUE(holes->array()->at(1).isNone());

    const TKDictionaryPtr odd = dictionaryOf(f.global("odd"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->value("5").toString(), "five");
    EXPECT_EQ(odd->value("-3").toString(), "minus");
    EXPECT_EQ(odd->value("0.5").toString(), "half");
    EXPECT_EQ(odd->value("true").toString(), "yes");
    // Inside a table a value that cannot be converted keeps its key and becomes none, whereas the
    // same value as a global on its own fails the conversion.
    EXPECT_TRUE(odd->contains("value") && odd->value("value").isNone());
    EXPECT_TRUE(odd->contains("bad") && odd->value("bad").isNone());
    // Seven entries went in. The keys 5, -3, 0.5, true, value and bad survive as strings, which
    // makes six.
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
    // There is no t[1], so the value is a dictionary. Its key 7 became "7" on the way out and
    // turns into 8 here, while 1.5 became "1.5" and stays a string, which is why it is read back
    // in quotes.
    f.setGlobal("back", *value);
    EXPECT_EQ(f.evaluate("back[1]"), "a");
    EXPECT_EQ(f.evaluate("back[8]"), "b");
    EXPECT_EQ(f.evaluate("back[-3]"), "c");
    EXPECT_EQ(f.evaluate("back['1.5']"), "d");
    EXPECT_EQ(f.evaluate("back.x"), "e");
}

// How many containers deep the value goes along its first members (an empty table reads as a
// dictionary), and whether its first two members are one shared container.
struct LuaBridgeChain {
    int depth = 0;
    bool shared = false;
};

// Follows the first member of each array downwards, counting levels. A table such as {{1}, {2}}
// gives 2: the outer array, then the inner one, and the walk ends at the number 1.
LuaBridgeChain luaBridgeChainOf(const TKValue& value)
{
    LuaBridgeChain chain;
    TKValue level = value;
    for (; level.isArray() || level.isDictionary(); ++chain.depth) {
        const TKArrayPtr array = level.array();
        // An empty array or a dictionary still counts as a level, but the return skips the loop's
        // increment, so one is added by hand.
        if (!array || array->empty())
            return chain.depth += 1, chain;
        // Only the outermost array is checked for sharing. Comparing the pointers tells one array
        // held twice from two arrays with equal content.
        if (chain.depth == 0)
            chain.shared = array->size() == 2 && array->at(0).array() && array->at(0).array() == array->at(1).array();
        level = array->front();
    }
    return chain;
}

// A chain of arrays each holding the one below twice, the innermost empty: 2^depth paths, depth
// + 1 containers.
TKValue luaBridgeDoubledChain(int depth)
{
    TKValue level(std::make_shared<TKArray>());
    // Both members are copies of one TKValue and lead to the same array, so 60 rounds make 61
    // arrays and not 2^61 - 1.
    for (int i = 0; i < depth; ++i)
        level = TKValue(TKMakeArray({level, level}));
    return level;
}

// Lua values converted to TKValue: each table once, shared where the table is; bounds fail the
// whole conversion.
TEST(TKLuaBridge, LuaValuesConvertOnceEachWithinBounds)
{
    LuaBridgeFixture f;
    // Chains of n + 1 tables.
    ASSERT_EQ(f.run("function doubling(n) local t = {} for i = 1, n do t = {t, t} end return t end "
                    "doubled = doubling(19) overdoubled = doubling(60) "
                    "self = {name = 'loop'} self.me = self "
                    "function chain(n) local t = {} for i = 1, n do t = {t} end return t end "
                    "fits = chain(" + QByteArray::number(kTKLuaMaximumNesting - 1) + ") deep = chain(" +
                    QByteArray::number(kTKLuaMaximumNesting) + ") deeper = chain(100000) "
                    "many = {} for i = 1, 5000 do many[i] = {i} end"),
              std::nullopt);
    TKLuaConversionBounds small;
    // The table many holds 5000 inner tables, well above this bound, yet converts under the
    // default one; the same global thus shows both outcomes.
    small.maximumValues = 1000;
    TKLuaConversionBounds late;
    // A deadline that has passed from the start gives the failure at once, without any waiting or
    // dependence on machine speed.
    late.pastDeadline = [] { return true; };
    const struct {
        const char* global;
        TKLuaConversionBounds bounds;
        TKLuaConversionFailure failure;
        // As counted by luaBridgeChainOf, and looked at only where a value comes back, so the
        // failing rows carry 0.
        int depth;
    } cases[] = {
        // 20 tables holding 2^20 - 1 values along their paths: converted once each, the shares
        // kept; 61 tables holding 2^61 - 1: refused in no time.
        {"doubled", {}, TKLuaConversionFailure::none, 20},
        {"overdoubled", {}, TKLuaConversionFailure::tooManyValues, 0},
        {"fits", {}, TKLuaConversionFailure::none, kTKLuaMaximumNesting},
        {"deep", {}, TKLuaConversionFailure::tooDeep, 0},
        {"deeper", {}, TKLuaConversionFailure::tooDeep, 0},
        {"many", {}, TKLuaConversionFailure::none, 2},
        {"many", small, TKLuaConversionFailure::tooManyValues, 0},
        {"many", late, TKLuaConversionFailure::pastDeadline, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.global);
        TKLuaState::HostScope host(f.lua);
        lua_getglobal(f.L, c.global);
        TKLuaConversionFailure failure = TKLuaConversionFailure::none;
        // Reads the table at the top of the stack and must leave the stack as it was, on failure
        // as well: after the single pop below, the stack has to be empty.
        const std::optional<TKValue> value = lua_toTKValue(f.L, -1, c.bounds, &failure);
        lua_pop(f.L, 1);
        EXPECT_EQ(lua_gettop(f.L), 0);
        EXPECT_EQ(failure, c.failure);
        // The optional and the failure code must agree, so a partly converted table is never
        // handed back next to an error.
        EXPECT_EQ(value.has_value(), c.failure == TKLuaConversionFailure::none);
        if (value) {
            EXPECT_EQ(luaBridgeChainOf(*value).depth, c.depth);
        }
    }
    EXPECT_TRUE(luaBridgeChainOf(*f.global("doubled")).shared);
    // A table on the path (a cycle) becomes none.
    const TKDictionaryPtr self = dictionaryOf(f.global("self"));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->value("name").toString(), "loop");
    // The inner reference to the table itself keeps its key but holds none. This ends the descent
    // and also keeps the result free of a cycle of shared pointers.
    EXPECT_TRUE(self->contains("me") && self->value("me").isNone());
}

// TKValues pushed into Lua: each container once, one table where the container is shared;
// bounds push nothing.
TEST(TKLuaBridge, HostValuesPushOnceEachWithinBounds)
{
    LuaBridgeFixture f;
    auto cyclic = TKDictionary::make({{"name", "loop"}});
    // The dictionary now owns a pointer to itself and would outlive the test; the remove on the
    // last line breaks that cycle.
    cyclic->insert("me", TKValue(cyclic));
    // Makes depth + 1 nested dictionaries, so kTKLuaMaximumNesting - 1 gives exactly the deepest
    // value allowed and one more step is refused.
    const auto chain = [](int depth) {
        TKValue level(TKDictionary::make());
        for (int i = 0; i < depth; ++i)
            level = TKValue(TKDictionary::make({{"next", level}}));
        return level;
    };
    TKLuaConversionBounds small;
    small.maximumValues = 1000;
    auto many = std::make_shared<TKArray>();
    for (int i = 0; i < 5000; ++i)
        many->push_back(TKValue(TKMakeArray({double(i)})));
    TKLuaConversionBounds late;
    late.pastDeadline = [] { return true; };
    // In this direction a chain doubled 60 times passes, although its counterpart was refused when
    // coming from Lua: here a shared container costs once, there the bound follows the paths. The
    // check counts 60 because its loop stops at the innermost empty table, while the check of fits
    // counts that one too and gets 256, the nesting limit written out as text.
    const struct {
        const char* name;
        TKValue value;
        TKLuaConversionBounds bounds;
        TKLuaConversionFailure failure;
        // Evaluated on the pushed value, v.
        const char* check;
        const char* expected;
    } cases[] = {
        {"doubled", luaBridgeDoubledChain(60), {}, TKLuaConversionFailure::none,
         "(function() local n = 0 while v[1] do assert(rawequal(v[1], v[2])) v = v[1] n = n + 1 end return n end)()", "60"},
        {"cycle", TKValue(cyclic), {}, TKLuaConversionFailure::none, "v.name .. tostring(v.me)", "loopnil"},
        {"fits", chain(kTKLuaMaximumNesting - 1), {}, TKLuaConversionFailure::none,
         "(function() local n = 0 while v do v = v.next n = n + 1 end return n end)()", "256"},
        {"deep", chain(kTKLuaMaximumNesting), {}, TKLuaConversionFailure::tooDeep, "v", "nil"},
        {"deeper", chain(100000), {}, TKLuaConversionFailure::tooDeep, "v", "nil"},
        {"many", TKValue(many), {}, TKLuaConversionFailure::none, "#v .. ':' .. v[5000][1]", "5000:4999"},
        {"many, few allowed", TKValue(many), small, TKLuaConversionFailure::tooManyValues, "v", "nil"},
        {"many, late", TKValue(many), late, TKLuaConversionFailure::pastDeadline, "v", "nil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TKLuaState::HostScope host(f.lua);
            TKLuaConversionFailure failure = TKLuaConversionFailure::none;
            // Returns how many values were pushed, 1 or 0. The stack check below makes sure that a
            // refused conversion leaves no half-built tables behind.
            const int pushed = lua_pushTKValue(f.L, c.value, c.bounds, &failure);
            EXPECT_EQ(failure, c.failure);
            EXPECT_EQ(pushed, c.failure == TKLuaConversionFailure::none ? 1 : 0);
            EXPECT_EQ(lua_gettop(f.L), pushed);
            // lua_setglobal needs a value to pop. The nil also clears the v of the previous case,
            // so a failing row cannot pass or fail on old content.
            if (pushed == 0)
                lua_pushnil(f.L);
            lua_setglobal(f.L, "v");
        }
        EXPECT_EQ(f.evaluate(c.check), c.expected);
    }
    cyclic->remove("me"); // lets the dictionary go
}

// For numbers the sign bit picks the type: negative ones, including -0.0, give a number port and
// the others an index port. So TK_NUMBER and TK_INDEX can compare equal and still differ, and code
// that tests them with == or < 0 would mix them up. Kinds without a port type, such as functions,
// nil and coroutines, give an empty optional.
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
    // One heading and four values, from the bottom of the stack to the top, make five lines. The
    // heading contains an address that changes from run to run, so only its two ends are compared.
    const QStringList lines = lua_stackToString(f.L).split(u'\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith("LUA 0x")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" Stack Size: 4")) << lines[0].toStdString();
    EXPECT_EQ(lines.mid(1), (QStringList{"\"hello\"", "2.000000", "<table>", "true"}));
    // Describing the stack must not change it, neither in height nor by turning the number into a
    // string in place.
    EXPECT_EQ(lua_gettop(f.L), 4);
    lua_settop(f.L, 0);
}

// ---- The sandbox

// The names of a table of the state ("_G" for the globals), sorted; keys that are no strings by
// their type in angle brackets.
QStringList luaSandboxNames(lua_State* L, const char* table)
{
    QStringList names;
    // "_G" works like any other name here, because the table of globals holds itself under that
    // key.
    lua_getglobal(L, table);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        // Only the value goes; the key has to stay on top, since lua_next uses it to find the
        // following entry.
        lua_pop(L, 1);
        // The type is tested first because lua_tostring turns a number key into a string in place,
        // and that would confuse the next lua_next call.
        names << (lua_type(L, -1) == LUA_TSTRING ? QString::fromUtf8(lua_tostring(L, -1))
                                                  : QStringLiteral("<%1>").arg(luaL_typename(L, -1)));
    }
    // lua_next has already popped the last key when it returns 0, so only the table itself is left
    // to remove.
    lua_pop(L, 1);
    names.sort();
    return names;
}

// Exactly the names of the script patch's libraries, with the markers: nothing Lua's 5.1
// compatibility adds (loadstring, unpack, math.log10, table.maxn), no file access.
TEST(TKLuaSandbox, GlobalsAreExactlyTheLibrariesOfAScript)
{
    LuaBridgeFixture f;
    // Lua visits a table in no fixed order, so both lists are sorted before they are compared.
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    const struct {
        const char* table;
        QStringList names;
    } cases[] = {
        {"_G", sorted({"assert", "collectgarbage", "error", "getmetatable", "ipairs", "load", "next", "pairs", "pcall",
                       "print", "rawequal", "rawlen", "rawget", "rawset", "select", "setmetatable", "tonumber",
                       "tostring", "type", "xpcall", "_G", "_VERSION", "coroutine", "table", "os", "string", "bit32",
                       "math", "TK_INDEX", "TK_NUMBER", "TK_BOOLEAN", "TK_STRING", "TK_STRUCT", "qcsystemversion"})},
        {"coroutine", sorted({"create", "resume", "running", "status", "wrap", "yield"})},
        {"table", sorted({"concat", "insert", "pack", "unpack", "remove", "sort"})},
        {"os", sorted({"clock", "date", "difftime", "time"})},
        {"string", sorted({"byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower", "match", "rep",
                           "reverse", "sub", "upper"})},
        {"bit32", sorted({"arshift", "band", "bnot", "bor", "bxor", "btest", "extract", "lrotate", "lshift", "replace",
                          "rrotate", "rshift"})},
        {"math", sorted({"abs", "acos", "asin", "atan2", "atan", "ceil", "cosh", "cos", "deg", "exp", "floor", "fmod",
                         "frexp", "ldexp", "log", "max", "min", "modf", "pow", "rad", "random", "randomseed", "sinh",
                         "sin", "sqrt", "tanh", "tan", "pi", "huge"})},
    };
    for (const auto& c : cases) {
        QStringList names = luaSandboxNames(f.L, c.table);
        QStringList expected = c.names;
        // The system version is nil where it is unknown.
        if (!names.contains("qcsystemversion"))
            expected.removeAll("qcsystemversion");
        // Comparing whole lists catches a name too many as well as one missing, so adding a
        // function to a library means adding it here.
        EXPECT_EQ(names, expected) << c.table;
    }
    EXPECT_EQ(lua_gettop(f.L), 0);
}

TEST(TKLuaSandbox, LibrariesOfAScript)
{
    LuaBridgeFixture f;
    // The xpcall row counts 3 because true comes before the two arguments passed on and returned.
    // In the last row the handler itself raises an error, which Lua reports with a fixed message
    // of its own.
    f.expectValues({
        {"_VERSION", "Lua 5.2"},
        {"type(os.time()) .. type(os.clock()) .. type(os.date('%Y')) .. type(os.difftime(2, 1))", "numbernumberstringnumber"},
        {"type(bit32.band) .. type(math.sin) .. type(coroutine.wrap) .. type(table.concat)", "functionfunctionfunctionfunction"},
        {"('x'):rep(3)", "xxx"},
        {"select(2, xpcall(error, function(m) return 'handled ' .. m end, 'boom'))", "handled boom"},
        {"select('#', xpcall(function(a, b) return a, b end, print, 1, 2))", "3"},
        {"select(2, xpcall(error, error, 'x'))", "error in error handling"},
    });
    // The preload table exists and is empty.
    lua_getfield(f.L, LUA_REGISTRYINDEX, "_PRELOAD");
    ASSERT_TRUE(lua_istable(f.L, -1));
    lua_pushnil(f.L);
    // With an empty table lua_next pops the nil key and pushes nothing, so the one pop after it
    // takes the table and levels the stack.
    EXPECT_EQ(lua_next(f.L, -2), 0);
    lua_pop(f.L, 1);
}

// Binary chunks can crash the interpreter: no road that loads code takes one.
TEST(TKLuaSandbox, RefusesBytecodeOnEveryRoad)
{
    LuaBridgeFixture f;
    // The mode 'b', which asks for binary, does not help a script, nor does handing the chunk over
    // through a reader function. The last four rows fail earlier: those functions do not exist, so
    // the call stops at a nil value and no file is looked for.
    f.expectFailures({
        {"assert(load(string.dump(function() return 1 end)))", "attempt to load a binary chunk"},
        {"assert(load(string.dump(function() end), 'dumped', 'b'))", "attempt to load a binary chunk"},
        // From a reader function.
        {"local dumped = string.dump(function() end) "
         "assert(load(function() local piece = dumped dumped = nil return piece end))",
         "attempt to load a binary chunk"},
        {"loadstring(string.dump(function() end))()", "attempt to call global 'loadstring' (a nil value)"},
        {"dofile('chunk.luac')", "attempt to call global 'dofile' (a nil value)"},
        {"loadfile('chunk.luac')", "attempt to call global 'loadfile' (a nil value)"},
        {"require('chunk')", "attempt to call global 'require' (a nil value)"},
    });
    // The host's own road: a chunk dumped elsewhere is refused as the script.
    ASSERT_EQ(luaL_loadstring(f.L, "return 1"), LUA_OK);
    QByteArray dumped;
    // lua_dump takes the function compiled above from the top of the stack and leaves it there,
    // hence the pop afterwards. It may deliver the bytes in several pieces, so the writer appends,
    // and the writer's 0 tells it to go on.
    lua_dump(
        f.L,
        [](lua_State*, const void* bytes, size_t size, void* into) {
            static_cast<QByteArray*>(into)->append(static_cast<const char*>(bytes), static_cast<qsizetype>(size));
            return 0;
        },
        &dumped);
    lua_pop(f.L, 1);
    ASSERT_FALSE(dumped.isEmpty());
    // A refused chunk is reported as a syntax error with its message left on the stack in place of
    // a function; the test reads that message and pops it.
    EXPECT_EQ(f.lua.loadText(dumped, "=dumped"), LUA_ERRSYNTAX);
    EXPECT_TRUE(lua_toTKString(f.L, -1).value_or(QString()).contains("attempt to load a binary chunk"));
    lua_pop(f.L, 1);
    // Text loads as before, whatever mode is asked.
    EXPECT_EQ(f.evaluate("load('return 6 * 7')()"), "42");
    // Standard Lua would refuse text under the mode 'b'. Here the mode does not keep text out, and
    // the fourth argument still serves as the chunk's environment, so x is 3.
    EXPECT_EQ(f.evaluate("load('return x', 'chunk', 'b', {x = 3})()"), "3");
}

TEST(TKLuaSandbox, RefusesFinalizersAndStoppingTheCollector)
{
    LuaBridgeFixture f;
    // A finalizer runs whenever the collector gets to it, so an endless one could hang at a moment
    // the script does not choose. Stopping or slowing the collector would let garbage pile up
    // towards the memory limit.
    f.expectFailures({
        {"setmetatable({}, {__gc = function() while true do end end})", "metatables with __gc are not allowed"},
        {"collectgarbage('stop')", "bad argument #1 to 'collectgarbage' (invalid option 'stop')"},
        {"collectgarbage('setpause', 100000)", "bad argument #1 to 'collectgarbage' (invalid option 'setpause')"},
        {"collectgarbage('generational')", "invalid option 'generational'"},
    });
    // Only __gc is refused; a metatable with other fields is set and works as usual. Collecting,
    // counting and stepping also stay available, with Lua's own kinds of result.
    EXPECT_EQ(f.evaluate("getmetatable(setmetatable({}, {__index = {a = 5}})).__index.a"), "5");
    EXPECT_EQ(f.evaluate("collectgarbage()"), "0");
    EXPECT_EQ(f.evaluate("type(collectgarbage('count')) .. type(collectgarbage('step'))"), "numberboolean");
}

// The functions the sandbox replaces give Lua's results and errors.
TEST(TKLuaSandbox, ReplacedFunctionsKeepLuaResults)
{
    LuaBridgeFixture f;
    // The two rows with 'wrapped' differ by caller: coroutine.wrap adds the position of the Lua
    // code calling it, and when pcall calls it directly there is none to add. Resuming a coroutine
    // that returns two values gives 3, with true in front. The sort of 1000 scattered numbers
    // returns its length only if no neighbours are out of order.
    f.expectValues({
        {"(function() local t = {5, 2, 8, 1, 9, 3} table.sort(t) return table.concat(t, ',') end)()", "1,2,3,5,8,9"},
        {"(function() local t = {5, 2, 8, 1} table.sort(t, function(a, b) return a > b end) return table.concat(t, ',') end)()",
         "8,5,2,1"},
        {"(function() local t = {'pear', 'apple', 'fig'} table.sort(t) return table.concat(t, ',') end)()", "apple,fig,pear"},
        {"(function() local t = {} for i = 1, 1000 do t[i] = (i * 7919) % 1009 end table.sort(t) "
         "for i = 2, #t do if t[i - 1] > t[i] then return false end end return #t end)()",
         "1000"},
        {"(function() local t = {1, 2, 3} table.insert(t, 2, 'x') table.insert(t, 'y') return table.concat(t, ',') end)()",
         "1,x,2,3,y"},
        {"(function() local t = {1, 2, 3, 4} local a = table.remove(t, 1) local b = table.remove(t) "
         "return a .. b .. ':' .. table.concat(t, ',') end)()",
         "14:2,3"},
        {"table.remove({})", "nil"},
        {"(function() local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
         "return co(1) .. ',' .. co(5) end)()",
         "2,10"},
        {"select('#', coroutine.resume(coroutine.create(function() return 1, 2 end)))", "3"},
        {"(function() local co = coroutine.create(function() end) coroutine.resume(co) "
         "return select(2, coroutine.resume(co)) end)()",
         "cannot resume dead coroutine"},
        {"select(2, coroutine.resume(coroutine.create(function() error('inside', 0) end)))", "inside"},
        {"select(2, pcall(coroutine.wrap(function() error('wrapped', 0) end)))", "wrapped"},
        {"select(2, pcall(function() coroutine.wrap(function() error('wrapped', 0) end)() end))", "test:1: wrapped"},
        {"coroutine.status(coroutine.create(print))", "suspended"},
        {"os.date('!%Y-%m-%d', 86400)", "1970-01-02"},
        {"#os.date(string.rep('x', 1024))", "1024"},
    });

    // The format for os.date may have 1024 bytes: that many passed above, and 513 times '%Y' makes
    // 1026 and is refused. Inserting accepts positions up to one past the end, so 5 is out of
    // bounds for an empty table. An order function that answers true for everything contradicts
    // itself, and sort has to notice this and not run past the table.
    f.expectFailures({
        {"table.sort({3, 1, 'x'})", "attempt to compare"},
        {"table.sort({1, 2, 3}, 5)", "bad argument #2 to 'sort' (function expected, got number)"},
        {"table.sort({1, 2, 3, 4, 5}, function() return true end)", "invalid order function for sorting"},
        {"table.insert({}, 5, 1)", "bad argument #2 to 'insert' (position out of bounds)"},
        {"table.insert({}, 1, 2, 3)", "wrong number of arguments to 'insert'"},
        {"table.remove({1}, 5)", "bad argument #1 to 'remove' (position out of bounds)"},
        {"table.insert(5, 1)", "bad argument #1 to 'insert' (table expected, got number)"},
        {"coroutine.resume(5)", "bad argument #1 to 'resume' (coroutine expected)"},
        {"os.date(string.rep('%Y', 513))", "bad argument #1 to 'date' (format longer than 1024 bytes)"},
    });
}

// Scripts that would run or grow without end stop within their bound, with their error, and the
// state takes the next call as usual.
TEST(TKLuaSandbox, RunawayScriptsStop)
{
    // Scripts that run out of time get 50 ms; those that run out of memory all the time they need.
    const struct {
        const char* name;
        const char* script;
        // Looked for anywhere in the message, because many errors carry a position in front that
        // most rows leave out.
        const char* error;
        // The memory rows raise this to 60 s so that the memory cap is what stops them, even on a
        // slow build.
        std::chrono::milliseconds budget = 50ms;
        // 8 MiB unless a row says otherwise. Texts of 2^24 bytes are 16 MiB each, so their rows
        // ask for 64 MiB; under the default they would fail for lack of memory before the time
        // limit was tested.
        size_t memory = size_t(8) << 20;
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
        // Work inside one library call, or one instruction, counts towards the deadline.
        {"sort of long equal strings", "local s = string.rep('x', 2^21) local t = {} for i = 1, 1024 do t[i] = s end "
         "while true do table.sort(t) end", "script stopped after 50 ms"},
        {"sort with a slow order", "local t = {} for i = 1, 2^16 do t[i] = i end "
         "table.sort(t, function(a, b) for k = 1, 100 do end return a > b end)", "script stopped after 50 ms"},
        {"plain find of a long needle", "local h = string.rep('a', 2^21) local n = string.rep('a', 2^20) .. 'b' "
         "while true do string.find(h, n, 1, true) end", "script stopped after 50 ms"},
        {"plain find of a short needle", "local h = string.rep('a', 2^21) local n = string.rep('a', 200) .. 'b' "
         "while true do string.find(h, n, 1, true) end", "script stopped after 50 ms"},
        {"repeated long strings", "while true do local s = string.rep('x', 2^21) end", "script stopped after 50 ms"},
        {"joined long strings", "local s = string.rep('x', 2^20) while true do local u = s .. s .. s end",
         "script stopped after 50 ms"},
        {"insert below a huge length", "local t = setmetatable({}, {__len = function() return 2^30 end}) "
         "table.insert(t, 1, 0)", "script stopped after 50 ms"},
        {"remove below a huge length", "local t = setmetatable({}, {__len = function() return 2^30 end}) "
         "table.remove(t, 1)", "script stopped after 50 ms"},
        // One instruction on texts of megabytes each: the watchdog stops them.
        {"comparing long texts", "local a = string.rep('x', 2^24) local b = string.rep('x', 2^24) while true do local c = a < b end",
         "script stopped after 50 ms", 50ms, size_t(64) << 20},
        {"arithmetic on a long text", "local a = string.rep('1', 2^24) while true do local c = a + 0 end",
         "script stopped after 50 ms", 50ms, size_t(64) << 20},
        {"arithmetic on a long text in a coroutine",
         "local a = string.rep('1', 2^24) coroutine.wrap(function() while true do local c = a + 0 end end)()",
         "script stopped after 50 ms", 50ms, size_t(64) << 20},
        {"numbers read from long text", "local a = string.rep('1', 2^21) while true do local c = tonumber(a) end",
         "script stopped after 50 ms"},
        {"collecting", "local t = {} for i = 1, 2e4 do t[i] = {} end while true do collectgarbage() end",
         "script stopped after 50 ms"},
        {"compiling", "load(string.rep('x = 1 ', 2^22))", "script stopped after 50 ms", 50ms, size_t(64) << 20},
        {"huge string", "s = string.rep('x', 1e9)", "not enough memory", 60s},
        {"growing table", "t = {} for i = 1, 1e9 do t[i] = i end", "not enough memory", 60s},
        // The stack outgrows the memory cap before Lua's own limit.
        {"recursion", "local function f() return 1 + f() end f()", "not enough memory", 60s},
    };
    // Several scripts wrap their endless work in pcall, xpcall or a coroutine inside another loop.
    // An ordinary error would be caught there and the loop would go on, so these rows pass only if
    // the stop gets through every such layer.
    for (const auto& c : cases) {
        // The same budget fills both time limits, and each case gets its own state, so neither
        // memory nor globals carry over to the next script.
        const TKLuaLimits limits{c.budget, c.budget, c.memory};
        LuaBridgeFixture f(limits);
        const auto start = std::chrono::steady_clock::now();
        const std::optional<QString> failure = f.run(c.script, limits.chunk);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // An empty optional would mean that the script ended normally, which none of them may do.
        ASSERT_TRUE(failure) << c.name;
        EXPECT_TRUE(failure->contains(c.error)) << c.name << ": " << failure->toStdString();
        // Far below the hours some of them would take; generous for the sanitizers.
        EXPECT_LT(elapsed, 10s) << c.name;
        // The cap must hold even after a failed allocation: the request that would go beyond it is
        // refused, not counted and granted.
        EXPECT_LE(f.lua.usedBytes(), limits.memoryBytes) << c.name;
        lua_settop(f.L, 0);
        // The stack is cleared first so that values left by the stopped script become unreachable
        // and this collection can free them, giving the next call room to work.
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
    // Far above the work of one repetition of nothing, far below that of a billion.
    f.budget = 1000ms;
    // An empty result must not cost a billion rounds, even with a count of 2^31, which does not
    // fit a signed 32-bit integer. Separators still count: three empty strings joined by '-' give
    // the two dashes between them. The rows with 'many' show that the count is checked even when
    // the text is empty; the doubled parentheses keep only pcall's first result.
    f.expectValues({
        {"#string.rep('', 1e9)", "0"},
        {"#string.rep('', 1e9, '')", "0"},
        {"('').rep('', 2^31)", ""},
        {"string.rep('ab', 3, ',')", "ab,ab,ab"},
        {"string.rep('', 3, '-')", "--"},
        {"string.rep('x', 0)", ""},
        {"tostring((pcall(string.rep, '', 'many')))", "false"},
        {"tostring((pcall(string.rep, 'x', 'many')))", "false"},
    });
}

TEST(TKLuaSandbox, PatternFunctionsKeepLuaResults)
{
    LuaBridgeFixture f;
    // Only the first result of an expression is compared, so a match with two captures shows just
    // "2024". Rows that care about the rest use select or table.concat. An empty pattern matches
    // four times in 'abc', before each letter and at the end, giving "-a-b-c-", while '^a' matches
    // once and leaves the other two letters alone.
    f.expectValues({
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
    });

    // The last two rows test limits, not syntax: 40 captures exceed Lua's usual 32, and 300
    // optional items nest the matcher too deeply. Both must end in an ordinary Lua error and not
    // exhaust the host's stack.
    f.expectFailures({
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
    });
}

} // namespace
