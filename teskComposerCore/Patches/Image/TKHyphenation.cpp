#include "TKHyphenation.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <hyphen.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

const char* const kHyphenationDirectory = "/usr/share/hyphen/";
constexpr char16_t kSoftHyphen = u'\u00AD';
// Words longer than this are left to the line breaker (which breaks them anywhere).
constexpr qsizetype kLongestHyphenatedWord = 64;

std::mutex& hyphenationMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Loaded dictionaries by path, kept for the life of the process; null: the file could not be read.
QHash<QString, HyphenDict*>& hyphenationDictionaries()
{
    static auto* dictionaries = new QHash<QString, HyphenDict*>;
    return *dictionaries;
}

// Caller holds hyphenationMutex().
HyphenDict* hyphenationDictionary(const QString& path)
{
    QHash<QString, HyphenDict*>& dictionaries = hyphenationDictionaries();
    auto it = dictionaries.find(path);
    if (it == dictionaries.end())
        it = dictionaries.insert(path, hnj_hyphen_load(QFile::encodeName(path).constData()));
    return *it;
}

bool isWordCharacter(QChar c)
{
    return c.isLetter() || c.isMark();
}

// Appends the word with soft hyphens at its hyphenation points. Caller holds hyphenationMutex().
void appendHyphenatedWord(QString& out, QStringView word, HyphenDict* dictionary)
{
    if (word.size() < 4 || word.size() > kLongestHyphenatedWord) {
        out.append(word);
        return;
    }
    const QByteArray lower = word.toString().toLower().toUtf8();
    std::vector<char> hyphens(size_t(lower.size()) + 5, '0');
    char** rep = nullptr;
    int* pos = nullptr;
    int* cut = nullptr;
    const int failed = hnj_hyphen_hyphenate2(dictionary, lower.constData(), int(lower.size()), hyphens.data(), nullptr,
                                             &rep, &pos, &cut);
    if (rep) {
        for (qsizetype i = 0; i < lower.size(); ++i)
            free(rep[i]);
        free(rep);
    }
    free(pos);
    free(cut);
    if (failed || !dictionary->utf8) {
        out.append(word);
        return;
    }
    // Lower-casing keeps the word's code points one for one for the letters hyphenated here;
    // a word whose lower case changes length is left whole.
    if (QString::fromUtf8(lower).size() != word.size()) {
        out.append(word);
        return;
    }
    // With a UTF-8 dictionary hyphens[i] is odd where a hyphen may follow code point i.
    qsizetype codePointIndex = 0;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char32_t codePoint = word[i].isHighSurrogate() && i + 1 < word.size()
                                       ? QChar::surrogateToUcs4(word[i], word[i + 1])
                                       : char32_t(word[i].unicode());
        const qsizetype units = codePoint > 0xFFFF ? 2 : 1;
        out.append(word.mid(i, units));
        i += units - 1;
        const bool breakAfter = codePointIndex < qsizetype(hyphens.size()) && (hyphens[size_t(codePointIndex)] & 1);
        ++codePointIndex;
        if (i + 1 < word.size() && breakAfter)
            out.append(kSoftHyphen);
    }
}

} // namespace

QString TKHyphenation::dictionaryPath(const QString& locale)
{
    const QStringList parts = locale.split(QLatin1Char('_'));
    QStringList candidates;
    if (parts.size() >= 2)
        candidates << parts[0] + QLatin1Char('_') + parts[1];
    if (!parts.isEmpty() && !parts[0].isEmpty())
        candidates << parts[0];
    candidates << QStringLiteral("en_US");
    for (const QString& name : candidates) {
        // Locale parts are letters and digits only; anything else never names a file.
        if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('.')))
            continue;
        const QString path = QLatin1String(kHyphenationDirectory) + QStringLiteral("hyph_") + name + QStringLiteral(".dic");
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString TKHyphenation::insertSoftHyphens(QStringView text, const QString& locale)
{
    const QString path = dictionaryPath(locale);
    if (path.isEmpty())
        return text.toString();
    std::lock_guard lock(hyphenationMutex());
    HyphenDict* dictionary = hyphenationDictionary(path);
    if (!dictionary)
        return text.toString();
    QString out;
    out.reserve(text.size() + text.size() / 4);
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        while (end < text.size() && (isWordCharacter(text[end]) || text[end].isSurrogate()))
            ++end;
        if (end > i) {
            appendHyphenatedWord(out, text.mid(i, end - i), dictionary);
            i = end;
        } else {
            out.append(text[i]);
            ++i;
        }
    }
    return out;
}
