// The Lua script patch per frame: the default script's main called through the patch's execute()
// (inputs in, main, output out, under the sandbox's hook and deadline), and main returning a
// 1,000-element table converted to a structure, each against the same calls and conversions
// written directly on the Lua C API in a plain state (no hook, no sandbox). Both read their inputs
// from the same ports and write the same output port, so the difference is the patch's own
// work: lock, deadline, hook, the bridge's checks. Reports nanoseconds per call ("ns_per_call"). Ratios are judged on the medians of interleaved repetitions:
//   bench_lua_script --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//
//   goal: the patch at most 1.5 times the hand-written calls, in both cases

#include "Patches/Script/TKPatchLUA.h"
#include "TKComposerCore.h"
#include "TKStructure.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <memory>

namespace {

const QString kTableScript = QStringLiteral(
    "data = {}\nfor i = 1, 1000 do data[i] = i * 0.5 end\n"
    "inA = TK_NUMBER\noutList = TK_STRUCT\n"
    "main = function()\n\tdata[1] = inA\n\toutList = data\nend");

void setNanosecondsPerCall(benchmark::State& state)
{
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::shared_ptr<TKPatchLUA> makeScriptPatch(const QString& script)
{
    TKComposerCore::shared();
    auto patch = std::make_shared<TKPatchLUA>();
    patch->setLuaScriptString(script);
    return patch;
}

// A plain state with the standard libraries, the markers and the script's chunk run.
lua_State* makeHandState(const QString& script)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushnumber(L, 0.0);
    lua_setglobal(L, "TK_INDEX");
    lua_pushnumber(L, -0.0);
    lua_setglobal(L, "TK_NUMBER");
    lua_newtable(L);
    lua_setglobal(L, "TK_STRUCT");
    const QByteArray text = script.toUtf8();
    if (luaL_loadbufferx(L, text.constData(), size_t(text.size()), text.constData(), "t") != LUA_OK ||
        lua_pcall(L, 0, 0, 0) != LUA_OK) {
        lua_close(L);
        return nullptr;
    }
    return L;
}

TKPortPtr inputOf(const std::shared_ptr<TKPatchLUA>& patch, const QString& key)
{
    return patch->inputPortsByKey().at(key);
}

TKPortPtr outputOf(const std::shared_ptr<TKPatchLUA>& patch, const QString& key)
{
    return patch->outputPortsByKey().at(key);
}

void BM_DefaultScriptThroughThePatch(benchmark::State& state)
{
    const auto patch = makeScriptPatch(TKPatchLUA::defaultScript());
    const TKPortPtr inA = inputOf(patch, QStringLiteral("A"));
    const TKPortPtr inB = inputOf(patch, QStringLiteral("B"));
    const TKFrameArguments arguments = TKDictionary::make();
    double time = 0.0;
    double a = 0.0;
    for (auto _ : state) {
        a += 1.0;
        inA->setValue(a);
        inB->setValue(2.0 + a);
        patch->execute(time, 0, arguments);
        time += 1.0 / 60.0;
    }
    if (patch->getValueForOutputKey(QStringLiteral("Result")).toDouble() != 2.0 * a + 2.0)
        state.SkipWithError("main did not run");
    setNanosecondsPerCall(state);
}

void BM_DefaultScriptByHand(benchmark::State& state)
{
    const auto patch = makeScriptPatch(TKPatchLUA::defaultScript());
    const TKPortPtr inA = inputOf(patch, QStringLiteral("A"));
    const TKPortPtr inB = inputOf(patch, QStringLiteral("B"));
    const TKPortPtr result = outputOf(patch, QStringLiteral("Result"));
    lua_State* L = makeHandState(TKPatchLUA::defaultScript());
    if (!L) {
        state.SkipWithError("the script does not run");
        return;
    }
    double time = 0.0;
    double a = 0.0;
    for (auto _ : state) {
        a += 1.0;
        inA->setValue(a);
        inB->setValue(2.0 + a);
        lua_pushnumber(L, time);
        lua_setglobal(L, "patchtime");
        lua_pushnumber(L, inA->getValue().toDouble());
        lua_setglobal(L, "inA");
        lua_pushnumber(L, inB->getValue().toDouble());
        lua_setglobal(L, "inB");
        lua_getglobal(L, "main");
        if (lua_pcall(L, 0, 0, 0) != LUA_OK)
            lua_pop(L, 1);
        lua_getglobal(L, "outResult");
        result->setValue(TKValue(static_cast<double>(lua_tonumber(L, -1))));
        lua_pop(L, 1);
        time += 1.0 / 60.0;
    }
    if (result->getValue().toDouble() != 2.0 * a + 2.0)
        state.SkipWithError("main did not run");
    lua_close(L);
    setNanosecondsPerCall(state);
}

void BM_TableThroughThePatch(benchmark::State& state)
{
    const auto patch = makeScriptPatch(kTableScript);
    const TKPortPtr inA = inputOf(patch, QStringLiteral("A"));
    const TKFrameArguments arguments = TKDictionary::make();
    double a = 0.0;
    for (auto _ : state) {
        a += 1.0;
        inA->setValue(a);
        patch->execute(a, 0, arguments);
    }
    const TKStructurePtr list = patch->getValueForOutputKey(QStringLiteral("List")).structure();
    if (!list || list->count() != 1000 || list->memberByIndex(0).toDouble() != a)
        state.SkipWithError("the table did not arrive");
    setNanosecondsPerCall(state);
}

void BM_TableByHand(benchmark::State& state)
{
    const auto patch = makeScriptPatch(kTableScript);
    const TKPortPtr inA = inputOf(patch, QStringLiteral("A"));
    const TKPortPtr output = outputOf(patch, QStringLiteral("List"));
    lua_State* L = makeHandState(kTableScript);
    if (!L) {
        state.SkipWithError("the script does not run");
        return;
    }
    double a = 0.0;
    for (auto _ : state) {
        a += 1.0;
        inA->setValue(a);
        lua_pushnumber(L, inA->getValue().toDouble());
        lua_setglobal(L, "inA");
        lua_getglobal(L, "main");
        if (lua_pcall(L, 0, 0, 0) != LUA_OK)
            lua_pop(L, 1);
        lua_getglobal(L, "outList");
        const size_t length = lua_rawlen(L, -1);
        auto array = std::make_shared<TKArray>();
        array->reserve(length);
        for (size_t i = 1; i <= length; ++i) {
            lua_rawgeti(L, -1, int(i));
            array->push_back(TKValue(static_cast<double>(lua_tonumber(L, -1))));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        auto structure = std::make_shared<TKStructure>();
        structure->setStructure(TKValue(std::move(array)));
        output->setValue(TKValue(std::move(structure)));
    }
    const TKStructurePtr list = output->getValue().structure();
    if (!list || list->count() != 1000 || list->memberByIndex(0).toDouble() != a)
        state.SkipWithError("the table did not arrive");
    lua_close(L);
    setNanosecondsPerCall(state);
}

} // namespace

BENCHMARK(BM_DefaultScriptThroughThePatch);
BENCHMARK(BM_DefaultScriptByHand);
BENCHMARK(BM_TableThroughThePatch);
BENCHMARK(BM_TableByHand);

BENCHMARK_MAIN();
