#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

struct lua_State;
struct lua_Debug;

// The sandbox of a script's Lua state, as one policy. A script comes with a composition, from
// anyone: whatever it does, it sees only the names listed here and stops within its time and its
// memory.
//
// - Names. The globals and the library tables hold exactly the names of the LUA patch's
//   libraries: Lua 5.2's base, coroutine, table, string, bit32 and math, and os's clock, date,
//   difftime and time. No io, debug or package library, no dofile or loadfile, nothing Lua's 5.1
//   compatibility adds (loadstring, unpack, math.log10, table.maxn).
// - Functions replaced (TKLuaLibraries.h): load compiles text only; setmetatable refuses a
//   metatable with __gc or __mode, and a metatable in use cannot get __mode later (__mode has no
//   effect anyway: our Lua makes no table weak); collectgarbage cannot stop the collector and
//   collects in steps that look at the deadline; xpcall runs its handler once the error has
//   unwound; os.date takes formats of a bounded length; print writes at most
//   kTKLuaMaximumPrintBytes a second; and every function that can work long inside one call counts
//   its work as it goes (tkLuaChargeWork()).
// - The interpreter (Lua 5.2 built from Debian's source with the patches of
//   third_party/lua5.2/patches): hashes keyed with random seeds of the state, so that no script
//   picks keys that share one chain of a table; resizing a table and the compiler's constants
//   count their work (tkLuaCountWork()), and a resize stopped there leaves the table as it was; no
//   table is weak, whatever its __mode; the compiler refuses what grows its work with the square
//   of a count: more than kTKLuaMaximumChainedConditions 'and' and 'or' in one expression,
//   kTKLuaMaximumElseifs 'elseif' in one 'if', kTKLuaMaximumJumps 'break', 'goto' and labels in
//   one function.
// - Time. The host arms a deadline around each run (a chunk, or a call of main with its values
//   crossing in and out). A count hook reads the clock every kTKLuaHookInstructions instructions;
//   work outside instructions counts too: the bytes the allocator hands out, the work library
//   functions charge, and the work the interpreter counts inside one step (a table's resize, the
//   compiler's constants); and a watchdog thread, asleep until the earliest deadline armed, stops
//   a state past its deadline at its next instruction, for instructions that each work long
//   (comparing or reading numbers from texts of many megabytes). Past the deadline the running
//   thread stops at its next instruction with "<chunk>:<line>: script stopped after <n> ms", and
//   again at each one after, so neither pcall nor a coroutine swallows the stop; the compiler gets
//   no more text, and work that never reaches an instruction is refused memory shortly after.
//   Strings compare byte by byte, whatever collation the process has.
// - Memory. The allocator refuses the script growth past the state's limit ("not enough memory").
//   The host's own work in the state is never refused; a state it leaves over the limit is
//   collected at once.
//
// Everything here that raises Lua errors keeps no object with a destructor alive.

// How far a script may go: the time of one call of its main function, the time of one run of its
// chunk, and the memory its state may hold.
struct TKLuaLimits {
    std::chrono::milliseconds mainCall{100};
    std::chrono::milliseconds chunk{1000};
    size_t memoryBytes = size_t(64) << 20;
};

// What the sandbox keeps of one state, the allocator's user data.
struct TKLuaSandboxState {
    TKLuaLimits limits;
    size_t usedBytes = 0;
    // Host work under way: never refused memory.
    int hostScopes = 0;
    // The deadline of the running work; none outside it. Its work also ends once the cancel flag,
    // when given, is set (as if the deadline passed).
    bool armed = false;
    int64_t deadlineNanoseconds = 0;
    long long budgetMilliseconds = 0;
    const std::atomic<bool>* cancel = nullptr;
    // Work counted since the clock was last read.
    size_t work = 0;
    // The thread running script code (none between calls), and whether it was told to stop. Only
    // the state's own thread changes it; it holds runningLock to change it from or to a coroutine,
    // which the watchdog holds to stop it, so that a coroutine is not collected meanwhile.
    std::atomic<lua_State*> running{nullptr};
    std::atomic_flag runningLock;
    bool stopping = false;
    // The deadline the watchdog sees (0: none).
    std::atomic<int64_t> watchedDeadline{0};
    // Whether the last load or call was stopped at its deadline where no instruction ran (the
    // allocator refused memory far past it, or the compiler got no more text), and where the
    // script was then ("<chunk>:<line>:", empty when no function of it ran).
    bool stoppedOutsideInstructions = false;
    char stopPosition[96] = {};
    // What print wrote in the second that began at printSecondStart (0: none began), the lines it
    // left out or cut there, and where it writes its lines (standard output when empty).
    int64_t printSecondStart = 0;
    size_t printedBytes = 0;
    size_t printLinesLeftOut = 0;
    std::function<void(const char* line, size_t length)> print;
};

// ---- Names

// Opens the libraries in the order base, coroutine, table, the reduced os, string, bit32, math,
// each stored in its global and registered as loaded, the preload table present and empty; then
// keeps only the allowed names and puts the replacements in.
void tkLuaOpenLibs(lua_State* L);
// Pushes a new os table holding clock, date, difftime and time only; returns 1.
int tkLuaOpenOsReduced(lua_State* L);

// ---- Time

constexpr int kTKLuaHookInstructions = 1000;

// Arms the deadline of a run, budget from now; returns the one it replaces.
struct TKLuaDeadline {
    bool armed = false;
    int64_t deadlineNanoseconds = 0;
    long long budgetMilliseconds = 0;
    const std::atomic<bool>* cancel = nullptr;
};
TKLuaDeadline tkLuaArmDeadline(TKLuaSandboxState& sandbox, std::chrono::milliseconds budget,
                               const std::atomic<bool>* cancel = nullptr);
void tkLuaRestoreDeadline(TKLuaSandboxState& sandbox, const TKLuaDeadline& deadline);
bool tkLuaPastDeadline(const TKLuaSandboxState& sandbox);

// The count hook of every thread of the state.
void tkLuaCountHook(lua_State* L, lua_Debug* ar);
// Before a call of script code: the collector runs, the hook counts from now on (and stops at
// the first instruction when the run is stopping). After it: a stop made outside instructions
// gets its message. Returns the status.
void tkLuaBeginCall(lua_State* L, TKLuaSandboxState& sandbox);
int tkLuaEndCall(lua_State* L, TKLuaSandboxState& sandbox, int status);

// Compiling: text handed to the compiler in pieces, the deadline looked at before each; the
// compiler runs no instruction, and allocates too rarely to be stopped by that alone.
void tkLuaBeginLoad(lua_State* L, TKLuaSandboxState& sandbox);
struct TKLuaTextReader {
    const char* next;
    size_t left;
    TKLuaSandboxState* sandbox;
    bool first = true;
    // Whether the deadline cut the text short.
    bool cut = false;
};
const char* tkLuaReadText(lua_State* L, void* reader, size_t* size);
// What the compiler refuses (limits of our Lua build, with its messages: "too many 'elseif' in
// one 'if' (limit is 1024)" and the like).
constexpr int kTKLuaMaximumChainedConditions = 1024; // 'and' and 'or' in one expression
constexpr int kTKLuaMaximumElseifs = 1024;           // 'elseif' of one 'if'
constexpr int kTKLuaMaximumJumps = 1024;             // 'break', 'goto' and labels in one function
// Compiles text (never bytecode) as a chunk of the name, handing it to the compiler in pieces
// (tkLuaReadText). Pushes the function or the error message and returns Lua's status:
// LUA_ERRSYNTAX for a text the compiler refused. With cut, the deadline stopped the compiler, and
// what was pushed stands for nothing.
int tkLuaLoadInPieces(lua_State* L, const char* text, size_t length, const char* chunkName, bool& cut);
// After compiling at the top of the state: a text cut short by the deadline fails with the stop,
// in place of what was pushed. Returns the status.
int tkLuaEndLoad(lua_State* L, TKLuaSandboxState& sandbox, int status, bool cut);

// For library functions that work long inside one call: counts units of work (about a byte of
// memory touched each) and, once enough piled up to be worth reading the clock, raises the stop,
// as the hook does, when the running work is past its deadline.
void tkLuaChargeWork(lua_State* L, size_t units);
// The same without raising: whether the work is to stop.
bool tkLuaWorkPastDeadline(lua_State* L, size_t units);
// Raises the stop of work past its deadline from a library function; never returns.
[[noreturn]] void tkLuaRaiseStop(lua_State* L);
// The interpreter's work function (lua_setworkf): counts the work done inside one step as
// tkLuaWorkPastDeadline() does, never while the host works in the state; with 0 units it raises
// the stop, as the hook does.
int tkLuaCountWork(lua_State* L, size_t units);

// What print writes in one second at most, a second beginning with the first line past the last
// one; the rest of that second is left out (a line that does not fit is cut), and the first line
// printed after it is preceded by one that says how many lines were left out or cut.
constexpr size_t kTKLuaMaximumPrintBytes = size_t(64) << 10;
// Writes a line of print within the bound (its line break added).
void tkLuaPrintLine(lua_State* L, const char* bytes, size_t length);
// Whether print leaves out its next line, the second's bound being reached (then the line counts
// as left out, and print need not make it).
bool tkLuaPrintLeavesOut(lua_State* L);
// Resuming a coroutine: the thread that runs until the returned one is given back, which a stop
// past the deadline must reach.
lua_State* tkLuaEnterThread(lua_State* L, lua_State* thread);
void tkLuaLeaveThread(lua_State* L, lua_State* previous);

// The watchdog looks at the state from its making (after tkLuaOpenLibs) to its closing (before).
void tkLuaWatch(TKLuaSandboxState& sandbox);
void tkLuaUnwatch(TKLuaSandboxState& sandbox);
// How often the watchdog woke since the process started.
uint64_t tkLuaWatchdogWakes();

// ---- Memory

// The state's allocator (lua_Alloc), with its TKLuaSandboxState as user data.
void* tkLuaAllocate(void* sandbox, void* block, size_t oldSize, size_t newSize);
// Host work in the state begins and ends; at the end of the last, a state over its limit is
// collected.
void tkLuaBeginHostWork(TKLuaSandboxState& sandbox);
void tkLuaEndHostWork(lua_State* L, TKLuaSandboxState& sandbox);
