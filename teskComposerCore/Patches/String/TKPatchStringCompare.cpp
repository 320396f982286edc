/*
 * Orders two texts without regard to case and gives the result as an index from 0 to 2. execute()
 * fetches the ports and passes their texts to the static compare(), which turns the sign of the
 * text comparison into the index. It needs both inputs and the output; if one is absent, nothing
 * is compared or written.
 */
#include "TKPatchStringCompare.h"

#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortString.h"
#include "TKText.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& stringCompareInputTables()
{
    // With both defaults left as they are the patch gives 1, since A comes before B.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStringCompare::String1InputPortKey, C::TKPortTypeString).defaultValue(QStringLiteral("A")),
        TKPortAttributes(TKPatchStringCompare::String2InputPortKey, C::TKPortTypeString).defaultValue(QStringLiteral("B")),
    };
    return tables;
}

} // namespace

QString TKPatchStringCompare::localizedDescription()
{
    return QStringLiteral("This patch compares two strings and returns the result as an index: \"0\" if the strings are "
                          "equal, \"1\" if the first string precedes the second one, \"2\" otherwise.\n\n"
                          "Note that the comparison is case-insensitive.");
}

std::optional<QStringList> TKPatchStringCompare::sortedPropertyInputPortKeys() const
{
    return stringCompareInputTables().keys();
}

std::optional<QStringList> TKPatchStringCompare::sortedPropertyOutputPortKeys() const
{
    return QStringList{ResultOutputPortKey};
}

TKDictionaryPtr TKPatchStringCompare::inputPortAttributes(const QString& key) const
{
    return stringCompareInputTables().find(key);
}

TKDictionaryPtr TKPatchStringCompare::outputPortAttributes(const QString& key) const
{
    // The key is not checked: any key gets index attributes under its own name.
    return TKPortAttributes(key, C::TKPortTypeIndex);
}

void TKPatchStringCompare::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, String1InputPortKey, m_string1InputPort);
    bindPort(port, String2InputPortKey, m_string2InputPort);
}

void TKPatchStringCompare::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ResultOutputPortKey, m_resultOutputPort);
}

int64_t TKPatchStringCompare::compare(const QString& first, const QString& second)
{
    const int order = TKText::compareIgnoringCase(first, second);
    // Only the sign of order counts, not its size. "apple" and "APPLE" give 0, "apple" and
    // "Banana" give 1, and the same pair swapped gives 2, so the index is never negative.
    return order == 0 ? 0 : order < 0 ? 1 : 2;
}

bool TKPatchStringCompare::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortString* string1 = m_string1InputPort.get();
    const TKPortString* string2 = m_string2InputPort.get();
    TKPortIndex* result = m_resultOutputPort.get();
    if (!string1 || !string2 || !result)
        return false;
    return result->setValue(TKValue(compare(string1->getStringValue(), string2->getStringValue())));
}
