#pragma once

#include "Maker/ZRTextView.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <bitset>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

// A set of UTF-16 code units: a bit per ASCII unit, a sorted list for the others.
class CodeCharacterSet {
public:
    CodeCharacterSet() = default;
    explicit CodeCharacterSet(QStringView characters);
    // Line feed, vertical tab, form feed, carriage return, U+0085, U+2028 and U+2029.
    static const CodeCharacterSet& newlines();

    bool contains(char16_t unit) const
    {
        if (unit < 128)
            return m_ascii.test(unit);
        return !m_others.empty() && containsOther(unit);
    }
    bool isEmpty() const { return m_ascii.none() && m_others.empty(); }

private:
    bool containsOther(char16_t unit) const;

    std::bitset<128> m_ascii;
    std::vector<char16_t> m_others;
};

// One text attribute set on a range: a foreground colour or a font.
struct FontAttribute {
    enum class AttributeName { foregroundColor, font };

    AttributeName attributeName = AttributeName::foregroundColor;
    std::variant<QColor, QFont> attribute;

    static FontAttribute color(const QColor& color) { return {AttributeName::foregroundColor, color}; }
    static FontAttribute font(const QFont& font) { return {AttributeName::font, font}; }
};

// The rules of one language; style names refer to fonts.
struct Theme {
    CodeCharacterSet skipCharacterSet;
    QHash<QString, FontAttribute> fonts;
    QStringList defaultFontAttributes;
    QHash<QString, QStringList> keywordsAndAttributes;
    QHash<QString, QStringList> prefixAndAttributes;
    QStringList commentAttributes;
    std::optional<QString> singleLineCommentToken;
    std::optional<QString> multiLineCommentStartToken;
    std::optional<QString> multiLineCommentEndToken;
    QStringList variableKeywords;
    QStringList variableAttributes;
};

// Hash and equality of QString keys that also look up QStringView words without a copy.
struct CodeWordHash {
    using is_transparent = void;
    size_t operator()(QStringView word) const noexcept { return qHash(word); }
};
struct CodeWordEqual {
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
};
using CodeWordSet = std::unordered_set<QString, CodeWordHash, CodeWordEqual>;
template <typename Value>
using CodeWordMap = std::unordered_map<QString, Value, CodeWordHash, CodeWordEqual>;

// A quick test before a lookup: could the word be one of the keys added, by its first unit and
// its length?
class CodeWordFilter {
public:
    void add(QStringView word);
    bool mayContain(QStringView word) const
    {
        if (word.size() < m_shortest || word.size() > m_longest)
            return false;
        const char16_t first = word[0].unicode();
        return first < 128 ? m_firstAscii.test(first) : m_firstOther;
    }

private:
    std::bitset<128> m_firstAscii;
    bool m_firstOther = false;
    qsizetype m_shortest = 1;
    qsizetype m_longest = 0;
};

// Colours a text by the rules of a theme, without a parser: words between skip characters get the
// keyword, prefix and variable styles, then comments get theirs. The whole text is coloured on
// each call; what stays from call to call is the set of declared variable names, which only grows
// (a name declared in any text this highlighter coloured keeps the variable style everywhere).
// Positions are UTF-16 units. Main thread: calls must not overlap.
class SyntaxHighlighter {
public:
    SyntaxHighlighter();
    virtual ~SyntaxHighlighter() = default;
    SyntaxHighlighter(const SyntaxHighlighter&) = delete;
    SyntaxHighlighter& operator=(const SyntaxHighlighter&) = delete;

    const std::optional<Theme>& theme() const { return m_theme; }
    // Resolves the theme's style names into the attribute fields, then keeps it.
    void setTheme(const Theme& theme);

    // Appends the runs of every pass to text, in pass order (later runs win); never changes the
    // characters. Without a theme nothing is added.
    void formatString(ZRAttributedText& text);
    // A new attributed text of the characters, formatted.
    ZRAttributedText formatted(const QString& text);

    const std::vector<FontAttribute>& defaultAttributes() const { return m_defaultAttributes; }
    const CodeWordMap<std::vector<FontAttribute>>& keywordAttributes() const { return m_keywordAttributes; }
    const CodeWordMap<std::vector<FontAttribute>>& prefixAttributes() const { return m_prefixAttributes; }
    const std::vector<FontAttribute>& commentAttributes() const { return m_commentAttributes; }
    const QStringList& variableNominators() const { return m_variableNominators; }
    // Every name declared so far, each once.
    const CodeWordSet& variableNames() const { return m_variableNames; }
    const std::vector<FontAttribute>& variableAttributes() const { return m_variableAttributes; }
    const CodeCharacterSet& skipCharacterSet() const { return m_skipCharacterSet; }

private:
    // A rule's run ready to copy: the last colour and font of its attributes; none without any.
    struct RunStyle {
        std::optional<ZRTextRange> run;
    };
    struct WordStyle {
        QString word;
        RunStyle style;
    };
    static RunStyle runStyle(const std::vector<FontAttribute>& attributes);
    static void appendRun(std::vector<ZRTextRange>& runs, const RunStyle& style, qsizetype location, qsizetype length);
    const RunStyle* keywordStyle(QStringView word) const;
    void resolveRunStyles();

    std::vector<FontAttribute> m_defaultAttributes;
    CodeWordMap<std::vector<FontAttribute>> m_keywordAttributes;
    CodeWordMap<std::vector<FontAttribute>> m_prefixAttributes;
    std::vector<FontAttribute> m_commentAttributes;
    QStringList m_variableNominators;
    CodeWordSet m_nominatorSet;
    CodeWordSet m_variableNames;
    CodeWordFilter m_keywordFilter;
    CodeWordFilter m_nominatorFilter;
    CodeWordFilter m_variableFilter;
    std::vector<FontAttribute> m_variableAttributes;
    CodeCharacterSet m_skipCharacterSet;
    std::optional<Theme> m_theme;
    RunStyle m_defaultStyle;
    RunStyle m_commentStyle;
    RunStyle m_variableStyle;
    // Sorted by length, then by units.
    std::vector<WordStyle> m_keywordStyles;
    // The first keyword of each length, and one past the longest.
    std::vector<size_t> m_keywordsByLength;
    std::vector<WordStyle> m_prefixStyles;
};

// The languages of the code editors, each with the one instance its editors share.
class MetalShaderSyntaxHighlighter : public SyntaxHighlighter {
public:
    MetalShaderSyntaxHighlighter();
    static MetalShaderSyntaxHighlighter& shared();
};

class LUASyntaxHighlighter : public SyntaxHighlighter {
public:
    LUASyntaxHighlighter();
    static LUASyntaxHighlighter& shared();
};

class CoreImageKernelSyntaxHighlighter : public SyntaxHighlighter {
public:
    CoreImageKernelSyntaxHighlighter();
    static CoreImageKernelSyntaxHighlighter& shared();
};

class MathematicalExpressionSyntaxHighlighter : public SyntaxHighlighter {
public:
    MathematicalExpressionSyntaxHighlighter();
    static MathematicalExpressionSyntaxHighlighter& shared();
};
