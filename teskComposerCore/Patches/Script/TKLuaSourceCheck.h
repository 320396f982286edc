#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// A look at a script's text before Lua 5.2 compiles it. The compiler's work grows with the square
// of a few counts, and runs no instruction and allocates almost nothing while it does, so no
// deadline can stop it: each jump of an 'and' / 'or' chain walks the chain's list of jumps so far,
// each 'elseif' the list of its 'if', and each 'break', 'goto' and label the pending jumps and the
// labels of its function. A text that passes a bound on one of these counts is refused before it
// is compiled; below the bounds that work stays within a few milliseconds.
//
// The scan follows Lua's lexical rules (comments, short and long strings, long brackets) in one
// pass, linear in the text. It only counts: a text it lets through may still fail to compile.

constexpr int kTKLuaMaximumChainedConditions = 1024; // 'and' and 'or' in one expression
constexpr int kTKLuaMaximumElseifs = 1024;           // 'elseif' of one 'if'
constexpr int kTKLuaMaximumJumps = 1024;             // 'break', 'goto' and labels in one function

struct TKLuaSourceProblem {
    int line = 1;
    // Lua's style, without the position: "too many 'elseif' in one 'if' (limit is 1024)".
    std::string message;
    // Whether stop() ended the scan (nothing else is told then).
    bool stopped = false;
};

// The first bound the text passes, with the line where it did; none when it passes none. Asks
// stop() each time it read the piece of text, and ends when it answers true.
std::optional<TKLuaSourceProblem> tkLuaCheckSource(const char* text, size_t length, size_t piece = size_t(1) << 20,
                                                   const std::function<bool()>& stop = {});

// The name Lua shows for a chunk in its messages (its "short source"): "=name" shows as name,
// "@file" as file, other names as [string "first line..."], each cut to Lua's length.
std::string tkLuaChunkId(const char* chunkName);
