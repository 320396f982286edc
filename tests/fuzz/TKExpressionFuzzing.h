// One input of the expression fuzzing, shared by the libFuzzer target (tests/fuzz/expression.cpp)
// and the seeded stream of the normal test run: the text is parsed (through a cache and
// directly, which must agree) and, when it parses, evaluated with every variable bound. Each
// text gives a value, a failure or exactly one error text of the known forms.
#pragma once

#include "Patches/Numeric/TKExpressionCache.h"
#include "Patches/Numeric/TKExpressionEvaluator.h"
#include "Patches/Numeric/TKExpressionParser.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tkexpressionfuzzing {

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
    const QStringView token = QStringView(message).mid(unexpected.size(), message.size() - unexpected.size() - 1);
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
    std::vector<double> values;
    values.reserve(size_t(variables.size()));
    TKExpressionEvaluator::Bindings bindings;
    for (qsizetype k = 0; k < variables.size(); ++k) {
        values.push_back(double(k % 7) - 2.5);
        bindings.insert(variables[k], TKExpressionEvaluator::Provider::reading(&values.back()));
    }
    TKExpressionEvaluator evaluator(program, bindings);
    const std::optional<double> first = evaluator.evaluate();
    if (first.has_value() != program->evaluates())
        return "evaluation disagrees with the program";
    const std::optional<double> second = evaluator.evaluate();
    if (first.has_value() != second.has_value() || (first && !(*first == *second || (*first != *first && *second != *second))))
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
