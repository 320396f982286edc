// One input of the expression fuzzing, shared by the libFuzzer target (tests/fuzz/expression.cpp)
// and the seeded stream of the normal test run: the text is parsed (through a cache and
// directly, which must agree) and, when it parses, evaluated with every variable bound. Each
// text gives a value, a failure or exactly one error text of the known forms.
#pragma once

#include "Patches/Numeric/TKExpressionCache.h"
#include "Patches/Numeric/TKExpressionEvaluator.h"
#include "Patches/Numeric/TKExpressionParser.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace tkexpressionfuzzing {

// The program's stack code run as it stands, value by value: what the evaluator's translated code
// must give. A variable without value is π when named "pi"; any other makes it fail.
inline std::optional<double> referenceValue(const TKExpressionProgram& program, const std::vector<std::optional<double>>& values)
{
    using Op = TKExpressionProgram::Op;
    if (!program.evaluates())
        return std::nullopt;
    std::vector<double> stack;
    for (const TKExpressionProgram::Instruction& instruction : program.code()) {
        if (instruction.op == Op::constant) {
            stack.push_back(instruction.value);
            continue;
        }
        if (instruction.op == Op::variable) {
            const std::optional<double> value = values[instruction.variable];
            if (!value && program.variables()[instruction.variable] != QLatin1String("pi"))
                return std::nullopt;
            stack.push_back(value.value_or(std::numbers::pi));
            continue;
        }
        const double y = stack.back();
        if (TKExpressionProgram::isBinary(instruction.op)) {
            stack.pop_back();
            double& x = stack.back();
            switch (instruction.op) {
            case Op::add: x = x + y; break;
            case Op::subtract: x = x - y; break;
            case Op::multiply: x = x * y; break;
            case Op::divide: x = x / y; break;
            case Op::remainder: x = std::fmod(x, y); break;
            case Op::pow: x = std::pow(x, y); break;
            case Op::atan2: x = std::atan2(x, y); break;
            case Op::max: x = std::isnan(x) || x < y ? y : x; break;
            default: x = std::isnan(x) || y < x ? y : x; break;
            }
            continue;
        }
        double& x = stack.back();
        switch (instruction.op) {
        case Op::negate: x = -y; break;
        case Op::sqrt: x = std::sqrt(y); break;
        case Op::floor: x = std::floor(y); break;
        case Op::ceil: x = std::ceil(y); break;
        case Op::round: x = std::round(y); break;
        case Op::abs: x = std::fabs(y); break;
        case Op::sin: x = std::sin(y); break;
        case Op::cos: x = std::cos(y); break;
        case Op::tan: x = std::tan(y); break;
        case Op::asin: x = std::asin(y); break;
        case Op::acos: x = std::acos(y); break;
        default: x = std::atan(y); break;
        }
    }
    return stack.size() == 1 ? std::optional(stack.back()) : std::nullopt;
}

inline bool sameValue(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b)
        return !a && !b;
    return std::isnan(*a) ? std::isnan(*b) : (*a == *b && std::signbit(*a) == std::signbit(*b));
}

inline bool isKnownError(const QString& message, const QString& text)
{
    static const QString unexpected = QStringLiteral("Unexpected token `");
    if (message == QLatin1String("Empty expression"))
        return TKExpressionLexer::isBlank(text);
    if (message == QLatin1String("Expression nested too deeply") || message == QLatin1String("Missing `)`") ||
        message == QLatin1String("Missing `]`"))
        return true;
    if (!message.startsWith(unexpected) || !message.endsWith(QLatin1Char('`')))
        return false;
    QStringView token = QStringView(message).mid(unexpected.size(), message.size() - unexpected.size() - 1);
    // A long token is quoted in part, whole characters followed by an ellipsis.
    if (token.size() > TKExpressionParser::kMaximumQuotedCharacters * 8 + 1)
        return false;
    if (!text.contains(token) && token.endsWith(u'…'))
        token.chop(1);
    if (token.isEmpty() || !text.contains(token))
        return false;
    for (const QChar c : token) {
        if (TKExpressionLexer::isSpace(c.unicode()))
            return false;
    }
    return true;
}

// What is wrong with the outcome of the text; none when it is sound.
inline std::optional<std::string> checkExpression(const QString& text, TKExpressionCache& cache)
{
    const TKExpressionProgramPtr program = cache.parse(text);
    const TKExpressionProgramPtr direct = TKExpressionParser::parse(text);
    if (!program || !direct)
        return "no program";
    if (program->error() != direct->error() || program->variables() != direct->variables() ||
        program->symbols() != direct->symbols() || program->code().size() != direct->code().size())
        return "the cached parse differs from a direct parse";

    if (const std::optional<QString>& error = program->error()) {
        if (!isKnownError(*error, text))
            return "unknown error text: " + error->toStdString();
        if (program->evaluates() || !program->variables().isEmpty())
            return "a failed parse with code or variables";
        if (TKExpressionEvaluator(program, {}).evaluate())
            return "a failed parse evaluates";
        return std::nullopt;
    }

    const QStringList& variables = program->variables();
    for (qsizetype k = 1; k < variables.size(); ++k) {
        if (!TKExpressionProgram::scalarLess(variables[k - 1], variables[k]))
            return "variables not strictly ascending";
    }
    // Every variable bound, half of them read through a function; "pi" left to the constant.
    std::vector<double> values;
    values.reserve(size_t(variables.size()));
    std::vector<std::optional<double>> reference;
    TKExpressionEvaluator::Bindings bindings;
    for (qsizetype k = 0; k < variables.size(); ++k) {
        values.push_back(double(k % 7) - 2.5);
        if (variables[k] == QLatin1String("pi")) {
            reference.push_back(std::nullopt);
            continue;
        }
        reference.push_back(values.back());
        TKExpressionEvaluator::Provider provider = TKExpressionEvaluator::Provider::reading(&values.back());
        if (k % 2)
            provider.read = [](const void* source) { return *static_cast<const double*>(source); };
        bindings.insert(variables[k], provider);
    }
    TKExpressionEvaluator evaluator(program, bindings);
    const std::optional<double> first = evaluator.evaluate();
    if (first.has_value() != program->evaluates())
        return "evaluation disagrees with the program";
    if (!sameValue(first, referenceValue(*program, reference)))
        return "evaluation differs from the stack code";
    if (!sameValue(first, evaluator.evaluate()))
        return "a second evaluation differs";
    return std::nullopt;
}

// The bytes as UTF-8 text, and as UTF-16 code units (which may hold unpaired surrogates).
inline std::vector<QString> textsOfBytes(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    std::vector<QString> texts{QString::fromUtf8(bytes, qsizetype(size))};
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    for (size_t k = 0; k + 1 < size; k += 2)
        units[qsizetype(k / 2)] = QChar(char16_t(data[k] | (data[k + 1] << 8)));
    texts.push_back(units);
    return texts;
}

} // namespace tkexpressionfuzzing
