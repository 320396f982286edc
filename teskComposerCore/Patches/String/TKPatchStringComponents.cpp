/*
 * Cuts a text at a separator and hands the pieces on as the ordered members of a structure.
 * addInputPort and addOutputPort offer an arriving port to the bindings by key, and execute reads
 * those bindings, so the ports have to be added before it can give a result. The input keys, their
 * order and their defaults come from one table, which serves both the key listing and the
 * attribute lookup. The cutting itself sits in the static components(), which needs neither a
 * patch nor ports.
 */
#include "TKPatchStringComponents.h"

#include "TKPortAttributes.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKText.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& stringComponentsInputTables()
{
    // Built on the first call and shared by all instances from then on. With these defaults the
    // sentence gives nine members, from "The" to "dog.".
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStringComponents::StringInputPortKey, C::TKPortTypeString)
            .defaultValue(QStringLiteral("The quick brown fox jumps over the lazy dog.")),
        TKPortAttributes(TKPatchStringComponents::SeparatorInputPortKey, C::TKPortTypeString).defaultValue(QStringLiteral(" ")),
    };
    return tables;
}

} // namespace

QString TKPatchStringComponents::localizedDescription()
{
    return QStringLiteral("This patch explodes a string into substrings according to a specified separator.\n\n"
                          "The list of substrings is returned as a structure whose members correspond to the substrings.\n\n"
                          "Note that if the string to explode begins or ends with the separator, the first or last "
                          "substring, respectively, is empty. If the separator is the empty string, Strings Components "
                          "will return a structure listing all characters individually.");
}

std::optional<QStringList> TKPatchStringComponents::sortedPropertyInputPortKeys() const
{
    return stringComponentsInputTables().keys();
}

std::optional<QStringList> TKPatchStringComponents::sortedPropertyOutputPortKeys() const
{
    return QStringList{ComponentsOutputPortKey};
}

TKDictionaryPtr TKPatchStringComponents::inputPortAttributes(const QString& key) const
{
    return stringComponentsInputTables().find(key);
}

TKDictionaryPtr TKPatchStringComponents::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeStructure);
}

void TKPatchStringComponents::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StringInputPortKey, m_stringInputPort);
    bindPort(port, SeparatorInputPortKey, m_separatorInputPort);
}

void TKPatchStringComponents::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ComponentsOutputPortKey, m_componentsOutputPort);
}

QStringList TKPatchStringComponents::components(const QString& text, const QString& separator)
{
    // An empty separator marks no place to cut, so it takes a path of its own: "abc" gives "a",
    // "b", "c", whereas "a,,b" cut at "," gives "a", "", "b".
    return separator.isEmpty() ? TKText::characters(text) : TKText::split(text, separator);
}

bool TKPatchStringComponents::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortString* string = m_stringInputPort.get();
    const TKPortString* separator = m_separatorInputPort.get();
    TKPortStructure* output = m_componentsOutputPort.get();
    if (!string || !separator || !output)
        return false;
    // Not const, so that the loop below can move the strings into the array instead of copying
    // them; parts must not be read after that loop.
    QStringList parts = components(string->getStringValue(), separator->getStringValue());
    // A new array for each execution, so a structure handed out earlier is not changed by this
    // one.
    auto members = std::make_shared<TKArray>();
    members->reserve(static_cast<size_t>(parts.size()));
    for (QString& part : parts)
        members->emplace_back(std::move(part));
    return output->setValue(TKValue(std::move(members)));
}
