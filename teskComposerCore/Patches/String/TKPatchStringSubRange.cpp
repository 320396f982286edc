/*
 * Cuts a piece out of a text by a start index and a length. The inputs are described by one table
 * and bound by key as they are added; execute reads them and leaves the work to the static
 * substring(), which can be called without a patch. There, a single boundary walker turns
 * character counts into positions in the QString, so the cut falls between characters.
 */
#include "TKPatchStringSubRange.h"

#include "TKCharacterBoundaries.h"
#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortString.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& stringSubRangeInputTables()
{
    // Created on the first call. Indexes count from 0, so the defaults pick the third character of
    // "hello", the first "l".
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStringSubRange::StringInputPortKey, C::TKPortTypeString).defaultValue(QStringLiteral("hello")),
        TKPortAttributes(TKPatchStringSubRange::IndexInputPortKey, C::TKPortTypeIndex).defaultValue(2),
        TKPortAttributes(TKPatchStringSubRange::LengthInputPortKey, C::TKPortTypeIndex).defaultValue(1),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchStringSubRange::sortedPropertyInputPortKeys() const
{
    return stringSubRangeInputTables().keys();
}

std::optional<QStringList> TKPatchStringSubRange::sortedPropertyOutputPortKeys() const
{
    return QStringList{ResultOutputPortKey};
}

TKDictionaryPtr TKPatchStringSubRange::inputPortAttributes(const QString& key) const
{
    return stringSubRangeInputTables().find(key);
}

TKDictionaryPtr TKPatchStringSubRange::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeString);
}

void TKPatchStringSubRange::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StringInputPortKey, m_stringInputPort);
    bindPort(port, IndexInputPortKey, m_indexInputPort);
    bindPort(port, LengthInputPortKey, m_lengthInputPort);
}

void TKPatchStringSubRange::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ResultOutputPortKey, m_resultOutputPort);
}

QString TKPatchStringSubRange::substring(const QString& text, int64_t index, int64_t length)
{
    // One walk from the start: to the first character of the piece, then at most length further.
    // Stepping never adds index and length, so a length up to the largest integer cannot overflow.
    TKCharacterBoundaries characters(text);
    // advance returns the steps it managed, so fewer than asked means the start lies past the end.
    // For "hello", index 6 stops after 5 steps and gives the empty text; index 5 passes and gives
    // an empty piece at the end.
    if (characters.advance(index) < index)
        return QString();
    // Has to be saved before the walker moves on. For "hello", 2 and 1 it is 2, the walker then
    // stands at 3, and mid(2, 1) gives "l".
    const qsizetype start = characters.position();
    characters.advance(length);
    return text.mid(start, characters.position() - start);
}

bool TKPatchStringSubRange::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortString* string = m_stringInputPort.get();
    const TKPortIndex* index = m_indexInputPort.get();
    const TKPortIndex* length = m_lengthInputPort.get();
    TKPortString* result = m_resultOutputPort.get();
    if (!string || !index || !length || !result)
        return false;
    // Index and length go in unchecked, as substring() itself copes with negative and oversized
    // values.
    return result->setValue(substring(string->getStringValue(), index->getIntValue(), length->getIntValue()));
}
