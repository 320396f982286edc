/*
 * Changes the case of the input text according to a menu number. execute() gathers the ports and
 * leaves the choice to the static changeCase(), which can be used without a patch. The menu's
 * order is given both in the input table and in the Mode enum, and the two must agree.
 */
#include "TKPatchStringCase.h"

#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortString.h"
#include "TKText.h"

#include <algorithm>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& stringCaseInputTables()
{
    // The default 1 is UPPERCASE and the maximum 2 is the last item, lowercase. A new item needs a
    // change to the names, the maximum, the enum and the limits in changeCase().
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStringCase::StringInputPortKey, C::TKPortTypeString)
            .defaultValue(QStringLiteral("The quick brown fox jumps over the lazy dog.")),
        TKPortAttributes(TKPatchStringCase::ModeInputPortKey, C::TKPortTypeIndex)
            .defaultValue(1)
            .maximum(2)
            .menuItems({"Capitalize", "UPPERCASE", "lowercase"}),
    };
    return tables;
}

} // namespace

QString TKPatchStringCase::localizedDescription()
{
    return QStringLiteral("This patch changes all the characters of a string to uppercase or lowercase. It can also "
                          "capitalize the string so that the first character from each word is uppercase and all "
                          "remaining characters are lowercase.");
}

std::optional<QStringList> TKPatchStringCase::sortedPropertyInputPortKeys() const
{
    return stringCaseInputTables().keys();
}

std::optional<QStringList> TKPatchStringCase::sortedPropertyOutputPortKeys() const
{
    return QStringList{ResultOutputPortKey};
}

TKDictionaryPtr TKPatchStringCase::inputPortAttributes(const QString& key) const
{
    return stringCaseInputTables().find(key);
}

TKDictionaryPtr TKPatchStringCase::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeString);
}

void TKPatchStringCase::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StringInputPortKey, m_stringInputPort);
    bindPort(port, ModeInputPortKey, m_modeInputPort);
}

void TKPatchStringCase::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ResultOutputPortKey, m_resultOutputPort);
}

QString TKPatchStringCase::changeCase(const QString& text, int64_t mode)
{
    // A mode outside the menu takes the nearest item: -1 capitalizes and 7 gives lower case. The
    // template argument is written out because an int64_t and two Mode values would not deduce to
    // one type.
    switch (std::clamp<int64_t>(mode, Capitalize, Lowercase)) {
    case Capitalize:
        return TKText::capitalizedWords(text);
    case Uppercase:
        // The result can be longer than the input: "Straße" becomes "STRASSE".
        return TKText::uppercase(text);
    default:
        return TKText::lowercase(text);
    }
}

bool TKPatchStringCase::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortString* string = m_stringInputPort.get();
    const TKPortIndex* mode = m_modeInputPort.get();
    TKPortString* result = m_resultOutputPort.get();
    if (!string || !mode || !result)
        return false;
    return result->setValue(changeCase(string->getStringValue(), mode->getIntValue()));
}
