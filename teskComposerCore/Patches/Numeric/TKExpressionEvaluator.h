#pragma once

#include "TKExpressionProgram.h"

#include <QHash>
#include <QString>

#include <cstdint>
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
// Binding translates the program's stack code into code for an accumulator: operations read
// variables and constants directly, values stay in a register between operations, and parts
// without variables are computed once, here. An evaluation calls each provider once, then runs
// that code; it allocates nothing. One thread at a time.
class TKExpressionEvaluator {
public:
    // Reads one variable's current value at every evaluation: a function and the source it reads
    // (a port, say), or, without function, the double at the source, read in place.
    struct Provider {
        double (*read)(const void* source) = nullptr;
        const void* source = nullptr;

        double operator()() const { return read ? read(source) : *static_cast<const double*>(source); }
        // Reads *value.
        static Provider reading(const double* value) { return {nullptr, value}; }
    };
    using Bindings = QHash<QString, Provider>;

    // Parses the text through the shared parse cache.
    TKExpressionEvaluator(const QString& text, const Bindings& bindings);
    TKExpressionEvaluator(TKExpressionProgramPtr program, const Bindings& bindings);
    // Its code points into its own storage: moved, never copied.
    TKExpressionEvaluator(TKExpressionEvaluator&&) = default;
    TKExpressionEvaluator& operator=(TKExpressionEvaluator&&) = default;
    TKExpressionEvaluator(const TKExpressionEvaluator&) = delete;
    TKExpressionEvaluator& operator=(const TKExpressionEvaluator&) = delete;

    const TKExpressionProgramPtr& program() const { return m_program; }
    // Whether evaluations give a value (they fail otherwise, whatever the variables hold).
    bool evaluates() const { return !m_steps.empty(); }

    // The value, or none when the expression does not evaluate. Values outside the finite
    // numbers pass as they come (1 / 0 is infinity, sqrt(-1) NaN).
    std::optional<double> evaluate();

    // One step of the accumulator code (see the .cpp): where its code starts, and the values it
    // reads.
    struct Step {
        const void* code = nullptr;
        const double* leaf = nullptr;
        const double* leaf2 = nullptr;
    };

private:
    void bind(const Bindings& bindings);
    void compile(const std::vector<const double*>& variables);
    // Runs steps that end with a stop step; with none, answers the codes through `codes`.
    static double run(const Step* step, double* stack, const void* const** codes);

    TKExpressionProgramPtr m_program;
    std::vector<Step> m_steps;
    // Providers with a read function, and their values during an evaluation followed by the
    // constants of the code (never reallocated once the code points into it).
    std::vector<Provider> m_providers;
    std::vector<double> m_values;
    std::vector<double> m_stack;
};
