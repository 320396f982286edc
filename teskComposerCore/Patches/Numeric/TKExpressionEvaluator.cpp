#include "TKExpressionEvaluator.h"

#include "TKExpressionCache.h"

#include <cmath>
#include <numbers>
#include <utility>

TKExpressionEvaluator::Provider TKExpressionEvaluator::Provider::reading(const double* value)
{
    return {[](const void* source) { return *static_cast<const double*>(source); }, value};
}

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
    const QStringList& variables = m_program->variables();
    // Per variable: its provider's index, or -1 for the constant π.
    std::vector<int64_t> slots;
    slots.reserve(size_t(variables.size()));
    for (const QString& name : variables) {
        const auto found = bindings.constFind(name);
        if (found != bindings.constEnd() && found->read) {
            slots.push_back(int64_t(m_providers.size()));
            m_providers.push_back(*found);
        } else if (name == QLatin1String("pi")) {
            slots.push_back(-1);
        } else {
            m_providers.clear();
            return; // an unbound variable: no evaluation
        }
    }
    m_code = m_program->code();
    for (Instruction& instruction : m_code) {
        if (instruction.op != Op::variable)
            continue;
        const int64_t slot = slots[instruction.operand];
        if (slot < 0)
            instruction = {Op::constant, 0, std::numbers::pi};
        else
            instruction.operand = uint32_t(slot);
    }
    m_stack.resize(m_program->stackDepth());
}

std::optional<double> TKExpressionEvaluator::evaluate()
{
    if (m_code.empty())
        return std::nullopt;
    const Provider* providers = m_providers.data();
    double* top = m_stack.data() - 1; // the topmost value
    for (const Instruction& instruction : m_code) {
        switch (instruction.op) {
        case Op::constant: *++top = instruction.value; break;
        case Op::variable: *++top = providers[instruction.operand](); break;
        case Op::negate: *top = -*top; break;
        case Op::add: --top; *top = top[0] + top[1]; break;
        case Op::subtract: --top; *top = top[0] - top[1]; break;
        case Op::multiply: --top; *top = top[0] * top[1]; break;
        case Op::divide: --top; *top = top[0] / top[1]; break;
        case Op::remainder: --top; *top = std::fmod(top[0], top[1]); break;
        case Op::sqrt: *top = std::sqrt(*top); break;
        case Op::floor: *top = std::floor(*top); break;
        case Op::ceil: *top = std::ceil(*top); break;
        case Op::round: *top = std::round(*top); break;
        case Op::abs: *top = std::fabs(*top); break;
        case Op::sin: *top = std::sin(*top); break;
        case Op::cos: *top = std::cos(*top); break;
        case Op::tan: *top = std::tan(*top); break;
        case Op::asin: *top = std::asin(*top); break;
        case Op::acos: *top = std::acos(*top); break;
        case Op::atan: *top = std::atan(*top); break;
        case Op::pow: --top; *top = std::pow(top[0], top[1]); break;
        case Op::atan2: --top; *top = std::atan2(top[0], top[1]); break;
        case Op::max:
        case Op::min: {
            const uint32_t count = instruction.operand;
            top -= count - 1;
            double result = top[0];
            for (uint32_t k = 1; k < count; ++k)
                result = instruction.op == Op::max ? std::fmax(result, top[k]) : std::fmin(result, top[k]);
            *top = result;
            break;
        }
        }
    }
    return *top;
}
