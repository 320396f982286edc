// The Lua script patch.

#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"

#include "TKLuaPatchReadingSupport.h"

#include "Patches/Render/TKPatchMacro.h"
#include "Patches/Script/TKCompileQueue.h"
#include "Patches/Script/TKPatchLUA.h"
#include "Support/TKCompileQueueHold.h"
#include "TKComposition.h"
#include "TKConnection.h"
#include "TKNativeImporter.h"
#include "TKPatchRoot.h"
#include "TKPortProxy.h"
#include "TKLog.h"
#include "TKPropertyList.h"
#include "TKStructure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

using namespace tkvaluetest;
using namespace tkluareading;
using namespace std::chrono_literals;

namespace {

using LUA = TKPatchLUA;
using C = TKCompositionConstants;

TKDictionaryPtr withLuaScript(const QString& script)
{
    return TKDictionary::make({{LUA::LuaScriptSettingsKey, script}});
}

LUA& luaPatchOf(const TKValuePatchHarness& h)
{
    return h.patchAs<LUA>();
}

TKConnectionPtr luaConnectionTo(const TKValuePatchHarness& h, const QString& key)
{
    for (const TKConnectionPtr& connection : h.root()->connections()) {
        const TKPortPtr destination = connection->destinationPort();
        if (destination && destination->owner() == h.patchPointer() && destination->key() == key)
            return connection;
    }
    return nullptr;
}

QString luaPortType(const TKValuePatchHarness& h, const QString& key, bool input = true)
{
    const TKPortMap& ports = input ? h.patch().inputPortsByKey() : h.patch().outputPortsByKey();
    const auto found = ports.find(key);
    return found == ports.end() ? QString() : found->second->portType();
}

TEST(TKPatchLUA, DefaultScriptAddsItsInputs)
{
    auto h = TKValuePatchHarness::make<LUA>(withLuaScript(LUA::defaultScript()));
    EXPECT_EQ(h.patch().patchClass().patchTypeIdentifier, "teskComposer.patch.lua");
    EXPECT_EQ(h.patch().patchClass().localizedName, "LUA");
    // The library finds it by what it is.
    EXPECT_TRUE(h.patch().patchClass().localizedDescription.contains("Lua script"));
    EXPECT_EQ(LUA::defaultScript().size(), 468);
    EXPECT_EQ(LUA::defaultScript().count(u'\n'), 23);
    EXPECT_EQ(LUA().luaScriptString(), LUA::defaultScript());
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.inputKeys(), (QStringList{"A", "B"}));
    EXPECT_EQ(h.outputKeys(), QStringList{"Result"});
    EXPECT_EQ(luaPortType(h, "A"), C::TKPortTypeNumber);
    EXPECT_EQ(luaPortType(h, "Result", false), C::TKPortTypeNumber);
    EXPECT_EQ(luaPatchOf(h).error(), QString());
    EXPECT_EQ(luaPatchOf(h).errorRow(), std::nullopt);
    EXPECT_EQ(luaPatchOf(h).VariableInputPortKey(1), "inB");
    EXPECT_EQ(luaPatchOf(h).VariableInputPortKey(2), std::nullopt);
    const TKDictionaryPtr attributes = h.patch().inputPortAttributes("A");
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->count(), 2);
    EXPECT_EQ(attributes->value(C::TKPortAttributeNameKey).toString(), "A");

    h.setInput("A", 2.0);
    h.setInput("B", 3.0);
    h.renderFrame();
    EXPECT_EQ(h.output("Result").toDouble(), 5.0);
    h.setInput("B", 4.5);
    h.renderFrame();
    EXPECT_EQ(h.output("Result").toDouble(), 6.5);
}

TEST(TKPatchLUA, RegeneratedPortsKeepConnectionsByKey)
{
    auto h = TKValuePatchHarness::make<LUA>(withLuaScript(LUA::defaultScript()));
    h.feed("A", 2.0);
    h.feed("B", 3.0);
    h.renderFrame();
    ASSERT_TRUE(luaConnectionTo(h, "A") && luaConnectionTo(h, "B"));

    luaPatchOf(h).setLuaScriptString("inX = TK_NUMBER\ninB = TK_NUMBER\noutResult = TK_NUMBER\n"
                                     "function main() outResult = inB * 10 end");
    EXPECT_EQ(h.inputKeys(), (QStringList{"B", "X"}));
    EXPECT_EQ(luaConnectionTo(h, "A"), nullptr);
    EXPECT_NE(luaConnectionTo(h, "B"), nullptr);
    EXPECT_EQ(h.patch().getValueForInputKey("B").toDouble(), 3.0);
    h.renderFrame();
    EXPECT_EQ(h.output("Result").toDouble(), 30.0);

    // Another type under the same key keeps the connection.
    luaPatchOf(h).setLuaScriptString("inB = TK_STRING\noutResult = TK_STRING\nfunction main() outResult = 'got ' .. inB end");
    EXPECT_EQ(luaPortType(h, "B"), C::TKPortTypeString);
    EXPECT_NE(luaConnectionTo(h, "B"), nullptr);
    h.feed("B", "x", C::TKPortTypeString);
    h.renderFrame();
    EXPECT_EQ(h.output("Result").toString(), "got x");
}

TEST(TKPatchLUA, DeclarationsByFinalValue)
{
    TKPrintCapture printed;
    auto h = TKValuePatchHarness::make<LUA>(withLuaScript(
        "inA = TK_NUMBER\ninA = 5\ninN = -1\ninS = TK_STRUCT\ninFlag = TK_BOOLEAN\ninspect = function() end\n"
        "outZ = 'text'\n_G['in'] = 1\nout = 2\ninb = 0"));
    EXPECT_EQ(h.inputKeys(), (QStringList{"A", "Flag", "N", "S", "b"}));
    EXPECT_EQ(luaPortType(h, "A"), C::TKPortTypeIndex);
    EXPECT_EQ(luaPortType(h, "N"), C::TKPortTypeNumber);
    EXPECT_EQ(luaPortType(h, "S"), C::TKPortTypeStructure);
    EXPECT_EQ(luaPortType(h, "Flag"), C::TKPortTypeBoolean);
    EXPECT_EQ(luaPortType(h, "Z", false), C::TKPortTypeString);
    EXPECT_EQ(luaPatchOf(h).inputVariables(), (QStringList{"inA", "inFlag", "inN", "inS", "inb", "inspect"}));
    EXPECT_TRUE(printed.lines().contains("unhandled type for input: inspect"));
}

TEST(TKPatchLUA, ChunkErrorsShowTheirLine)
{
    auto h = TKValuePatchHarness::make<LUA>(withLuaScript(LUA::defaultScript()));
    LUA& patch = luaPatchOf(h);
    patch.setLuaScriptString("inA = TK_NUMBER\noutB = TK_NUMBER\nfunction main(");
    ASSERT_TRUE(patch.error());
    EXPECT_TRUE(patch.error()->startsWith("🔴 Line 3: ")) << patch.error()->toStdString();
    EXPECT_EQ(patch.errorRow(), 3);
    // The ports stay as they were.
    EXPECT_EQ(h.inputKeys(), (QStringList{"A", "B"}));
    patch.setLuaScriptString("inA = TK_NUMBER\noutB = TK_NUMBER\nfunction main() end\n");
    EXPECT_EQ(patch.error(), QString());
    EXPECT_EQ(patch.errorRow(), std::nullopt);
    EXPECT_EQ(h.inputKeys(), QStringList{"A"});

    // The chunk has a name of its own: what its first line holds, and colons in the message,
    // change nothing.
    patch.setLuaScriptString("-- a: b\nerror('x')");
    EXPECT_EQ(patch.error(), "🔴 Line 2:  x");
    EXPECT_EQ(patch.errorRow(), 2);
    patch.setLuaScriptString("error('a: b: c')");
    EXPECT_EQ(patch.error(), "🔴 Line 1:  a: b: c");
    EXPECT_EQ(patch.errorRow(), 1);
    // A message without a position.
    patch.setLuaScriptString("error('just: one', 0)");
    EXPECT_EQ(patch.error(), "🔴 A unkown error occurt");
    patch.setLuaScriptString("error({})");
    EXPECT_EQ(patch.error(), "🔴 A unkown error occurt");
    // An empty script keeps the ports.
    patch.setLuaScriptString("inQ = 1");
    patch.setLuaScriptString("");
    EXPECT_EQ(patch.error(), QString());
    EXPECT_EQ(h.inputKeys(), QStringList{"Q"});
}

// Whatever a script raises shows as an error, its text cut at 4 KiB (at a character), errors of
// library functions under the function's name; a main that is no function shows nothing.
TEST(TKPatchLUA, ErrorsShowWhateverWasRaised)
{
    const QString longError = QStringLiteral("🔴 Line 2: ") + QStringLiteral(" y").repeated(2043) + QStringLiteral(" …");
    const QString cutInACharacter = QStringLiteral("🔴 Line 1:  x") + QStringLiteral("é").repeated(2042) + QStringLiteral("…");
    const struct {
        const char* name;
        const char* script;
        QString error;
    } cases[] = {
        {"a table from main", "outX = 0\nfunction main() error({}) end", "🔴 A unkown error occurt"},
        {"text without a position from main", "outX = 0\nfunction main() error('just: one', 0) end", "🔴 A unkown error occurt"},
        {"a table from the chunk", "error({})", "🔴 A unkown error occurt"},
        {"a wrapped function", "outX = 0\nfunction main() setmetatable(1, {}) end",
         "🔴 Line 2:  bad argument #1 to 'setmetatable' (table expected, got number)"},
        {"a date", "outX = 0\nfunction main()\n  os.date('%Ez')\nend", "🔴 Line 3:  bad argument #1 to 'date' (invalid conversion specifier '%Ez')"},
        {"megabytes of text", "outX = 0\nmain = function() error(string.rep('y ', 2e6)) end", longError},
        {"cut in a character", "error('x' .. string.rep('é', 3000))", cutInACharacter},
        {"a main that is no function", "outX = 0\nmain = 5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<LUA>(withLuaScript(LUA::defaultScript()));
        LUA& patch = luaPatchOf(h);
        patch.setLuaLimits({60s, 60s, size_t(64) << 20});
        patch.setLuaScriptString(QString::fromUtf8(c.script));
        h.renderFrame(1.0);
        EXPECT_EQ(patch.error().value_or(QStringLiteral("(none)")), c.error);
    }
}

TEST(TKPatchLUA, MainErrorIsRecordedOnce)
{
    auto h = TKValuePatchHarness::make<LUA>(withLuaScript(
        "inA = TK_NUMBER\noutR = TK_NUMBER\nfunction main()\n  outR = inA\n  if inA > 1 then error('first') end\n"
        "  if inA < 0 then error('second') end\nend"));
    LUA& patch = luaPatchOf(h);
    h.setInput("A", 1.0);
    h.renderFrame();
    EXPECT_EQ(patch.error(), QString());
    h.setInput("A", 2.0);
    h.renderFrame();
    ASSERT_TRUE(patch.error());
    EXPECT_TRUE(patch.error()->startsWith("🔴 Line 5: ")) << patch.error()->toStdString();
    EXPECT_TRUE(patch.error()->contains("first"));
    EXPECT_EQ(patch.errorRow(), std::nullopt);
    // Outputs are read even after a failure.
    EXPECT_EQ(h.output("R").toDouble(), 2.0);
    h.setInput("A", -1.0);
    h.renderFrame();
    EXPECT_TRUE(patch.error()->contains("first"));
    // A script without main runs without recording.
    patch.setLuaScriptString("outR = 7");
    h.renderFrame();
    EXPECT_EQ(patch.error(), QString());
    EXPECT_EQ(h.output("R").toDouble(), 7.0);
}

TEST(TKPatchLUA, RunawayScriptsStopWithAnError)
{
    auto h = TKValuePatchHarness::make<LUA>(withLuaScript(LUA::defaultScript()));
    LUA& patch = luaPatchOf(h);
    // Only what runs away races the clock: the rest runs under budgets far above its work.
    constexpr auto untimed = 60s;
    patch.setLuaLimits({30ms, 30ms, size_t(8) << 20});
    patch.setLuaScriptString("outR = TK_NUMBER\nwhile true do end");
    EXPECT_EQ(patch.error(), "🔴 Line 2:  script stopped after 30 ms");
    EXPECT_EQ(patch.errorRow(), 2);

    patch.setLuaLimits({30ms, untimed, size_t(8) << 20});
    patch.setLuaScriptString("inA = TK_NUMBER\noutR = TK_NUMBER\nfunction main()\n"
                             "  if inA == 1 then while true do end end\n  outR = inA * 2\nend");
    h.setInput("A", 1.0);
    h.renderFrame();
    EXPECT_EQ(patch.error(), "🔴 Line 4:  script stopped after 30 ms");
    // The next execution works.
    patch.setLuaLimits({untimed, untimed, size_t(8) << 20});
    h.setInput("A", 4.0);
    h.renderFrame();
    EXPECT_EQ(h.output("R").toDouble(), 8.0);

    patch.setLuaScriptString("big = string.rep('x', 1e8)");
    EXPECT_EQ(patch.error(), "🔴 A unkown error occurt");
}

TEST(TKPatchLUA, StructuresCrossAsTables)
{
    auto h = TKValuePatchHarness::make<LUA>(withLuaScript(
        "inS = TK_STRUCT\noutCount = TK_NUMBER\noutList = TK_STRUCT\noutKeyed = TK_STRUCT\n"
        "function main()\n  outCount = #inS\n  outList = {10, 20}\n  outKeyed = {a = patchtime}\nend"));
    auto input = std::make_shared<TKStructure>();
    input->setStructure(TKValue(TKMakeArray({1.0, 2.0, 3.0})));
    h.feed("S", TKValue(input));
    h.renderFrame(2.0);
    EXPECT_EQ(h.output("Count").toDouble(), 3.0);
    const TKStructurePtr list = h.output("List").structure();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->structure(), TKValue(TKMakeArray({10.0, 20.0})));
    const TKStructurePtr keyed = h.output("Keyed").structure();
    ASSERT_TRUE(keyed && keyed->isDictionary());
    EXPECT_EQ(keyed->memberByKey(QStringLiteral("a")).toDouble(), 2.0);
}

TEST(TKPatchLUA, SettingsRoundTrip)
{
    const QString script = QStringLiteral("inK = TK_STRING\noutK = TK_STRING\nfunction main() outK = inK:upper() end");
    auto h = TKValuePatchHarness::make<LUA>(withLuaScript(script));
    EXPECT_EQ(h.patch().stateDictionary()->value(LUA::LuaScriptSettingsKey).toString(), script);
    h.setInput("K", "abc");
    TKValuePatchHarness again = h.reread();
    EXPECT_EQ(luaPatchOf(again).luaScriptString(), script);
    EXPECT_EQ(again.inputKeys(), QStringList{"K"});
    EXPECT_EQ(again.patch().getValueForInputKey("K").toString(), "abc");
    again.renderFrame();
    EXPECT_EQ(again.output("K").toString(), "ABC");
}

TEST(TKPatchLUA, QuartzComposerStates)
{
    // The script as a keyed archive of a mutable string, as Quartz Composer stores it.
    const QString stored = QStringLiteral("inA = QC_NUMBER\ninI = QC_INDEX\noutR = QC_STRING");
    const TKValue archive(TKDictionary::make({
        {"$archiver", "NSKeyedArchiver"},
        {"$version", int64_t(100000)},
        {"$top", TKValue(TKDictionary::make({{"root", int64_t(1)}}))},
        {"$objects", TKValue(TKMakeArray({"$null", TKValue(TKDictionary::make({{"$class", int64_t(2)}, {"NS.string", stored}})),
                                          TKValue(TKDictionary::make({{"$classname", "NSMutableString"},
                                                                      {"$classes", TKValue(TKMakeArray({"NSMutableString", "NSString", "NSObject"}))}}))}))},
    }));
    const std::optional<QByteArray> data = TKPropertyList::writeBinary(archive);
    ASSERT_TRUE(data);
    auto fromData = TKValuePatchHarness::make<LUA>(
        TKDictionary::make({{"plugInState", TKValue(TKDictionary::make({{"code", *data}}))}}));
    EXPECT_EQ(luaPatchOf(fromData).luaScriptString(), "inA = TK_NUMBER\ninI = TK_INDEX\noutR = TK_STRING");
    EXPECT_EQ(luaPortType(fromData, "A"), C::TKPortTypeNumber);
    EXPECT_EQ(luaPortType(fromData, "I"), C::TKPortTypeIndex);

    // Text is taken as it is.
    auto fromText = TKValuePatchHarness::make<LUA>(
        TKDictionary::make({{"plugInState", TKValue(TKDictionary::make({{"code", "inA = QC_NUMBER"}}))}}));
    EXPECT_EQ(luaPatchOf(fromText).luaScriptString(), "inA = QC_NUMBER");

    TKPrintCapture printed;
    auto unreadable = TKValuePatchHarness::make<LUA>(
        TKDictionary::make({{"plugInState", TKValue(TKDictionary::make({{"code", QByteArray("bplist00 broken")}}))}}));
    EXPECT_EQ(luaPatchOf(unreadable).luaScriptString(), "");
    ASSERT_FALSE(printed.lines().isEmpty());
    EXPECT_TRUE(printed.lines().first().startsWith("Error reading LUA Script data: ")) << printed.lines().first().toStdString();
    EXPECT_TRUE(printed.lines().first().endsWith(", format: binary")) << printed.lines().first().toStdString();

    // A record without a script (as a patch made new from the library is set up) keeps the
    // patch's own: the default script, with its ports working at once.
    auto missing = TKValuePatchHarness::make<LUA>(TKDictionary::make());
    EXPECT_EQ(missing.importErrors(), (std::vector<ImportReport>{
                                          {TKImportErrorType::missingIvar, "Can't find ivar 'luascript' for LUA patch."}}));
    EXPECT_EQ(luaPatchOf(missing).luaScriptString(), LUA::defaultScript());
    EXPECT_EQ(missing.inputKeys(), (QStringList{"A", "B"}));
    missing.setInput("A", 2.0);
    missing.setInput("B", 3.0);
    missing.renderFrame();
    EXPECT_EQ(missing.output("Result").toDouble(), 5.0);
}

// A row about a deadline runs under this budget; a row about anything else under one far above
// its work, so that no clock decides it, however busy the machine.
constexpr std::chrono::milliseconds kLuaTimedBudget = 200ms;
constexpr std::chrono::milliseconds kLuaUntimedBudget = 60s;

// How long a run stopped at its deadline may take in all: the budget, and a margin that holds on
// two busy cores under the sanitizers (a stop that never comes takes hours).
std::chrono::milliseconds luaDeadlineBound(std::chrono::milliseconds budget)
{
    return 2 * budget + 3s;
}

// A structure of arrays, each holding the one below twice, the innermost empty: 2^depth paths.
TKValue luaDoubledStructure(int depth)
{
    TKValue level(std::make_shared<TKArray>());
    for (int i = 0; i < depth; ++i)
        level = TKValue(TKMakeArray({level, level}));
    auto structure = std::make_shared<TKStructure>();
    structure->setStructure(level);
    return TKValue(structure);
}

// Scripts from a composition are outside input: whatever they do, in their chunk or in main,
// the run ends within the bound of its deadline, the state stays within its memory, and the user
// sees what stopped it. (A script's main runs when an output is pulled: each has one.)
TEST(TKPatchLUA, HostileScriptsStayWithinTheirBounds)
{
    enum class Where { chunk, main };
    const TKPrintCapture printed;
    const auto outputDepth = [](const TKValuePatchHarness& h, const QString& key) {
        int depth = 0;
        const TKStructurePtr structure = h.output(key).structure();
        TKValue level = structure ? structure->structure() : TKValue();
        for (; level.isArray(); ++depth)
            level = level.array()->empty() ? TKValue() : level.array()->front();
        return depth;
    };
    const struct {
        const char* name;
        Where where;
        const char* script;
        // The text of the patch's error once the script ran.
        const char* error;
        std::function<void(TKValuePatchHarness&)> before = {};
        std::function<void(TKValuePatchHarness&)> after = {};
        std::chrono::milliseconds budget = kLuaUntimedBudget;
        size_t memory = size_t(64) << 20;
    } cases[] = {
        // Bytecode, on every road that loads code.
        {"load of bytecode", Where::chunk, "assert(load(string.dump(function() end)))",
         "🔴 Line 1:  attempt to load a binary chunk (mode is 't')"},
        {"load of bytecode asked for", Where::chunk, "assert(load(string.dump(function() end), 'x', 'b'))",
         "🔴 Line 1:  attempt to load a binary chunk (mode is 't')"},
        {"loadstring of altered bytecode", Where::chunk,
         "local d = string.dump(function() return 1, 2 end)\nloadstring(d:sub(1, 40) .. '\\255' .. d:sub(42))()",
         "🔴 Line 2:  attempt to call global 'loadstring' (a nil value)"},
        {"dofile", Where::main, "function main() dofile('x') end\noutX = 0", "🔴 Line 1:  attempt to call global 'dofile' (a nil value)"},
        // Tables reached along many paths convert once each; what they hold along all the paths
        // is bounded, since the host walks every path of a value.
        {"doubled chain as an output", Where::main,
         "outS = TK_STRUCT\nfunction main() local t = {} for i = 1, 19 do t = {t, t} end outS = t end", "", {},
         [&](TKValuePatchHarness& h) {
             EXPECT_EQ(outputDepth(h, "S"), 19); // the innermost table, empty, reads as a dictionary
             const TKArrayPtr top = h.output("S").structure()->structureArray();
             ASSERT_TRUE(top && top->size() == 2);
             EXPECT_EQ(top->at(0).array(), top->at(1).array());
         }},
        {"doubled chain holding too much as an output", Where::main,
         "outS = TK_STRUCT\nfunction main() local t = {} for i = 1, 40 do t = {t, t} end outS = t end",
         "🔴 Output S: more than 1048576 values", {}, [&](TKValuePatchHarness& h) { EXPECT_EQ(outputDepth(h, "S"), 0); }},
        {"doubled chain as an input", Where::main,
         "inS = TK_STRUCT\noutN = TK_NUMBER\n"
         "function main() local n, t = 0, inS while t[1] do assert(rawequal(t[1], t[2])) n, t = n + 1, t[1] end outN = n end",
         "", [](TKValuePatchHarness& h) { h.feed("S", luaDoubledStructure(40)); },
         [](TKValuePatchHarness& h) { EXPECT_EQ(h.output("N").toDouble(), 40.0); }},
        // Past the bounds of a conversion the value does not cross.
        {"chain too deep as an output", Where::main,
         "outS = TK_STRUCT\nfunction main() local t = {} for i = 1, 300 do t = {t, t} end outS = t end",
         "🔴 Output S: nested deeper than 256 levels", {}, [&](TKValuePatchHarness& h) { EXPECT_EQ(outputDepth(h, "S"), 0); }},
        {"chain too deep as an input", Where::main, "inS = TK_STRUCT\noutN = TK_NUMBER\nfunction main() outN = #inS end",
         "🔴 Input S: nested deeper than 256 levels", [](TKValuePatchHarness& h) { h.feed("S", luaDoubledStructure(300)); },
         [](TKValuePatchHarness& h) { EXPECT_EQ(h.output("N").toDouble(), 0.0); }}, // the global kept TK_STRUCT
        {"too many values as an output", Where::main,
         "outS = TK_STRUCT\nbig = {} for i = 1, 1100000 do big[i] = i end\nfunction main() outS = big end",
         "🔴 Output S: more than 1048576 values", {}, [&](TKValuePatchHarness& h) { EXPECT_EQ(outputDepth(h, "S"), 0); }},
        // Library calls that work long stop at the deadline.
        {"sort of long equal strings in the chunk", Where::chunk,
         "local s = string.rep('x', 2^23) local t = {} for i = 1, 1024 do t[i] = s end table.sort(t)",
         "🔴 Line 1:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        {"sort of long equal strings in main", Where::main,
         "s = string.rep('x', 2^23) t = {} for i = 1, 1024 do t[i] = s end\nfunction main() table.sort(t) end\noutX = 0",
         "🔴 Line 2:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        // Done at once: a search per place would take hours.
        {"plain find of a long needle", Where::chunk,
         "local h = string.rep('a', 2^22) local n = string.rep('a', 2^21) .. 'b' found = string.find(h, n, 1, true)", ""},
        {"plain finds of a long needle", Where::main,
         "h = string.rep('a', 2^24) n = string.rep('a', 2^23) .. 'b'\n"
         "function main() while true do string.find(h, n, 1, true) end end\noutX = 0",
         "🔴 Line 2:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        {"long date format", Where::chunk, "os.date(string.rep('%c', 3e6))",
         "🔴 Line 1:  bad argument #1 to 'date' (format longer than 1024 bytes)"},
        {"long string", Where::chunk, "s = string.rep('x', 3e7)", ""},
        {"long strings", Where::main, "function main() while true do local s = string.rep('x', 3e7) end end\noutX = 0",
         "🔴 Line 1:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        // Its deadline far below the time any machine takes to compile it.
        {"compiling", Where::chunk, nullptr, "🔴 script stopped after 1 ms", {}, {}, 1ms},
        {"arithmetic on a long text", Where::main,
         "a = string.rep('1', 2^24)\nfunction main() while true do local c = a + 0 end end\noutX = 0",
         "🔴 Line 2:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        // The collector cannot be stopped: what the host pushes each frame is collected.
        {"collector stopped under input pushes", Where::main,
         "inS = TK_STRUCT\noutK = TK_NUMBER\nstopped = pcall(collectgarbage, 'stop')\n"
         "function main() outK = collectgarbage('count') * 1024 end",
         "", {},
         [](TKValuePatchHarness& h) {
             for (int frame = 1; frame <= 200; ++frame) {
                 auto members = std::make_shared<TKArray>(1000, TKValue(double(frame)));
                 auto structure = std::make_shared<TKStructure>();
                 structure->setStructure(TKValue(members));
                 h.feed("S", TKValue(structure));
                 h.renderFrame(frame);
                 ASSERT_LE(h.output("K").toDouble(), double(4 << 20)) << "frame " << frame;
             }
         },
         kLuaUntimedBudget, size_t(4) << 20},
        // The runaway cases.
        {"endless chunk", Where::chunk, "outR = TK_NUMBER\nwhile true do end", "🔴 Line 2:  script stopped after 200 ms", {}, {},
         kLuaTimedBudget},
        // Past the deadline no output is read: each gets none (an index port shows 0).
        {"endless main", Where::main, "function main()\n  while true do end\nend\noutX = 5", "🔴 Line 2:  script stopped after 200 ms",
         {}, [](TKValuePatchHarness& h) { EXPECT_EQ(h.output("X").toDouble(), 0.0); }, kLuaTimedBudget},
        {"endless pcalls", Where::main, "function main() while true do pcall(function() while true do end end) end end\noutX = 0",
         "🔴 Line 1:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        {"huge string", Where::chunk, "big = string.rep('x', 1e9)", "🔴 A unkown error occurt"},
        // One library call that copies a million empty pieces per match.
        {"gsub of empty captures in the chunk", Where::chunk, "s = string.rep('x', 1e5) r = string.rep('%0', 1e6) string.gsub(s, '', r)",
         "🔴 Line 1:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        {"gsub of empty captures in main", Where::main,
         "s = string.rep('x', 1e5) r = string.rep('%0', 1e6)\nfunction main() string.gsub(s, '', r) end\noutX = 0",
         "🔴 Line 2:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        // Weak tables make one step of the collector walk a chain once per link, on every road.
        {"weak-keyed chain", Where::chunk,
         "e = setmetatable({}, {__mode = 'k'}) local k = {} for i = 1, 3e5 do local n = {} e[k] = n k = n end",
         "🔴 Line 1:  weak tables are not allowed"},
        {"weak mode set later", Where::main, "mt = {} e = setmetatable({}, mt)\nfunction main() mt.__mode = 'k' end\noutX = 0",
         "🔴 Line 2:  weak tables are not allowed"},
        // Around the refusal, through the metatable's own metatable: __mode has no effect, the
        // chain stays whole and collecting it takes no longer than any other.
        {"weak mode through the metatable's metatable", Where::main,
         "mm = {} mt = setmetatable({}, mm) e = setmetatable({}, mt) mm.__newindex = nil mt.__mode = 'k'\n"
         "outN = TK_NUMBER\nfirst = {} local k = first for i = 1, 1e5 do local n = {} e[k] = n k = n end\n"
         "function main() collectgarbage() local n = 0 for _ in pairs(e) do n = n + 1 end outN = n end",
         "", {}, [](TKValuePatchHarness& h) { EXPECT_EQ(h.output("N").toDouble(), 1e5); }, 2s},
        {"weak mode through rawset on the metatable's metatable", Where::main,
         "mm = {} mt = setmetatable({}, mm) e = setmetatable({}, mt) rawset(mm, '__newindex', nil) mt.__mode = 'k'\n"
         "outN = TK_NUMBER\nfirst = {} local k = first for i = 1, 1e5 do local n = {} e[k] = n k = n end\n"
         "function main() collectgarbage() local n = 0 for _ in pairs(e) do n = n + 1 end outN = n end",
         "", {}, [](TKValuePatchHarness& h) { EXPECT_EQ(h.output("N").toDouble(), 1e5); }, 2s},
        {"collecting many objects", Where::main,
         "t = {} for i = 1, 2^19 do t[i] = {} end\nfunction main() while true do collectgarbage() end end\noutX = 0",
         "🔴 Line 2:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        // One budget over every output, the text of keys counted, valid or not.
        {"outputs sharing one large table", Where::main,
         "big = {} for i = 1, 480 do big[string.rep('k', 1e5 - 8) .. string.format('%08d', i)] = i end\n"
         "for i = 1, 40 do _G[string.format('outA%02d', i)] = TK_STRUCT end\n"
         "function main() for i = 1, 40 do _G[string.format('outA%02d', i)] = big end end",
         "🔴 Output A02: more than 67108864 bytes of text", {},
         [](TKValuePatchHarness& h) {
             const TKStructurePtr first = h.output("A01").structure();
             ASSERT_TRUE(first);
             EXPECT_EQ(first->count(), 480);
             EXPECT_EQ(h.output("A02").structure()->count(), 0);
             EXPECT_EQ(h.output("A40").structure()->count(), 0);
         },
         kLuaUntimedBudget, size_t(128) << 20},
        {"outputs sharing keys that are no text", Where::main,
         "big = {} for i = 1, 480 do big['\\255' .. string.rep('k', 1e5 - 9) .. string.format('%08d', i)] = i end\n"
         "for i = 1, 40 do _G[string.format('outA%02d', i)] = TK_STRUCT end\n"
         "function main() for i = 1, 40 do _G[string.format('outA%02d', i)] = big end end",
         "🔴 Output A02: more than 67108864 bytes of text", {},
         [](TKValuePatchHarness& h) {
             const TKStructurePtr first = h.output("A01").structure();
             ASSERT_TRUE(first);
             EXPECT_EQ(first->count(), 0); // the keys are left out, their text counted
             EXPECT_EQ(h.output("A40").structure()->count(), 0);
         },
         kLuaUntimedBudget, size_t(128) << 20},
        // What print writes is bounded per second (a run of 200 ms begins one second at most).
        {"printing", Where::main, "function main() while true do print(string.rep('p', 1000)) end end\noutX = 0",
         "🔴 Line 1:  script stopped after 200 ms", {},
         [&printed](TKValuePatchHarness&) {
             qsizetype bytes = 0;
             for (const QString& line : printed.lines())
                 bytes += line.startsWith(u'p') || line.startsWith(u'[') ? line.size() + 1 : 0;
             EXPECT_GT(bytes, 0);
             EXPECT_LE(bytes, 2 * (65536 + 128));
         },
         kLuaTimedBudget},
        // Number keys that share one chain under Lua's own hash (the two words of each key plus
        // one add up alike): growing the table re-inserted every key along that chain in one step.
        {"colliding number keys in the chunk", Where::chunk,
         "local t = {} for j = 1, 2^17 do t[2^40 + j * 2^20 + (2^31 - j) / 4096 - 1] = j end while true do end",
         "🔴 Line 1:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        {"colliding number keys in main", Where::main,
         "function main() local t = {} for j = 1, 2^17 do t[2^40 + j * 2^20 + (2^31 - j) / 4096 - 1] = j end "
         "while true do end end\noutX = 0",
         "🔴 Line 1:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        // The same numbers as the constants of one table constructor (3.8 MB of text): the
        // compiler's table of constants grew the same way.
        {"constructor of colliding constants", Where::main,
         "local parts = {} for j = 1, 2^17 do local v = 2^31 - j "
         "parts[j] = string.format('%.0f+%.12f', 2^40 - 1 + j * 2^20 + math.floor(v / 4096), (v % 4096) / 4096) end "
         "text = 'return {' .. table.concat(parts, ',') .. '}'\n"
         "function main() local f = load(text) while true do end end\noutX = 0",
         "🔴 Line 2:  script stopped after 200 ms", {}, {}, kLuaTimedBudget},
        // Words the compiler counts, where a look at the text alone would miss them: after a
        // '\z' that continues a string on the next line, and across the 'end' of a function.
        {"breaks after a continued string", Where::chunk, nullptr,
         "🔴 Line 2:  too many 'break', 'goto' and labels in one function (limit is 1024)"},
        {"and and or across an end", Where::chunk, nullptr,
         "🔴 Line 1:  too many 'and' and 'or' in one expression (limit is 1024)"},
        // Compiles whose work grows with the square of the text: refused before they begin.
        {"breaks in the chunk", Where::chunk, nullptr,
         "🔴 Line 1:  too many 'break', 'goto' and labels in one function (limit is 1024)"},
        {"load of breaks in main", Where::main,
         "function main() assert(load('while true do ' .. string.rep('break ', 32000) .. ' end')) end\noutX = 0",
         "🔴 Line 1:  [string \"while true do break break break break break b...\"]:1: "
         "too many 'break', 'goto' and labels in one function (limit is 1024)"},
    };
    // The texts of the rows that name none, as a file would hold them: one far too long to compile
    // within its budget, and those of many breaks or conditions.
    const auto generated = [](const std::string& name) {
        if (name == "compiling")
            return QStringLiteral("x = 1\n").repeated(1 << 20);
        if (name == "breaks after a continued string")
            return QStringLiteral("while true do x = '\\z\n' ") + QStringLiteral("break ").repeated(32000) + QStringLiteral(" end");
        if (name == "and and or across an end")
            return QStringLiteral("x = a") + QStringLiteral(" and (function() end)").repeated(600) + QStringLiteral(" and a").repeated(600);
        return QStringLiteral("while true do ") + QStringLiteral("break ").repeated(32000) + QStringLiteral(" end");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<LUA>(withLuaScript("outMemory = TK_NUMBER\nfunction main() end"));
        LUA& patch = luaPatchOf(h);
        // A row about main only prepares in its chunk: preparing is not what is timed.
        patch.setLuaLimits({c.budget, c.where == Where::main ? kLuaUntimedBudget : c.budget, c.memory});
        const QString script = c.script ? QString::fromUtf8(c.script) : generated(c.name);
        auto start = std::chrono::steady_clock::now();
        patch.setLuaScriptString(script);
        if (c.where == Where::main) {
            EXPECT_EQ(patch.error(), QString());
            if (c.before)
                c.before(h);
            start = std::chrono::steady_clock::now();
            h.renderFrame(1.0);
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (c.budget != kLuaUntimedBudget) {
            EXPECT_LE(elapsed, luaDeadlineBound(c.budget))
                << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
        }
        EXPECT_EQ(patch.error().value_or(QStringLiteral("(none)")).toStdString(), c.error);
        if (c.after)
            c.after(h);
        // The memory the state holds, read by a script of its own.
        patch.setLuaLimits({kLuaUntimedBudget, kLuaUntimedBudget, c.memory});
        patch.setLuaScriptString("outMemory = TK_NUMBER\nfunction main() outMemory = collectgarbage('count') * 1024 end");
        h.renderFrame(1000.0);
        EXPECT_LE(h.output("Memory").toDouble(), double(patch.luaLimits().memoryBytes));
    }
}


// ---- A script read from a composition runs its chunk on the compile queue

// Reading never runs a chunk: until it ran on the compile queue, the patch has generic ports for
// what its text assigns and its states name, which take the stored values and connections; the
// chunk's ports then take their places, keeping both, and the chunk ran once.
TEST(TKPatchLUA, AReadScriptRunsItsChunkOnceOnTheCompileQueue)
{
    const QString producer = QStringLiteral("print('producer chunk')\noutResult = TK_NUMBER\nfunction main() outResult = 21 end");
    const QString consumer = QStringLiteral("print('consumer chunk')\ninA = TK_NUMBER\ninB = TK_NUMBER\noutSum = TK_NUMBER\n"
                                            "function main() outSum = inA + inB end");
    const TKDictionaryPtr record =
        luaCompositionRecord({producer, consumer}, {{0, "Result", 1, "A"}}, {{1, "B", TKValue(0.5)}});
    TKPrintCapture printed;
    TKCompositionPtr composition;
    {
        tktest::CompileQueueHold hold;
        TKNativeImporter reader;
        composition = reader.convertDictionary(record);
        ASSERT_TRUE(composition);
        const auto patches = luaPatchesOf(composition);
        ASSERT_EQ(patches.size(), 2u);
        EXPECT_TRUE(patches[0]->luaScriptPending());
        EXPECT_EQ(luaKeysOf(patches[0]->outputPorts()), QStringList{"Result:generic"});
        EXPECT_EQ(luaKeysOf(patches[1]->inputPorts()), (QStringList{"A:generic", "B:generic"}));
        EXPECT_EQ(patches[1]->getValueForInputKey("B").toDouble(), 0.5);
        EXPECT_EQ(composition->rootPatch()->connections().size(), 1u);
        EXPECT_FALSE(printed.lines().contains("producer chunk")) << "a chunk ran while the composition was read";
    }
    const auto patches = luaPatchesOf(composition);
    EXPECT_FALSE(patches[0]->luaScriptPending());
    EXPECT_EQ(luaKeysOf(patches[0]->outputPorts()), QStringList{"Result:number"});
    EXPECT_EQ(luaKeysOf(patches[1]->inputPorts()), (QStringList{"A:number", "B:number"}));
    EXPECT_EQ(luaKeysOf(patches[1]->outputPorts()), QStringList{"Sum:number"});
    EXPECT_EQ(patches[1]->getValueForInputKey("B").toDouble(), 0.5);
    ASSERT_EQ(composition->rootPatch()->connections().size(), 1u);
    const TKConnectionPtr connection = composition->rootPatch()->connections().front();
    EXPECT_EQ(connection->sourcePort(), patches[0]->outputPortsByKey().at("Result"));
    EXPECT_EQ(connection->destinationPort(), patches[1]->getPortForInputKey("A"));
    EXPECT_EQ(printed.lines().count("producer chunk"), 1);
    EXPECT_EQ(printed.lines().count("consumer chunk"), 1);
}

// A chunk that fails (here: it never ends before its deadline) keeps the ports the file gave the
// patch, with their values and connections; a text set before a requested chunk ran replaces it,
// and the chunk of the text read never runs.
TEST(TKPatchLUA, AReadScriptKeepsItsPortsWhenItsChunkFailsOrIsReplaced)
{
    const QString stopping = QStringLiteral("inA = TK_NUMBER\noutR = TK_NUMBER\nwhile true do end");
    const QString replaced = QStringLiteral("print('replaced chunk')\ninA = TK_NUMBER\noutR = TK_NUMBER");
    const QString consumer = QStringLiteral("inX = TK_NUMBER\nfunction main() end");
    // The stored text's ports come from a script that declares them and ends.
    TKDictionaryPtr record = luaCompositionRecord({QStringLiteral("inA = TK_NUMBER\noutR = TK_NUMBER"), consumer},
                                                  {{0, "R", 1, "X"}}, {{0, "A", TKValue(7.0)}});
    // The same record with other texts for the first patch.
    const auto withScript = [&record](const QString& script) {
        const TKDictionaryPtr copy = TKPropertyList::read(*TKPropertyList::writeBinary(TKValue(record))).value().dictionary();
        const TKDictionaryPtr root = copy->value(C::TKCompositionRootPatchKey).dictionary();
        const TKDictionaryPtr state = root->value(C::TKCompositionPatchStateKey).dictionary();
        const TKArrayPtr nodes = state->value(C::TKCompositionPatchNodesKey).array();
        const TKDictionaryPtr first = (*nodes)[0].dictionary();
        first->value(C::TKCompositionPatchStateKey).dictionary()->insert(LUA::LuaScriptSettingsKey, script);
        return copy;
    };
    TKPrintCapture printed;
    {
        TKNativeImporter reader;
        const TKCompositionPtr composition = reader.convertDictionary(withScript(stopping));
        ASSERT_TRUE(composition && TKCompileQueue::waitUntilIdle(2min));
        const auto patches = luaPatchesOf(composition);
        ASSERT_EQ(patches.size(), 2u);
        EXPECT_TRUE(patches[0]->error().value_or(QString()).startsWith(QStringLiteral("🔴 ")))
            << patches[0]->error().value_or("(none)").toStdString();
        EXPECT_EQ(luaKeysOf(patches[0]->inputPorts()), QStringList{"A:generic"});
        EXPECT_EQ(luaKeysOf(patches[0]->outputPorts()), QStringList{"R:generic"});
        EXPECT_EQ(patches[0]->getValueForInputKey("A").toDouble(), 7.0);
        EXPECT_EQ(composition->rootPatch()->connections().size(), 1u);
    }
    {
        TKCompositionPtr composition;
        {
            tktest::CompileQueueHold hold;
            TKNativeImporter reader;
            composition = reader.convertDictionary(withScript(replaced));
            ASSERT_TRUE(composition);
            luaPatchesOf(composition)[0]->setLuaScriptString(QStringLiteral("inA = TK_INDEX\noutR = TK_NUMBER"));
        }
        const auto patches = luaPatchesOf(composition);
        EXPECT_FALSE(printed.lines().contains("replaced chunk"));
        EXPECT_EQ(luaKeysOf(patches[0]->inputPorts()), QStringList{"A:index"});
        EXPECT_EQ(patches[0]->getValueForInputKey("A").toDouble(), 7.0);
        EXPECT_EQ(composition->rootPatch()->connections().size(), 1u);
    }
}

// The ports a text read has until its chunk ran: the plain globals its top level assigns whose
// names begin with "in" or "out", not those in comments or strings, locals, fields or
// comparisons; and those its stored states name.
TEST(TKPatchLUA, AReadScriptsProvisionalPortsAreWhatItsTextAssigns)
{
    TKComposerCore::shared();
    const struct {
        const char* name;
        const char* script;
        QStringList inputs;
        QStringList outputs;
    } cases[] = {
        {"plain", "inB = TK_NUMBER\ninA = TK_STRING outZ=1", {"A", "B"}, {"Z"}},
        {"comments", "-- inC = 1\n--[[ inD = 1\n]] --[==[ inE = 1 ]] inF = 1 ]==] inG = 2", {"G"}, {}},
        {"strings", "s = 'inC = 1' t = \"outD = \\\" inE = 1\" u = [[inF = 1]] v = [=[ ]] outG = 1 ]=] inH = 1", {"H"}, {}},
        {"not globals", "local inA = 1\nt.inB = 1 t:inC() if inD == 1 then end inE=2 for inF = 1, 2 do end "
                        "f{inG = 1} inE = 3", {"E"}, {}},
        {"prefixes alone", "in = 1 out = 2 input = 3 output = 4", {"put"}, {"put"}},
        {"numbers", "x = 1e5 inA = 0x1F outB = 2.5e-3", {"A"}, {"B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tktest::CompileQueueHold hold;
        auto patch = std::make_shared<LUA>();
        TKNativeImporter reader;
        patch->setUp(withLuaScript(QString::fromUtf8(c.script)), reader);
        EXPECT_EQ(patch->inputVariables().size(), c.inputs.size());
        EXPECT_EQ(*patch->sortedPropertyInputPortKeys(), c.inputs);
        EXPECT_EQ(*patch->sortedPropertyOutputPortKeys(), c.outputs);
    }
    // Stored states name ports besides, the text's first.
    tktest::CompileQueueHold hold;
    auto patch = std::make_shared<LUA>();
    TKNativeImporter reader;
    patch->setUp(TKDictionary::make({{LUA::LuaScriptSettingsKey, QStringLiteral("inB = 1")},
                                     {QStringLiteral("inputPortStates"),
                                      TKDictionary::make({{QStringLiteral("Stored"), TKDictionary::make({{C::TKPortValue, 2.0}})}})}}),
                 reader);
    EXPECT_EQ(*patch->sortedPropertyInputPortKeys(), (QStringList{"B", "Stored"}));
    EXPECT_EQ(patch->getValueForInputKey("Stored").toDouble(), 2.0);
}

} // namespace

// ---- Ports that vanish while the script is edited

namespace {

const QString kWiredScript = QStringLiteral("inTime = TK_NUMBER\ninGain = TK_NUMBER\noutResult = TK_NUMBER\n"
                                            "function main() outResult = inTime * inGain end");

// The patch under edit between a source feeding its Time and a sink fed by its Result, its Gain
// set by hand; with `inMacro`, it sits in a macro that publishes its Gain, fed from outside.
struct WiredLua {
    explicit WiredLua(bool inMacro = false)
    {
        TKComposerCore::shared();
        root = std::make_shared<TKPatchRoot>();
        source->setLuaScriptString("outTime = TK_NUMBER\nfunction main() outTime = patchtime end");
        sink->setLuaScriptString("inResult = TK_NUMBER\nfunction main() end");
        lua->setLuaScriptString(kWiredScript);
        container = root;
        if (inMacro) {
            container = std::make_shared<TKPatchMacro>();
            container->generatePorts();
            root->addSubnode(container);
        }
        for (const TKPatchPtr& patch : {TKPatchPtr(source), TKPatchPtr(lua), TKPatchPtr(sink)})
            container->addSubnode(patch);
        container->connect(out(*source, "Time"), in(*lua, "Time"));
        container->connect(out(*lua, "Result"), in(*sink, "Result"));
        lua->setValueForInputKey(7.0, "Gain");
        if (inMacro) {
            gainSource->setLuaScriptString("outGain = TK_NUMBER\nfunction main() outGain = 3 end");
            root->addSubnode(gainSource);
            const auto proxy = container->publishSubnodeInputPort(in(*lua, "Gain"), lua, "Gain");
            root->connect(out(*gainSource, "Gain"), proxy);
        }
    }
    static TKPortPtr in(const TKPatch& patch, const QString& key)
    {
        const auto found = patch.inputPortsByKey().find(key);
        return found == patch.inputPortsByKey().end() ? nullptr : found->second;
    }
    static TKPortPtr out(const TKPatch& patch, const QString& key)
    {
        const auto found = patch.outputPortsByKey().find(key);
        return found == patch.outputPortsByKey().end() ? nullptr : found->second;
    }
    // "source.Time -> Time" style lines of the container's connections, with their ids.
    static QStringList wiring(const TKPatch& container)
    {
        QStringList lines;
        for (const TKConnectionPtr& c : container.connections())
            lines << c->sourcePort()->owner()->id() + "." + c->sourcePort()->key() + " -> " +
                         c->destinationPort()->owner()->id() + "." + c->destinationPort()->key() + " #" + c->id();
        lines.sort();
        return lines;
    }

    std::shared_ptr<TKPatchRoot> root;
    TKPatchPtr container;
    std::shared_ptr<LUA> source = std::make_shared<LUA>();
    std::shared_ptr<LUA> lua = std::make_shared<LUA>();
    std::shared_ptr<LUA> sink = std::make_shared<LUA>();
    std::shared_ptr<LUA> gainSource = std::make_shared<LUA>();
};

QString withoutLine(const QString& script, const QString& line)
{
    QString edited = script;
    return edited.replace(line + "\n", QString());
}

} // namespace

TEST(TKPatchLUA, PortsThatComeBackDuringAnEditGetTheirConnectionsBack)
{
    const QString base = kWiredScript;
    struct Row {
        const char* name;
        QStringList steps; // the texts the edit passes through; the last is the one it ends with
    };
    const std::vector<Row> rows = {
        {"one character removed and retyped",
         {QString(base).replace("inTime", "inTim"), base}},
        {"all retyped ending in the same output",
         {"x = 1", "inTime = TK_NUMBER\ninGain = TK_NUMBER\noutResult", "inTime = TK_NUMBER\ninGain = TK_NUMBER\noutResult = T", base}},
        {"ports renamed and back",
         {QString(base).replace("inTime", "inTimer").replace("outResult", "outRes"), QString(base).replace("inTime", "inTimer"), base}},
        {"a syntax error between",
         {withoutLine(base, "inGain = TK_NUMBER"), withoutLine(base, "inGain = TK_NUMBER") + " = =", base}},
        {"a port of another type between",
         {QString(base).replace("inTime = TK_NUMBER", "inTime = function() end"), QString(base).replace("inTime = TK_NUMBER", "inTime = TK_STRING"), base}},
    };
    for (const bool inMacro : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (inMacro ? " (in a macro)" : ""));
            WiredLua wired(inMacro);
            const QStringList before = WiredLua::wiring(*wired.container);
            const QStringList outerBefore = WiredLua::wiring(*wired.root);
            ASSERT_EQ(before.size(), 2);
            wired.lua->beginKeepingVanishedPorts();
            for (const QString& step : row.steps)
                wired.lua->setLuaScriptString(step);
            EXPECT_EQ(WiredLua::wiring(*wired.container), before);
            EXPECT_EQ(WiredLua::wiring(*wired.root), outerBefore);
            if (inMacro) {
                const TKPortPtr gain = WiredLua::in(*wired.lua, "Gain");
                ASSERT_TRUE(gain && gain->publishedAsPort());
                EXPECT_EQ(gain->publishedAsPort()->key(), "Gain");
            } else {
                EXPECT_EQ(wired.lua->getValueForInputKey("Gain").toDouble(), 7.0);
            }
            // Only ports the edit made and dropped again are still gone: nothing was joined to them.
            for (const TKPatch::VanishedPort& gone : wired.lua->endKeepingVanishedPorts()) {
                EXPECT_TRUE(gone.links.empty() && !gone.publishedKey) << gone.key.toStdString();
                EXPECT_NE(gone.key, "Time");
                EXPECT_NE(gone.key, "Gain");
                EXPECT_NE(gone.key, "Result");
            }
        }
    }
}

TEST(TKPatchLUA, PortsStillGoneWhenTheEditEndsAreRecordedAndComeBackWithTheirText)
{
    WiredLua wired(true);
    const QStringList before = WiredLua::wiring(*wired.container);
    const QStringList outerBefore = WiredLua::wiring(*wired.root);
    wired.lua->beginKeepingVanishedPorts();
    wired.lua->setLuaScriptString("outResult = TK_NUMBER\nfunction main() end");
    std::vector<TKPatch::VanishedPort> gone = wired.lua->endKeepingVanishedPorts();
    ASSERT_EQ(gone.size(), 2u);
    std::sort(gone.begin(), gone.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    EXPECT_EQ(gone[0].key, "Gain");
    EXPECT_EQ(gone[0].publishedKey, "Gain");
    EXPECT_EQ(gone[0].publishedLinks.size(), 1u);
    EXPECT_EQ(gone[1].key, "Time");
    ASSERT_EQ(gone[1].links.size(), 1u);
    EXPECT_EQ(gone[1].links[0].patchId, wired.source->id());
    EXPECT_EQ(WiredLua::wiring(*wired.container).size(), 1);

    // Ended: a port coming back now comes back unconnected.
    wired.lua->setLuaScriptString(kWiredScript);
    EXPECT_EQ(WiredLua::wiring(*wired.container).size(), 1);
    EXPECT_FALSE(WiredLua::in(*wired.lua, "Gain")->publishedAsPort());

    // The records given back: the ports there now get them at once, others when they come.
    wired.lua->setLuaScriptString("inTime = TK_NUMBER\noutResult = TK_NUMBER");
    wired.lua->restoreVanishedPorts(gone);
    EXPECT_EQ(WiredLua::wiring(*wired.container).size(), 2);
    wired.lua->setLuaScriptString(kWiredScript);
    EXPECT_EQ(WiredLua::wiring(*wired.container), before);
    EXPECT_EQ(WiredLua::wiring(*wired.root), outerBefore);
}

TEST(TKPatchLUA, APortGoneOutsideAnEditTakesItsConnectionsAndSaysSo)
{
    WiredLua wired;
    TKPrintCapture printed;
    wired.lua->setLuaScriptString(QString(kWiredScript).replace("inTime", "inTim"));
    wired.lua->setLuaScriptString(kWiredScript);
    EXPECT_EQ(WiredLua::wiring(*wired.container).size(), 1);
    EXPECT_TRUE(printed.lines().contains("The input Time of LUA is no longer declared: it is removed with its connections."))
        << printed.lines().join('\n').toStdString();
    // A port without connections goes quietly.
    const qsizetype linesBefore = printed.lines().size();
    wired.lua->setLuaScriptString(withoutLine(kWiredScript, "inGain = TK_NUMBER"));
    EXPECT_EQ(printed.lines().size(), linesBefore) << printed.lines().join('\n').toStdString();
}
