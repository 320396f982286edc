#pragma once

#include <QString>

#include <optional>

// Writes numbers as text in a locale, on ICU: with a decimal pattern in ICU's syntax
// ("#,##0.###", "¤#,##0.00", "#,##0%", "#E0") or spelled out in words. Separators, currency
// symbols and words are the locale's.
//
// Nothing is written until a pattern or spell-out is set; setting what is already set does
// nothing, so a caller may set its pattern before every use.
// One object is used by one thread at a time.
class TKNumberFormat {
public:
    // In TKLocaleSettings' current locale, read now.
    TKNumberFormat();
    // In the locale of an ICU identifier ("de_DE").
    explicit TKNumberFormat(const QString& locale);
    ~TKNumberFormat();
    TKNumberFormat(const TKNumberFormat&) = delete;
    TKNumberFormat& operator=(const TKNumberFormat&) = delete;

    const QString& locale() const { return m_locale; }

    // Numbers by the pattern. A pattern ICU rejects leaves the format unusable until another
    // pattern (or spell-out) is set.
    void setPattern(const QString& pattern);
    // Numbers in words ("one thousand two hundred thirty-four point five").
    void setSpellOut();

    bool isSpellOut() const { return m_spellOut; }
    // The pattern set last; empty with spell-out.
    const QString& pattern() const { return m_pattern; }
    bool isUsable() const { return m_format != nullptr; }

    // The text of the number: NaN and infinities as ICU writes them ("NaN", "∞"). None when the
    // format is unusable or ICU fails.
    std::optional<QString> format(double number) const;

private:
    void open(bool spellOut, const QString& pattern);
    void close();

    QString m_locale;
    QString m_pattern;
    bool m_spellOut = false;
    bool m_configured = false;
    void* m_format = nullptr; // an ICU UNumberFormat
};
