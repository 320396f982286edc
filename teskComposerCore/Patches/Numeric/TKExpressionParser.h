#pragma once

#include "TKExpressionLexer.h"
#include "TKExpressionProgram.h"

#include <QHash>
#include <QSet>

#include <unordered_set>
#include <vector>

// Parses a mathematical expression into a TKExpressionProgram: precedence climbing over the
// tokens of TKExpressionLexer, emitting postfix code as it goes.
//
// An operator's role follows the white space around it: where an operand is expected every
// operator is prefix; after an operand, white space on both sides or on neither makes it infix,
// white space only after it postfix, and white space only before it prefix (which cannot follow
// an operand: an error). A name right after an operand is an infix word operator ("a and b"); a
// name before "(" calls a function; "[" after an operand subscripts it. Infix operators bind by
// the levels of precedence(); "," separates a call's arguments and is an operator elsewhere.
//
// Errors name the first token that cannot stand where it stands ("Unexpected token `b`", quoting
// up to the next white space, at most kMaximumQuotedCharacters characters of it and then "…"), a closing delimiter the text lacks ("Missing `)`"), an empty
// text ("Empty expression") or more than kMaximumNesting levels of groups, prefix operators and
// right-grouping operators ("Expression nested too deeply").
class TKExpressionParser {
public:
    static constexpr int kMaximumNesting = 256;
    static constexpr qsizetype kMaximumQuotedCharacters = 40;

    static TKExpressionProgramPtr parse(QStringView text);

    struct Precedence {
        int level = 0;
        bool rightAssociative = false;
    };
    // The binding of an infix operator: a higher level binds first; "[]" (subscript) is 100 and
    // "," is -100.
    static Precedence precedence(QStringView op);

private:
    using Token = TKExpressionLexer::Token;
    using Kind = TKExpressionLexer::Kind;
    using Op = TKExpressionProgram::Op;
    using Symbol = TKExpressionProgram::Symbol;

    explicit TKExpressionParser(QStringView text);

    TKExpressionProgramPtr run();
    bool parseExpression(int minimumLevel);
    bool parseOperand();
    bool parsePrimary();
    bool parseCall(const QString& name);
    bool parseGroup(Kind close, int minimumLevel);
    bool expect(Kind close);

    void advance();
    bool enterNesting();
    void leaveNesting() { --m_nesting; }
    bool unexpected(const Token& token);
    static QString quotedExcerpt(QStringView text);
    bool unexpectedEnd();
    bool fail(QString message);

    void emit(TKExpressionProgram::Instruction instruction);
    void emitOperation(std::optional<Op> op);
    void emitVariable(const QString& name);
    void addSymbol(Symbol::Kind kind, const QString& name, qsizetype arity = 0);

    TKExpressionLexer m_lexer;
    Token m_token;
    Token m_previous;
    int m_nesting = 0;
    std::vector<Kind> m_openDelimiters; // the closing delimiters the groups being parsed wait for
    std::optional<QString> m_error;

    std::vector<TKExpressionProgram::Instruction> m_code;
    bool m_evaluates = true;
    std::vector<Symbol> m_symbols;
    // The symbols added so far, as indices into m_symbols, found by kind, arity and name.
    struct SymbolHash {
        size_t operator()(const Symbol& symbol) const
        {
            return qHash(symbol.name) ^ (size_t(symbol.kind) * 0x9E3779B97F4A7C15ULL) ^ size_t(symbol.arity) * 31;
        }
    };
    std::unordered_set<Symbol, SymbolHash> m_symbolKeys;
    QStringList m_variables;               // in order of first use
    QHash<QString, uint32_t> m_variableIndex;
};
