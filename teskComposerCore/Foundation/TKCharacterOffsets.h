#pragma once

#include <QString>

// Substrings by character offsets. Offsets count user-perceived characters (grapheme clusters),
// not UTF-16 units.

// The UTF-16 position that lies offset characters after the start. Offsets are clamped to
// 0...character count.
qsizetype TKStringIndex(const QString& string, qsizetype offset);
// The characters from offset to the end / before offset / from lower up to (not including) upper.
// Offsets are clamped to the string; a range whose lower bound lies above its upper is empty.
QString TKSubstringFrom(const QString& string, qsizetype offset);
QString TKSubstringTo(const QString& string, qsizetype offset);
QString TKSubstringWith(const QString& string, qsizetype lower, qsizetype upper);
