// The bounds a shader text passes before the compiler sees it, read as the compiler's preprocessor
// reads it: continued lines joined, comments spaces. The compiler expands macros without
// limit (nested macros grow exponentially), follows brackets and builds every expression as a tree
// whose depth is its count of operators, so a few kilobytes can take gigabytes or overflow its
// stack. The check reads the text in linear time: brackets nest at most kSourceMaxNesting deep,
// what the text's macros and included headers expand to stays within kSourceMaxExpansion tokens,
// and no statement expands to more than kSourceMaxStatementTokens. Needs only the standard library
// (the kernel language's fuzz build compiles it alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gpu {

inline constexpr size_t kSourceMaxNesting = 256;
inline constexpr uint64_t kSourceMaxExpansion = 1000000;     // tokens, the text's own aside
inline constexpr uint64_t kSourceMaxStatementTokens = 65536; // between ';', '{' and '}'

// A refusal, by the text's line numbering (1 = first line).
struct SourceBoundsError {
    int line = 0;
    std::string message;
};

enum class SourceTokenKind { Space, Comment, String, Identifier, Number, Punctuation };

// A token of the text; the tokens of a text keep every byte of it.
struct SourceToken {
    SourceTokenKind kind = SourceTokenKind::Space;
    size_t offset = 0;
    size_t length = 0;
    int line = 1;                // of its first byte
    bool inDirective = false;    // part of a preprocessor line
    bool directiveStart = false; // the '#' that opens a preprocessor line
};

// Splits the text as written into tokens (checkSourceBounds reads it as the compiler does); lines
// end at "\n", "\r\n" or a lone "\r", a preprocessor line at a line end that no backslash
// continues; comments are spaces. Strict (the kernel language): a byte outside printable
// ASCII and white space, a NUL in a comment or string, an unterminated comment or string fail with
// their line. Lenient (GLSL): such bytes are punctuation, an unterminated comment runs to the end,
// a string to its line's end; the compiler tells what is wrong with them. Both fail when brackets
// nest deeper than kSourceMaxNesting (in code and within each preprocessor line).
bool tokenizeSource(std::string_view text, bool strict, std::vector<SourceToken>& tokens, SourceBoundsError& error);

// The size, in tokens at most, of what `#include "name"` brings in; none for a name that brings
// in nothing.
using SourceIncludeSize = std::function<std::optional<uint64_t>(std::string_view name)>;

// Estimates what the text's macros expand to, from the bodies of its #define lines (a macro's
// size is a + b x the tokens of its arguments; a name of another macro counts that macro's size,
// whatever the order of the definitions; a macro met again inside its own expansion counts one
// token; a name pasted with ## counts as the largest macro that does not paste), its #if and
// #elif conditions, and its #include lines. Fails past kSourceMaxExpansion tokens in all or
// kSourceMaxStatementTokens in one statement, or macros nested more than kSourceMaxNesting deep.
// Linear in the text.
bool boundSourceMacros(std::string_view text, const std::vector<SourceToken>& tokens, const SourceIncludeSize& includeSize,
                       SourceBoundsError& error);

// The text as the compiler's preprocessor reads it before anything else: every backslash followed
// by a line break ("\n", "\r\n" or a lone "\r") taken out, in code, strings and comments alike.
// `joins` holds the offsets in `text` before which a line break was taken out, in order.
struct SplicedSource {
    std::string text;
    std::vector<size_t> joins;
};
SplicedSource spliceSourceLines(std::string_view text);

// Both checks on what the compiler reads: the spliced text, its comments spaces (a /* */ comment's
// line breaks end no directive), lines numbered as in `text`. What the check cannot read as the
// compiler does is refused: a number run into name bytes ("1.0A0", read by the compiler as a
// number and a name), a backslash in a string, and a // comment continued onto the next line
// where the text may set a #version (below 420 the compiler ends the comment there). Strict: the
// kernel language's reading of characters. None when it passes.
std::optional<SourceBoundsError> checkSourceBounds(std::string_view text, const SourceIncludeSize& includeSize = nullptr,
                                                   bool strict = false);

} // namespace gpu
