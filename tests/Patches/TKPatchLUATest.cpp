// The Lua script patch.

#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Script/TKPatchLUA.h"
#include "TKConnection.h"
#include "TKLog.h"
#include "TKPropertyList.h"
#include "TKStructure.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tkvaluetest;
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

    // A colon in the first line lands in the chunk name: the parts shift.
    patch.setLuaScriptString("-- a: b\nerror('x')");
    EXPECT_EQ(patch.error(), "🔴 Line  b...\"]: 2");
    EXPECT_EQ(patch.errorRow(), std::nullopt);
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
    patch.setLuaLimits({30ms, 30ms, size_t(8) << 20});
    patch.setLuaScriptString("outR = TK_NUMBER\nwhile true do end");
    EXPECT_EQ(patch.error(), "🔴 Line 2:  script stopped after 30 ms");
    EXPECT_EQ(patch.errorRow(), 2);

    patch.setLuaScriptString("inA = TK_NUMBER\noutR = TK_NUMBER\nfunction main()\n"
                             "  if inA == 1 then while true do end end\n  outR = inA * 2\nend");
    h.setInput("A", 1.0);
    h.renderFrame();
    EXPECT_EQ(patch.error(), "🔴 Line 4:  script stopped after 30 ms");
    // The next execution works.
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

    auto missing = TKValuePatchHarness::make<LUA>(TKDictionary::make());
    EXPECT_EQ(missing.importErrors(), (std::vector<ImportReport>{
                                          {TKImportErrorType::missingIvar, "Can't find ivar 'luascript' for LUA patch."}}));
    EXPECT_EQ(luaPatchOf(missing).luaScriptString(), "");
}

} // namespace
