#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Unicode text operations of the core, on ICU. Texts are QString's UTF-16, read in place.
//
// A character is a user-perceived character (an extended grapheme cluster), counted and stepped
// through with TKCharacterBoundaries. Case mappings are the full Unicode mappings of the root
// locale: no language or region changes them. Malformed text (unpaired surrogates, NULs, lone
// combining marks) is handled as ICU handles it, never refused. Every operation is linear in the
// length of its texts.
class TKText {
public:
    TKText() = delete;

    // ---- Characters
    static qsizetype characterCount(QStringView text);
    // Each character of the text as a string of its own, in order; none for the empty text.
    static QStringList characters(QStringView text);

    // ---- Case
    // Full upper / lower case: one character may become several ("ß" -> "SS").
    static QString uppercase(QStringView text);
    static QString lowercase(QStringView text);
    // The first character of every word in upper case, all others in lower case; words are runs
    // of characters between white space (spaces, tabs, line ends).
    static QString capitalizedWords(QStringView text);
    // Orders the texts without regard to case: both are lowered (full mapping), brought to
    // canonical composition (NFC) and compared by code point. Negative, 0 or positive.
    static int compareIgnoringCase(QStringView a, QStringView b);

    // ---- Search. Occurrences are found left to right without overlapping and never cut a
    // surrogate pair.
    // The parts between the occurrences of separator, empty parts kept: k occurrences give k + 1
    // parts. An empty separator occurs nowhere.
    static QStringList split(QStringView text, QStringView separator);
    // Every occurrence of search replaced by replacement; ignoringCase compares by simple case
    // folding (one code point for one: "K" finds "k", "ß" does not find "ss"). An empty search
    // occurs nowhere: the text comes back unchanged.
    static QString replaceAll(const QString& text, QStringView search, QStringView replacement, bool ignoringCase);

    // ---- Code points
    // Whether the code point is an upper-case or title-case letter.
    static bool isUppercaseOrTitlecase(char32_t codePoint);
};
