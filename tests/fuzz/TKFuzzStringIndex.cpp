// The fuzz build compiles the expression sources without the core's ICU text support: here the
// character offsets come from Qt's grapheme boundaries.
#include "TKCharacterOffsets.h"

#include <QTextBoundaryFinder>

qsizetype TKStringIndex(const QString& string, qsizetype offset)
{
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, string);
    qsizetype position = 0;
    for (qsizetype i = 0; i < offset && position >= 0 && position < string.size(); ++i)
        position = boundaries.toNextBoundary();
    return position < 0 ? string.size() : position;
}
