#include "TKExpressionEvaluator.h"

#include "TKExpressionCache.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

// The code is direct-threaded: a step holds the address of its code (a label of run(), GCC's and
// Clang's labels as values), and every code ends by jumping to the next step's, so each dispatch
// is an indirect jump of its own that the processor predicts well.

namespace {

using Op = TKExpressionProgram::Op;

#define TK_EXPRESSION_UNARY(X) X(negate) X(sqrt) X(floor) X(ceil) X(round) X(abs) X(sin) X(cos) X(tan) X(asin) X(acos) X(atan)
#define TK_EXPRESSION_BINARY(X) X(add) X(subtract) X(multiply) X(divide) X(remainder) X(pow) X(atan2) X(max) X(min)

// What each operation computes, for the evaluation and for folding constants alike.
template <Op op>
inline double unary(double x)
{
    if constexpr (op == Op::negate) return -x;
    else if constexpr (op == Op::sqrt) return std::sqrt(x);
    else if constexpr (op == Op::floor) return std::floor(x);
    else if constexpr (op == Op::ceil) return std::ceil(x);
    else if constexpr (op == Op::round) return std::round(x); // halves away from zero
    else if constexpr (op == Op::abs) return std::fabs(x);
    else if constexpr (op == Op::sin) return std::sin(x);
    else if constexpr (op == Op::cos) return std::cos(x);
    else if constexpr (op == Op::tan) return std::tan(x);
    else if constexpr (op == Op::asin) return std::asin(x);
    else if constexpr (op == Op::acos) return std::acos(x);
    else return std::atan(x);
}

template <Op op>
inline double binary(double x, double y)
{
    if constexpr (op == Op::add) return x + y;
    else if constexpr (op == Op::subtract) return x - y;
    else if constexpr (op == Op::multiply) return x * y;
    else if constexpr (op == Op::divide) return x / y;
    else if constexpr (op == Op::remainder) return std::fmod(x, y); // the sign of x
    else if constexpr (op == Op::pow) return std::pow(x, y);
    else if constexpr (op == Op::atan2) return std::atan2(x, y);
    // The larger / smaller value, a NaN only when both are; of two zeros, the first.
    else if constexpr (op == Op::max) return std::isnan(x) || x < y ? y : x;
    else return std::isnan(x) || y < x ? y : x;
}

double foldUnary(Op op, double x)
{
    switch (op) {
#define TK_CASE(name) case Op::name: return unary<Op::name>(x);
        TK_EXPRESSION_UNARY(TK_CASE)
#undef TK_CASE
    default: return x;
    }
}

double foldBinary(Op op, double x, double y)
{
    switch (op) {
#define TK_CASE(name) case Op::name: return binary<Op::name>(x, y);
        TK_EXPRESSION_BINARY(TK_CASE)
#undef TK_CASE
    default: return x;
    }
}

// Where an operation takes its values from: the accumulator (acc), a leaf (a variable's or a
// constant's value), or the stack. "P" forms first push the accumulator to free it.
enum class Form : uint8_t {
    L = 0,   // unary: acc = op(leaf)          binary: acc = acc op leaf
    A = 1,   // unary: acc = op(acc)           binary, as LR: acc = leaf op acc
    LR = 1,
    PL = 2,  // unary: push; acc = op(leaf)    binary, as S: acc = popped op acc
    S = 2,
    LL = 3,  //                                binary: acc = leaf op leaf2
    PLL = 4, //                                binary: push; acc = leaf op leaf2
};

// The codes, in the order of run()'s table: three per unary operation and five per binary one, in
// the order of Form.
enum class Code : uint16_t {
    stop,
    load,
    pushLoad,
    pop,
#define TK_CODES(name) name##L, name##A, name##PL,
    TK_EXPRESSION_UNARY(TK_CODES)
#undef TK_CODES
#define TK_CODES(name) name##L, name##LR, name##S, name##LL, name##PLL,
    TK_EXPRESSION_BINARY(TK_CODES)
#undef TK_CODES
    count
};

Code code(Op op, Form form)
{
    switch (op) {
#define TK_CASE(name) case Op::name: return Code(uint16_t(Code::name##L) + uint16_t(form));
        TK_EXPRESSION_UNARY(TK_CASE)
        TK_EXPRESSION_BINARY(TK_CASE)
#undef TK_CASE
    default: return Code::stop;
    }
}

// A value of the stack code while it is translated: a variable or constant not read yet, the
// accumulator, or a value pushed on the evaluation's stack.
struct Operand {
    enum class Kind : uint8_t { variable, constant, accumulator, stacked };
    Kind kind = Kind::constant;
    const double* variable = nullptr;
    double constant = 0.0;

    bool isLeaf() const { return kind == Kind::variable || kind == Kind::constant; }
};

} // namespace

TKExpressionEvaluator::TKExpressionEvaluator(const QString& text, const Bindings& bindings)
    : TKExpressionEvaluator(TKExpressionCache::shared().parse(text), bindings)
{
}

TKExpressionEvaluator::TKExpressionEvaluator(TKExpressionProgramPtr program, const Bindings& bindings)
    : m_program(std::move(program))
{
    bind(bindings);
}

void TKExpressionEvaluator::bind(const Bindings& bindings)
{
    if (!m_program || !m_program->evaluates())
        return;
    // The values get a slot per provider with a function, then one per constant of the code; the
    // code points into them, so they are never reallocated.
    m_values.reserve(size_t(m_program->variables().size()) + m_program->code().size() + 1);
    // Per variable: where its value is read (none: the constant π).
    std::vector<const double*> variables;
    for (const QString& name : m_program->variables()) {
        const auto found = bindings.constFind(name);
        if (found != bindings.constEnd() && found->read) {
            m_providers.push_back(*found);
            m_values.push_back(0.0);
            variables.push_back(&m_values.back());
        } else if (found != bindings.constEnd() && found->source) {
            variables.push_back(static_cast<const double*>(found->source));
        } else if (name == QLatin1String("pi")) {
            variables.push_back(nullptr);
        } else {
            // An unbound variable: no evaluation.
            m_providers.clear();
            m_values.clear();
            return;
        }
    }
    compile(variables);
}

// Translates the stack code: leaves are read where an operation uses them, the accumulator is
// pushed only when a new value must be computed before it is used, and operations on constants
// alone are done here.
void TKExpressionEvaluator::compile(const std::vector<const double*>& variables)
{
    using Kind = Operand::Kind;
    const void* const* codes = nullptr;
    run(nullptr, nullptr, &codes);

    std::vector<Operand> operands;
    int64_t accumulator = -1; // the operand the accumulator holds
    size_t depth = 0;
    size_t maximumDepth = 0;

    const auto step = [&](Code code, const double* leaf = nullptr, const double* leaf2 = nullptr) {
        m_steps.push_back({codes[size_t(code)], leaf, leaf2});
    };
    const auto leafOf = [this](const Operand& operand) {
        if (operand.kind == Kind::variable)
            return operand.variable;
        m_values.push_back(operand.constant); // within the reserved slots
        return static_cast<const double*>(&m_values.back());
    };
    // Frees the accumulator for a new value: true when the next step must push it first.
    const auto spill = [&] {
        if (accumulator < 0)
            return false;
        operands[size_t(accumulator)].kind = Kind::stacked;
        accumulator = -1;
        maximumDepth = std::max(maximumDepth, ++depth);
        return true;
    };
    const auto pop = [&] {
        step(Code::pop);
        --depth;
    };
    const auto popOperand = [&operands] {
        const Operand operand = operands.back();
        operands.pop_back();
        return operand;
    };

    for (const TKExpressionProgram::Instruction& instruction : m_program->code()) {
        const Op op = instruction.op;
        if (op == Op::constant) {
            operands.push_back({Kind::constant, nullptr, instruction.value});
            continue;
        }
        if (op == Op::variable) {
            if (const double* variable = variables[instruction.variable])
                operands.push_back({Kind::variable, variable, 0.0});
            else
                operands.push_back({Kind::constant, nullptr, std::numbers::pi});
            continue;
        }
        if (TKExpressionProgram::isBinary(op)) {
            const Operand y = popOperand();
            const Operand x = popOperand();
            if (x.kind == Kind::constant && y.kind == Kind::constant) {
                operands.push_back({Kind::constant, nullptr, foldBinary(op, x.constant, y.constant)});
                continue;
            }
            // Stacked values are older than the accumulator's: only y can be in the accumulator
            // when x is stacked, and neither is when y is stacked.
            if (y.kind == Kind::stacked)
                pop(); // y into the accumulator
            if (y.kind == Kind::accumulator || y.kind == Kind::stacked) {
                if (x.kind == Kind::stacked) {
                    step(code(op, Form::S));
                    --depth;
                } else {
                    step(code(op, Form::LR), leafOf(x));
                }
            } else if (x.kind == Kind::accumulator) {
                step(code(op, Form::L), leafOf(y));
            } else if (x.kind == Kind::stacked) {
                pop();
                step(code(op, Form::L), leafOf(y));
            } else {
                const Form form = spill() ? Form::PLL : Form::LL;
                const double* first = leafOf(x);
                step(code(op, form), first, leafOf(y));
            }
        } else {
            const Operand x = popOperand();
            if (x.kind == Kind::constant) {
                operands.push_back({Kind::constant, nullptr, foldUnary(op, x.constant)});
                continue;
            }
            if (x.isLeaf()) {
                step(code(op, spill() ? Form::PL : Form::L), x.variable);
            } else {
                if (x.kind == Kind::stacked)
                    pop();
                step(code(op, Form::A));
            }
        }
        operands.push_back({Kind::accumulator, nullptr, 0.0});
        accumulator = int64_t(operands.size()) - 1;
    }
    // The value of the whole text, read when no operation left it in the accumulator.
    if (!operands.empty() && operands.back().isLeaf())
        step(Code::load, leafOf(operands.back()));
    step(Code::stop);
    m_stack.resize(maximumDepth);
}

std::optional<double> TKExpressionEvaluator::evaluate()
{
    if (m_steps.empty())
        return std::nullopt;
    for (size_t k = 0, count = m_providers.size(); k < count; ++k)
        m_values[k] = m_providers[k].read(m_providers[k].source);
    return run(m_steps.data(), m_stack.data(), nullptr);
}

double TKExpressionEvaluator::run(const Step* step, double* top, const void* const** codes)
{
    static const void* const table[] = {
        &&stop,
        &&load,
        &&pushLoad,
        &&pop,
#define TK_LABELS(name) &&name##L, &&name##A, &&name##PL,
        TK_EXPRESSION_UNARY(TK_LABELS)
#undef TK_LABELS
#define TK_LABELS(name) &&name##L, &&name##LR, &&name##S, &&name##LL, &&name##PLL,
        TK_EXPRESSION_BINARY(TK_LABELS)
#undef TK_LABELS
    };
    static_assert(std::size(table) == size_t(Code::count));
    if (!step) {
        *codes = table;
        return 0.0;
    }

    double acc = 0.0;
#define TK_NEXT goto *(++step)->code
    goto *step->code;
stop:
    return acc;
load:
    acc = *step->leaf;
    TK_NEXT;
pushLoad:
    *top++ = acc;
    acc = *step->leaf;
    TK_NEXT;
pop:
    acc = *--top;
    TK_NEXT;
#define TK_CODES(name)                                                                                  \
    name##L : acc = unary<Op::name>(*step->leaf);                                                       \
    TK_NEXT;                                                                                            \
    name##A : acc = unary<Op::name>(acc);                                                               \
    TK_NEXT;                                                                                            \
    name##PL : *top++ = acc;                                                                            \
    acc = unary<Op::name>(*step->leaf);                                                                 \
    TK_NEXT;
    TK_EXPRESSION_UNARY(TK_CODES)
#undef TK_CODES
#define TK_CODES(name)                                                                                  \
    name##L : acc = binary<Op::name>(acc, *step->leaf);                                                 \
    TK_NEXT;                                                                                            \
    name##LR : acc = binary<Op::name>(*step->leaf, acc);                                                \
    TK_NEXT;                                                                                            \
    name##S : acc = binary<Op::name>(*--top, acc);                                                      \
    TK_NEXT;                                                                                            \
    name##LL : acc = binary<Op::name>(*step->leaf, *step->leaf2);                                       \
    TK_NEXT;                                                                                            \
    name##PLL : *top++ = acc;                                                                           \
    acc = binary<Op::name>(*step->leaf, *step->leaf2);                                                  \
    TK_NEXT;
    TK_EXPRESSION_BINARY(TK_CODES)
#undef TK_CODES
#undef TK_NEXT
}
