/*
 * Reads Lua source text once, without compiling it, and reports where a count first passes one of
 * the limits declared in the sandbox header. The scan loop picks a token by its first byte and
 * hands it to a method that moves the shared position past it. Strings, comments and numbers are
 * passed over, while words and symbols keep a stack of open constructs whose frames hold the
 * counts. The bottom frame stands for the chunk itself and stays for the whole scan. A callback
 * can end the scan early. Separately, a chunk's name is turned into the short form that stands in
 * messages.
 */
#include "TKLuaSourceCheck.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// What the scan keeps of one open construct: a function, a block ("do", "if", "repeat"), or a
// bracket ("(", "[", "{").
struct LuaSourceFrame {
    enum class Kind { function, block, bracket };
    Kind kind;
    // An opening bracket pushes a frame with a count of its own, and closing it brings the outer
    // count back: `a and (b or c) and d` reaches 2 outside the bracket and 1 inside.
    int chained = 0; // 'and' / 'or' of the expression running in it
    int elseifs = 0; // of an 'if'
    // Used in function frames alone: a jump inside nested blocks is added to the nearest function
    // below them on the stack, and a nested function starts again from 0.
    int jumps = 0;   // of a function: 'break', 'goto', labels
};

// Deeper nesting fails to compile anyway (Lua allows 200 levels).
constexpr size_t kLuaSourceMaximumFrames = 4096;

// Plain ASCII ranges, so the result does not depend on the process's locale as isalpha() would.
// Bytes from 128 up are no part of a name and end up in symbol().
bool luaSourceIsNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool luaSourceIsNameChar(unsigned char c)
{
    return luaSourceIsNameStart(c) || (c >= '0' && c <= '9');
}

bool luaSourceIsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Holds pointers into the caller's text, which must outlive the scanner. The text needs no
// terminating zero, since reads are checked against m_end.
class LuaSourceScanner {
public:
    LuaSourceScanner(const char* text, size_t length) : m_p(text), m_end(text + length)
    {
        // The chunk counts as a function, so jumps outside any function have a frame to be counted
        // in.
        m_frames.push_back({LuaSourceFrame::Kind::function});
    }

    std::optional<TKLuaSourceProblem> scan(size_t piece, const std::function<bool()>& stop)
    {
        // Clamped to what is left, so the pointer never goes beyond the end of the text.
        const char* nextLook = m_p + std::min(piece, size_t(m_end - m_p));
        while (m_p < m_end && !m_problem) {
            // Looked at between tokens only, so a long string or comment is finished first. With a
            // piece of 4096 and a string over the first 5000 bytes, stop is asked at 5000 and next
            // at 9096 or soon after. A text no longer than one piece is scanned without asking.
            if (m_p >= nextLook) {
                if (stop && stop())
                    return TKLuaSourceProblem{m_line, std::string(), true};
                nextLook = m_p + std::min(piece, size_t(m_end - m_p));
            }
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '\n' || c == '\r') {
                newline();
            } else if (c == '-' && next(1) == '-') {
                m_p += 2;
                comment();
            } else if (c == '[' && longBracketLevel() >= 0) {
                longBracket(longBracketLevel());
            } else if (c == '"' || c == '\'') {
                shortString(static_cast<char>(c));
            } else if (luaSourceIsNameStart(c)) {
                const char* start = m_p;
                while (m_p < m_end && luaSourceIsNameChar(static_cast<unsigned char>(*m_p)))
                    ++m_p;
                word(start, static_cast<size_t>(m_p - start));
            } else if (luaSourceIsDigit(c) || (c == '.' && luaSourceIsDigit(static_cast<unsigned char>(next(1))))) {
                number();
            } else {
                symbol(c);
            }
        }
        return m_problem;
    }

private:
    char next(size_t ahead) const { return m_end - m_p > static_cast<ptrdiff_t>(ahead) ? m_p[ahead] : '\0'; }

    // A line break: "\n", "\r", "\n\r" and "\r\n" each count once, as Lua counts them.
    void newline()
    {
        const char first = *m_p++;
        // The second byte joins the first only when it differs: "\r\n" is one line, "\n\n" is two.
        if (m_p < m_end && (*m_p == '\n' || *m_p == '\r') && *m_p != first)
            ++m_p;
        ++m_line;
    }

    // At "[": the level of a long bracket ("[[" 0, "[=[" 1, ...), or -1 when none begins here.
    int longBracketLevel() const
    {
        const char* q = m_p + 1;
        int level = 0;
        while (q < m_end && *q == '=') {
            ++q;
            ++level;
        }
        return q < m_end && *q == '[' ? level : -1;
    }

    // From the opening "[" to past the closing bracket of the level (or the end of the text).
    void longBracket(int level)
    {
        // Passes the opening bracket, two "[" and level times "="; longBracketLevel() has just
        // found them here, so this stays within the text.
        m_p += level + 2;
        while (m_p < m_end) {
            // Line breaks inside the bracket go through newline() to keep m_line right for a
            // problem found further down.
            if (*m_p == '\n' || *m_p == '\r') {
                newline();
                continue;
            }
            if (*m_p == ']') {
                const char* q = m_p + 1;
                int closing = 0;
                while (q < m_end && *q == '=' && closing < level) {
                    ++q;
                    ++closing;
                }
                if (closing == level && q < m_end && *q == ']') {
                    m_p = q + 1;
                    return;
                }
            }
            // One byte only, since the next "]" may begin the real closing bracket: at level 1,
            // "]]=]" fails at its first byte and closes from its second.
            ++m_p;
        }
    }

    // After "--": a long comment, or the rest of the line.
    void comment()
    {
        if (m_p < m_end && *m_p == '[') {
            if (const int level = longBracketLevel(); level >= 0) {
                longBracket(level);
                return;
            }
        }
        while (m_p < m_end && *m_p != '\n' && *m_p != '\r')
            ++m_p;
    }

    void shortString(char quote)
    {
        ++m_p;
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == quote) {
                ++m_p;
                break;
            }
            if (c == '\n' || c == '\r') {
                // Unfinished: the compiler says so.
                newline();
                break;
            }
            // The escaped byte is passed together with its backslash, so `\"` does not close the
            // string. An escaped line break goes on with the string and still counts as a line.
            if (c == '\\' && m_p + 1 < m_end) {
                ++m_p;
                if (*m_p == '\n' || *m_p == '\r')
                    newline();
                else
                    ++m_p;
                continue;
            }
            ++m_p;
        }
        operand();
    }

    void number()
    {
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (luaSourceIsNameChar(c) || c == '.') {
                ++m_p;
                if ((c == 'e' || c == 'E' || c == 'p' || c == 'P') && m_p < m_end && (*m_p == '+' || *m_p == '-'))
                    ++m_p;
                continue;
            }
            break;
        }
        operand();
    }

    void operand() { m_label = Label::none; }

    LuaSourceFrame& top() { return m_frames.back(); }

    // Finds the innermost open function, looking through blocks and brackets. The bottom frame is
    // a function, so the loop always finds one.
    LuaSourceFrame& function()
    {
        for (auto frame = m_frames.rbegin(); frame != m_frames.rend(); ++frame) {
            if (frame->kind == LuaSourceFrame::Kind::function)
                return *frame;
        }
        return m_frames.front();
    }

    // At the bound the position jumps to the end, which ends the scan with no problem reported. A
    // push may move the frames in memory, so a reference from top() or function() must not be kept
    // across it.
    void push(LuaSourceFrame::Kind kind)
    {
        if (m_frames.size() >= kLuaSourceMaximumFrames) {
            // Lua refuses such nesting itself; nothing more to count.
            m_p = m_end;
            return;
        }
        m_frames.push_back({kind});
    }

    void pop()
    {
        // The last frame stays even when the text has too many 'end', because top() needs one.
        if (m_frames.size() > 1)
            m_frames.pop_back();
    }

    void count(int& counter, int limit, const char* message)
    {
        // The limit itself is still allowed: the 1024th passes and the 1025th sets the problem,
        // which ends the scan loop with the line of that token.
        if (++counter > limit)
            m_problem = TKLuaSourceProblem{m_line, std::string(message) + " (limit is " + std::to_string(limit) + ")"};
    }

    void word(const char* word, size_t length)
    {
        const auto is = [&](const char* keyword) { return std::strlen(keyword) == length && std::memcmp(word, keyword, length) == 0; };
        // The word after an opening "::" is the label's name, so it is neither compared with the
        // keywords nor taken for an operand.
        if (m_label == Label::opened) {
            m_label = Label::named;
            return;
        }
        m_label = Label::none;
        if (is("and") || is("or")) {
            count(top().chained, kTKLuaMaximumChainedConditions, "too many 'and' and 'or' in one expression");
            return;
        }
        if (is("not") || is("nil") || is("true") || is("false")) {
            return;
        }
        if (is("function")) {
            // A function in an expression leaves the expression's chain as it was.
            push(LuaSourceFrame::Kind::function);
            return;
        }
        const bool keyword = is("break") || is("do") || is("else") || is("elseif") || is("end") || is("for") ||
                             is("goto") || is("if") || is("in") || is("local") || is("repeat") || is("return") ||
                             is("then") || is("until") || is("while");
        if (!keyword)
            return; // a name: an operand
        // Every other keyword ends the expression before it.
        top().chained = 0;
        // 'while' and 'for' get their frame at their 'do', and 'if' gets its own at once since
        // 'then' opens none. That way one 'end' closes one frame.
        if (is("do") || is("if") || is("repeat")) {
            push(LuaSourceFrame::Kind::block);
        } else if (is("end") || is("until")) {
            // 'until' closes the loop before its condition is read, so the condition's 'and' and
            // 'or' count in the frame around the loop.
            pop();
            top().chained = 0;
        } else if (is("elseif")) {
            // Blocks inside the branch before it are closed by now, so the top frame is that of
            // the 'if'.
            count(top().elseifs, kTKLuaMaximumElseifs, "too many 'elseif' in one 'if'");
        } else if (is("break") || is("goto")) {
            count(function().jumps, kTKLuaMaximumJumps, "too many 'break', 'goto' and labels in one function");
        }
    }

    void symbol(unsigned char c)
    {
        // Read and cleared in one step, so that the closing "::" still sees the name before it:
        // "::top::" goes through opened, named and none, and adds one jump.
        const Label label = std::exchange(m_label, Label::none);
        switch (c) {
        case ':':
            if (next(1) == ':') {
                m_p += 2;
                // "::name::" counts once.
                if (label == Label::named)
                    return;
                count(function().jumps, kTKLuaMaximumJumps, "too many 'break', 'goto' and labels in one function");
                m_label = Label::opened;
                return;
            }
            break;
        case '=':
            if (next(1) == '=') {
                m_p += 2;
                return;
            }
            top().chained = 0;
            break;
        case ',':
        case ';':
            top().chained = 0;
            break;
        case '(':
        case '[':
        case '{':
            push(LuaSourceFrame::Kind::bracket);
            break;
        case ')':
        case ']':
        case '}':
            // A closing bracket without its opening one must not take away the frame of a block or
            // function.
            if (top().kind == LuaSourceFrame::Kind::bracket)
                pop();
            break;
        default:
            break;
        }
        // push() may have moved the position to the end already; without the test it would go past
        // it.
        if (m_p < m_end)
            ++m_p;
    }

    const char* m_p;
    const char* const m_end;
    int m_line = 1;
    // Where the scan stands in a label ("::name::").
    enum class Label { none, opened, named };
    Label m_label = Label::none;
    std::vector<LuaSourceFrame> m_frames;
    std::optional<TKLuaSourceProblem> m_problem;
};

} // namespace

std::optional<TKLuaSourceProblem> tkLuaCheckSource(const char* text, size_t length, size_t piece,
                                                   const std::function<bool()>& stop)
{
    // A piece of 0 is taken as 1.
    return LuaSourceScanner(text, length).scan(std::max<size_t>(piece, 1), stop);
}

// Gives at most 59 characters, in a form chosen by the first one: '=' shows the rest as it is, '@'
// marks a file name, and anything else is taken as the source itself. The name must be a
// zero-terminated string, not null.
std::string tkLuaChunkId(const char* chunkName)
{
    // LUA_IDSIZE: the space of the name with its terminating zero.
    constexpr size_t kIdSize = 60;
    const std::string source(chunkName);
    if (!source.empty() && source[0] == '=')
        return source.substr(1, kIdSize - 1);
    if (!source.empty() && source[0] == '@') {
        if (source.size() <= kIdSize)
            return source.substr(1);
        // Keeps the end of a long file name, its most telling part: "..." and the last 56
        // characters make 59.
        return "..." + source.substr(source.size() - (kIdSize - 4));
    }
    // [string "source"], cut at its first line break and to the space left.
    const size_t room = kIdSize - std::strlen("[string \"...\"]") - 1;
    // The frame with its dots takes 14 characters and the terminating zero 1, which leaves 45.
    const size_t lineBreak = source.find('\n');
    std::string shown;
    // Up to 44 characters on one line are shown whole; from 45 on, or with a line break, the dots
    // are added. Cut at 45, the result is 59 characters long.
    if (source.size() < room && lineBreak == std::string::npos) {
        shown = source;
    } else {
        shown = source.substr(0, std::min(lineBreak == std::string::npos ? source.size() : lineBreak, room)) + "...";
    }
    return "[string \"" + shown + "\"]";
}
