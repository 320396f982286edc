// The string functions of a script's state that build their result byte by byte: each counts its
// work as it goes (TKLuaLibraries.h).

#include "TKLuaLibraries.h"

#include "TKLuaSandbox.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

// Everything here runs inside Lua calls and may raise Lua errors (longjmp): no object with a
// destructor is alive across a call that can raise.

namespace {

// The bytes done between two charges of the work.
constexpr size_t kLuaStringsPiece = size_t(64) << 10;

// A new string of the argument's length, each byte made from the source by map(source, length, i).
template <typename Map>
int luaStringsMapped(lua_State* L, Map map)
{
    size_t length = 0;
    const char* source = luaL_checklstring(L, 1, &length);
    luaL_Buffer buffer;
    char* out = luaL_buffinitsize(L, &buffer, length);
    for (size_t done = 0; done < length;) {
        const size_t piece = std::min(kLuaStringsPiece, length - done);
        tkLuaChargeWork(L, piece);
        for (const size_t end = done + piece; done < end; ++done)
            out[done] = map(source, length, done);
    }
    luaL_pushresultsize(&buffer, length);
    return 1;
}

// ---- string.format

constexpr char kLuaStringsEscape = '%';
// The most bytes one formatted item takes (more than format('%99.99f', -1e308)).
constexpr int kLuaStringsMaximumItem = 512;
const char* const kLuaStringsFlags = "-+ #0";
// The longest format specification: '%', flags, two digits of width and precision, a length
// modifier and the conversion.
constexpr size_t kLuaStringsMaximumFormat = 32;

// The text of the argument as a Lua string literal that reads back as it.
void luaStringsAddQuoted(lua_State* L, luaL_Buffer* buffer, int argument)
{
    size_t length = 0;
    const char* s = luaL_checklstring(L, argument, &length);
    luaL_addchar(buffer, '"');
    for (size_t i = 0; i < length; ++i) {
        if (i % kLuaStringsPiece == 0)
            tkLuaChargeWork(L, std::min(kLuaStringsPiece, length - i) * 2);
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c == '\n') {
            luaL_addchar(buffer, '\\');
            luaL_addchar(buffer, static_cast<char>(c));
        } else if (c == '\0' || std::iscntrl(c)) {
            char escaped[10];
            const bool digitFollows = i + 1 < length ? std::isdigit(static_cast<unsigned char>(s[i + 1])) != 0 : false;
            std::snprintf(escaped, sizeof escaped, digitFollows ? "\\%03d" : "\\%d", int(c));
            luaL_addstring(buffer, escaped);
        } else {
            luaL_addchar(buffer, static_cast<char>(c));
        }
    }
    luaL_addchar(buffer, '"');
}

// Reads the specification after '%' into form ("%" and it); returns where its conversion is.
const char* luaStringsScanFormat(lua_State* L, const char* format, char* form)
{
    const char* p = format;
    while (*p != '\0' && std::strchr(kLuaStringsFlags, *p))
        ++p;
    if (size_t(p - format) >= std::strlen(kLuaStringsFlags) + 1)
        luaL_error(L, "invalid format (repeated flags)");
    for (int digits = 0; digits < 2 && std::isdigit(static_cast<unsigned char>(*p)); ++digits)
        ++p; // the width
    if (*p == '.') {
        ++p;
        for (int digits = 0; digits < 2 && std::isdigit(static_cast<unsigned char>(*p)); ++digits)
            ++p; // the precision
    }
    if (std::isdigit(static_cast<unsigned char>(*p)))
        luaL_error(L, "invalid format (width or precision too long)");
    *form++ = kLuaStringsEscape;
    std::memcpy(form, format, size_t(p - format) + 1);
    form[p - format + 1] = '\0';
    return p;
}

// Puts the length modifier before the conversion letter that ends form.
void luaStringsAddLengthModifier(char* form, const char* modifier)
{
    const size_t length = std::strlen(form);
    const size_t modifierLength = std::strlen(modifier);
    const char conversion = form[length - 1];
    std::memcpy(form + length - 1, modifier, modifierLength);
    form[length + modifierLength - 1] = conversion;
    form[length + modifierLength] = '\0';
}

} // namespace

int tkLuaStringLower(lua_State* L)
{
    return luaStringsMapped(L, [](const char* s, size_t, size_t i) { return char(std::tolower(static_cast<unsigned char>(s[i]))); });
}

int tkLuaStringUpper(lua_State* L)
{
    return luaStringsMapped(L, [](const char* s, size_t, size_t i) { return char(std::toupper(static_cast<unsigned char>(s[i]))); });
}

int tkLuaStringReverse(lua_State* L)
{
    return luaStringsMapped(L, [](const char* s, size_t length, size_t i) { return s[length - 1 - i]; });
}

int tkLuaStringFormat(lua_State* L)
{
    const int top = lua_gettop(L);
    int argument = 1;
    size_t formatLength = 0;
    const char* format = luaL_checklstring(L, argument, &formatLength);
    const char* const formatEnd = format + formatLength;
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    while (format < formatEnd) {
        if (*format != kLuaStringsEscape) {
            // The text up to the next item, in pieces.
            const void* escape = std::memchr(format, kLuaStringsEscape, size_t(formatEnd - format));
            const char* const runEnd = escape ? static_cast<const char*>(escape) : formatEnd;
            const size_t run = std::min(size_t(runEnd - format), kLuaStringsPiece);
            tkLuaChargeWork(L, run);
            luaL_addlstring(&buffer, format, run);
            format += run;
            continue;
        }
        if (*++format == kLuaStringsEscape) {
            tkLuaChargeWork(L, 1);
            luaL_addchar(&buffer, *format++); // %%
            continue;
        }
        char form[kLuaStringsMaximumFormat];
        char* item = luaL_prepbuffsize(&buffer, kLuaStringsMaximumItem);
        int written = 0;
        if (++argument > top)
            luaL_argerror(L, argument, "no value");
        tkLuaChargeWork(L, kLuaStringsMaximumItem);
        format = luaStringsScanFormat(L, format, form);
        switch (*format++) {
        case 'c':
            written = std::snprintf(item, kLuaStringsMaximumItem, form, luaL_checkint(L, argument));
            break;
        case 'd':
        case 'i': {
            const lua_Number n = luaL_checknumber(L, argument);
            // Within the range of the conversion before it is made (NaN is not).
            luaL_argcheck(L, n >= -9223372036854775808.0 && n < 9223372036854775808.0, argument, "not a number in proper range");
            const auto integer = static_cast<long long>(n);
            luaStringsAddLengthModifier(form, "ll");
            written = std::snprintf(item, kLuaStringsMaximumItem, form, integer);
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            const lua_Number n = luaL_checknumber(L, argument);
            luaL_argcheck(L, n > -1.0 && n < 18446744073709551616.0, argument, "not a non-negative number in proper range");
            const auto integer = static_cast<unsigned long long>(n);
            luaStringsAddLengthModifier(form, "ll");
            written = std::snprintf(item, kLuaStringsMaximumItem, form, integer);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'a':
        case 'A':
        case 'g':
        case 'G':
            written = std::snprintf(item, kLuaStringsMaximumItem, form, static_cast<double>(luaL_checknumber(L, argument)));
            break;
        case 'q':
            luaStringsAddQuoted(L, &buffer, argument);
            break;
        case 's': {
            size_t length = 0;
            const char* s = luaL_tolstring(L, argument, &length);
            if (!std::strchr(form, '.') && length >= 100) {
                // No precision and too long to format: the string as it is.
                tkLuaChargeWork(L, length);
                luaL_addvalue(&buffer);
            } else {
                written = std::snprintf(item, kLuaStringsMaximumItem, form, s);
                lua_pop(L, 1);
            }
            break;
        }
        default:
            return luaL_error(L, "invalid option '%%%c' to 'format'", *(format - 1));
        }
        luaL_addsize(&buffer, std::clamp(written, 0, kLuaStringsMaximumItem - 1));
    }
    luaL_pushresult(&buffer);
    return 1;
}
