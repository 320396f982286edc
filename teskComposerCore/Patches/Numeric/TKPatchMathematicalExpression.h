#pragma once

#include "TKExpressionEvaluator.h"
#include "TKPatch.h"

#include <mutex>
#include <optional>
#include <vector>

class TKPortNumber;

// Evaluates an arithmetic expression typed by the user: each variable of the text is a number
// input named after it (in ascending order), and "Result" gets the expression's value at every
// execution. Setting the text regenerates the inputs: the ports of remaining variables keep their
// values and connections, new variables get ports at 0 and the ports of vanished ones go. A text
// that does not parse keeps the ports and shows its error; an expression that parses but does
// not evaluate (an unknown operator or function) leaves "Result" as it was, silently. A text with
// more than kMaximumVariableCount variables counts as one that does not parse.
//
// The display name follows the text, quoted, unless the user gave the patch a name of their own.
//
// Threads: the text is set on the editing thread under the graph lock; execute() runs on the
// composition thread, which holds the lock for the frame. The parse is shared through
// TKExpressionCache; an execution parses nothing and allocates nothing once the evaluator for
// the current text and ports is built.
class TKPatchMathematicalExpression : public TKPatch {
    TK_PATCH_CLASS(TKPatchMathematicalExpression)
public:
    static inline const QString ResultOutputPortKey = QStringLiteral("Result");
    static inline const QString ExpressionSettingsKey = QStringLiteral("expression");
    static inline const QString DefaultExpressionString = QStringLiteral("a * (1 + sin(b))");
    // The most variables (inputs) a text may have, as many as the routing patches' ports.
    static constexpr qsizetype kMaximumVariableCount = 1024;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.mathematicalexpression"); }
    static QString localizedName() { return QStringLiteral("Mathematical Expression"); }
    static QString localizedDescription() { return QString(); }

    // The variables of the last text that parsed, then "Result".
    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    // Parses the text first: a parse error sets error() and keeps the variables; a good parse
    // clears it, updates the display name and takes the text's variables. Then builds the ports.
    void generatePorts() override;
    void addInputPort(const TKPortPtr& port) override;
    void deleteInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "expression" (reporting it when missing or not text), drops the stored states of
    // "operation_..." inputs, then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // {"expression": expressionString}.
    TKDictionaryPtr stateDictionary() const override;
    // Sets "Result" when the expression evaluates; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    QString expressionString() const;
    // Regenerates the ports, also for an equal text, and executes the patch at its next render.
    // Takes the graph lock.
    void setExpressionString(const QString& text);
    // "🔴 " and the parse error's message, or none.
    std::optional<QString> error() const;
    QStringList variables() const;
    // The variable at that position of variables(), or none.
    std::optional<QString> VariableInputPortKey(qsizetype index) const;

private:
    // The text's parse, or a failure when it has too many variables; takes no graph lock.
    static TKExpressionProgramPtr parseBounded(const QString& text);
    // Takes the parse of the text and builds the ports (under the graph lock).
    void regeneratePorts(const QString& text, const TKExpressionProgramPtr& program);
    // Takes what the parse of the text says (under the graph lock).
    void takeParse(const QString& text, const TKExpressionProgramPtr& program);
    void updateDisplayName(const QString& text);
    void dropEvaluator();
    void buildEvaluator();

    // Written under the graph lock and m_stateLock; read under either.
    mutable std::mutex m_stateLock;
    QString m_expressionString = DefaultExpressionString;
    QStringList m_variables;
    std::optional<QString> m_error;

    // Under the graph lock: the parse of the current text, and the evaluator bound to the current
    // ports (none until the next execution after the text or the inputs changed).
    TKExpressionProgramPtr m_program;
    std::optional<TKExpressionEvaluator> m_evaluator;
    std::vector<std::shared_ptr<const TKPortNumber>> m_boundPorts;
    TKPortRef<TKPortNumber> m_resultOutputPort;
};
