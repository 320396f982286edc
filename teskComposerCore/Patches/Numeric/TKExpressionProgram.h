#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// A parsed mathematical expression: either the parse error's message, or postfix code over a
// value stack (operations take one or two values) with the symbols the text uses. Immutable once made, and shared between every
// evaluator of the same text (TKExpressionCache); TKExpressionParser makes them and
// TKExpressionEvaluator runs them.
//
// A text can parse and still not evaluate: an operator other than infix + - * / % and prefix -,
// a function the evaluator does not know or calls with a number of arguments it does not take,
// and any subscript. Such a program has no code and every evaluation of it fails.
class TKExpressionProgram {
public:
    enum class Op : uint8_t {
        constant, // pushes value
        variable, // pushes a variable's value (its index in variables())
        negate,
        add,
        subtract,
        multiply,
        divide,
        remainder,
        sqrt,
        floor,
        ceil,
        round,
        abs,
        sin,
        cos,
        tan,
        asin,
        acos,
        atan,
        pow,
        atan2,
        max, // max(a, b, c) is max(max(a, b), c)
        min,
    };

    struct Instruction {
        Op op = Op::constant;
        uint32_t variable = 0; // of Op::variable
        double value = 0.0;    // of Op::constant
    };

    struct Symbol {
        enum class Kind : uint8_t { variable, infixOperator, prefixOperator, postfixOperator, function, subscript };
        Kind kind = Kind::variable;
        QString name;
        // A function's number of arguments (0 for the other kinds).
        qsizetype arity = 0;
        bool operator==(const Symbol&) const = default;
    };

    // A text that did not parse.
    static std::shared_ptr<const TKExpressionProgram> failure(QString message);
    // A text that parsed. Variables are sorted by Unicode scalar value; an instruction's variable
    // instruction's `variable` indexes them. Empty code: the text does not evaluate.
    TKExpressionProgram(std::vector<Instruction> code, std::vector<Symbol> symbols, QStringList variables);

    // The parse error's message; none when the text parsed.
    const std::optional<QString>& error() const { return m_error; }
    bool evaluates() const { return !m_code.empty(); }
    const std::vector<Instruction>& code() const { return m_code; }
    // Every name and operator the text uses, once each, in the order they first occur.
    const std::vector<Symbol>& symbols() const { return m_symbols; }
    // The names of the variables, ascending by Unicode scalar value ("B" before "a", and a name
    // above U+FFFF after one of U+E000...U+FFFF).
    const QStringList& variables() const { return m_variables; }
    // Bytes held, for the parse cache's budget.
    size_t memoryCost() const;

    // What evaluates: an infix or prefix operator, a function with that many arguments, and the
    // operation that folds the arguments of a function taking two or more (max, min).
    static std::optional<Op> infixOperation(QStringView name);
    static std::optional<Op> prefixOperation(QStringView name);
    static std::optional<Op> functionOperation(QStringView name, qsizetype arity);
    static std::optional<Op> variadicOperation(QStringView name);
    // Whether the operation takes two values (else one; constant and variable take none).
    static bool isBinary(Op op);

    // a < b by Unicode scalar values.
    static bool scalarLess(const QString& a, const QString& b);

private:
    TKExpressionProgram() = default;

    std::optional<QString> m_error;
    std::vector<Instruction> m_code;
    std::vector<Symbol> m_symbols;
    QStringList m_variables;
};

using TKExpressionProgramPtr = std::shared_ptr<const TKExpressionProgram>;
