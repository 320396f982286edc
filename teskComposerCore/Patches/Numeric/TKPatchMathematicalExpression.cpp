/*
 * Turns an expression text into a program, gives the patch one number input for each variable and
 * writes the evaluated value to the result port. A new text is parsed first, then taken over under
 * the graph lock together with newly generated ports. The evaluator is built lazily by execute()
 * and dropped whenever the inputs change, because it reads the ports through raw pointers. Text,
 * error and variable list are guarded by the state lock, which is taken inside the graph lock
 * where both are needed.
 */
#include "TKPatchMathematicalExpression.h"

#include "TKCompositionImporterProtocol.h"
#include "TKExpressionCache.h"
#include "TKPortAttributes.h"
#include "TKPortNumber.h"
#include "TKCharacterOffsets.h"

namespace {

using C = TKCompositionConstants;

const QString kCustomInputPortStatesKey = QStringLiteral("customInputPortStates");
const QString kOperationStatePrefix = QStringLiteral("operation_");
const QString kErrorPrefix = QStringLiteral("🔴 ");
const QChar kQuote = u'"';
// A text of more characters shows its first kDisplayedCharacters and an ellipsis.
constexpr qsizetype kDisplayedCharacters = 30;

// The cast is valid because buildEvaluator() binds this reader only to pointers that it has
// checked to be number ports.
double readNumberPort(const void* port)
{
    return static_cast<const TKPortNumber*>(port)->getDoubleValue();
}

} // namespace

std::optional<QStringList> TKPatchMathematicalExpression::sortedPropertyInputPortKeys() const
{
    // These are the variables of the last text that parsed, so a faulty text leaves the inputs and
    // their connections listed.
    return variables();
}

std::optional<QStringList> TKPatchMathematicalExpression::sortedPropertyOutputPortKeys() const
{
    return QStringList{ResultOutputPortKey};
}

TKDictionaryPtr TKPatchMathematicalExpression::inputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeNumber).defaultValue(0.0).table();
}

TKDictionaryPtr TKPatchMathematicalExpression::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeNumber).table();
}

void TKPatchMathematicalExpression::generatePorts()
{
    // Parsed before the graph lock is taken, so that a long text does not hold up the frames.
    QString text = expressionString();
    TKExpressionProgramPtr program = parseBounded(text);
    std::lock_guard graph(graphLock());
    // The text may have changed while it was parsed without the lock. setExpressionString() stores
    // a text only under the graph lock, so after this second look it cannot change again before
    // the ports are made.
    if (QString now = expressionString(); now != text) { // set again meanwhile
        text = std::move(now);
        program = parseBounded(text);
    }
    regeneratePorts(text, program);
}

TKExpressionProgramPtr TKPatchMathematicalExpression::parseBounded(const QString& text)
{
    TKExpressionProgramPtr program = TKExpressionCache::shared().parse(text);
    // Exactly the maximum is still accepted. One variable more replaces the program by a failure,
    // which callers then treat like a syntax error. An earlier parse error is passed on unchanged.
    if (!program->error() && program->variables().size() > kMaximumVariableCount) {
        return TKExpressionProgram::failure(QStringLiteral("Too many variables: %1, at most %2")
                                                .arg(program->variables().size())
                                                .arg(kMaximumVariableCount));
    }
    return program;
}

void TKPatchMathematicalExpression::regeneratePorts(const QString& text, const TKExpressionProgramPtr& program)
{
    // Comes before the base generation because the input keys are taken from the variable list
    // that is updated here. Both callers hold the graph lock.
    takeParse(text, program);
    dropEvaluator();
    // Every generation makes a fresh "Result": it keeps the last value, which an expression
    // that does not evaluate leaves as it is.
    const TKPortNumber* before = m_resultOutputPort.get();
    const std::optional<double> lastResult = before ? std::optional(before->getDoubleValue()) : std::nullopt;
    TKPatch::generatePorts();
    if (TKPortNumber* after = m_resultOutputPort.get())
        after->setDoubleValue(lastResult);
}

// The evaluator reads the ports it was bound to: any change of the inputs rebinds it.
void TKPatchMathematicalExpression::addInputPort(const TKPortPtr& port)
{
    std::lock_guard graph(graphLock());
    TKPatch::addInputPort(port);
    dropEvaluator();
}

void TKPatchMathematicalExpression::deleteInputPort(const TKPortPtr& port)
{
    std::lock_guard graph(graphLock());
    TKPatch::deleteInputPort(port);
    dropEvaluator();
}

void TKPatchMathematicalExpression::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ResultOutputPortKey, m_resultOutputPort);
}

void TKPatchMathematicalExpression::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // The text is set before the base set-up, so that the variables' ports exist when their stored
    // states are applied. A missing or non-string entry is reported, and the set-up goes on with
    // the present text.
    const QString key = importer.translateIvarKey(ExpressionSettingsKey, this);
    const TKValue* stored = attributes ? attributes->find(key) : nullptr;
    if (stored && stored->isString())
        setExpressionString(stored->string());
    else
        importer.reportError(TKImportErrorType::missingIvar,
                             QStringLiteral("Can't find ivar 'expression' for Mathematical Expression patch."));

    // States of "operation_..." inputs are not restored; the caller's record stays as it is.
    TKDictionaryPtr handedOn = attributes;
    if (const TKDictionaryPtr states = attributes ? attributes->value(kCustomInputPortStatesKey).dictionary() : nullptr) {
        auto kept = TKDictionary::make();
        for (const auto& [portKey, state] : states->entries()) {
            if (!portKey.startsWith(kOperationStatePrefix))
                kept->insert(portKey, state);
        }
        // Only the copy gets the filtered states. Without a dictionary of states the record is
        // handed on uncopied.
        handedOn = attributes->copy();
        handedOn->insert(kCustomInputPortStatesKey, TKValue(kept));
    }
    TKPatch::setUp(handedOn, importer);
}

TKDictionaryPtr TKPatchMathematicalExpression::stateDictionary() const
{
    return TKDictionary::make({{ExpressionSettingsKey, expressionString()}});
}

bool TKPatchMathematicalExpression::execute(double, int64_t, const TKFrameArguments&)
{
    if (!m_evaluator)
        buildEvaluator();
    // No value means that nothing is written, so the result port keeps its last number.
    if (const std::optional<double> value = m_evaluator->evaluate()) {
        if (TKPortNumber* result = m_resultOutputPort.get())
            result->setDoubleValue(*value);
    }
    return true;
}

QString TKPatchMathematicalExpression::expressionString() const
{
    std::lock_guard lock(m_stateLock);
    return m_expressionString;
}

void TKPatchMathematicalExpression::setExpressionString(const QString& text)
{
    // Parsing happens before any lock is taken, so a long text does not block the frames.
    const TKExpressionProgramPtr program = parseBounded(text);
    {
        std::lock_guard graph(graphLock());
        {
            std::lock_guard lock(m_stateLock);
            m_expressionString = text;
        }
        regeneratePorts(text, program);
        // A new text changes the result even if no input value did, so the patch has to be marked
        // explicitly.
        setNeedsExecution(true);
    }
    notifyChanged(TKPatchProperty::other);
}

std::optional<QString> TKPatchMathematicalExpression::error() const
{
    std::lock_guard lock(m_stateLock);
    return m_error;
}

QStringList TKPatchMathematicalExpression::variables() const
{
    std::lock_guard lock(m_stateLock);
    return m_variables;
}

std::optional<QString> TKPatchMathematicalExpression::VariableInputPortKey(qsizetype index) const
{
    std::lock_guard lock(m_stateLock);
    // An index outside the list gives no key, so callers can probe without knowing the count.
    if (index < 0 || index >= m_variables.size())
        return std::nullopt;
    return m_variables[index];
}

void TKPatchMathematicalExpression::takeParse(const QString& text, const TKExpressionProgramPtr& program)
{
    // Assigned outside the state lock: the program is covered by the graph lock that the callers
    // of regeneratePorts() hold.
    m_program = program;
    std::optional<QString> error;
    if (m_program->error())
        error = kErrorPrefix + *m_program->error();
    bool changed = false;
    {
        std::lock_guard lock(m_stateLock);
        changed = m_error != error;
        m_error = error;
        // After a good "a + b", a faulty text sets the error but keeps a and b as variables, and
        // the display name stays too.
        if (!error)
            m_variables = m_program->variables();
    }
    if (!error) {
        const std::optional<QString> before = displayName();
        updateDisplayName(text);
        changed = changed || displayName() != before;
    }
    // Sent after the state lock is released, so a listener can call error() or variables() without
    // blocking on it. An unchanged error and name send nothing.
    if (changed)
        notifyChanged(TKPatchProperty::other);
}

// A name of the user's own stays; an empty one, the class's, or a quoted one follows the text.
void TKPatchMathematicalExpression::updateDisplayName(const QString& text)
{
    const std::optional<QString>& name = displayName();
    // A name such as "a + b" in quotes is taken for one made here and is replaced, while My Sum
    // without quotes is kept. A user's own name in quotes therefore follows the text as well.
    const bool followsText = !name || name->isEmpty() || *name == localizedName() ||
                             (name->startsWith(kQuote) && name->endsWith(kQuote));
    if (!followsText)
        return;
    // The limit counts characters, whereas size() and left() count UTF-16 units, and some
    // characters take two. The converted index equals the size when the whole text fits.
    const qsizetype shownEnd = TKStringIndex(text, kDisplayedCharacters);
    if (shownEnd == text.size())
        setDisplayName(kQuote + text + kQuote);
    else
        setDisplayName(kQuote + text.left(shownEnd) + QStringLiteral("…") + kQuote);
}

void TKPatchMathematicalExpression::dropEvaluator()
{
    // The evaluator goes first, because it holds raw pointers to the ports that the list keeps
    // alive.
    m_evaluator.reset();
    m_boundPorts.clear();
}

// Binds every variable to the number port of its name, as the ports are now.
void TKPatchMathematicalExpression::buildEvaluator()
{
    // No program exists until a text has been taken over, so a first execution before that parses
    // the current one.
    if (!m_program)
        m_program = parseBounded(expressionString());
    m_boundPorts.clear();
    TKExpressionEvaluator::Bindings bindings;
    // By the port table itself: the by-key cache of getPortForInputKey() keeps a port that was
    // replaced outside a generation.
    const TKPortMap& inputs = inputPortsByKey();
    for (const QString& name : variables()) {
        const auto found = inputs.find(name);
        auto port = found != inputs.end() ? std::dynamic_pointer_cast<const TKPortNumber>(found->second) : nullptr;
        // A variable without a number port stays unbound, and the others are bound all the same.
        if (!port)
            continue;
        // The raw pointer is read before the shared one is moved into the list. The list then
        // keeps the port alive for as long as the evaluator may read it.
        bindings.insert(name, {&readNumberPort, port.get()});
        m_boundPorts.push_back(std::move(port));
    }
    m_evaluator.emplace(m_program, bindings);
}
