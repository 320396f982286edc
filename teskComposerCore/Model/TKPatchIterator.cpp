/*
 * Repeats the base class's container step Count times per execution. needsExecution() works in two
 * phases: it pulls Count alone first, and pulls the full input list only when there is at least
 * one pass to run. The phase member carries that choice to inputPortsToCheckForEvaluation(), so it
 * has to be set before each call of the base class. execute() reads Count again and numbers its
 * passes from 0.
 */
#include "TKPatchIterator.h"

#include "TKPortIndex.h"

#include <algorithm>

namespace {
constexpr int64_t kMaximumPasses = 511;
}

TKPatchIterator::TKPatchIterator()
{
    setHasSpecialInputPortsRequirements(true);
}

TKDictionaryPtr TKPatchIterator::inputPortAttributes(const QString& key) const
{
    // Count is the one input declared here; another key gets null, which port generation reports
    // as a missing definition.
    if (key != CountInputPortKey)
        return nullptr;
    return TKDictionary::make({{TKCompositionConstants::TKPortAttributeNameKey, CountInputPortKey},
                               {TKCompositionConstants::TKPortAttributeTypeKey, TKCompositionConstants::TKPortTypeIndex},
                               {TKCompositionConstants::TKPortAttributeMaximumValueKey, int64_t{512}},
                               {TKCompositionConstants::TKPortAttributeDefaultValueKey, int64_t{5}}});
}

TKDictionaryPtr TKPatchIterator::outputPortAttributes(const QString&) const
{
    return nullptr;
}

void TKPatchIterator::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, CountInputPortKey, m_countInputPort);
}

void TKPatchIterator::deleteInputPort(const TKPortPtr& port)
{
    // The base class goes first; the reference is dropped only when the deleted port is the bound
    // one.
    TKPatch::deleteInputPort(port);
    if (port && port.get() == m_countInputPort.get())
        m_countInputPort.reset();
}

int64_t TKPatchIterator::getInputCount() const
{
    const TKPortIndex* count = m_countInputPort.get();
    if (!count)
        return 0;
    // A Count of -3 gives 0 passes, 5 gives 5 and 600 gives 511.
    return std::clamp<int64_t>(count->getIntValue(), 0, kMaximumPasses);
}

const std::vector<TKPortPtr>& TKPatchIterator::inputPortsToCheckForEvaluation() const
{
    if (m_needsExecutionValuationPhase == needsExecutionValuationPhases::evaluateInputPorts)
        return TKPatch::inputPortsToCheckForEvaluation();
    // Refilled on each call, so the returned reference holds its content only until the next one.
    m_countPortList.clear();
    const auto it = inputPortsByKey().find(CountInputPortKey);
    if (it != inputPortsByKey().end())
        m_countPortList.push_back(it->second);
    return m_countPortList;
}

bool TKPatchIterator::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    m_needsExecutionValuationPhase = needsExecutionValuationPhases::evaluateCount;
    TKPatch::needsExecution(time, iteration, arguments);
    // With no passes the other inputs stay unpulled, which spares the work upstream of them.
    if (getInputCount() == 0)
        return false;
    m_needsExecutionValuationPhase = needsExecutionValuationPhases::evaluateInputPorts;
    TKPatch::needsExecution(time, iteration, arguments);
    return true;
}

bool TKPatchIterator::execute(double time, int64_t, const TKFrameArguments& arguments)
{
    const int64_t passes = getInputCount();
    setCurrentRenderTime(time);
    for (int64_t pass = 0; pass < passes; ++pass)
        TKPatch::execute(time, pass, arguments);
    return true;
}
