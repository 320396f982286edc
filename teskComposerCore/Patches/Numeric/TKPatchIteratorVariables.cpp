/*
 * Publishes the iteration state of the directly enclosing iterator as three outputs. The output
 * table drives which ports exist, addOutputPort() keeps a reference to each of them, and execute()
 * fills them again on every call. The index is the argument of the call, while the count is read
 * from the container, so both have to belong to the same loop.
 */
#include "TKPatchIteratorVariables.h"

#include "TKPatchIterator.h"
#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& iteratorVariablesOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchIteratorVariables::IndexOutputPortKey, C::TKPortTypeIndex),
        TKPortAttributes(TKPatchIteratorVariables::PositionOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(TKPatchIteratorVariables::IterationsOutputPortKey, C::TKPortTypeIndex),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchIteratorVariables::sortedPropertyOutputPortKeys() const
{
    return iteratorVariablesOutputTables().keys();
}

TKDictionaryPtr TKPatchIteratorVariables::outputPortAttributes(const QString& key) const
{
    return iteratorVariablesOutputTables().find(key);
}

void TKPatchIteratorVariables::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, IndexOutputPortKey, m_indexOutputPort);
    bindPort(port, PositionOutputPortKey, m_positionOutputPort);
    bindPort(port, IterationsOutputPortKey, m_iterationsOutputPort);
}

double TKPatchIteratorVariables::position(int64_t iteration, int64_t count)
{
    // Divides by the last index so that both ends are reached: with 5 iterations, index 0 gives 0,
    // index 2 gives 0.5 and index 4 gives 1. A single iteration would divide by zero, hence the
    // fixed 1.
    const int64_t last = count - 1;
    return last == 0 ? 1.0 : static_cast<double>(iteration) / static_cast<double>(last);
}

bool TKPatchIteratorVariables::execute(double, int64_t iteration, const TKFrameArguments&)
{
    const TKPatchPtr container = owner();
    const auto* iterator = dynamic_cast<const TKPatchIterator*>(container.get());
    TKPortIndex* index = m_indexOutputPort.get();
    TKPortNumber* position = m_positionOutputPort.get();
    TKPortIndex* iterations = m_iterationsOutputPort.get();
    if (!iterator || !index || !position || !iterations)
        return false;
    const int64_t count = iterator->getInputCount();
    bool changed = index->setIndexValue(iteration);
    // The setter stands before the "||": the other way round, a change of the index would skip
    // writing this output.
    changed = position->setDoubleValue(TKPatchIteratorVariables::position(iteration, count)) || changed;
    changed = iterations->setIndexValue(count) || changed;
    return changed;
}
