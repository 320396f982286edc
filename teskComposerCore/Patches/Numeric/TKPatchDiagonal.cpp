/*
 * Turns a width and a height into the distance between opposite corners. The tables describe the
 * ports, the add methods bind them, and execute reads both inputs and writes the root in one step.
 * This class keeps no value between executions, so the result depends on the current inputs alone.
 */
#include "TKPatchDiagonal.h"

#include "TKPortAttributes.h"
#include "TKPortNumber.h"

#include <cmath>

namespace {

using C = TKCompositionConstants;

// The table is built at the first call and lives until the program ends, so the returned reference
// stays valid.
const TKPortAttributeTables& diagonalInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchDiagonal::WidthInputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(TKPatchDiagonal::HeightInputPortKey, C::TKPortTypeNumber).defaultValue(0),
    };
    return tables;
}

const TKPortAttributeTables& diagonalOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchDiagonal::DiagonalLengthOutputPortKey, C::TKPortTypeNumber).defaultValue(0),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchDiagonal::sortedPropertyInputPortKeys() const
{
    return diagonalInputTables().keys();
}

std::optional<QStringList> TKPatchDiagonal::sortedPropertyOutputPortKeys() const
{
    return diagonalOutputTables().keys();
}

TKDictionaryPtr TKPatchDiagonal::inputPortAttributes(const QString& key) const
{
    return diagonalInputTables().find(key);
}

TKDictionaryPtr TKPatchDiagonal::outputPortAttributes(const QString& key) const
{
    return diagonalOutputTables().find(key);
}

void TKPatchDiagonal::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, WidthInputPortKey, m_widthInputPort);
    bindPort(port, HeightInputPortKey, m_heightInputPort);
}

void TKPatchDiagonal::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, DiagonalLengthOutputPortKey, m_diagonalLengthOutputPort);
}

bool TKPatchDiagonal::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortNumber* width = m_widthInputPort.get();
    const TKPortNumber* height = m_heightInputPort.get();
    TKPortNumber* diagonal = m_diagonalLengthOutputPort.get();
    // All three ports must be bound; otherwise the execution reports false and leaves the output
    // alone.
    if (!width || !height || !diagonal)
        return false;
    // A width of 3 and a height of 4 give sqrt(9 + 16) = 5. Squaring drops the sign, so -3 and 4
    // give 5 as well.
    const double w = width->getDoubleValue();
    const double h = height->getDoubleValue();
    // Not hypot(): a width or height whose square overflows gives infinity.
    return diagonal->setDoubleValue(std::sqrt(w * w + h * h));
}
