// How far past its deadline a script's run stops when the work is inside one library call, one
// instruction or the compiler: each case at the largest input the state's memory (64 MiB) allows,
// run under a budget of 50 ms. Reports the time from the deadline to the stop ("past_deadline_ms",
// the largest of the iterations) and checks that each run did stop at its deadline.
//   bench_lua_deadlines --benchmark_repetitions=3
//
//   goal: every case stops within a few milliseconds past its deadline

#include "Patches/Script/TKLuaState.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using namespace std::chrono_literals;

constexpr auto kLuaBenchBudget = 50ms;

struct LuaDeadlineCase {
    const char* name;
    // Prepared under a budget of its own, not timed.
    const char* prepare;
    // Timed: runs until its deadline stops it.
    const char* run;
};

const LuaDeadlineCase kLuaDeadlineCases[] = {
    {"gsub_pieces", "s = string.rep('x', 1e5) r = string.rep('%0', 1e6)", "string.gsub(s, '', r)"},
    {"find_literal", "s = string.rep('a', 2^21) p = string.rep('a', 2^20) .. '.b'", "string.find(s, p)"},
    {"match_long_class", "s = string.rep('a', 2^20) p = '[' .. string.rep('b', 2^20) .. 'a]*c'", "string.match(s, p)"},
    {"lower", "s = string.rep('X', 2^24)", "while true do local t = s:lower() end"},
    {"format_quoted", "s = string.rep('\\0', 2^22)", "while true do local t = string.format('%q', s) end"},
    {"concat_empty", "t = {} for i = 1, 2^20 do t[i] = '' end", "while true do local s = table.concat(t) end"},
    {"unpack", "t = {} for i = 1, 999000 do t[i] = i end", "while true do local n = select('#', table.unpack(t)) end"},
    {"tonumber_long", "s = string.rep('1', 2^24 + 2^23)", "while true do local n = tonumber(s) end"},
    {"compare_long", "a = string.rep('x', 2^24) b = string.rep('x', 2^24)", "while true do local c = a < b end"},
    {"arithmetic_long", "a = string.rep('1', 2^24)", "while true do local c = a + 0 end"},
    {"sort_long_strings", "s = string.rep('x', 2^22) t = {} for i = 1, 1024 do t[i] = s end", "while true do table.sort(t) end"},
    {"collect_many_objects", "t = {} for i = 1, 2^19 do t[i] = {} end", "while true do collectgarbage() end"},
    // Tables grown key by key to 2^19 keys: each resize re-inserts all the keys in one step.
    {"resize_copies", "t = {} for i = 1, 2^19 do t[i + 0.5] = i end", "while true do local u = {} for k, v in pairs(t) do u[k] = v end end"},
    {"load_long_text", "s = string.rep('x = 1 ', 2^22)", "load(s)"},
    {"print", "s = string.rep('p', 2^16)", "while true do print(s) end"},
};

void BM_LuaStopPastDeadline(benchmark::State& state)
{
    const LuaDeadlineCase& c = kLuaDeadlineCases[state.range(0)];
    state.SetLabel(c.name);
    TKLuaState lua({kLuaBenchBudget, 60s, size_t(64) << 20});
    lua.setPrintSink([](const char*, size_t) {});
    lua_State* L = lua.state();
    {
        const TKLuaState::Deadline deadline(lua, 60s);
        if (lua.loadText(c.prepare, "=prepare") != LUA_OK || lua.call(0, 0) != LUA_OK) {
            state.SkipWithError("the preparation failed");
            return;
        }
    }
    double largestPast = 0.0;
    for (auto _ : state) {
        const TKLuaState::Deadline deadline(lua, kLuaBenchBudget);
        const auto start = std::chrono::steady_clock::now();
        int status = lua.loadText(c.run, "=run");
        if (status == LUA_OK)
            status = lua.call(0, 0);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        size_t length = 0;
        const char* message = status != LUA_OK ? lua_tolstring(L, -1, &length) : nullptr;
        if (!message || !std::strstr(message, "script stopped after 50 ms")) {
            state.SkipWithError("the run did not stop at its deadline");
            return;
        }
        lua_settop(L, 0);
        largestPast = std::max(largestPast, std::chrono::duration<double, std::milli>(elapsed - kLuaBenchBudget).count());
    }
    state.counters["past_deadline_ms"] = largestPast;
}

} // namespace

BENCHMARK(BM_LuaStopPastDeadline)->DenseRange(0, int(std::size(kLuaDeadlineCases)) - 1)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
