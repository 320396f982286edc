/*
 * Sends the input text to the system log when the preceding needsExecution() call reported a
 * reason to run. That call leaves its answer in a flag, which execute() uses up, so the order of
 * the two matters.
 */
#include "TKPatchLog.h"

#include "TKPortAttributes.h"
#include "TKPortString.h"
#include "TKSystemLog.h"

TKDictionaryPtr TKPatchLog::inputPortAttributes(const QString& key) const
{
    static const TKDictionaryPtr table =
        TKPortAttributes(ValueInputPortKey, TKCompositionConstants::TKPortTypeString).defaultValue(QString());
    return key == ValueInputPortKey ? table : nullptr;
}

void TKPatchLog::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ValueInputPortKey, m_valueInputPort);
}

bool TKPatchLog::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    m_inputsChanged = TKPatch::needsExecution(time, iteration, arguments);
    return m_inputsChanged;
}

bool TKPatchLog::execute(double, int64_t, const TKFrameArguments&)
{
    const bool inputsChanged = m_inputsChanged;
    // Cleared before the early returns, so a change to an empty text is used up as well and a
    // second execute() without a new needsExecution() writes nothing.
    m_inputsChanged = false;
    const TKPortString* value = m_valueInputPort.get();
    if (!inputsChanged || !value)
        return false;
    const QString text = value->getStringValue();
    if (text.isEmpty())
        return false;
    TKSystemLog(text);
    return true;
}
