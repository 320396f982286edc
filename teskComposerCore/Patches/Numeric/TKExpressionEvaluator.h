#pragma once

#include "TKExpressionProgram.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

// A program bound to the values of its variables: evaluates the expression, reading every
// variable through its provider at each evaluation.
//
// Building never fails: a text that did not parse, or that parses but does not evaluate, and a
// variable without provider (other than "pi", which is then the constant π) give an evaluator
// whose every evaluation fails. A bound variable wins over the constant: a provider for "pi" is
// read like any other.
//
// An evaluator keeps its own value stack, so evaluating allocates nothing; it is for one thread
// at a time.
class TKExpressionEvaluator {
public:
    // Reads one variable's current value: a function and the source it reads (a port, a slot of
    // an array), called at every evaluation.
    struct Provider {
        double (*read)(const void* source) = nullptr;
        const void* source = nullptr;

        double operator()() const { return read(source); }
        // Reads *value.
        static Provider reading(const double* value);
    };
    using Bindings = QHash<QString, Provider>;

    // Parses the text through the shared parse cache.
    TKExpressionEvaluator(const QString& text, const Bindings& bindings);
    TKExpressionEvaluator(TKExpressionProgramPtr program, const Bindings& bindings);

    const TKExpressionProgramPtr& program() const { return m_program; }
    // Whether evaluations give a value (they fail otherwise, whatever the variables hold).
    bool evaluates() const { return !m_code.empty(); }

    // The value, or none when the expression does not evaluate. Values outside the finite
    // numbers pass as they come (1 / 0 is infinity, sqrt(-1) NaN).
    std::optional<double> evaluate();

private:
    using Op = TKExpressionProgram::Op;
    using Instruction = TKExpressionProgram::Instruction;

    void bind(const Bindings& bindings);

    TKExpressionProgramPtr m_program;
    // The program's code with every variable resolved: a provider's index, or the constant π.
    std::vector<Instruction> m_code;
    std::vector<Provider> m_providers;
    std::vector<double> m_stack;
};
