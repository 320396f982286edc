/*
 * Turns expression text into a program in a single pass, with no tree: each operand is emitted as
 * it is read and each operator after its operands. parse() builds a parser for one text and run()
 * drives it; parseExpression() handles infix operators and calls parseOperand() for what stands
 * between them, which reaches groups and calls that recurse back into parseExpression(). One token
 * of lookahead, m_token, is shared by all of them. A false return means m_error is set, and
 * callers pass it straight up without restoring state.
 */
#include "TKExpressionParser.h"

#include "TKCharacterOffsets.h"

#include <algorithm>
#include <climits>

namespace {

// Levels below -100 take "," as an operator; -99 stops at it (a call's arguments).
constexpr int kAnyLevel = INT_MIN;
constexpr int kArgumentLevel = -99;

struct Level {
    std::initializer_list<QStringView> operators;
    TKExpressionParser::Precedence precedence;
};

// Every operator not listed binds at level 0, from the left.
const Level kLevels[] = {
    {{u"[]"}, {100, false}},
    {{u"<<", u">>", u">>>"}, {2, false}},
    {{u"*", u"/", u"%", u"&"}, {1, false}},
    {{u"..", u"...", u"..<"}, {-1, false}},
    {{u"is", u"as", u"isa"}, {-2, false}},
    {{u"??", u"?:"}, {-3, false}},
    {{u"<", u"<=", u">=", u">", u"==", u"!=", u"<>", u"===", u"!==", u"lt", u"le", u"lte", u"gt", u"ge", u"gte",
      u"eq", u"ne"},
     {-4, true}},
    {{u"&&", u"and"}, {-5, false}},
    {{u"||", u"or"}, {-6, false}},
    {{u"?", u":"}, {-7, false}},
    {{u"=", u"*=", u"/=", u"%=", u"+=", u"-=", u"<<=", u">>=", u"&=", u"^=", u"|=", u":="}, {-8, true}},
    {{u","}, {-100, false}},
};

QString closer(TKExpressionLexer::Kind kind)
{
    return kind == TKExpressionLexer::Kind::closeBracket ? QStringLiteral("]") : QStringLiteral(")");
}

} // namespace

// Word operators share the table with symbols, so "and" binds like "&&". "+", "-", "^" and unknown
// names are not listed and get the default, level 0 from the left.
TKExpressionParser::Precedence TKExpressionParser::precedence(QStringView op)
{
    for (const Level& level : kLevels) {
        if (std::find(level.operators.begin(), level.operators.end(), op) != level.operators.end())
            return level.precedence;
    }
    return {};
}

TKExpressionProgramPtr TKExpressionParser::parse(QStringView text)
{
    // A blank text has no token to blame: unexpectedEnd() would quote m_previous, which is still a
    // default token at that point.
    if (TKExpressionLexer::isBlank(text))
        return TKExpressionProgram::failure(QStringLiteral("Empty expression"));
    return TKExpressionParser(text).run();
}

TKExpressionParser::TKExpressionParser(QStringView text) : m_lexer(text)
{
    // Loads the lookahead, since the grammar methods expect m_token to hold the first token they
    // have not consumed.
    m_token = m_lexer.next();
}

TKExpressionProgramPtr TKExpressionParser::run()
{
    // At the lowest level parseExpression() stops only at a token that cannot continue the
    // expression, so anything left but the end is an error: "2 3" reports `3` and "a)" reports
    // `)`.
    if (parseExpression(kAnyLevel) && m_token.kind != Kind::end)
        unexpected(m_token);
    if (m_error)
        return TKExpressionProgram::failure(*m_error);

    // Variables are numbered in sorted order.
    QStringList sorted = m_variables;
    std::sort(sorted.begin(), sorted.end(), TKExpressionProgram::scalarLess);
    // Maps the first-use index to the sorted one. For "b + a" the code holds b as 0 and a as 1;
    // sorting gives a, b, so renumbered is {1, 0} and the instructions are patched to match the
    // sorted list.
    std::vector<uint32_t> renumbered(size_t(m_variables.size()));
    for (qsizetype k = 0; k < sorted.size(); ++k)
        renumbered[m_variableIndex.value(sorted[k])] = uint32_t(k);
    if (m_evaluates) {
        for (TKExpressionProgram::Instruction& instruction : m_code) {
            if (instruction.op == Op::variable)
                instruction.variable = renumbered[instruction.variable];
        }
    } else {
        m_code.clear();
    }
    m_code.shrink_to_fit();
    return std::make_shared<const TKExpressionProgram>(std::move(m_code), std::move(m_symbols), std::move(sorted));
}

// ---- Grammar

bool TKExpressionParser::parseExpression(int minimumLevel)
{
    // Invariant of the loop: the code for everything to the left is already emitted, and m_token
    // is the token after it.
    if (!parseOperand())
        return false;
    while (true) {
        // A copy, because advance() overwrites m_token while the operator's text is still needed.
        const Token token = m_token;
        QString op;
        if (token.kind == Kind::op) {
            // "a -b" ends here. An operator with space only after it never arrives, as
            // parseOperand() has taken it as postfix.
            if (token.spaceBefore && !token.spaceAfter)
                return unexpected(token); // a prefix operator right after an operand
            op = m_lexer.text(token).toString();
        } else if (token.kind == Kind::name) {
            // Any name after an operand is an operator, so in "a b" the missing operand after b
            // makes the error quote `b`.
            op = m_lexer.text(token).toString();
        } else if (token.kind == Kind::comma && minimumLevel < kArgumentLevel) {
            op = QStringLiteral(",");
        } else {
            return true;
        }
        const Precedence binding = precedence(op);
        // The operator belongs to a caller with a lower minimum, so it is left unread. In "2 * 3 +
        // 4" the operand of "*" is parsed at level 2 and stops at "+" (0); the outer loop emits
        // the multiplication and then takes "+".
        if (binding.level < minimumLevel)
            return true;
        advance();
        // A right-grouping operator takes the rest of its chain as its right operand.
        if (binding.rightAssociative && !enterNesting())
            return false;
        // One level higher makes "a - b - c" group as (a - b) - c. Keeping the same level makes "a
        // = b = c" group as a = (b = c); that recursion grows with the chain, so it counts as
        // nesting, whereas the other kind must climb a level each time and is bounded by the
        // table.
        const bool parsed = parseExpression(binding.rightAssociative ? binding.level : binding.level + 1);
        if (binding.rightAssociative)
            leaveNesting();
        if (!parsed)
            return false;
        // Added after both operands, so "a + b" lists a, b, +.
        addSymbol(Symbol::Kind::infixOperator, op);
        emitOperation(TKExpressionProgram::infixOperation(op));
    }
}

bool TKExpressionParser::parseOperand()
{
    if (m_token.kind == Kind::op) {
        // Where an operand is expected, an operator is prefix whatever the space around it.
        const QString op = m_lexer.text(m_token).toString();
        advance();
        if (!enterNesting())
            return false;
        // Recursing into parseOperand() makes a prefix operator bind tighter than any infix one
        // but looser than postfix and subscript: "-a * b" is (-a) * b, and "-a[1]" negates the
        // subscripted value.
        const bool parsed = parseOperand();
        leaveNesting();
        if (!parsed)
            return false;
        addSymbol(Symbol::Kind::prefixOperator, op);
        emitOperation(TKExpressionProgram::prefixOperation(op));
        return true;
    }
    if (!parsePrimary())
        return false;
    // Subscripts and postfix operators may follow each other in any number. Each one makes the
    // program unevaluable, but parsing goes on to find errors and collect symbols.
    while (true) {
        if (m_token.kind == Kind::openBracket) {
            advance();
            if (!parseGroup(Kind::closeBracket, kAnyLevel))
                return false;
            emitOperation(std::nullopt);
        } else if (m_token.kind == Kind::op && !m_token.spaceBefore && m_token.spaceAfter) {
            addSymbol(Symbol::Kind::postfixOperator, m_lexer.text(m_token).toString());
            emitOperation(std::nullopt);
            advance();
        } else {
            return true;
        }
    }
}

bool TKExpressionParser::parsePrimary()
{
    const Token token = m_token;
    switch (token.kind) {
    case Kind::number:
        emit({Op::constant, 0, token.number});
        advance();
        return true;
    case Kind::name: {
        const QString name = m_lexer.text(token).toString();
        advance();
        // Only the next token's kind counts, so "sin (x)" is a call too. In "a and (b)" the word
        // never gets here, as parseExpression() consumes it as an operator.
        if (m_token.kind == Kind::openParenthesis)
            return parseCall(name);
        if (m_token.kind == Kind::openBracket) {
            // A subscripted name is no variable; parseOperand() reads the subscript.
            addSymbol(Symbol::Kind::subscript, name);
            emitOperation(std::nullopt);
            return true;
        }
        emitVariable(name);
        return true;
    }
    case Kind::openParenthesis:
        advance();
        // A comma inside plain parentheses is an infix operator without an operation, so "(1, 2)"
        // parses but does not evaluate.
        return parseGroup(Kind::closeParenthesis, kAnyLevel);
    case Kind::end:
        return unexpectedEnd();
    default:
        return unexpected(token);
    }
}

bool TKExpressionParser::parseCall(const QString& name)
{
    advance(); // "("
    if (!enterNesting())
        return false;
    // Pushed before the arguments so that a text ending inside them can name the missing closer,
    // and popped only once that closer has been read.
    m_openDelimiters.push_back(Kind::closeParenthesis);
    // max and min fold their arguments pairwise, from the left.
    const std::optional<Op> folded = TKExpressionProgram::variadicOperation(name);
    qsizetype arguments = 0;
    if (m_token.kind != Kind::closeParenthesis) {
        while (true) {
            if (!parseExpression(kArgumentLevel))
                return false;
            // Folding after each argument from the second on turns max(a, b, c) into a b max c
            // max, which needs only two-value operations.
            if (++arguments > 1 && folded)
                emitOperation(folded);
            if (m_token.kind != Kind::comma)
                break;
            advance();
        }
    }
    if (!expect(Kind::closeParenthesis))
        return false;
    m_openDelimiters.pop_back();
    leaveNesting();
    addSymbol(Symbol::Kind::function, name, arguments);
    // A folded function has already emitted its operations; with none or one argument there was
    // nothing to fold, and the call does not evaluate.
    if (!folded)
        emitOperation(TKExpressionProgram::functionOperation(name, arguments));
    else if (arguments < 2)
        emitOperation(std::nullopt);
    return true;
}

// The inside of a group whose opener was read, up to and with its closing delimiter.
bool TKExpressionParser::parseGroup(Kind close, int minimumLevel)
{
    if (!enterNesting())
        return false;
    m_openDelimiters.push_back(close);
    if (!parseExpression(minimumLevel) || !expect(close))
        return false;
    m_openDelimiters.pop_back();
    leaveNesting();
    return true;
}

bool TKExpressionParser::expect(Kind close)
{
    if (m_token.kind == close) {
        advance();
        return true;
    }
    // "(a" reports the missing closer, while "(a]" blames the `]` that stands in its place.
    if (m_token.kind == Kind::end)
        return fail(QStringLiteral("Missing `") + closer(close) + QStringLiteral("`"));
    return unexpected(m_token);
}

// ---- Tokens and errors

void TKExpressionParser::advance()
{
    m_previous = m_token;
    m_token = m_lexer.next();
}

bool TKExpressionParser::enterNesting()
{
    // Keeps the recursion, and so the call stack, bounded for hostile or generated text: the 257th
    // open level fails.
    if (++m_nesting > kMaximumNesting)
        return fail(QStringLiteral("Expression nested too deeply"));
    return true;
}

bool TKExpressionParser::unexpected(const Token& token)
{
    return fail(QStringLiteral("Unexpected token `") + quotedExcerpt(m_lexer.textToSpace(token)) + QStringLiteral("`"));
}

QString TKExpressionParser::quotedExcerpt(QStringView text)
{
    // A character is at most a few UTF-16 units but may be a long cluster: the look stops short.
    const QString head = text.left(kMaximumQuotedCharacters * 8).toString();
    const qsizetype end = TKStringIndex(head, kMaximumQuotedCharacters);
    // Compared with the whole text and not with head, so a text cut at the look limit still gets
    // the ellipsis.
    if (end == text.size())
        return head;
    return head.left(end) + QStringLiteral("…");
}

// The text ends where an operand belongs: right after an opening delimiter or a comma the group
// lacks its closer; after an operator, the operator has nothing to work on.
bool TKExpressionParser::unexpectedEnd()
{
    // "max(a," lacks `)`, but "a," has no open group and blames the comma, and "(a +" blames `+`.
    const Kind previous = m_previous.kind;
    const bool opensOperand = previous == Kind::openParenthesis || previous == Kind::openBracket || previous == Kind::comma;
    if (opensOperand && !m_openDelimiters.empty())
        return fail(QStringLiteral("Missing `") + closer(m_openDelimiters.back()) + QStringLiteral("`"));
    return unexpected(m_previous);
}

bool TKExpressionParser::fail(QString message)
{
    // The first error wins. Always returning false lets callers write "return fail(...)".
    if (!m_error)
        m_error = std::move(message);
    return false;
}

// ---- Code

void TKExpressionParser::emit(TKExpressionProgram::Instruction instruction)
{
    if (m_evaluates)
        m_code.push_back(instruction);
}

// An operation that does not evaluate leaves the program without code.
void TKExpressionParser::emitOperation(std::optional<Op> op)
{
    // The switch is permanent: emit() then drops everything, so no later operation can leave
    // partial code that would look evaluable.
    if (!op) {
        m_evaluates = false;
        m_code.clear();
        return;
    }
    emit({*op, 0, 0.0});
}

void TKExpressionParser::emitVariable(const QString& name)
{
    addSymbol(Symbol::Kind::variable, name);
    auto found = m_variableIndex.constFind(name);
    if (found == m_variableIndex.constEnd()) {
        // The index is the list's size before the append. A repeated name reuses its entry: both
        // operands of "x * x" refer to index 0.
        found = m_variableIndex.insert(name, uint32_t(m_variables.size()));
        m_variables.append(name);
    }
    emit({Op::variable, found.value(), 0.0});
}

void TKExpressionParser::addSymbol(Symbol::Kind kind, const QString& name, qsizetype arity)
{
    Symbol symbol{kind, name, arity};
    // Arity is part of the identity, so max(a, b) and max(a, b, c) give two symbols, while
    // repeating either adds nothing.
    if (!m_symbolKeys.insert(symbol).second)
        return;
    m_symbols.push_back(std::move(symbol));
}
