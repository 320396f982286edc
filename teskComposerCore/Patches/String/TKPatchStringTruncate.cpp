#include "TKPatchStringTruncate.h"

#include "TKCharacterBoundaries.h"
#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortString.h"

#include <algorithm>
#include <limits>

namespace {

using C = TKCompositionConstants;
using Direction = TKPatchStringTruncate::TKStringTruncateDirectionTypes;
using Unit = TKPatchStringTruncate::TKStringTruncateUnitTypes;

template <typename Cases>
QStringList menuItems(const Cases& cases)
{
    QStringList items;
    for (const auto item : cases)
        items << TKPatchStringTruncate::rawValue(item);
    return items;
}

const TKPortAttributeTables& stringTruncateInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStringTruncate::StringInputPortKey, C::TKPortTypeString).defaultValue(QStringLiteral("Hello World")),
        TKPortAttributes(TKPatchStringTruncate::DirectionInputPortKey, C::TKPortTypeIndex)
            .defaultValue(0)
            .maximum(3)
            .menuItems(menuItems(TKPatchStringTruncate::allDirections)),
        TKPortAttributes(TKPatchStringTruncate::UnitsInputPortKey, C::TKPortTypeIndex)
            .defaultValue(0)
            .maximum(2)
            .menuItems(menuItems(TKPatchStringTruncate::allUnits)),
        TKPortAttributes(TKPatchStringTruncate::MaximumLengthInputPortKey, C::TKPortTypeNumber).defaultValue(10),
        TKPortAttributes(TKPatchStringTruncate::TokenInputPortKey, C::TKPortTypeString).defaultValue(QStringLiteral("...")),
    };
    return tables;
}

// The case at a menu position (clamped to the menu).
template <typename Cases>
auto caseAt(const Cases& cases, int64_t index)
{
    return cases[static_cast<size_t>(std::clamp<int64_t>(index, 0, int64_t(cases.size()) - 1))];
}

// The first and last `half` characters of the text, or of a text shorter than 2 * half the first
// and last (character count) / 2: two walkers step towards each other, one character in turn, and
// the count is known where they meet. Together they step over at most the text once.
QString cutMiddle(const QString& text, int64_t half, const QString& token)
{
    TKCharacterBoundaries front(text);
    TKCharacterBoundaries back(text);
    back.toEnd();
    int64_t frontSteps = 0;
    int64_t backSteps = 0;
    qsizetype frontBefore = 0; // where the front walker stood before its last step
    const auto met = [&] { return front.position() >= back.position(); };
    bool crossed = met();
    while (!crossed && (frontSteps < half || backSteps < half)) {
        if (frontSteps < half) {
            frontBefore = front.position();
            front.next();
            ++frontSteps;
            if ((crossed = met()))
                break;
        }
        if (backSteps < half) {
            back.previous();
            ++backSteps;
            crossed = met();
        }
    }
    qsizetype head = front.position();
    if (crossed) {
        // The text has frontSteps + backSteps characters; the back walker stands at half of them,
        // the front one at that half or one step past it.
        const int64_t kept = (frontSteps + backSteps) / 2;
        head = frontSteps == kept ? front.position() : frontBefore;
    }
    return text.left(head) + token + text.mid(back.position());
}

// The text up to and including its count-th space, or the text and a space when it has fewer.
QString leadingWords(const QString& text, int64_t count)
{
    qsizetype at = -1;
    for (int64_t i = 0; i < count; ++i) {
        at = text.indexOf(QLatin1Char(' '), at + 1);
        if (at < 0)
            return text + QLatin1Char(' ');
    }
    return text.left(at + 1);
}

// The text after its count-th space from the end and a space, or the text and a space when it
// has fewer.
QString trailingWords(const QString& text, int64_t count)
{
    qsizetype at = text.size();
    for (int64_t i = 0; i < count; ++i) {
        at = at > 0 ? text.lastIndexOf(QLatin1Char(' '), at - 1) : -1;
        if (at < 0)
            return text + QLatin1Char(' ');
    }
    return text.mid(at + 1) + QLatin1Char(' ');
}

} // namespace

QString TKPatchStringTruncate::rawValue(TKStringTruncateDirectionTypes direction)
{
    switch (direction) {
    case Direction::start:
        return QStringLiteral("From the start");
    case Direction::middle:
        return QStringLiteral("From the middle");
    case Direction::end:
        return QStringLiteral("From the end");
    }
    return QString();
}

QString TKPatchStringTruncate::rawValue(TKStringTruncateUnitTypes unit)
{
    switch (unit) {
    case Unit::characters:
        return QStringLiteral("characters");
    case Unit::words:
        return QStringLiteral("words");
    }
    return QString();
}

std::optional<TKPatchStringTruncate::TKStringTruncateDirectionTypes> TKPatchStringTruncate::directionFromRawValue(const QString& text)
{
    for (const Direction direction : allDirections)
        if (rawValue(direction) == text)
            return direction;
    return std::nullopt;
}

std::optional<TKPatchStringTruncate::TKStringTruncateUnitTypes> TKPatchStringTruncate::unitFromRawValue(const QString& text)
{
    for (const Unit unit : allUnits)
        if (rawValue(unit) == text)
            return unit;
    return std::nullopt;
}

QString TKPatchStringTruncate::localizedDescription()
{
    return QStringLiteral("This patch truncates a string, from its beginning, middle or end, to a maximum number of "
                          "characters or words.");
}

std::optional<QStringList> TKPatchStringTruncate::sortedPropertyInputPortKeys() const
{
    return stringTruncateInputTables().keys();
}

std::optional<QStringList> TKPatchStringTruncate::sortedPropertyOutputPortKeys() const
{
    return QStringList{StringOutputPortKey};
}

TKDictionaryPtr TKPatchStringTruncate::inputPortAttributes(const QString& key) const
{
    return stringTruncateInputTables().find(key);
}

TKDictionaryPtr TKPatchStringTruncate::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeString);
}

void TKPatchStringTruncate::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StringInputPortKey, m_stringInputPort);
    bindPort(port, DirectionInputPortKey, m_directionInputPort);
    bindPort(port, UnitsInputPortKey, m_unitsInputPort);
    bindPort(port, MaximumLengthInputPortKey, m_maximumLengthInputPort);
    bindPort(port, TokenInputPortKey, m_tokenInputPort);
}

void TKPatchStringTruncate::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, StringOutputPortKey, m_stringOutputPort);
}

QString TKPatchStringTruncate::truncate(const QString& text, TKStringTruncateDirectionTypes direction,
                                        TKStringTruncateUnitTypes unit, int64_t maximumLength, const QString& token)
{
    if (maximumLength <= 0)
        return token;

    if (unit == Unit::characters) {
        TKCharacterBoundaries characters(text);
        switch (direction) {
        case Direction::start:
            characters.advance(maximumLength);
            return text.left(characters.position()) + token;
        case Direction::end:
            characters.toEnd();
            characters.retreat(maximumLength);
            return token + text.mid(characters.position());
        case Direction::middle:
            return cutMiddle(text, maximumLength / 2, token);
        }
        return token;
    }

    // Words: the limit is still lowered to the number of characters, found by walking no further
    // than the limit.
    int64_t limit = maximumLength;
    {
        TKCharacterBoundaries characters(text);
        limit = characters.advance(limit);
    }
    if (limit <= 0)
        return token;
    switch (direction) {
    case Direction::start:
        return leadingWords(text, limit) + token;
    case Direction::end:
        return token + trailingWords(text, limit);
    case Direction::middle: {
        const int64_t half = limit / 2;
        if (half == 0)
            return token;
        return leadingWords(text, half) + token + trailingWords(text, half);
    }
    }
    return token;
}

bool TKPatchStringTruncate::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortString* string = m_stringInputPort.get();
    const TKPortIndex* direction = m_directionInputPort.get();
    const TKPortIndex* units = m_unitsInputPort.get();
    const TKPortNumber* maximumLength = m_maximumLengthInputPort.get();
    const TKPortString* token = m_tokenInputPort.get();
    TKPortString* output = m_stringOutputPort.get();
    if (!string || !direction || !units || !maximumLength || !token || !output)
        return false;
    // -inf is no length at all; +inf (the largest integer) is no limit.
    const int64_t length = maximumLength->getDoubleValue() == -std::numeric_limits<double>::infinity() ? 0 : maximumLength->getIntValue();
    return output->setValue(truncate(string->getStringValue(), caseAt(allDirections, direction->getIntValue()),
                                     caseAt(allUnits, units->getIntValue()), length, token->getStringValue()));
}
