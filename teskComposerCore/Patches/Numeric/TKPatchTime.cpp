/*
 * Passes the time given to execute straight to a single number output, and describes that output
 * only under its own key.
 */
#include "TKPatchTime.h"

#include "TKPortAttributes.h"
#include "TKPortNumber.h"

TKDictionaryPtr TKPatchTime::outputPortAttributes(const QString& key) const
{
    if (key != TimeOutputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(TimeOutputPortKey, TKCompositionConstants::TKPortTypeNumber);
    return table;
}

void TKPatchTime::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, TimeOutputPortKey, m_timeOutputPort);
}

bool TKPatchTime::execute(double time, int64_t, const TKFrameArguments&)
{
    TKPortNumber* output = m_timeOutputPort.get();
    // An unbound output gives false before the setter is reached.
    return output && output->setDoubleValue(time);
}
