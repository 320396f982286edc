/*
 * Measures how much work a shader text would give a compiler and refuses it, with a line and a
 * message, when a bound is passed. The text is first spliced at its continued line breaks;
 * SourceLexer then cuts it into tokens and checks bytes and bracket depth; SourceMacroBound last
 * estimates how many tokens macros and headers bring, without expanding them. Tokens are offsets
 * into the text they were cut from, so the macro step must get that same text. The first bound
 * passed ends the check.
 */
#include "SourceBounds.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace gpu {

namespace {

// Plain ASCII ranges, so the C locale has no say and bytes from 0x80 up do not belong to a name.
bool isSourceIdentifierStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isSourceDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isSourceIdentifierByte(unsigned char c) { return isSourceIdentifierStart(c) || isSourceDigit(c); }
bool isSourceSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isSourceHexDigit(unsigned char c) { return isSourceDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the compiler reads the run of name bytes and dots that starts with a digit (or a dot and
// a digit) as one number. Where it does not, it ends the number early and reads what follows as
// names, which may be macros: such a run is refused.
bool isReadableNumber(std::string_view w)
{
    static constexpr std::string_view kIntegerSuffixes[] = {"", "u", "U", "l", "L", "s", "S", "ul", "uL", "Ul",
                                                           "UL", "us", "uS", "Us", "US"};
    static constexpr std::string_view kFloatSuffixes[] = {"", "f", "F", "lf", "lF", "Lf", "LF", "hf", "hF", "Hf", "HF"};
    const auto oneOf = [](std::string_view suffix, const auto& list) {
        return std::find(std::begin(list), std::end(list), suffix) != std::end(list);
    };
    size_t i = 0;
    // The hex digits run to the first byte that is not one, and what remains must be an integer
    // suffix. "0x1Fu" leaves "u" and passes; "0x" alone is too short for this branch, reads below
    // as 0 with the suffix "x" and is refused.
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        for (i = 2; i < w.size() && isSourceHexDigit(static_cast<unsigned char>(w[i])); ++i) {
        }
        return i > 2 && oneOf(w.substr(i), kIntegerSuffixes);
    }
    size_t digits = 0;
    for (; i < w.size() && isSourceDigit(static_cast<unsigned char>(w[i])); ++i)
        ++digits;
    bool real = false;
    if (i < w.size() && w[i] == '.') {
        real = true;
        for (++i; i < w.size() && isSourceDigit(static_cast<unsigned char>(w[i])); ++i)
            ++digits;
    }
    if (digits == 0)
        return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        real = true;
        ++i;
        if (i < w.size() && (w[i] == '+' || w[i] == '-'))
            ++i;
        // An exponent needs a digit: "1e" and "1e+" are both refused.
        const size_t from = i;
        for (; i < w.size() && isSourceDigit(static_cast<unsigned char>(w[i])); ++i) {
        }
        if (i == from)
            return false;
    }
    // "2.0f" passes and "2f" is refused: without a dot or an exponent the number is an integer,
    // and f is not an integer suffix.
    return real ? oneOf(w.substr(i), kFloatSuffixes) : oneOf(w.substr(i), kIntegerSuffixes);
}

std::string sourceByteName(unsigned char c)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(c));
    return text;
}

class SourceLexer {
public:
    // `joins`: the text is spliced (spliceSourceLines), its line breaks all real; the offsets where
    // a continued line break was taken out keep the original line numbering.
    SourceLexer(std::string_view text, bool strict, const std::vector<size_t>* joins = nullptr)
        : m_text(text), m_strict(strict), m_joins(joins)
    {
        // A join at offset 0 lies before the first byte, and no advance() would count it in time.
        countJoins();
    }

    // A // comment that a continuation carried over a line break.
    bool lineCommentJoined() const { return m_lineCommentJoined; }

    // Each turn of the loop reads one token of at least one byte, so on success the tokens cover
    // the text without gaps, spaces and comments included. On failure the tokens read so far stay
    // in the vector.
    bool run(std::vector<SourceToken>& tokens, SourceBoundsError& error)
    {
        size_t depth = 0;          // in code
        size_t directiveDepth = 0; // within the current preprocessor line
        while (m_at < m_text.size()) {
            const size_t start = m_at;
            const int line = m_line;
            const unsigned char c = byte(m_at);
            SourceTokenKind kind = SourceTokenKind::Punctuation;
            if (isSourceSpace(c)) {
                kind = SourceTokenKind::Space;
                while (m_at < m_text.size() && isSourceSpace(byte(m_at)))
                    advance();
            } else if (c == '/' && peek(1) == '/') {
                kind = SourceTokenKind::Comment;
                // Joins before the comment are already counted, so a change of m_nextJoin means
                // that one fell inside the comment or at its end.
                const size_t joinsBefore = m_nextJoin;
                while (m_at < m_text.size() && byte(m_at) != '\n' && byte(m_at) != '\r') {
                    if (m_strict && byte(m_at) == 0)
                        return fail(error, "invalid character (0x00) in a comment");
                    advance();
                }
                m_lineCommentJoined = m_lineCommentJoined || m_nextJoin != joinsBefore;
            } else if (c == '/' && peek(1) == '*') {
                kind = SourceTokenKind::Comment;
                advance();
                advance();
                while (true) {
                    if (m_at >= m_text.size()) {
                        if (m_strict)
                            return fail(error, "unterminated comment", line);
                        break;
                    }
                    if (m_strict && byte(m_at) == 0)
                        return fail(error, "invalid character (0x00) in a comment");
                    if (byte(m_at) == '*' && peek(1) == '/') {
                        advance();
                        advance();
                        break;
                    }
                    advance();
                }
            } else if (c == '"') {
                kind = SourceTokenKind::String;
                advance();
                while (true) {
                    if (m_at >= m_text.size() || byte(m_at) == '\n' || byte(m_at) == '\r') {
                        if (m_strict)
                            return fail(error, "unterminated string", line);
                        break;
                    }
                    if (m_strict && byte(m_at) == 0)
                        return fail(error, "invalid character (0x00) in a string");
                    // The compiler reads escapes in some strings and not in others (#include).
                    if (m_joins && byte(m_at) == '\\')
                        return fail(error, "a backslash in a string");
                    // Steps over the byte after the backslash, so an escaped quote does not end
                    // the string; a line break is left in place to end it.
                    if (byte(m_at) == '\\' && m_at + 1 < m_text.size() && byte(m_at + 1) != '\n' && byte(m_at + 1) != '\r')
                        advance();
                    else if (byte(m_at) == '"') {
                        advance();
                        break;
                    }
                    advance();
                }
            } else if (isSourceIdentifierStart(c)) {
                kind = SourceTokenKind::Identifier;
                while (m_at < m_text.size() && isSourceIdentifierByte(byte(m_at)))
                    advance();
            } else if (isSourceDigit(c) || (c == '.' && isSourceDigit(peek(1)))) {
                kind = SourceTokenKind::Number;
                while (m_at < m_text.size()) {
                    const unsigned char d = byte(m_at);
                    // In "1e+5" the sign belongs to the exponent and the token is four bytes; in
                    // "0x1e+5" the e is a hex digit, so the token ends at "0x1e" and + starts the
                    // next one. Byte start + 1 is read only after two bytes are taken.
                    const bool hex = m_at - start > 1 && c == '0' && (byte(start + 1) == 'x' || byte(start + 1) == 'X');
                    if ((d == '+' || d == '-') && !hex && (byte(m_at - 1) == 'e' || byte(m_at - 1) == 'E'))
                        advance();
                    else if (isSourceIdentifierByte(d) || d == '.')
                        advance();
                    else
                        break;
                }
                const std::string_view number = m_text.substr(start, m_at - start);
                if (m_joins && !isReadableNumber(number))
                    return fail(error, "malformed number '" + std::string(number.substr(0, 40)) + "'", line);
            } else if (m_strict && (c < 0x20 || c >= 0x7F)) {
                return fail(error, "invalid character (" + sourceByteName(c) + ")");
            } else {
                // A # opens a directive only as the first thing on its line besides spaces and
                // comments; later ones, as in ##, are plain punctuation, one token each.
                if (c == '#' && m_lineStart)
                    m_directive = true;
                advance();
            }
            // A directive ends at a line break that no backslash continues. A comment is a space:
            // the line breaks inside a /* */ comment neither end a directive nor start a line.
            const bool directive = m_directive;
            // Both flags are read before the space loop changes them, so the space that holds the
            // final line break is still marked as part of its directive.
            const bool opens = directive && kind == SourceTokenKind::Punctuation && c == '#' && m_lineStart;
            if (kind == SourceTokenKind::Space) {
                for (size_t i = start; i < m_at; ++i) {
                    const unsigned char b = byte(i);
                    if ((b == '\n' || b == '\r') && !(i > 0 && continued(i)))
                        m_directive = false, m_lineStart = true;
                }
            } else if (kind != SourceTokenKind::Comment) {
                m_lineStart = false;
            }
            if (opens)
                directiveDepth = 0;
            if (kind == SourceTokenKind::Punctuation) {
                // Code and directives have separate depths, so an unbalanced bracket in a macro's
                // body cannot shift the count for the code after it. The three bracket kinds share
                // one count, and a surplus closing bracket is ignored.
                size_t& d = directive ? directiveDepth : depth;
                if (c == '(' || c == '[' || c == '{') {
                    if (++d > kSourceMaxNesting)
                        return fail(error, "brackets nested more than " + std::to_string(kSourceMaxNesting) + " deep", line);
                } else if ((c == ')' || c == ']' || c == '}') && d > 0) {
                    --d;
                }
            }
            tokens.push_back({kind, start, m_at - start, line, directive, opens});
        }
        return true;
    }

private:
    std::string_view m_text;
    bool m_strict;
    const std::vector<size_t>* m_joins;
    size_t m_nextJoin = 0;
    size_t m_at = 0;
    int m_line = 1;
    bool m_lineStart = true;
    bool m_directive = false;
    bool m_lineCommentJoined = false;

    // A line break taken out before the byte at m_at still counts as a line.
    void countJoins()
    {
        while (m_joins && m_nextJoin < m_joins->size() && (*m_joins)[m_nextJoin] <= m_at)
            ++m_line, ++m_nextJoin;
    }

    unsigned char byte(size_t i) const { return static_cast<unsigned char>(m_text[i]); }
    unsigned char peek(size_t ahead) const { return m_at + ahead < m_text.size() ? byte(m_at + ahead) : 0; }
    // Whether the line break at i follows a backslash (a "\r\n" counts from its '\r').
    bool continued(size_t i) const
    {
        if (m_joins)
            return false;
        if (byte(i) == '\n' && byte(i - 1) == '\r')
            return i >= 2 && byte(i - 2) == '\\';
        return byte(i - 1) == '\\';
    }
    // Lines end at "\n", "\r\n" or a lone "\r".
    void advance()
    {
        const unsigned char c = byte(m_at++);
        if (c == '\n' || (c == '\r' && peek(0) != '\n'))
            ++m_line;
        countJoins();
    }
    bool fail(SourceBoundsError& error, std::string message, int line = 0)
    {
        error = {line ? line : m_line, std::move(message)};
        return false;
    }
};

// Estimates expansion by arithmetic on costs, so a short text that would grow huge is refused
// cheaply. It does not evaluate #if branches or #undef: a macro counts with the largest costs of
// its definitions throughout the text. It keeps references and views into the text and the tokens,
// so both must outlive it unchanged. run() is good for one call, as it moves the conditions out.
class SourceMacroBound {
public:
    SourceMacroBound(std::string_view text, const std::vector<SourceToken>& tokens, const SourceIncludeSize& includeSize)
        : m_text(text), m_tokens(tokens), m_includeSize(includeSize)
    {
    }

    bool run(SourceBoundsError& error)
    {
        collect();
        if (!sizeAll(error))
            return false;
        // A name made by ## may be that of another macro, so its cost depends on theirs. The first
        // pass counts it as one token; when some macro without # costs more than that or copies
        // arguments, everything is sized again with the largest such costs in place of a paste.
        Cost largest;
        bool pastes = false;
        for (const auto& [name, macro] : m_macros) {
            pastes = pastes || macro.pastes;
            if (!macro.pastes)
                largest = {std::max(largest.a, macro.cost.a), std::max(largest.b, macro.cost.b)};
        }
        if (pastes && (largest.a > 1 || largest.b > 0)) {
            m_paste = largest;
            // Back to Open, since size() returns at once for a macro that is done.
            for (auto& [name, macro] : m_macros)
                macro.state = Macro::State::Open, macro.cost = {};
            if (!sizeAll(error))
                return false;
        }
        return uses(error);
    }

private:
    static constexpr uint64_t kLimit = kSourceMaxExpansion;
    static constexpr uint64_t kCap = 4 * kLimit; // sums stop growing here
    // Both operations stop at kCap, and mul tests by division before it multiplies, so a product
    // cannot wrap round to a small number. kCap lies above kLimit, so a capped cost still fails
    // that limit.
    static uint64_t add(uint64_t x, uint64_t y) { return std::min(kCap, x + y); }
    static uint64_t mul(uint64_t x, uint64_t y) { return x && y > kCap / x ? kCap : std::min(kCap, x * y); }

    // A macro with parameter x and the body "x x + 1" has a = 2, for + and 1, and b = 2, for the
    // two x. Called with three argument tokens it gives 2 + 2 * 3 = 8.
    struct Cost {
        uint64_t a = 0; // tokens of its own
        uint64_t b = 0; // copies of the arguments of a call that follows it
    };
    struct Definition {
        int line = 1;
        std::unordered_set<std::string_view> parameters;
        std::vector<const SourceToken*> body;
    };
    // Definitions of one name gather here, because conditions are not evaluated and more than one
    // may apply. The two flags are set as soon as one definition calls for them.
    struct Macro {
        std::vector<Definition> definitions;
        bool functionLike = false;
        bool pastes = false; // its body holds ##
        // Busy marks a macro whose body is being sized. Meeting it again means that it leads back
        // to itself, and the name then counts as one plain token, as the preprocessor does not
        // expand a macro inside its own expansion.
        enum class State { Open, Busy, Done } state = State::Open;
        Cost cost;
    };
    // A run of tokens that expands on its own: a statement of the code, or a condition.
    struct Run {
        std::vector<const SourceToken*> tokens;
        bool statement = false;
    };

    std::string_view m_text;
    const std::vector<SourceToken>& m_tokens;
    const SourceIncludeSize& m_includeSize;
    std::unordered_map<std::string_view, Macro> m_macros;
    std::vector<Run> m_conditions; // #if and #elif lines, which expand macros too
    uint64_t m_included = 0;       // tokens the #include lines bring in
    int m_lastIncludeLine = 0;
    Cost m_paste{1, 0};            // what a ## in a body may make

    bool sizeAll(SourceBoundsError& error)
    {
        // size() and estimate() look names up but do not insert them: an insertion could rehash
        // the map under this loop.
        for (auto& [name, macro] : m_macros) {
            if (!size(name, macro, 0, error))
                return false;
        }
        return true;
    }

    std::string_view word(const SourceToken* t) const { return m_text.substr(t->offset, t->length); }
    bool significant(const SourceToken& t) const
    {
        // A lone backslash is dropped because text that was not spliced still holds its line
        // continuations.
        return t.kind != SourceTokenKind::Space && t.kind != SourceTokenKind::Comment && word(&t) != "\\";
    }

    void collect()
    {
        for (size_t i = 0; i < m_tokens.size(); ++i) {
            if (!m_tokens[i].directiveStart)
                continue;
            std::vector<const SourceToken*> line;
            size_t end = i + 1;
            for (; end < m_tokens.size() && m_tokens[end].inDirective && !m_tokens[end].directiveStart; ++end) {
                if (significant(m_tokens[end]))
                    line.push_back(&m_tokens[end]);
            }
            i = end - 1;
            if (line.empty() || line[0]->kind != SourceTokenKind::Identifier)
                continue;
            const std::string_view keyword = word(line[0]);
            if (keyword == "if" || keyword == "elif") {
                // Not a statement: a condition counts toward the whole expansion but is not held
                // to the statement length.
                m_conditions.push_back({{line.begin() + 1, line.end()}, false});
                continue;
            }
            if (keyword == "include") {
                include(line);
                continue;
            }
            if (keyword != "define" || line.size() < 2 || line[1]->kind != SourceTokenKind::Identifier)
                continue;
            Definition definition;
            definition.line = line[0]->line;
            size_t at = 2;
            // Function-like when '(' touches the name.
            const bool functionLike = at < line.size() && word(line[at]) == "(" &&
                                      line[at]->offset == line[1]->offset + line[1]->length;
            if (functionLike) {
                for (++at; at < line.size() && word(line[at]) != ")"; ++at) {
                    if (line[at]->kind == SourceTokenKind::Identifier)
                        definition.parameters.insert(word(line[at]));
                }
                // Without a closing parenthesis this steps past the end, and the test below then
                // leaves the body empty.
                ++at;
            }
            if (at < line.size())
                definition.body.assign(line.begin() + std::ptrdiff_t(at), line.end());
            Macro& macro = m_macros[word(line[1])];
            // The lexer makes ## two tokens, so this one test finds both pasting and stringizing.
            macro.pastes = macro.pastes || std::any_of(definition.body.begin(), definition.body.end(),
                                                       [&](const SourceToken* t) { return word(t) == "#"; });
            macro.functionLike = macro.functionLike || functionLike;
            macro.definitions.push_back(std::move(definition));
        }
    }

    // `#include "name"` or `#include <name>`: what the header brings in.
    void include(const std::vector<const SourceToken*>& line)
    {
        if (!m_includeSize || line.size() < 2)
            return;
        std::string_view name;
        if (line[1]->kind == SourceTokenKind::String && line[1]->length >= 2) {
            name = word(line[1]).substr(1, line[1]->length - 2);
        } else if (word(line[1]) == "<") {
            const size_t last = line.size() - 1;
            if (last < 2 || word(line[last]) != ">")
                return;
            const size_t from = line[2]->offset;
            name = m_text.substr(from, line[last]->offset - from);
        } else {
            return;
        }
        // A header counts again for each #include line that names it, whether or not its branch is
        // taken; a name without a known size adds nothing. The line is kept for the error in
        // uses().
        if (const std::optional<uint64_t> size = m_includeSize(name)) {
            m_included = add(m_included, *size);
            m_lastIncludeLine = line[0]->line;
        }
    }

    bool fail(SourceBoundsError& error, int line, std::string message)
    {
        error = {line, std::move(message)};
        return false;
    }

    // The cost of a macro, the largest of its definitions.
    bool size(std::string_view name, Macro& macro, size_t depth, SourceBoundsError& error)
    {
        if (macro.state != Macro::State::Open)
            return true;
        // size() and estimate() call each other once per level of nested macros; this limit keeps
        // that recursion within the stack.
        if (depth > kSourceMaxNesting)
            return fail(error, macro.definitions.front().line,
                        "macros nested more than " + std::to_string(kSourceMaxNesting) + " deep");
        macro.state = Macro::State::Busy;
        for (const Definition& d : macro.definitions) {
            Cost cost;
            if (!estimate(d.body, &d.parameters, depth + 1, cost, nullptr, error))
                return false;
            // estimate() opens a frame for a call only when b is above 0; without this, a call to
            // a macro that ignores its arguments would not be read as one.
            if (macro.functionLike)
                cost.b = std::max<uint64_t>(cost.b, 1);
            if (cost.a > kLimit || cost.b > kLimit)
                return fail(error, d.line, "macro expansion too large: '" + std::string(name) + "' expands to more than " +
                                               std::to_string(kSourceMaxExpansion) + " tokens");
            macro.cost.a = std::max(macro.cost.a, cost.a);
            macro.cost.b = std::max(macro.cost.b, cost.b);
        }
        macro.state = Macro::State::Done;
        return true;
    }

    // The cost of a run of tokens; with `overLine`, the line of the token whose expansion passes
    // `over` (the bound plus the run's own tokens).
    bool estimate(const std::vector<const SourceToken*>& run, const std::unordered_set<std::string_view>* parameters,
                  size_t depth, Cost& out, int* overLine, SourceBoundsError& error, uint64_t over = kLimit)
    {
        // One frame for each call whose closing parenthesis is still to come, above the run itself
        // at the bottom. They sit in a vector, so deeply nested calls do not deepen the recursion.
        struct Frame {
            Cost sum;
            Cost callee; // of the macro whose arguments these are; none at the bottom
            size_t depth = 0;
        };
        std::vector<Frame> frames(1);
        uint64_t reach = 0; // the most copies a call after the run may make of its arguments
        for (size_t i = 0; i < run.size(); ++i) {
            const SourceToken* t = run[i];
            const std::string_view w = word(t);
            Frame& top = frames.back();
            Cost c{1, 0};
            if (t->kind == SourceTokenKind::Identifier) {
                if (parameters && parameters->count(w)) {
                    // A parameter has no tokens of its own: it stands for one copy of its
                    // argument.
                    c = {0, 1};
                } else if (auto found = m_macros.find(w); found != m_macros.end()) {
                    Macro& macro = found->second;
                    if (!size(w, macro, depth, error))
                        return false;
                    if (macro.state == Macro::State::Done) {
                        if (i + 1 < run.size() && word(run[i + 1]) == "(" && macro.cost.b > 0) {
                            // The call's parenthesis is skipped and depth starts at 1 for it, so
                            // that inner pairs, such as (a) among the arguments, do not end the
                            // call.
                            frames.push_back({{}, macro.cost, 1});
                            ++i;
                            continue;
                        }
                        // A function-like name with no parenthesis after it stays one token. It
                        // may still be called by a parenthesis that follows the run, so its copies
                        // are carried out through reach.
                        if (!macro.functionLike)
                            c = {macro.cost.a, 0};
                        reach = std::max(reach, macro.cost.b);
                    }
                }
            } else if (w == "#") {
                // With a paste cost of 5, the body "a ## b" counts 1 + 5 + 0 + 1 = 7.
                c = i > 0 && word(run[i - 1]) == "#" ? Cost{} : Cost{m_paste.a, 0}; // ## makes one name
                reach = std::max(reach, m_paste.b);
            } else if (w == "(") {
                ++top.depth;
            } else if (w == ")" && top.depth > 0 && --top.depth == 0 && frames.size() > 1) {
                // A copy, because pop_back() destroys the frame that top refers to; into is
                // fetched anew for the same reason.
                const Frame call = top;
                frames.pop_back();
                c = {add(call.callee.a, mul(call.callee.b, call.sum.a)), mul(call.callee.b, call.sum.b)};
            }
            Frame& into = frames.back();
            into.sum = {add(into.sum.a, c.a), add(into.sum.b, c.b)};
            // Only the bottom frame is tested, as the cost of a call is known once it closes. i +
            // 1 is the number of the run's own tokens read so far, which the bound leaves out.
            if (overLine && !*overLine && frames.size() == 1 && into.sum.a > over + i + 1)
                *overLine = t->line;
        }
        // Calls left open expand nothing: their tokens count once.
        while (frames.size() > 1) {
            const Frame call = frames.back();
            frames.pop_back();
            frames.back().sum = {add(frames.back().sum.a, add(1, call.sum.a)), add(frames.back().sum.b, call.sum.b)};
        }
        out = frames.back().sum;
        out.b = std::max(out.b, reach);
        if (overLine && !*overLine && out.a > over + run.size() && !run.empty())
            *overLine = run.back()->line;
        return true;
    }

    // The code's statements (split at ';', '{' and '}' outside parentheses), each with the macros
    // it names expanded, and the conditions.
    bool uses(SourceBoundsError& error)
    {
        std::vector<Run> runs;
        Run current{{}, true};
        // Semicolons in parentheses do not split, so "for (int i = 0; i < 4; ++i) {" is one run. A
        // parenthesis left open joins the code after it to the same run.
        size_t parentheses = 0;
        for (const SourceToken& t : m_tokens) {
            if (t.inDirective || !significant(t))
                continue;
            current.tokens.push_back(&t);
            const std::string_view w = word(&t);
            if (w == "(")
                ++parentheses;
            else if (w == ")" && parentheses > 0)
                --parentheses;
            else if (parentheses == 0 && (w == ";" || w == "{" || w == "}"))
                runs.push_back(std::exchange(current, Run{{}, true}));
        }
        if (!current.tokens.empty())
            runs.push_back(std::move(current));
        runs.insert(runs.end(), std::make_move_iterator(m_conditions.begin()), std::make_move_iterator(m_conditions.end()));

        // The text's own tokens do not count against the bound of the whole.
        uint64_t total = m_included, own = 0;
        if (total > kLimit)
            return fail(error, m_lastIncludeLine, expansionMessage());
        for (const Run& run : runs) {
            if (run.tokens.empty())
                continue;
            // own grows by what the text holds and total by what it expands to, so the test
            // against kLimit + own measures growth alone: 100 tokens that expand to 400 use up 300
            // of the limit.
            own += run.tokens.size();
            Cost cost;
            int overLine = 0;
            if (m_macros.empty()) {
                cost.a = run.tokens.size();
            } else {
                // What the bound leaves this run beyond its own tokens.
                const uint64_t left = kLimit + (own - run.tokens.size()) - std::min(total, kLimit + own - run.tokens.size());
                // After those 100 tokens counted as 400, left is kLimit - 300. It lets estimate()
                // name the line on which the limit is passed, rather than just the end of the run.
                if (!estimate(run.tokens, nullptr, 0, cost, &overLine, error, left))
                    return false;
            }
            total = add(total, cost.a);
            if (total > kLimit + own)
                return fail(error, overLine ? overLine : run.tokens.back()->line, expansionMessage());
            // The two messages tell a statement that is too long as written from one that only its
            // macros make too long.
            if (run.statement && cost.a > kSourceMaxStatementTokens) {
                const std::string limit = std::to_string(kSourceMaxStatementTokens);
                return fail(error, run.tokens.front()->line,
                            run.tokens.size() > kSourceMaxStatementTokens
                                ? "statement too long: more than " + limit + " tokens"
                                : "macro expansion too large: a statement expands to more than " + limit + " tokens");
            }
        }
        return true;
    }

    static std::string expansionMessage()
    {
        return "macro expansion too large: the text's macros expand to more than " + std::to_string(kSourceMaxExpansion) +
               " tokens";
    }
};

} // namespace

// Without joins the lexer takes the text as written: it follows line continuations itself and does
// not refuse backslashes in strings or malformed numbers.
bool tokenizeSource(std::string_view text, bool strict, std::vector<SourceToken>& tokens, SourceBoundsError& error)
{
    return SourceLexer(text, strict).run(tokens, error);
}

bool boundSourceMacros(std::string_view text, const std::vector<SourceToken>& tokens, const SourceIncludeSize& includeSize,
                       SourceBoundsError& error)
{
    return SourceMacroBound(text, tokens, includeSize).run(error);
}

SplicedSource spliceSourceLines(std::string_view text)
{
    SplicedSource out;
    out.text.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
            // The offset is that of the next byte kept. Two continuations in a row give the same
            // offset twice, which the lexer counts as two lines.
            out.joins.push_back(out.text.size());
            i += text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n' ? 2 : 1;
            continue;
        }
        out.text += text[i];
    }
    return out;
}

std::optional<SourceBoundsError> checkSourceBounds(std::string_view text, const SourceIncludeSize& includeSize, bool strict)
{
    // Must live to the end of the function: the lexer and the macro bound read views of its text,
    // and token offsets refer to it. Lines in errors are still those of the text passed in,
    // because the joins restore them.
    const SplicedSource spliced = spliceSourceLines(text);
    std::vector<SourceToken> tokens;
    SourceBoundsError error;
    SourceLexer lexer(spliced.text, strict, &spliced.joins);
    if (!lexer.run(tokens, error))
        return error;
    // Below version 420 the compiler ends a // comment at a continued line break, and the text
    // may name its version: the two readings of such a comment are not both checked.
    if (lexer.lineCommentJoined() && spliced.text.find("version") != std::string::npos) {
        // Finds the first // comment with a join after its start and up to its end, the same range
        // that made the lexer set its flag, to report the line it begins on.
        const auto comment = std::find_if(tokens.begin(), tokens.end(), [&](const SourceToken& t) {
            return t.kind == SourceTokenKind::Comment && spliced.text.compare(t.offset, 2, "//") == 0 &&
                   std::any_of(spliced.joins.begin(), spliced.joins.end(),
                               [&](size_t j) { return j > t.offset && j <= t.offset + t.length; });
        });
        return SourceBoundsError{comment != tokens.end() ? comment->line : 1,
                                 "a line continuation ends a // comment in a text that may set its #version"};
    }
    if (!boundSourceMacros(spliced.text, tokens, includeSize, error))
        return error;
    return std::nullopt;
}

} // namespace gpu
