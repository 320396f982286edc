/*
 * Counts the characters of the input text and puts the number on an index output. Input and output
 * each have an attribute table that supplies both the key list and the attributes, so a key added
 * to a table shows up in both places. The ports bound in addInputPort and addOutputPort are what
 * execute works on.
 */
#include "TKPatchStringLength.h"

#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortString.h"
#include "TKText.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& stringLengthInputTables()
{
    // Filled once, on the first call; later calls return the same table.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStringLength::StringInputPortKey, C::TKPortTypeString).defaultValue(QString(QLatin1String(""))),
    };
    return tables;
}

const TKPortAttributeTables& stringLengthOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStringLength::LengthOutputPortKey, C::TKPortTypeIndex),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchStringLength::sortedPropertyInputPortKeys() const
{
    return stringLengthInputTables().keys();
}

std::optional<QStringList> TKPatchStringLength::sortedPropertyOutputPortKeys() const
{
    return stringLengthOutputTables().keys();
}

TKDictionaryPtr TKPatchStringLength::inputPortAttributes(const QString& key) const
{
    return stringLengthInputTables().find(key);
}

TKDictionaryPtr TKPatchStringLength::outputPortAttributes(const QString& key) const
{
    return stringLengthOutputTables().find(key);
}

void TKPatchStringLength::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StringInputPortKey, m_stringInputPort);
}

void TKPatchStringLength::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, LengthOutputPortKey, m_lengthOutputPort);
}

bool TKPatchStringLength::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortString* string = m_stringInputPort.get();
    TKPortIndex* length = m_lengthOutputPort.get();
    // With a port still unbound nothing is counted or set.
    if (!string || !length)
        return false;
    // The result can be smaller than QString::size(), which counts UTF-16 units. The cast gives
    // TKValue a fixed integer type, whatever type characterCount returns.
    return length->setValue(TKValue(int64_t(TKText::characterCount(string->getStringValue()))));
}
