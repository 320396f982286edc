/*
 * Matches Lua patterns for string.find, match, gmatch and gsub, and installs these functions in a
 * string table. Each call sets up a PatternMatch over the subject and pattern, then tries
 * patternMatch at successive start positions; the matcher calls itself for captures and
 * repetitions, so a failed branch can be undone and another tried. Captures collect in the shared
 * PatternMatch and are pushed as Lua values once a match succeeds. Finds without special
 * characters bypass the matcher for a linear search. Loops report their work through
 * tkLuaChargeWork as they go, so a long match counts towards the deadline while it runs.
 */
#include "TKLuaPatterns.h"

#include "TKLuaSandbox.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

// Lua pattern matching: a backtracking matcher over byte strings. Everything here may raise Lua
// errors (longjmp), so it keeps no object with a destructor alive.

namespace {

constexpr char kPatternEscape = '%';
constexpr int kPatternMaximumCaptures = 32; // LUA_MAXCAPTURES
constexpr int kPatternMaximumDepth = 200;   // recursion of the matcher, as Lua's MAXCCALLS
// Both markers are negative so that they can't be confused with a real capture length, which is
// zero or more.
constexpr ptrdiff_t kCaptureUnfinished = -1;
constexpr ptrdiff_t kCapturePosition = -2;
// The list has no ')' or ']', so a find whose pattern holds only those is searched for as plain
// text and never reaches the matcher.
const char* const kPatternSpecials = "^$*+?.([%-";
// Plain finds: needles up to this length search with a table on the stack, longer ones in windows
// of at least this many bytes.
constexpr size_t kPatternShortNeedle = 256;
constexpr size_t kPatternFindWindow = size_t(1) << 20;

// The state of one match attempt, shared by the recursive calls. Both strings are borrowed: they
// must stay on the Lua stack or in upvalues while this is in use. Entries of captures below level
// are set, the others are garbage. depth counts down the nested patternMatch calls still allowed,
// and level must be put back to 0 before each new start position.
struct PatternMatch {
    const char* subjectStart;
    const char* subjectEnd;
    const char* patternEnd;
    lua_State* L;
    int depth;
    int level;
    struct {
        const char* start;
        ptrdiff_t length;
    } captures[kPatternMaximumCaptures];
};

const char* patternMatch(PatternMatch* ms, const char* s, const char* p);

// Searches from the newest capture down, so a ')' closes the innermost open one: in "((a)b)" the
// first ')' closes index 1 and the second index 0. Position captures are skipped, since their
// marker differs from the unfinished one.
int patternCaptureToClose(PatternMatch* ms)
{
    int level = ms->level;
    for (level--; level >= 0; level--) {
        if (ms->captures[level].length == kCaptureUnfinished)
            return level;
    }
    return luaL_error(ms->L, "invalid pattern capture");
}

// Turns the digit character of a back reference into an index: '1' gives 0, while '0' gives -1 and
// raises. A capture that is still open is refused too, because it has no length yet.
int patternCheckCapture(PatternMatch* ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms->level || ms->captures[l].length == kCaptureUnfinished)
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

// Returns the position just past one single-character item: a plain character, an escape pair or a
// whole set. A repetition sign, if there is one, stands at the returned position. Malformed items
// raise here, so the functions that later read the item can rely on its shape.
const char* patternClassEnd(PatternMatch* ms, const char* p)
{
    switch (*p++) {
    case kPatternEscape:
        if (p == ms->patternEnd)
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        // The first character is consumed before any test for ']', so a ']' directly after '[' or
        // '[^' belongs to the set: "[]]" is a complete set holding ']'.
        do { // look for a ']'
            if (p == ms->patternEnd)
                luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kPatternEscape && p < ms->patternEnd)
                p++; // skip escapes (e.g. '%]')
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

// The lower-case letter selects the test and an upper-case one inverts its result, so %D is true
// for what %d rejects. Anything that is no class letter stands for itself, which is how "%."
// matches a dot. c must be an unsigned byte value, as the ctype functions require.
bool patternMatchClass(int c, int cl)
{
    bool result;
    switch (std::tolower(cl)) {
    case 'a': result = std::isalpha(c); break;
    case 'c': result = std::iscntrl(c); break;
    case 'd': result = std::isdigit(c); break;
    case 'g': result = std::isgraph(c); break;
    case 'l': result = std::islower(c); break;
    case 'p': result = std::ispunct(c); break;
    case 's': result = std::isspace(c); break;
    case 'u': result = std::isupper(c); break;
    case 'w': result = std::isalnum(c); break;
    case 'x': result = std::isxdigit(c); break;
    case 'z': result = (c == 0); break; // deprecated, still in 5.2
    default: return cl == c;
    }
    return std::isupper(cl) ? !result : result;
}

// Whether c is in the set [...] from p (at '[') to classEnd (at ']').
bool patternMatchBracketClass(int c, const char* p, const char* classEnd)
{
    bool matches = true;
    if (*(p + 1) == '^') {
        matches = false;
        p++;
    }
    // The pre-increment steps over '[' or, after the p++ above, over '^'. In "[a-z]" with c 'm', p
    // moves from 'a' to 'z' and 'm' lies between them. In "[a-]" p + 2 is classEnd, so no range is
    // seen and both 'a' and '-' count as plain members.
    while (++p < classEnd) {
        if (*p == kPatternEscape) {
            p++;
            if (patternMatchClass(c, static_cast<unsigned char>(*p)))
                return matches;
        } else if (*(p + 1) == '-' && p + 2 < classEnd) {
            p += 2;
            if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p))
                return matches;
        } else if (static_cast<unsigned char>(*p) == c) {
            return matches;
        }
    }
    return !matches;
}

// Tests one subject byte against the item from p to ep. The end check comes first, so at the end
// of the subject nothing matches, not even '.', and the expanding loops stop there.
bool patternSingleMatch(PatternMatch* ms, const char* s, const char* p, const char* ep)
{
    if (s >= ms->subjectEnd)
        return false;
    const int c = static_cast<unsigned char>(*s);
    switch (*p) {
    case '.': return true;
    case kPatternEscape: return patternMatchClass(c, static_cast<unsigned char>(*(p + 1)));
    case '[': return patternMatchBracketClass(c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
    }
}

// p points at the two delimiters after "%b". Returns the position after the closing delimiter that
// balances the first opening one, or null. On "(a(b)c)" with "()" the count goes 1, 2, 1, 0 and
// the whole text matches.
const char* patternMatchBalance(PatternMatch* ms, const char* s, const char* p)
{
    if (p >= ms->patternEnd - 1)
        luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms->subjectEnd || *s != *p)
        return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int count = 1;
    while (++s < ms->subjectEnd) {
        tkLuaChargeWork(ms->L, 1);
        // The closing delimiter is tested before the opening one, so when both are the same
        // character the next occurrence ends the match instead of nesting deeper.
        if (*s == close) {
            if (--count == 0)
                return s + 1;
        } else if (*s == open) {
            count++;
        }
    }
    return nullptr;
}

// The work of matching one character against the class from p to ep: its length.
void patternChargeClass(PatternMatch* ms, const char* p, const char* ep)
{
    tkLuaChargeWork(ms->L, static_cast<size_t>(ep - p));
}

// First counts how many characters in a row match the item, then tries the rest of the pattern
// after ep's repetition sign. For "a*ab" on "aaab" i reaches 3, "ab" fails there, and i = 2
// succeeds with the match ending at 4.
const char* patternMaxExpand(PatternMatch* ms, const char* s, const char* p, const char* ep)
{
    ptrdiff_t i = 0;
    while (patternSingleMatch(ms, s + i, p, ep)) {
        patternChargeClass(ms, p, ep);
        i++;
    }
    // Tries the longest repetition first, then shorter ones.
    while (i >= 0) {
        if (const char* result = patternMatch(ms, s + i, ep + 1))
            return result;
        i--;
    }
    return nullptr;
}

// Tries the rest of the pattern before taking another character, so the shortest repetition wins.
// It fails once the next character doesn't fit the item or the subject ends.
const char* patternMinExpand(PatternMatch* ms, const char* s, const char* p, const char* ep)
{
    for (;;) {
        if (const char* result = patternMatch(ms, s, ep + 1))
            return result;
        patternChargeClass(ms, p, ep);
        if (!patternSingleMatch(ms, s, p, ep))
            return nullptr;
        s++;
    }
}

// Records the capture and matches the whole rest of the pattern inside this call, so the result is
// the end of the entire match, not of the capture. what is one of the two markers; a position
// capture is complete at once and needs no ')' of its own.
const char* patternStartCapture(PatternMatch* ms, const char* s, const char* p, ptrdiff_t what)
{
    const int level = ms->level;
    if (level >= kPatternMaximumCaptures)
        luaL_error(ms->L, "too many captures");
    ms->captures[level].start = s;
    ms->captures[level].length = what;
    ms->level = level + 1;
    const char* result = patternMatch(ms, s, p);
    if (!result)
        ms->level--; // undo the capture
    return result;
}

const char* patternEndCapture(PatternMatch* ms, const char* s, const char* p)
{
    const int l = patternCaptureToClose(ms);
    ms->captures[l].length = s - ms->captures[l].start;
    const char* result = patternMatch(ms, s, p);
    // The capture is reopened on failure, because a caller that backtracks may reach the same ')'
    // again at another subject position.
    if (!result)
        ms->captures[l].length = kCaptureUnfinished;
    return result;
}

const char* patternMatchCapture(PatternMatch* ms, const char* s, int l)
{
    l = patternCheckCapture(ms, l);
    const size_t length = static_cast<size_t>(ms->captures[l].length);
    tkLuaChargeWork(ms->L, length);
    // The remaining length is compared first so that memcmp can't read past the end of the
    // subject.
    if (static_cast<size_t>(ms->subjectEnd - s) >= length && std::memcmp(ms->captures[l].start, s, length) == 0)
        return s + length;
    return nullptr;
}

// Returns the end of the match for the whole pattern from p, or null. Plain items advance s and p
// in the loop, while captures and repetitions recurse to match what follows. Only the recursing
// parts use up depth, so a long literal pattern isn't limited by it.
const char* patternMatch(PatternMatch* ms, const char* s, const char* p)
{
    // Every normal way out passes the depth++ at the bottom, so the budget is whole again for the
    // next start position. With a budget of 200, the 201st nested call raises.
    if (ms->depth-- == 0)
        luaL_error(ms->L, "pattern too complex");
    tkLuaChargeWork(ms->L, 1);
    for (;;) { // each iteration matches from s against the pattern from p
        if (p == ms->patternEnd)
            break;
        bool single = false;
        switch (*p) {
        case '(':
            if (*(p + 1) == ')')
                s = patternStartCapture(ms, s, p + 2, kCapturePosition);
            else
                s = patternStartCapture(ms, s, p + 1, kCaptureUnfinished);
            break;
        case ')':
            s = patternEndCapture(ms, s, p + 1);
            break;
        case '$':
            // '$' is an anchor only as the last character of the pattern; elsewhere it is matched
            // as an ordinary character.
            if (p + 1 == ms->patternEnd) {
                s = (s == ms->subjectEnd) ? s : nullptr;
                break;
            }
            single = true;
            break;
        case kPatternEscape:
            switch (*(p + 1)) {
            case 'b':
                s = patternMatchBalance(ms, s, p + 2);
                if (s) {
                    // Skips "%b" and its two delimiters.
                    p += 4;
                    continue;
                }
                break;
            case 'f': {
                p += 2;
                if (*p != '[')
                    luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char* ep = patternClassEnd(ms, p);
                patternChargeClass(ms, p, ep);
                // Both edges of the subject count as a NUL character, so "%f[%w]" can match before
                // the first letter and "%f[%W]" after the last. The previous character is looked
                // up from the start of the subject, not from where the search began.
                const int previous = (s == ms->subjectStart) ? '\0' : static_cast<unsigned char>(*(s - 1));
                const int current = (s < ms->subjectEnd) ? static_cast<unsigned char>(*s) : '\0';
                if (!patternMatchBracketClass(previous, p, ep - 1) && patternMatchBracketClass(current, p, ep - 1)) {
                    p = ep;
                    continue;
                }
                s = nullptr;
                break;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = patternMatchCapture(ms, s, static_cast<unsigned char>(*(p + 1)));
                if (s) {
                    p += 2;
                    continue;
                }
                break;
            default:
                single = true;
                break;
            }
            break;
        default:
            single = true;
            break;
        }
        if (!single)
            break;
        // A single character class, maybe followed by a repetition: literal text matches here,
        // a character a turn, with no call of its own.
        const char* ep = patternClassEnd(ms, p);
        patternChargeClass(ms, p, ep);
        if (!patternSingleMatch(ms, s, p, ep)) {
            // These signs allow zero repetitions, so the item and its sign are skipped without
            // moving s. '+' isn't among them: it needs the one match that has just failed.
            if (*ep == '*' || *ep == '?' || *ep == '-') { // accepts no repetition
                p = ep + 1;
                continue;
            }
            s = nullptr;
            break;
        }
        switch (*ep) {
        case '?': {
            // Taking the character is tried first; if the rest then fails, the loop goes on as if
            // the optional item were absent.
            if (const char* result = patternMatch(ms, s + 1, ep + 1)) {
                s = result;
                break;
            }
            p = ep + 1;
            continue;
        }
        case '+':
            // The first match is already known, so expansion starts one character later and may
            // add none. For '*' it starts at s itself, as zero characters are allowed.
            s = patternMaxExpand(ms, s + 1, p, ep);
            break;
        case '*':
            s = patternMaxExpand(ms, s, p, ep);
            break;
        case '-':
            s = patternMinExpand(ms, s, p, ep);
            break;
        default:
            s++;
            p = ep;
            continue;
        }
        break;
    }
    ms->depth++;
    return s;
}

// Pushes exactly one value. s and e bound the whole match and are used only for index 0 of a
// pattern without captures. A position capture becomes a number counted from 1, and a '(' that was
// never closed raises here, after the match itself succeeded.
void patternPushOneCapture(PatternMatch* ms, int i, const char* s, const char* e)
{
    if (i >= ms->level) {
        if (i == 0) // no captures: the whole match
            lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));
        else
            luaL_error(ms->L, "invalid capture index");
        return;
    }
    const ptrdiff_t length = ms->captures[i].length;
    if (length == kCaptureUnfinished)
        luaL_error(ms->L, "unfinished capture");
    if (length == kCapturePosition)
        lua_pushinteger(ms->L, static_cast<lua_Integer>(ms->captures[i].start - ms->subjectStart + 1));
    else
        lua_pushlstring(ms->L, ms->captures[i].start, static_cast<size_t>(length));
}

int patternPushCaptures(PatternMatch* ms, const char* s, const char* e)
{
    const int count = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, count, "too many captures");
    for (int i = 0; i < count; i++)
        patternPushOneCapture(ms, i, s, e);
    return count;
}

void patternPrepare(PatternMatch* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp)
{
    ms->L = L;
    ms->depth = kPatternMaximumDepth;
    ms->subjectStart = s;
    ms->subjectEnd = s + ls;
    ms->patternEnd = p + lp;
    ms->level = 0;
}

// A relative string position: negative counts from the end.
size_t patternRelativePosition(ptrdiff_t position, size_t length)
{
    if (position >= 0)
        return static_cast<size_t>(position);
    if (static_cast<size_t>(-position) > length)
        return 0;
    return length - static_cast<size_t>(-position) + 1;
}

// strpbrk and strlen stop at a NUL, so the pattern is checked one NUL-separated stretch at a time.
// For "a", NUL, "%" the second round starts at offset 2 and finds the '%'. The last stretch relies
// on the NUL Lua keeps after each string.
bool patternHasNoSpecials(const char* p, size_t l)
{
    size_t upto = 0;
    do {
        if (std::strpbrk(p + upto, kPatternSpecials))
            return false;
        upto += std::strlen(p + upto) + 1; // may have more after a NUL
    } while (upto <= l);
    return true;
}

// The first place of the needle in the subject, in time linear in both: short needles by
// Knuth-Morris-Pratt with a table on the stack, long ones by memmem (Two-Way, linear, no memory
// of its own) in windows of at least the needle's length, each costing a few times the window,
// with the deadline looked at between them.
const char* patternFindShortNeedle(lua_State* L, const char* s, size_t ls, const char* p, size_t lp)
{
    // border[i] is the length of the longest proper prefix of the needle that also ends at i:
    // "abab" gives 0, 0, 1, 2. After a mismatch the search falls back to that prefix without
    // rereading the subject. The caller must pass lp between 1 and kPatternShortNeedle, or the
    // table is overrun.
    size_t border[kPatternShortNeedle];
    border[0] = 0;
    for (size_t i = 1, k = 0; i < lp; ++i) {
        while (k > 0 && p[i] != p[k])
            k = border[k - 1];
        if (p[i] == p[k])
            ++k;
        border[i] = k;
    }
    size_t matched = 0;
    for (size_t i = 0; i < ls; ++i) {
        if ((i & 0xffff) == 0)
            tkLuaChargeWork(L, 0x10000);
        while (matched > 0 && s[i] != p[matched])
            matched = border[matched - 1];
        // For "abab" in "abaabab" the mismatch at index 3 drops matched from 3 to 1 and then 0,
        // and the match completes at i = 6, giving the start 6 + 1 - 4 = 3.
        if (s[i] == p[matched] && ++matched == lp)
            return s + i + 1 - lp;
    }
    return nullptr;
}

const char* patternFindPlain(lua_State* L, const char* s, size_t ls, const char* p, size_t lp)
{
    if (lp == 0)
        return s;
    // This test also keeps ls - lp below from wrapping around.
    if (lp > ls)
        return nullptr;
    if (lp <= kPatternShortNeedle)
        return patternFindShortNeedle(L, s, ls, p, lp);
    const size_t window = std::max(lp, kPatternFindWindow);
    // The last offset where the needle still fits. With 3,000,000 subject bytes and a needle of
    // 1,000 it is 2,999,000, and the windows start at 0, 1,048,577 and 2,097,154.
    const size_t lastStart = ls - lp;
    for (size_t start = 0; start <= lastStart;) {
        // The matches that begin in [start, start + span].
        const size_t span = std::min(window, lastStart - start);
        tkLuaChargeWork(L, span + 2 * lp);
        // span + lp bytes hold every match beginning in the window, including one at its last
        // offset, and never go past the subject's end because start + span is at most lastStart.
        // The next window can therefore begin at span + 1 without missing a match that crosses the
        // boundary.
        if (const void* at = ::memmem(s + start, span + lp, p, lp))
            return static_cast<const char*>(at);
        start += span + 1;
    }
    return nullptr;
}

// Shared body of find and match. find returns the first and last position followed by the
// captures; match returns the captures, or the whole match if there are none. Both return nil when
// nothing matches.
int patternFindOrMatch(lua_State* L, bool find)
{
    size_t ls = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = patternRelativePosition(luaL_optinteger(L, 3, 1), ls);
    if (init < 1)
        init = 1;
    // A start one past the end is still allowed, since an empty pattern can match there: for "abc"
    // 4 is accepted and 5 gives nil.
    if (init > ls + 1) {
        lua_pushnil(L);
        return 1;
    }
    tkLuaChargeWork(L, lp); // the pattern is read for specials, and again to set up
    if (find && (lua_toboolean(L, 4) || patternHasNoSpecials(p, lp))) {
        if (const char* at = patternFindPlain(L, s + init - 1, ls - init + 1, p, lp)) {
            lua_pushinteger(L, static_cast<lua_Integer>(at - s + 1));
            // The last position is inclusive, so an empty needle found at position 4 returns 4 and
            // 3.
            lua_pushinteger(L, static_cast<lua_Integer>(at - s + lp));
            return 2;
        }
    } else {
        PatternMatch ms;
        const bool anchor = (*p == '^');
        // The anchor is removed before the matcher sees the pattern; the loop below then makes a
        // single attempt.
        if (anchor) {
            p++;
            lp--;
        }
        patternPrepare(&ms, L, s, ls, p, lp);
        const char* s1 = s + init - 1;
        do {
            ms.level = 0;
            if (const char* end = patternMatch(&ms, s1, p)) {
                if (find) {
                    lua_pushinteger(L, static_cast<lua_Integer>(s1 - s + 1));
                    lua_pushinteger(L, static_cast<lua_Integer>(end - s));
                    return patternPushCaptures(&ms, nullptr, nullptr) + 2;
                }
                return patternPushCaptures(&ms, s1, end);
            }
        } while (s1++ < ms.subjectEnd && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int patternFind(lua_State* L)
{
    return patternFindOrMatch(L, true);
}

int patternMatchFunction(lua_State* L)
{
    return patternFindOrMatch(L, false);
}

// The iterator returned by gmatch. Its upvalues are the subject, the pattern and the offset at
// which the next search begins. A leading '^' isn't removed here, so it is matched as an ordinary
// character.
int patternGmatchStep(lua_State* L)
{
    size_t ls = 0;
    size_t lp = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    PatternMatch ms;
    patternPrepare(&ms, L, s, ls, p, lp);
    for (const char* src = s + static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.subjectEnd; src++) {
        ms.level = 0;
        if (const char* end = patternMatch(&ms, src, p)) {
            lua_Integer next = end - s;
            // Without this step the next call would find the same empty match forever. After an
            // empty match at the very end the offset exceeds the length, the loop above doesn't
            // run, and returning no values ends the iteration.
            if (end == src)
                next++; // an empty match moves on at least one position
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return patternPushCaptures(&ms, src, end);
        }
    }
    return 0;
}

int patternGmatch(lua_State* L)
{
    // Both checks turn a number argument into a string in place, so the upvalues are strings.
    // Dropping further arguments leaves exactly the subject and pattern below the offset for the
    // closure.
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, &patternGmatchStep, 3);
    return 1;
}

// The replacement string with its captures, for one match: each piece counts as work, empty ones
// included, since a replacement of a million empty captures is a million pieces.
void patternAddString(PatternMatch* ms, luaL_Buffer* b, const char* s, const char* e)
{
    size_t l = 0;
    const char* news = lua_tolstring(ms->L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != kPatternEscape) {
            tkLuaChargeWork(ms->L, 1);
            luaL_addchar(b, news[i]);
            continue;
        }
        i++; // skip the escape
        // After a '%' that ends the replacement, this reads the NUL behind the string, which is
        // neither a digit nor '%', and so raises.
        if (!std::isdigit(static_cast<unsigned char>(news[i]))) {
            if (news[i] != kPatternEscape)
                luaL_error(ms->L, "invalid use of '%c' in replacement string", kPatternEscape);
            tkLuaChargeWork(ms->L, 1);
            luaL_addchar(b, news[i]);
        } else if (news[i] == '0') {
            tkLuaChargeWork(ms->L, 1 + static_cast<size_t>(e - s));
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else {
            // "%1" in a pattern without captures gives the whole match, as index 0 does in
            // patternPushOneCapture; a higher digit raises.
            patternPushOneCapture(ms, news[i] - '1', s, e);
            tkLuaChargeWork(ms->L, 1 + lua_rawlen(ms->L, -1));
            luaL_addvalue(b);
        }
    }
}

// Appends the replacement for the match from s to e. The replacement is addressed by its absolute
// index 3, because the buffer may keep a value of its own on the stack. A table is looked up by
// the first capture, or the whole match without captures, and may run a metamethod.
void patternAddValue(PatternMatch* ms, luaL_Buffer* b, const char* s, const char* e, int replacementType)
{
    lua_State* L = ms->L;
    switch (replacementType) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = patternPushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        patternPushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default: // LUA_TNUMBER or LUA_TSTRING
        patternAddString(ms, b, s, e);
        return;
    }
    if (!lua_toboolean(L, -1)) { // nil or false: keep the original text
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<size_t>(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

// Copies the subject into a buffer, replacing matches on the way, and returns the new string and
// the number of matches.
int patternGsub(lua_State* L)
{
    size_t srcl = 0;
    size_t lp = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const int replacementType = lua_type(L, 3);
    // By default there is room for one match at each character and one at the end. A limit of zero
    // or less skips the loop and copies the subject unchanged.
    const lua_Integer maximum = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
    const bool anchor = (*p == '^');
    luaL_argcheck(L, replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING ||
                         replacementType == LUA_TFUNCTION || replacementType == LUA_TTABLE,
                  3, "string/function/table expected");
    if (anchor) {
        p++;
        lp--;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    PatternMatch ms;
    patternPrepare(&ms, L, src, srcl, p, lp);
    lua_Integer n = 0;
    while (n < maximum) {
        ms.level = 0;
        const char* e = patternMatch(&ms, src, p);
        if (e) {
            n++;
            patternAddValue(&ms, &b, src, e, replacementType);
        }
        // An empty match, like none at all, copies one character and moves on, so the loop always
        // ends. Replacing "x*" by "-" in "abc" gives "-a-b-c-" and a count of 4.
        if (e && e > src) {
            src = e;
        } else if (src < ms.subjectEnd) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor)
            break;
    }
    // Adds what lies after the last position handled, which is the remaining text when the limit
    // or the anchor ended the loop early.
    luaL_addlstring(&b, src, static_cast<size_t>(ms.subjectEnd - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

} // namespace

// stringTable must be an absolute index: the function is pushed before the field is set, so an
// index relative to the top would no longer point at the table.
void tkLuaRegisterPatternFunctions(lua_State* L, int stringTable)
{
    static const luaL_Reg functions[] = {
        {"find", patternFind},
        {"match", patternMatchFunction},
        {"gmatch", patternGmatch},
        {"gsub", patternGsub},
    };
    for (const luaL_Reg& function : functions) {
        lua_pushcfunction(L, function.func);
        lua_setfield(L, stringTable, function.name);
    }
}
