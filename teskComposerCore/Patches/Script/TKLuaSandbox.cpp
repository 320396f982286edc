#include "TKLuaSandbox.h"

#include "TKLuaLibraries.h"
#include "TKLuaPatterns.h"

#include <lua.hpp>
#include <luaconf.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

static_assert(kTKLuaMaximumChainedConditions == LUAI_MAXCONDITIONS && kTKLuaMaximumElseifs == LUAI_MAXELSEIFS &&
                  kTKLuaMaximumJumps == LUAI_MAXJUMPS,
              "the compiler's limits are those of our Lua build");

namespace {

// ---- Names

// The names a script sees, by table ("_G" for the globals). The globals also keep the libraries'
// own names.
struct LuaSandboxLibrary {
    const char* name;
    lua_CFunction opener;
    std::vector<const char*> allowed;
};

const std::vector<LuaSandboxLibrary>& luaSandboxLibraries()
{
    static const std::vector<LuaSandboxLibrary> libraries{
        {"_G", luaopen_base, {"assert", "collectgarbage", "error", "getmetatable", "ipairs", "load", "next", "pairs",
                              "pcall", "print", "rawequal", "rawlen", "rawget", "rawset", "select", "setmetatable",
                              "tonumber", "tostring", "type", "xpcall", "_G", "_VERSION"}},
        {LUA_COLIBNAME, luaopen_coroutine, {"create", "resume", "running", "status", "wrap", "yield"}},
        {LUA_TABLIBNAME, luaopen_table, {"concat", "insert", "pack", "unpack", "remove", "sort"}},
        {LUA_OSLIBNAME, tkLuaOpenOsReduced, {"clock", "date", "difftime", "time"}},
        {LUA_STRLIBNAME, luaopen_string, {"byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower",
                                          "match", "rep", "reverse", "sub", "upper"}},
        {LUA_BITLIBNAME, luaopen_bit32, {"arshift", "band", "bnot", "bor", "bxor", "btest", "extract", "lrotate",
                                         "lshift", "replace", "rrotate", "rshift"}},
        {LUA_MATHLIBNAME, luaopen_math, {"abs", "acos", "asin", "atan2", "atan", "ceil", "cosh", "cos", "deg", "exp",
                                         "floor", "fmod", "frexp", "ldexp", "log", "max", "min", "modf", "pow", "rad",
                                         "random", "randomseed", "sinh", "sin", "sqrt", "tanh", "tan", "pi", "huge"}},
    };
    return libraries;
}

// The functions replaced (TKLuaLibraries.h says why each is).
struct LuaSandboxReplacement {
    const char* library;
    const char* name;
    lua_CFunction replacement;
};

const LuaSandboxReplacement kLuaSandboxReplacements[] = {
    {"_G", "load", &tkLuaLoadText},
    {"_G", "setmetatable", &tkLuaSetMetatable},
    {"_G", "getmetatable", &tkLuaGetMetatable},
    {"_G", "rawset", &tkLuaRawSet},
    {"_G", "collectgarbage", &tkLuaCollectGarbage},
    {"_G", "tonumber", &tkLuaToNumber},
    {"_G", "print", &tkLuaPrint},
    {LUA_STRLIBNAME, "rep", &tkLuaStringRep},
    {LUA_STRLIBNAME, "lower", &tkLuaStringLower},
    {LUA_STRLIBNAME, "upper", &tkLuaStringUpper},
    {LUA_STRLIBNAME, "reverse", &tkLuaStringReverse},
    {LUA_STRLIBNAME, "format", &tkLuaStringFormat},
    {LUA_TABLIBNAME, "sort", &tkLuaTableSort},
    {LUA_TABLIBNAME, "insert", &tkLuaTableInsert},
    {LUA_TABLIBNAME, "remove", &tkLuaTableRemove},
    {LUA_TABLIBNAME, "concat", &tkLuaTableConcat},
    {LUA_TABLIBNAME, "pack", &tkLuaTablePack},
    {LUA_TABLIBNAME, "unpack", &tkLuaTableUnpack},
    {LUA_OSLIBNAME, "date", &tkLuaOsDate},
    // A stop must reach the thread that runs.
    {LUA_COLIBNAME, "resume", &tkLuaCoroutineResume},
    {LUA_COLIBNAME, "wrap", &tkLuaCoroutineWrap},
};
// Beside these: string.find, match, gmatch and gsub on a matcher that counts its work
// (TKLuaPatterns.h), since a backtracking pattern can run for hours in one call; and xpcall, whose
// handler runs once the error has unwound, since a handler run where the deadline's hook raised
// its error runs with hooks off, where nothing stops it (without the debug library a handler
// cannot see the difference).

bool luaSandboxAllows(const LuaSandboxLibrary& library, const char* name)
{
    for (const char* entry : library.allowed) {
        if (std::strcmp(entry, name) == 0)
            return true;
    }
    if (std::strcmp(library.name, "_G") != 0)
        return false;
    // The globals of the libraries.
    for (const LuaSandboxLibrary& other : luaSandboxLibraries()) {
        if (std::strcmp(other.name, name) == 0)
            return true;
    }
    return false;
}

// Clears every field of the library's table, at the index, whose key is not an allowed name.
void luaSandboxKeepOnly(lua_State* L, int table, const LuaSandboxLibrary& library)
{
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        lua_pop(L, 1);
        if (lua_type(L, -1) != LUA_TSTRING || !luaSandboxAllows(library, lua_tostring(L, -1))) {
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            lua_rawset(L, table); // clearing a field during the walk is allowed
        }
    }
}

// ---- Time

// Units of work (about a byte of memory touched each) between two readings of the clock: a
// fraction of a millisecond of work, for a reading that costs some nanoseconds.
constexpr size_t kLuaSandboxWorkPerClockRead = size_t(256) << 10;
// How long past its deadline work that never reaches an instruction (one huge library call, a
// collection) may still allocate before it is refused.
constexpr int64_t kLuaSandboxRefusalGraceNanoseconds = 20'000'000;
// The pieces in which a chunk's text is handed to the compiler: the compiler's work on one piece
// stays below a millisecond or so, what its limits leave included.
constexpr size_t kLuaSandboxTextPiece = size_t(4) << 10;
constexpr int64_t kLuaSandboxSecond = 1'000'000'000;

// The coarse monotonic clock: a few milliseconds of resolution are plenty for deadlines of 100 ms
// and more, and it reads in a fraction of the time of the precise one.
int64_t luaSandboxNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TKLuaSandboxState& luaSandboxOf(lua_State* L)
{
    void* sandbox = nullptr;
    lua_getallocf(L, &sandbox);
    return *static_cast<TKLuaSandboxState*>(sandbox);
}

// From now on every instruction of the thread stops it (lua_sethook is safe to call anywhere,
// the allocator included, and from another thread: Lua's own interpreter calls it from a signal).
void luaSandboxStopThread(lua_State* thread)
{
    if (thread)
        lua_sethook(thread, &tkLuaCountHook, LUA_MASKCOUNT, 1);
}

// Changes the running thread to or from a coroutine, on the state's own thread.
void luaSandboxSwitchRunning(TKLuaSandboxState& sandbox, lua_State* thread)
{
    while (sandbox.runningLock.test_and_set(std::memory_order_acquire)) {
    }
    sandbox.running.store(thread, std::memory_order_relaxed);
    sandbox.runningLock.clear(std::memory_order_release);
}

// Stops the running thread of each state past its deadline at its next instruction: the count
// hook alone waits a thousand instructions, and one instruction on texts of many megabytes can
// take many milliseconds. Asleep until the earliest deadline armed; while a state stays past its
// deadline (inside one long library call) it looks again every few milliseconds.
class LuaSandboxWatchdog {
public:
    static LuaSandboxWatchdog& shared()
    {
        // Never destroyed: states may close during the process's exit.
        static auto* watchdog = new LuaSandboxWatchdog();
        return *watchdog;
    }

    void watch(TKLuaSandboxState& sandbox)
    {
        std::lock_guard lock(m_lock);
        m_states.push_back(&sandbox);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }

    void unwatch(TKLuaSandboxState& sandbox)
    {
        std::lock_guard lock(m_lock);
        std::erase(m_states, &sandbox);
    }

    // A deadline was armed (stored where the watchdog reads it): wakes the watchdog when it sleeps
    // past it. Without a lock in the common case, a frame's: a deadline later than the wake.
    void armed(int64_t deadline)
    {
        m_armings.fetch_add(1);
        if (deadline >= m_wakeAt.load())
            return;
        std::lock_guard lock(m_lock);
        m_wake.notify_one();
    }

    // How often the watchdog woke (for tests of its sleep).
    uint64_t wakes() const { return m_wakes.load(std::memory_order_relaxed); }

private:
    static constexpr int64_t kLookAgainNanoseconds = 10'000'000;
    static constexpr int64_t kShortestSleepNanoseconds = 1'000'000;
    static constexpr int64_t kNever = INT64_MAX;

    void run()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_wakes.fetch_add(1, std::memory_order_relaxed);
            // A deadline armed from here on is seen by this look, or makes another.
            const uint64_t armings = m_armings.load();
            const int64_t now = luaSandboxNow();
            int64_t wakeAt = kNever;
            for (TKLuaSandboxState* sandbox : m_states) {
                const int64_t deadline = sandbox->watchedDeadline.load(std::memory_order_relaxed);
                if (deadline == 0)
                    continue;
                if (now < deadline) {
                    wakeAt = std::min(wakeAt, deadline);
                    continue;
                }
                while (sandbox->runningLock.test_and_set(std::memory_order_acquire)) {
                }
                luaSandboxStopThread(sandbox->running.load(std::memory_order_relaxed));
                sandbox->runningLock.clear(std::memory_order_release);
                wakeAt = std::min(wakeAt, now + kLookAgainNanoseconds);
            }
            m_wakeAt.store(wakeAt);
            // One armed since the look began may have been missed, and compared with the wake
            // before this one: look again shortly. One armed from here on compares with this wake,
            // and takes the lock to wake it, which it gets once the wait began.
            if (m_armings.load() != armings)
                wakeAt = std::min(wakeAt, now + kShortestSleepNanoseconds);
            if (wakeAt == kNever)
                m_wake.wait(lock);
            else // at least a tick of the coarse clock, which may lag the precise one
                m_wake.wait_for(lock, std::chrono::nanoseconds(std::max(wakeAt - now, kShortestSleepNanoseconds)));
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<TKLuaSandboxState*> m_states;
    std::atomic<int64_t> m_wakeAt{kNever};
    std::atomic<uint64_t> m_armings{0};
    std::atomic<uint64_t> m_wakes{0};
    std::thread m_thread;
};

// Where the running thread's innermost script function stands, for the message of a stop made
// outside instructions (reading the stack allocates nothing).
void luaSandboxNoteStopPosition(TKLuaSandboxState& sandbox)
{
    sandbox.stopPosition[0] = '\0';
    lua_State* const running = sandbox.running.load(std::memory_order_relaxed);
    lua_Debug ar;
    for (int level = 0; running && lua_getstack(running, level, &ar); ++level) {
        if (lua_getinfo(running, "Sl", &ar) && ar.currentline > 0) {
            std::snprintf(sandbox.stopPosition, sizeof sandbox.stopPosition, "%s:%d:", ar.short_src, ar.currentline);
            return;
        }
    }
}

// The message of a load or call the deadline stopped outside instructions, in place of the
// error value on top.
void luaSandboxReplaceStopMessage(lua_State* L, TKLuaSandboxState& sandbox)
{
    tkLuaBeginHostWork(sandbox);
    lua_pop(L, 1);
    if (sandbox.stopPosition[0])
        lua_pushfstring(L, "%s script stopped after %d ms", sandbox.stopPosition, static_cast<int>(sandbox.budgetMilliseconds));
    else
        lua_pushfstring(L, "script stopped after %d ms", static_cast<int>(sandbox.budgetMilliseconds));
    tkLuaEndHostWork(L, sandbox);
}

} // namespace

// ---- Names

void tkLuaOpenLibs(lua_State* L)
{
    for (const LuaSandboxLibrary& library : luaSandboxLibraries()) {
        luaL_requiref(L, library.name, library.opener, 1);
        lua_pop(L, 1);
    }
    luaL_getsubtable(L, LUA_REGISTRYINDEX, "_PRELOAD");
    lua_pop(L, 1);

    // Only the allowed names, the globals last (they hold the libraries).
    for (auto library = luaSandboxLibraries().rbegin(); library != luaSandboxLibraries().rend(); ++library) {
        lua_getglobal(L, library->name);
        luaSandboxKeepOnly(L, lua_gettop(L), *library);
        lua_pop(L, 1);
    }

    // The replacements.
    for (const LuaSandboxReplacement& replaced : kLuaSandboxReplacements) {
        lua_getglobal(L, replaced.library);
        lua_pushcfunction(L, replaced.replacement);
        lua_setfield(L, -2, replaced.name);
        lua_pop(L, 1);
    }
    tkLuaOpenMetatableGuard(L);
    lua_getglobal(L, LUA_STRLIBNAME);
    tkLuaRegisterPatternFunctions(L, lua_gettop(L));
    lua_pop(L, 1);
    if (luaL_loadbufferx(L, kTKLuaXpcallSource, std::strlen(kTKLuaXpcallSource), "=xpcall", "t") != LUA_OK)
        lua_error(L);
    lua_call(L, 0, 1);
    lua_setglobal(L, "xpcall");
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

// ---- Time

TKLuaDeadline tkLuaArmDeadline(TKLuaSandboxState& sandbox, std::chrono::milliseconds budget, const std::atomic<bool>* cancel)
{
    const TKLuaDeadline replaced{sandbox.armed, sandbox.deadlineNanoseconds, sandbox.budgetMilliseconds, sandbox.cancel};
    sandbox.armed = true;
    sandbox.cancel = cancel;
    sandbox.budgetMilliseconds = budget.count();
    sandbox.deadlineNanoseconds = luaSandboxNow() + std::chrono::nanoseconds(budget).count();
    sandbox.watchedDeadline.store(sandbox.deadlineNanoseconds, std::memory_order_relaxed);
    sandbox.work = 0;
    sandbox.stopping = false;
    LuaSandboxWatchdog::shared().armed(sandbox.deadlineNanoseconds);
    return replaced;
}

void tkLuaRestoreDeadline(TKLuaSandboxState& sandbox, const TKLuaDeadline& deadline)
{
    sandbox.armed = deadline.armed;
    sandbox.deadlineNanoseconds = deadline.deadlineNanoseconds;
    sandbox.budgetMilliseconds = deadline.budgetMilliseconds;
    sandbox.cancel = deadline.cancel;
    sandbox.watchedDeadline.store(deadline.armed ? deadline.deadlineNanoseconds : 0, std::memory_order_relaxed);
}

bool tkLuaPastDeadline(const TKLuaSandboxState& sandbox)
{
    return sandbox.armed &&
           (luaSandboxNow() >= sandbox.deadlineNanoseconds || (sandbox.cancel && sandbox.cancel->load(std::memory_order_relaxed)));
}

void tkLuaCountHook(lua_State* L, lua_Debug* ar)
{
    TKLuaSandboxState& sandbox = luaSandboxOf(L);
    if (sandbox.running.load(std::memory_order_relaxed) != L)
        luaSandboxSwitchRunning(sandbox, L);
    if (!tkLuaPastDeadline(sandbox)) {
        // A coroutine that stopped in an earlier run goes at the normal pace again.
        if (lua_gethookcount(L) != kTKLuaHookInstructions)
            lua_sethook(L, &tkLuaCountHook, LUA_MASKCOUNT, kTKLuaHookInstructions);
        return;
    }
    sandbox.stopping = true;
    luaSandboxStopThread(L);
    lua_getinfo(L, "Sl", ar);
    lua_pushfstring(L, "%s:%d: script stopped after %d ms", ar->short_src, ar->currentline,
                    static_cast<int>(sandbox.budgetMilliseconds));
    lua_error(L);
}

void tkLuaBeginCall(lua_State* L, TKLuaSandboxState& sandbox)
{
    tkLuaBeginLoad(L, sandbox);
    // Only the script can stop the collector, and it may not: restarted in case.
    if (!lua_gc(L, LUA_GCISRUNNING, 0))
        lua_gc(L, LUA_GCRESTART, 0);
    lua_sethook(L, &tkLuaCountHook, LUA_MASKCOUNT, sandbox.stopping ? 1 : kTKLuaHookInstructions);
}

int tkLuaEndCall(lua_State* L, TKLuaSandboxState& sandbox, int status)
{
    sandbox.running.store(nullptr, std::memory_order_relaxed);
    if (status == LUA_ERRMEM && sandbox.stoppedOutsideInstructions)
        luaSandboxReplaceStopMessage(L, sandbox);
    return status;
}

void tkLuaBeginLoad(lua_State* L, TKLuaSandboxState& sandbox)
{
    sandbox.stoppedOutsideInstructions = false;
    sandbox.stopPosition[0] = '\0';
    sandbox.running.store(L, std::memory_order_relaxed);
}

const char* tkLuaReadText(lua_State*, void* data, size_t* size)
{
    auto& reader = *static_cast<TKLuaTextReader*>(data);
    if (reader.left == 0 || (!reader.first && tkLuaPastDeadline(*reader.sandbox))) {
        reader.cut = reader.left > 0;
        *size = 0;
        return nullptr;
    }
    reader.first = false;
    *size = std::min(reader.left, kLuaSandboxTextPiece);
    const char* piece = reader.next;
    reader.next += *size;
    reader.left -= *size;
    return piece;
}

int tkLuaEndLoad(lua_State* L, TKLuaSandboxState& sandbox, int status, bool cut)
{
    sandbox.running.store(nullptr, std::memory_order_relaxed);
    if (!cut) {
        if (status == LUA_ERRMEM && sandbox.stoppedOutsideInstructions)
            luaSandboxReplaceStopMessage(L, sandbox);
        return status;
    }
    // Cut short, the text may even have compiled: the stop is the error.
    sandbox.stoppedOutsideInstructions = true;
    luaSandboxReplaceStopMessage(L, sandbox);
    return status == LUA_OK ? LUA_ERRRUN : status;
}

int tkLuaLoadInPieces(lua_State* L, const char* text, size_t length, const char* chunkName, bool& cut)
{
    TKLuaTextReader reader{text, length, &luaSandboxOf(L)};
    const int status = lua_load(L, &tkLuaReadText, &reader, chunkName, "t");
    cut = reader.cut;
    return status;
}

bool tkLuaWorkPastDeadline(lua_State* L, size_t units)
{
    TKLuaSandboxState& sandbox = luaSandboxOf(L);
    sandbox.work += units;
    if (sandbox.work < kLuaSandboxWorkPerClockRead)
        return false;
    sandbox.work = 0;
    return tkLuaPastDeadline(sandbox);
}

void tkLuaChargeWork(lua_State* L, size_t units)
{
    if (tkLuaWorkPastDeadline(L, units))
        tkLuaRaiseStop(L);
}

void tkLuaRaiseStop(lua_State* L)
{
    TKLuaSandboxState& sandbox = luaSandboxOf(L);
    sandbox.stopping = true;
    luaSandboxStopThread(L);
    luaL_error(L, "script stopped after %d ms", static_cast<int>(sandbox.budgetMilliseconds));
    std::abort(); // luaL_error does not return
}

int tkLuaCountWork(lua_State* L, size_t units)
{
    TKLuaSandboxState& sandbox = luaSandboxOf(L);
    if (units > 0)
        return sandbox.hostScopes == 0 && sandbox.armed && (sandbox.stopping || tkLuaWorkPastDeadline(L, units));
    // The interpreter put back what it worked on: the stop, where the script stands (a stop made
    // outside instructions, as the allocator's).
    sandbox.stopping = true;
    luaSandboxStopThread(L);
    if (!sandbox.stoppedOutsideInstructions) {
        sandbox.stopPosition[0] = '\0';
        lua_Debug ar;
        for (int level = 0; lua_getstack(L, level, &ar); ++level) {
            if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
                std::snprintf(sandbox.stopPosition, sizeof sandbox.stopPosition, "%s:%d:", ar.short_src, ar.currentline);
                break;
            }
        }
    }
    // Should the allocator refuse the message, the end of the call or load puts it in place of
    // Lua's "not enough memory".
    sandbox.stoppedOutsideInstructions = true;
    if (sandbox.stopPosition[0])
        lua_pushfstring(L, "%s script stopped after %d ms", sandbox.stopPosition, static_cast<int>(sandbox.budgetMilliseconds));
    else
        lua_pushfstring(L, "script stopped after %d ms", static_cast<int>(sandbox.budgetMilliseconds));
    return lua_error(L);
}

namespace {

// Begins the second of print's bound at now when the last one is over, saying first what it left
// out.
void luaSandboxBeginPrintSecond(TKLuaSandboxState& sandbox, int64_t now,
                                const std::function<void(const char*, size_t)>& writeLine)
{
    if (sandbox.printSecondStart != 0 && now - sandbox.printSecondStart < kLuaSandboxSecond)
        return;
    if (sandbox.printLinesLeftOut > 0) {
        static_assert(kTKLuaMaximumPrintBytes == 65536, "the note names the bound");
        char note[128];
        const int length = std::snprintf(note, sizeof note, "[print: %zu %s left out or cut, more than 65536 bytes in one second]",
                                         sandbox.printLinesLeftOut, sandbox.printLinesLeftOut == 1 ? "line" : "lines");
        writeLine(note, static_cast<size_t>(length));
    }
    sandbox.printSecondStart = now;
    sandbox.printedBytes = 0;
    sandbox.printLinesLeftOut = 0;
}

} // namespace

bool tkLuaPrintLeavesOut(lua_State* L)
{
    TKLuaSandboxState& sandbox = luaSandboxOf(L);
    if (sandbox.printedBytes < kTKLuaMaximumPrintBytes || luaSandboxNow() - sandbox.printSecondStart >= kLuaSandboxSecond)
        return false;
    ++sandbox.printLinesLeftOut;
    return true;
}

void tkLuaPrintLine(lua_State* L, const char* bytes, size_t length)
{
    TKLuaSandboxState& sandbox = luaSandboxOf(L);
    const std::function<void(const char*, size_t)> writeLine = [&sandbox](const char* text, size_t size) {
        if (sandbox.print) {
            sandbox.print(text, size);
            return;
        }
        std::fwrite(text, 1, size, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    luaSandboxBeginPrintSecond(sandbox, luaSandboxNow(), writeLine);
    // Each line counts with its line break; a line that does not fit is cut to what does.
    const size_t line = length + 1;
    const size_t room = kTKLuaMaximumPrintBytes - sandbox.printedBytes;
    if (line <= room) {
        writeLine(bytes, length);
        sandbox.printedBytes += line;
        return;
    }
    if (room > 1)
        writeLine(bytes, room - 1);
    ++sandbox.printLinesLeftOut;
    sandbox.printedBytes = kTKLuaMaximumPrintBytes;
}

lua_State* tkLuaEnterThread(lua_State* L, lua_State* thread)
{
    TKLuaSandboxState& sandbox = luaSandboxOf(L);
    lua_State* previous = sandbox.running.load(std::memory_order_relaxed);
    luaSandboxSwitchRunning(sandbox, thread);
    if (sandbox.stopping)
        luaSandboxStopThread(thread);
    return previous;
}

void tkLuaLeaveThread(lua_State* L, lua_State* previous)
{
    TKLuaSandboxState& sandbox = luaSandboxOf(L);
    luaSandboxSwitchRunning(sandbox, previous);
    if (sandbox.stopping)
        luaSandboxStopThread(previous);
}

void tkLuaWatch(TKLuaSandboxState& sandbox)
{
    LuaSandboxWatchdog::shared().watch(sandbox);
}

void tkLuaUnwatch(TKLuaSandboxState& sandbox)
{
    LuaSandboxWatchdog::shared().unwatch(sandbox);
}

uint64_t tkLuaWatchdogWakes()
{
    return LuaSandboxWatchdog::shared().wakes();
}

// ---- Memory

void* tkLuaAllocate(void* data, void* block, size_t oldSize, size_t newSize)
{
    auto& sandbox = *static_cast<TKLuaSandboxState*>(data);
    const size_t before = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        sandbox.usedBytes -= before;
        return nullptr;
    }
    // The script's growth past the limit is refused; shrinking never is (Lua relies on it), nor is
    // the host's own work.
    if (newSize > before && sandbox.hostScopes == 0) {
        const size_t growth = newSize - before;
        if (growth > sandbox.limits.memoryBytes || sandbox.usedBytes + growth > sandbox.limits.memoryBytes)
            return nullptr;
        // Memory handed out is work done: building long strings, growing tables, compiling.
        sandbox.work += growth;
        if (sandbox.work >= kLuaSandboxWorkPerClockRead && sandbox.armed) {
            sandbox.work = 0;
            const int64_t late = luaSandboxNow() - sandbox.deadlineNanoseconds;
            if (late >= 0) {
                sandbox.stopping = true;
                luaSandboxStopThread(sandbox.running.load(std::memory_order_relaxed));
                if (late > kLuaSandboxRefusalGraceNanoseconds) {
                    if (!sandbox.stoppedOutsideInstructions)
                        luaSandboxNoteStopPosition(sandbox);
                    sandbox.stoppedOutsideInstructions = true;
                    return nullptr;
                }
            }
        }
    }
    void* moved = std::realloc(block, newSize);
    if (!moved)
        return nullptr;
    sandbox.usedBytes = sandbox.usedBytes - before + newSize;
    return moved;
}

void tkLuaBeginHostWork(TKLuaSandboxState& sandbox)
{
    ++sandbox.hostScopes;
}

void tkLuaEndHostWork(lua_State* L, TKLuaSandboxState& sandbox)
{
    // What the host pushed counts against the limit: a state left over it is collected now, so
    // that garbage the script cannot free by itself is not kept.
    if (--sandbox.hostScopes == 0 && sandbox.usedBytes > sandbox.limits.memoryBytes && L)
        lua_gc(L, LUA_GCCOLLECT, 0);
}
