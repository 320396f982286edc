/*
 * Replaces a search text within a string, with the case rule chosen by a boolean input. One table
 * gives the four inputs their keys, order and defaults; the single output is described directly.
 * execute collects the five bindings made by addInputPort and addOutputPort, and passes the values
 * to TKText::replaceAll, so no text is kept between executions.
 */
#include "TKPatchStringReplace.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortString.h"
#include "TKText.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& stringReplaceInputTables()
{
    // Built on first use and then shared. The defaults turn "brown" into "red", which gives "The
    // quick red fox jumps over the lazy dog.".
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStringReplace::StringInputPortKey, C::TKPortTypeString)
            .defaultValue(QStringLiteral("The quick brown fox jumps over the lazy dog.")),
        TKPortAttributes(TKPatchStringReplace::SearchStringInputPortKey, C::TKPortTypeString).defaultValue(QStringLiteral("brown")),
        TKPortAttributes(TKPatchStringReplace::ReplaceStringInputPortKey, C::TKPortTypeString).defaultValue(QStringLiteral("red")),
        TKPortAttributes(TKPatchStringReplace::CaseSensitiveInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchStringReplace::sortedPropertyInputPortKeys() const
{
    return stringReplaceInputTables().keys();
}

std::optional<QStringList> TKPatchStringReplace::sortedPropertyOutputPortKeys() const
{
    return QStringList{StringOutputPortKey};
}

TKDictionaryPtr TKPatchStringReplace::inputPortAttributes(const QString& key) const
{
    return stringReplaceInputTables().find(key);
}

TKDictionaryPtr TKPatchStringReplace::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeString);
}

void TKPatchStringReplace::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    // A port is offered to each binding in turn, together with the key that belongs to it; an
    // input added to the table also needs a line here, or execute has no way to read it.
    bindPort(port, StringInputPortKey, m_stringInputPort);
    bindPort(port, SearchStringInputPortKey, m_searchStringInputPort);
    bindPort(port, ReplaceStringInputPortKey, m_replaceStringInputPort);
    bindPort(port, CaseSensitiveInputPortKey, m_caseSensitiveInputPort);
}

void TKPatchStringReplace::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, StringOutputPortKey, m_stringOutputPort);
}

bool TKPatchStringReplace::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortString* string = m_stringInputPort.get();
    const TKPortString* search = m_searchStringInputPort.get();
    const TKPortString* replacement = m_replaceStringInputPort.get();
    const TKPortBoolean* caseSensitive = m_caseSensitiveInputPort.get();
    TKPortString* output = m_stringOutputPort.get();
    // All five ports are needed, the boolean one too: there is no fallback for a missing case
    // setting.
    if (!string || !search || !replacement || !caseSensitive || !output)
        return false;
    // The port says "case sensitive" while the last argument takes the opposite, hence the
    // negation. The default false arrives as true, so "brown" also finds "Brown".
    return output->setValue(TKText::replaceAll(string->getStringValue(), search->getStringValue(),
                                               replacement->getStringValue(), !caseSensitive->getBoolValue()));
}
