/*
 * Holds the result of parsing and the tables that decide which operators and functions can be
 * computed. The parser asks the lookup functions for an operation as it emits code; an empty
 * optional means the text is valid but has no value. A program is either a failure with a message
 * or a success whose code may be empty, and evaluates() is false for both a failure and empty
 * code.
 */
#include "TKExpressionProgram.h"

#include <algorithm>
#include <utility>

namespace {

using Op = TKExpressionProgram::Op;

struct Function {
    QStringView name;
    qsizetype arity; // 0: two or more, folded by the operation
    Op op;
};

// Names match exactly, including case. "mod" shares its operation with infix "%", so the two give
// the same result.
constexpr Function kFunctions[] = {
    {u"sqrt", 1, Op::sqrt},   {u"floor", 1, Op::floor}, {u"ceil", 1, Op::ceil},           {u"round", 1, Op::round},
    {u"abs", 1, Op::abs},     {u"sin", 1, Op::sin},     {u"cos", 1, Op::cos},             {u"tan", 1, Op::tan},
    {u"asin", 1, Op::asin},   {u"acos", 1, Op::acos},   {u"atan", 1, Op::atan},           {u"pow", 2, Op::pow},
    {u"atan2", 2, Op::atan2}, {u"mod", 2, Op::remainder}, {u"max", 0, Op::max},           {u"min", 0, Op::min},
};

const Function* findFunction(QStringView name)
{
    for (const Function& function : kFunctions) {
        if (function.name == name)
            return &function;
    }
    return nullptr;
}

// UTF-16 code units reordered so that comparing them compares scalar values: the surrogates
// (D800...DFFF) move above E000...FFFF.
char16_t scalarOrderKey(char16_t unit)
{
    // The shift keeps the keys distinct: E000...FFFF becomes D800...F7FF and D800...DFFF becomes
    // F800...FFFF. A surrogate D83D gives F83D, above the F7FF of U+FFFF.
    if (unit < 0xD800)
        return unit;
    return unit >= 0xE000 ? char16_t(unit - 0x800) : char16_t(unit + 0x2000);
}

} // namespace

std::shared_ptr<const TKExpressionProgram> TKExpressionProgram::failure(QString message)
{
    // The default constructor is private, which std::make_shared could not call.
    auto program = std::shared_ptr<TKExpressionProgram>(new TKExpressionProgram());
    program->m_error = std::move(message);
    return program;
}

TKExpressionProgram::TKExpressionProgram(std::vector<Instruction> code, std::vector<Symbol> symbols, QStringList variables)
    : m_code(std::move(code)), m_symbols(std::move(symbols)), m_variables(std::move(variables))
{
}

size_t TKExpressionProgram::memoryCost() const
{
    // Code counts by capacity, the memory really reserved, while strings count by length, so the
    // total is an estimate.
    size_t bytes = sizeof(*this) + m_code.capacity() * sizeof(Instruction);
    if (m_error)
        bytes += size_t(m_error->size()) * sizeof(QChar);
    for (const Symbol& symbol : m_symbols)
        bytes += sizeof(Symbol) + size_t(symbol.name.size()) * sizeof(QChar);
    for (const QString& variable : m_variables)
        bytes += sizeof(QString) + size_t(variable.size()) * sizeof(QChar);
    return bytes;
}

std::optional<TKExpressionProgram::Op> TKExpressionProgram::infixOperation(QStringView name)
{
    // Rejects longer operators such as "<<" and words such as "and", and keeps name[0] valid for
    // an empty name.
    if (name.size() != 1)
        return std::nullopt;
    switch (name[0].unicode()) {
    case u'+': return Op::add;
    case u'-': return Op::subtract;
    case u'*': return Op::multiply;
    case u'/': return Op::divide;
    case u'%': return Op::remainder;
    default: return std::nullopt;
    }
}

std::optional<TKExpressionProgram::Op> TKExpressionProgram::prefixOperation(QStringView name)
{
    if (name == u"-")
        return Op::negate;
    return std::nullopt;
}

std::optional<TKExpressionProgram::Op> TKExpressionProgram::functionOperation(QStringView name, qsizetype arity)
{
    const Function* function = findFunction(name);
    // An arity of 0 in the table means at least two arguments, so max with one is refused; the
    // others need an exact match, so sqrt takes one and pow two.
    if (!function || (function->arity == 0 ? arity < 2 : arity != function->arity))
        return std::nullopt;
    return function->op;
}

std::optional<TKExpressionProgram::Op> TKExpressionProgram::variadicOperation(QStringView name)
{
    const Function* function = findFunction(name);
    // Tells the parser to fold while it reads, before the number of arguments is known.
    if (!function || function->arity != 0)
        return std::nullopt;
    return function->op;
}

bool TKExpressionProgram::isBinary(Op op)
{
    // A new two-value operation must be added here as well, since the default reports it as taking
    // one.
    switch (op) {
    case Op::add: case Op::subtract: case Op::multiply: case Op::divide: case Op::remainder:
    case Op::pow: case Op::atan2: case Op::max: case Op::min:
        return true;
    default:
        return false;
    }
}

bool TKExpressionProgram::scalarLess(const QString& a, const QString& b)
{
    // A name that is a prefix of another sorts first. The order must stay strict, as std::sort
    // relies on it.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](QChar x, QChar y) {
        return scalarOrderKey(x.unicode()) < scalarOrderKey(y.unicode());
    });
}
