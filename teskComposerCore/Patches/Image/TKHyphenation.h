#pragma once

#include <QString>
#include <QStringView>

// Hyphenation points from libhyphen's pattern dictionaries (/usr/share/hyphen).
//
// Thread-safe: dictionaries are loaded once and used under one lock.
class TKHyphenation {
public:
    TKHyphenation() = delete;

    // The text with a soft hyphen (U+00AD) at every hyphenation point of its words, from the
    // dictionary of the locale (an ICU identifier such as "de_DE"), of its language, else en-US.
    // The text comes back unchanged when no dictionary can be read.
    static QString insertSoftHyphens(QStringView text, const QString& locale);

    // The dictionary file used for the locale; empty when there is none.
    static QString dictionaryPath(const QString& locale);
};
