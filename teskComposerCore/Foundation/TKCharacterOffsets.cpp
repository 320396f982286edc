/*
 * Turns character offsets into UTF-16 positions by walking character boundaries from the start of
 * the string, so the cost of a call grows with the offset.
 */
#include "TKCharacterOffsets.h"

#include "TKCharacterBoundaries.h"

#include <algorithm>

qsizetype TKStringIndex(const QString& string, qsizetype offset)
{
    TKCharacterBoundaries boundaries(string);
    boundaries.advance(offset);
    return boundaries.position();
}

QString TKSubstringFrom(const QString& string, qsizetype offset)
{
    return string.mid(TKStringIndex(string, offset));
}

QString TKSubstringTo(const QString& string, qsizetype offset)
{
    return string.left(TKStringIndex(string, offset));
}

QString TKSubstringWith(const QString& string, qsizetype lower, qsizetype upper)
{
    if (lower >= upper)
        return QString();
    TKCharacterBoundaries boundaries(string);
    boundaries.advance(lower);
    const qsizetype start = boundaries.position();
    // A negative lower bound moved the walker nowhere, so it counts as 0 here: -2 to 3 takes three
    // characters, not five.
    boundaries.advance(upper - std::max<qsizetype>(lower, 0));
    return string.mid(start, boundaries.position() - start);
}
