// Placeholder definitions of the per-frame evaluation steps of TKPatch, so that the model links
// and patch classes can override them. The evaluation implementation replaces this file.

#include "TKPatch.h"

bool TKPatch::render(double, int64_t, const TKFrameArguments&)
{
    return false;
}

bool TKPatch::needsExecution(double, int64_t, const TKFrameArguments&)
{
    return true;
}

bool TKPatch::execute(double time, int64_t, const TKFrameArguments&)
{
    m_lastExecutionTime = time;
    return true;
}
