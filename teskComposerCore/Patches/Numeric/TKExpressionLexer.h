#pragma once

#include <QStringView>

#include <cstdint>

// Splits the text of a mathematical expression into tokens, one at a time.
//
// - White space is space, tab, line feed and carriage return; every token records whether white
//   space (or the start / end of the text) lies right before and right after it, which decides
//   an operator's role.
// - Numbers: digits, optionally "." and digits, or "." and digits; then optionally "e" or "E", a
//   sign and digits. "0x" followed by hexadecimal digits is hexadecimal. The value is the double
//   nearest to the text (an overflow gives infinity).
// - Names begin with A-Z, a-z, "_", "#", "$", "@" or a non-ASCII letter and go on with those, the
//   digits 0-9 and combining marks; "." joins parts when a name character follows it; one "'"
//   may end the name.
// - Operators are runs of "/=+!*%<>&^~?:|" and non-ASCII mathematical symbols, or a run of "-"
//   or of "." followed by such characters.
// - "(", ")", "[", "]" and "," stand alone; any other character is an invalid token of its own.
class TKExpressionLexer {
public:
    enum class Kind : uint8_t {
        end,
        number,
        name,
        op,
        openParenthesis,
        closeParenthesis,
        openBracket,
        closeBracket,
        comma,
        invalid,
    };

    struct Token {
        Kind kind = Kind::end;
        qsizetype begin = 0; // UTF-16 range in the text
        qsizetype end = 0;
        double number = 0.0; // a number's value
        bool spaceBefore = true;
        bool spaceAfter = true;
    };

    explicit TKExpressionLexer(QStringView text) : m_text(text) {}

    // The next token; an end token at the end of the text, and from then on.
    Token next();

    QStringView text() const { return m_text; }
    QStringView text(const Token& token) const { return m_text.mid(token.begin, token.end - token.begin); }
    // From the token's start up to the next white space: how an error quotes the token.
    QStringView textToSpace(const Token& token) const;

    // True when the text holds nothing but white space.
    static bool isBlank(QStringView text);
    static bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

private:
    char32_t scalarAt(qsizetype position, qsizetype* length) const;
    bool isNameStart(qsizetype position, qsizetype* length) const;
    bool isNameCharacter(qsizetype position, qsizetype* length) const;
    bool isOperatorCharacter(qsizetype position, qsizetype* length) const;
    bool isDigit(qsizetype position) const;
    qsizetype scanName(qsizetype position) const;
    qsizetype scanOperator(qsizetype position) const;
    qsizetype scanDecimal(qsizetype position) const;
    bool spaceAt(qsizetype position) const { return position < 0 || position >= m_text.size() || isSpace(m_text[position].unicode()); }

    QStringView m_text;
    qsizetype m_position = 0;
};
