#include "SyntaxHighlighter.h"

#include <QGuiApplication>

#include <algorithm>

CodeCharacterSet::CodeCharacterSet(QStringView characters)
{
    for (const QChar character : characters) {
        const char16_t unit = character.unicode();
        if (unit < 128)
            m_ascii.set(unit);
        else
            m_others.push_back(unit);
    }
    std::sort(m_others.begin(), m_others.end());
    m_others.erase(std::unique(m_others.begin(), m_others.end()), m_others.end());
}

const CodeCharacterSet& CodeCharacterSet::newlines()
{
    static const CodeCharacterSet set(u"\n\v\f\r\u0085\u2028\u2029");
    return set;
}

bool CodeCharacterSet::containsOther(char16_t unit) const
{
    return std::binary_search(m_others.begin(), m_others.end(), unit);
}

void CodeWordFilter::add(QStringView word)
{
    if (word.isEmpty())
        return;
    if (m_longest == 0) {
        m_shortest = word.size();
        m_longest = word.size();
    }
    m_shortest = std::min(m_shortest, word.size());
    m_longest = std::max(m_longest, word.size());
    const char16_t first = word[0].unicode();
    if (first < 128)
        m_firstAscii.set(first);
    else
        m_firstOther = true;
}

namespace {

// A position in a text and an optional set of characters every scan first steps over.
class CodeScanner {
public:
    CodeScanner(QStringView text, const CodeCharacterSet* skip) : m_text(text), m_skip(skip) {}

    qsizetype position() const { return m_position; }

    // Whether only skip characters (or nothing) remain; steps over them, as every scan would.
    bool atEnd()
    {
        skipCharacters();
        return m_position >= m_text.size();
    }

    // The characters up to one of the set (or the end), if any.
    std::optional<QStringView> scanUpTo(const CodeCharacterSet& set)
    {
        skipCharacters();
        const qsizetype start = m_position;
        while (m_position < m_text.size() && !set.contains(m_text[m_position].unicode()))
            ++m_position;
        if (m_position == start)
            return std::nullopt;
        return m_text.sliced(start, m_position - start);
    }

    // The longest run of non-skip characters.
    std::optional<QStringView> scanWord() { return m_skip ? scanUpTo(*m_skip) : std::nullopt; }

    // Moves to the next occurrence of token (not empty), or to the end.
    void scanUpTo(QStringView token)
    {
        skipCharacters();
        const char16_t* const begin = m_text.utf16();
        const char16_t* const end = begin + m_text.size();
        const char16_t* const tokenBegin = token.utf16();
        const qsizetype rest = token.size() - 1;
        for (const char16_t* at = begin + m_position; end - at > rest; ++at) {
            at = std::find(at, end - rest, tokenBegin[0]);
            if (at == end - rest)
                break;
            if (std::equal(tokenBegin + 1, tokenBegin + token.size(), at + 1)) {
                m_position = at - begin;
                return;
            }
        }
        m_position = m_text.size();
    }

private:
    void skipCharacters()
    {
        if (!m_skip)
            return;
        while (m_position < m_text.size() && m_skip->contains(m_text[m_position].unicode()))
            ++m_position;
    }

    QStringView m_text;
    const CodeCharacterSet* m_skip;
    qsizetype m_position = 0;
};

// The attributes of the names that fonts has, appended in order; unknown names are skipped.
void appendResolved(std::vector<FontAttribute>& into, const QStringList& names, const QHash<QString, FontAttribute>& fonts)
{
    for (const QString& name : names) {
        const auto found = fonts.constFind(name);
        if (found != fonts.constEnd())
            into.push_back(*found);
    }
}

void resolveWordRules(CodeWordMap<std::vector<FontAttribute>>& into, const QHash<QString, QStringList>& rules,
                      const QHash<QString, FontAttribute>& fonts)
{
    for (auto rule = rules.constBegin(); rule != rules.constEnd(); ++rule) {
        std::vector<FontAttribute>& attributes = into[rule.key()];
        attributes.clear();
        appendResolved(attributes, rule.value(), fonts);
    }
}

} // namespace

SyntaxHighlighter::SyntaxHighlighter()
{
    m_defaultAttributes.push_back(FontAttribute::color(QColor::fromRgbF(1, 0, 0, 1)));
}

void SyntaxHighlighter::setTheme(const Theme& theme)
{
    m_skipCharacterSet = theme.skipCharacterSet;
    m_variableNominators = theme.variableKeywords;
    m_nominatorSet = CodeWordSet(theme.variableKeywords.begin(), theme.variableKeywords.end());
    for (const QString& nominator : theme.variableKeywords)
        m_nominatorFilter.add(nominator);
    appendResolved(m_variableAttributes, theme.variableAttributes, theme.fonts);
    appendResolved(m_defaultAttributes, theme.defaultFontAttributes, theme.fonts);
    resolveWordRules(m_keywordAttributes, theme.keywordsAndAttributes, theme.fonts);
    resolveWordRules(m_prefixAttributes, theme.prefixAndAttributes, theme.fonts);
    appendResolved(m_commentAttributes, theme.commentAttributes, theme.fonts);
    for (const auto& [keyword, attributes] : m_keywordAttributes)
        m_keywordFilter.add(keyword);
    resolveRunStyles();
    m_theme = theme;
}

// One run carrying the last colour and the last font of the attributes (what setting them one
// after the other leaves).
SyntaxHighlighter::RunStyle SyntaxHighlighter::runStyle(const std::vector<FontAttribute>& attributes)
{
    if (attributes.empty())
        return {};
    ZRTextRange run{0, 0, QColor(), std::nullopt};
    for (const FontAttribute& attribute : attributes) {
        if (const auto* color = std::get_if<QColor>(&attribute.attribute))
            run.color = *color;
        else if (const auto* font = std::get_if<QFont>(&attribute.attribute))
            run.font = *font;
    }
    return {std::move(run)};
}

void SyntaxHighlighter::resolveRunStyles()
{
    m_defaultStyle = runStyle(m_defaultAttributes);
    m_commentStyle = runStyle(m_commentAttributes);
    m_variableStyle = runStyle(m_variableAttributes);
    const auto byLengthThenUnits = [](const WordStyle& a, const WordStyle& b) {
        return a.word.size() != b.word.size() ? a.word.size() < b.word.size() : a.word < b.word;
    };
    m_keywordStyles.clear();
    for (const auto& [keyword, attributes] : m_keywordAttributes)
        m_keywordStyles.push_back({keyword, runStyle(attributes)});
    std::sort(m_keywordStyles.begin(), m_keywordStyles.end(), byLengthThenUnits);
    const qsizetype longest = m_keywordStyles.empty() ? 0 : m_keywordStyles.back().word.size();
    m_keywordsByLength.assign(longest + 2, 0);
    for (qsizetype length = 0, index = 0; length <= longest + 1; ++length) {
        while (index < qsizetype(m_keywordStyles.size()) && m_keywordStyles[index].word.size() < length)
            ++index;
        m_keywordsByLength[length] = index;
    }
    // Prefixes keep the order they are tried in.
    m_prefixStyles.clear();
    for (const auto& [prefix, attributes] : m_prefixAttributes)
        m_prefixStyles.push_back({prefix, runStyle(attributes)});
}

namespace {

// Whether a and b (at least as long) start with the same units; words are short, so a loop
// beats a call to memcmp.
bool sameUnits(QStringView a, QStringView b)
{
    const char16_t* const x = a.utf16();
    const char16_t* const y = b.utf16();
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (x[i] != y[i])
            return false;
    }
    return true;
}

} // namespace

const SyntaxHighlighter::RunStyle* SyntaxHighlighter::keywordStyle(QStringView word) const
{
    // The keywords of the word's length are next to each other; there are few.
    if (word.size() + 1 >= qsizetype(m_keywordsByLength.size()))
        return nullptr;
    const size_t end = m_keywordsByLength[word.size() + 1];
    for (size_t index = m_keywordsByLength[word.size()]; index < end; ++index) {
        if (sameUnits(m_keywordStyles[index].word, word))
            return &m_keywordStyles[index].style;
    }
    return nullptr;
}

void SyntaxHighlighter::appendRun(std::vector<ZRTextRange>& runs, const RunStyle& style, qsizetype location, qsizetype length)
{
    if (length <= 0 || !style.run)
        return;
    ZRTextRange& run = runs.emplace_back(*style.run);
    run.location = location;
    run.length = length;
}

ZRAttributedText SyntaxHighlighter::formatted(const QString& text)
{
    ZRAttributedText attributed{text, {}};
    formatString(attributed);
    return attributed;
}

void SyntaxHighlighter::formatString(ZRAttributedText& attributed)
{
    if (!m_theme)
        return;
    const QStringView text(attributed.text);
    std::vector<ZRTextRange>& runs = attributed.ranges;
    // Enough for most code (a run every few characters) in one allocation: a run's font is copied,
    // not moved, when the runs grow.
    runs.reserve(runs.size() + text.size() / 3 + 1);

    appendRun(runs, m_defaultStyle, 0, text.size());

    // Words: keywords, prefixes, and the names that follow a declaring word.
    CodeScanner words(text, &m_skipCharacterSet);
    while (!words.atEnd()) {
        const std::optional<QStringView> word = words.scanWord();
        if (!word)
            continue;
        const qsizetype location = words.position() - word->size();
        if (m_keywordFilter.mayContain(*word)) {
            if (const RunStyle* keyword = keywordStyle(*word))
                appendRun(runs, *keyword, location, word->size());
        }
        for (const WordStyle& prefix : m_prefixStyles) {
            if (word->size() >= prefix.word.size() && sameUnits(prefix.word, word->first(prefix.word.size())))
                appendRun(runs, prefix.style, location, word->size());
        }
        if (m_nominatorFilter.mayContain(*word) && m_nominatorSet.find(*word) != m_nominatorSet.end()) {
            if (const std::optional<QStringView> name = words.scanWord(); name && m_variableNames.find(*name) == m_variableNames.end()) {
                m_variableNames.insert(name->toString());
                m_variableFilter.add(*name);
            }
        }
    }

    // Every occurrence of a declared name.
    if (!m_variableNames.empty() && m_variableStyle.run) {
        CodeScanner names(text, &m_skipCharacterSet);
        while (!names.atEnd()) {
            const std::optional<QStringView> word = names.scanWord();
            if (word && m_variableFilter.mayContain(*word) && m_variableNames.find(*word) != m_variableNames.end())
                appendRun(runs, m_variableStyle, names.position() - word->size(), word->size());
        }
    }

    // Line comments: from the token up to the line break, which stays outside.
    if (const std::optional<QString>& token = m_theme->singleLineCommentToken; token && !token->isEmpty()) {
        CodeScanner comments(text, nullptr);
        while (!comments.atEnd()) {
            comments.scanUpTo(QStringView(*token));
            const qsizetype start = comments.position();
            if (comments.atEnd())
                break;
            comments.scanUpTo(CodeCharacterSet::newlines());
            if (comments.position() == start)
                break;
            appendRun(runs, m_commentStyle, start, comments.position() - start);
        }
    }

    // Block comments: from the start token up to the end token, which keeps its earlier style; an
    // unterminated one runs to the end.
    const std::optional<QString>& open = m_theme->multiLineCommentStartToken;
    const std::optional<QString>& close = m_theme->multiLineCommentEndToken;
    if (open && close && !open->isEmpty() && !close->isEmpty()) {
        CodeScanner comments(text, nullptr);
        while (!comments.atEnd()) {
            comments.scanUpTo(QStringView(*open));
            const qsizetype start = comments.position();
            if (comments.atEnd())
                break;
            comments.scanUpTo(QStringView(*close));
            if (comments.position() == start) // tokens that would find each other in place
                break;
            appendRun(runs, m_commentStyle, start, comments.position() - start);
        }
    }
}
