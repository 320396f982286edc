/*
 * Cuts an expression text into tokens, one per call of next(), which skips space, picks the kind
 * from the first characters and asks a scan method where the token ends. The scan methods change
 * nothing; they return a position that next() stores in m_position. Positions count UTF-16 units,
 * so the character tests report through `length` whether they matched one unit or a surrogate
 * pair.
 */
#include "TKExpressionLexer.h"

#include "TKNumberText.h"

#include <QChar>

#include <charconv>
#include <limits>
#include <string>

namespace {

bool isAsciiLetter(char32_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(char32_t c) { return c >= u'0' && c <= u'9'; }
bool isHexDigit(char32_t c) { return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Leaves out - and . because next() and scanOperator() test for them separately.
bool isAsciiOperatorCharacter(char32_t c)
{
    switch (c) {
    case u'/': case u'=': case u'+': case u'!': case u'*': case u'%': case u'<':
    case u'>': case u'&': case u'^': case u'~': case u'?': case u':': case u'|':
        return true;
    default:
        return false;
    }
}

// The value of hexadecimal digits, rounded to the nearest double; too large gives infinity.
double hexadecimalValue(QStringView digits)
{
    std::string ascii;
    ascii.reserve(static_cast<size_t>(digits.size()));
    // The narrowing loses nothing: next() passes only ASCII hex digits, without the 0x that
    // from_chars would not accept.
    for (const QChar c : digits)
        ascii.push_back(static_cast<char>(c.unicode()));
    double value = 0.0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, std::chars_format::hex);
    (void)end;
    // from_chars leaves value at 0.0 when the result is out of range, so infinity has to be
    // returned explicitly.
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<double>::infinity();
    return value;
}

} // namespace

// The position must lie inside the text; the callers check that first.
char32_t TKExpressionLexer::scalarAt(qsizetype position, qsizetype* length) const
{
    *length = 1;
    const char16_t c = m_text[position].unicode();
    if (QChar::isHighSurrogate(c) && position + 1 < m_text.size()) {
        const char16_t low = m_text[position + 1].unicode();
        if (QChar::isLowSurrogate(low)) {
            *length = 2;
            return QChar::surrogateToUcs4(c, low);
        }
    }
    // An unpaired surrogate stands for itself and is no letter, mark or symbol.
    return c;
}

// Past the end the answer is false and *length stays as it was, so callers may use the length only
// after a match.
bool TKExpressionLexer::isNameStart(qsizetype position, qsizetype* length) const
{
    if (position >= m_text.size())
        return false;
    const char32_t c = scalarAt(position, length);
    if (c < 0x80)
        return isAsciiLetter(c) || c == u'_' || c == u'#' || c == u'$' || c == u'@';
    return QChar::isLetter(c);
}

// Beyond the characters that can start a name, this admits ASCII digits and non-ASCII combining
// marks, so x2 is one name but 2x starts with a number.
bool TKExpressionLexer::isNameCharacter(qsizetype position, qsizetype* length) const
{
    if (isNameStart(position, length))
        return true;
    if (position >= m_text.size())
        return false;
    const char32_t c = scalarAt(position, length);
    return isAsciiDigit(c) || (c >= 0x80 && QChar::isMark(c));
}

bool TKExpressionLexer::isOperatorCharacter(qsizetype position, qsizetype* length) const
{
    if (position >= m_text.size())
        return false;
    const char32_t c = scalarAt(position, length);
    if (c < 0x80)
        return isAsciiOperatorCharacter(c);
    // Takes in signs such as × and ÷, which Unicode classes as mathematical symbols.
    return QChar::category(c) == QChar::Symbol_Math;
}

bool TKExpressionLexer::isDigit(qsizetype position) const
{
    return position < m_text.size() && isAsciiDigit(m_text[position].unicode());
}

// A dot belongs to the name only when a name character follows: a.b is one name, while a. ends
// before the dot. One apostrophe may close the name, so x'y gives x' and then y.
qsizetype TKExpressionLexer::scanName(qsizetype position) const
{
    qsizetype length = 0;
    while (true) {
        if (isNameCharacter(position, &length)) {
            position += length;
        } else if (position < m_text.size() && m_text[position] == u'.' && isNameCharacter(position + 1, &length)) {
            position += 1 + length;
        } else {
            break;
        }
    }
    if (position < m_text.size() && m_text[position] == u'\'')
        ++position;
    return position;
}

// A run of - or of . can only open an operator, because isOperatorCharacter() rejects both. So *-
// splits into * and -, which keeps a sign after an operator apart, while -- and -* are each one
// token.
qsizetype TKExpressionLexer::scanOperator(qsizetype position) const
{
    const char16_t first = m_text[position].unicode();
    qsizetype length = 0;
    if (first == u'-' || first == u'.') {
        while (position < m_text.size() && m_text[position] == first)
            ++position;
    }
    while (isOperatorCharacter(position, &length))
        position += length;
    return position;
}

// Accepts a missing whole part, as in .5, but a dot needs a digit after it: 1. ends before the
// dot.
qsizetype TKExpressionLexer::scanDecimal(qsizetype position) const
{
    while (isDigit(position))
        ++position;
    if (position < m_text.size() && m_text[position] == u'.' && isDigit(position + 1)) {
        position += 1;
        while (isDigit(position))
            ++position;
    }
    if (position < m_text.size() && (m_text[position] == u'e' || m_text[position] == u'E')) {
        // Looks ahead without moving position, so an e without digits is left for the next token:
        // 2e+ gives the number 2, the name e and the operator +.
        qsizetype digits = position + 1;
        if (digits < m_text.size() && (m_text[digits] == u'+' || m_text[digits] == u'-'))
            ++digits;
        if (isDigit(digits)) {
            position = digits;
            while (isDigit(position))
                ++position;
        }
    }
    return position;
}

TKExpressionLexer::Token TKExpressionLexer::next()
{
    const qsizetype size = m_text.size();
    while (m_position < size && isSpace(m_text[m_position].unicode()))
        ++m_position;

    Token token;
    token.begin = m_position;
    // This asks about position -1 at the start of the text, and about the text's size when a token
    // ends it, so spaceAt() has to accept positions just outside the text.
    token.spaceBefore = spaceAt(m_position - 1);
    // The end token is empty and keeps the default kind; further calls return it again.
    if (m_position >= size) {
        token.end = size;
        return token;
    }

    const char16_t c = m_text[m_position].unicode();
    qsizetype length = 0;
    qsizetype end = m_position + 1;
    // Needs a lowercase x and at least one hex digit: 0x1F is 31, but 0xg gives the number 0 and
    // then the name xg.
    if (c == u'0' && m_position + 2 < size && m_text[m_position + 1] == u'x' &&
        isHexDigit(m_text[m_position + 2].unicode())) {
        end = m_position + 2;
        while (end < size && isHexDigit(m_text[end].unicode()))
            ++end;
        token.kind = Kind::number;
        token.number = hexadecimalValue(m_text.mid(m_position + 2, end - m_position - 2));
    } else if (isDigit(m_position) || (c == u'.' && isDigit(m_position + 1))) {
        // Tested before the operators, so .5 is a number while .. is an operator.
        end = scanDecimal(m_position);
        token.kind = Kind::number;
        token.number = TKParseDouble(m_text.mid(m_position, end - m_position)).value_or(0.0);
    } else if (isNameStart(m_position, &length)) {
        end = scanName(m_position);
        token.kind = Kind::name;
    } else if (c == u'-' || c == u'.' || isOperatorCharacter(m_position, &length)) {
        end = scanOperator(m_position);
        token.kind = Kind::op;
    } else {
        switch (c) {
        case u'(': token.kind = Kind::openParenthesis; break;
        case u')': token.kind = Kind::closeParenthesis; break;
        case u'[': token.kind = Kind::openBracket; break;
        case u']': token.kind = Kind::closeBracket; break;
        case u',': token.kind = Kind::comma; break;
        default:
            // Takes both halves of a surrogate pair, or the next token would begin in the middle
            // of a character.
            scalarAt(m_position, &length);
            end = m_position + length;
            token.kind = Kind::invalid;
            break;
        }
    }
    token.end = end;
    token.spaceAfter = spaceAt(end);
    // Every branch ends at least one unit further on, so repeated calls reach the end of the text.
    m_position = end;
    return token;
}

// May run past the token's own end: for the token 2 in "2x+1 y" it gives 2x+1. For the end token
// it is empty.
QStringView TKExpressionLexer::textToSpace(const Token& token) const
{
    qsizetype end = token.begin;
    while (end < m_text.size() && !isSpace(m_text[end].unicode()))
        ++end;
    return m_text.mid(token.begin, end - token.begin);
}

// An empty text counts as blank.
bool TKExpressionLexer::isBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!isSpace(c.unicode()))
            return false;
    }
    return true;
}
