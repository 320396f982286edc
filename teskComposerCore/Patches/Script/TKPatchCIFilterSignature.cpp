/*
 * Turns the text of an image kernel into typed input ports. KernelTextWalker splits the text into
 * pieces to find the parameter list of the first marked kernel, the list is cut into name and type
 * pairs, and TKKernelAppendPortDefinitions maps each pair to no, one or several port keys.
 * TKKernelSignatureExceedsBound belongs after both steps, as it compares the pairs and the keys
 * with kKernelMaxInputs. Calls share no state: results lie in the returned vector and in the
 * caller's definitions.
 */
#include "TKPatchCIFilterSignature.h"

#include "TKCompositionConstants.h"

#include <QSet>

#include <optional>

namespace {

using C = TKCompositionConstants;

// Wider than isKernelLineEnd: it includes Unicode breaks, so that isKernelWordSeparator can leave
// them all out. A break inside a piece thus joins its neighbours: "float\na" is one word, both
// type and name, and gets no port.
bool isKernelLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isKernelWordSeparator(QChar c)
{
    return c.isSpace() && !isKernelLineBreak(c);
}

TKDictionaryPtr kernelPortAttributes(const QString& key, const QString& type)
{
    // Number ports start at 0.0; the other types get no default value entry.
    if (type == C::TKPortTypeNumber)
        return TKDictionary::make({{C::TKPortAttributeNameKey, key},
                                   {C::TKPortAttributeTypeKey, type},
                                   {C::TKPortAttributeDefaultValueKey, 0.0}});
    return TKDictionary::make({{C::TKPortAttributeNameKey, key}, {C::TKPortAttributeTypeKey, type}});
}

// The number of components of a vector type, 0 for any other word.
int kernelVectorComponents(const QString& type)
{
    if (type == QLatin1String("float2") || type == QLatin1String("vec2"))
        return 2;
    if (type == QLatin1String("float3") || type == QLatin1String("vec3"))
        return 3;
    if (type == QLatin1String("float4") || type == QLatin1String("vec4"))
        return 4;
    return 0;
}

// The parameters of a list as written between a signature's parentheses: its pieces between
// commas, of each trimmed piece the first word the type and the last the name (words are split at
// spaces and tabs, not at line breaks). Empty for an empty list.
std::vector<TKKernelSignatureParameter> kernelParametersOfList(QStringView list)
{
    std::vector<TKKernelSignatureParameter> parameters;
    if (list.isEmpty())
        return parameters;
    for (const QStringView rawPiece : list.tokenize(QLatin1Char(','))) {
        // Lets in one entry past the bound, which is enough for TKKernelSignatureExceedsBound to
        // see the excess without storing the rest of a huge list.
        if (qsizetype(parameters.size()) > kKernelMaxInputs)
            break;
        const QStringView piece = rawPiece.trimmed();
        QStringView first;
        QStringView last;
        qsizetype start = -1;
        // Runs one step past the last character so that a word touching the end is closed too. In
        // "const sampler image", first stays "const", last ends as "image" and "sampler" is
        // dropped.
        for (qsizetype i = 0; i <= piece.size(); ++i) {
            const bool separator = i == piece.size() || isKernelWordSeparator(piece[i]);
            if (!separator) {
                if (start < 0)
                    start = i;
                continue;
            }
            if (start >= 0) {
                last = piece.sliced(start, i - start);
                if (first.isNull())
                    first = last;
                start = -1;
            }
        }
        // An empty piece still adds a parameter, with empty name and type: "float a,,float b"
        // gives three. It makes no port but counts towards the bound.
        parameters.push_back({last.toString(), first.toString()});
    }
    return parameters;
}

// The kernel language's characters: its white space, line ends and the characters of its words.
bool isKernelSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f';
}

bool isKernelLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

bool isKernelIdentifierStart(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
}

bool isKernelDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isKernelWordCharacter(QChar c)
{
    return isKernelIdentifierStart(c) || isKernelDigit(c);
}

// Walks a kernel's text as the kernel language reads it: runs of white space, comments, strings,
// words (identifiers and numbers) and single other characters, telling which lie on a
// preprocessor line. Unterminated comments and strings end with the text or their line.
class KernelTextWalker {
public:
    enum class Kind { space, comment, string, word, character };
    struct Piece {
        Kind kind = Kind::character;
        qsizetype start = 0;
        qsizetype length = 0;
        bool directive = false;
    };

    // Keeps a view, not a copy: the text must outlive the walker and the views that text()
    // returns.
    explicit KernelTextWalker(QStringView text) : m_text(text) {}

    // Each call consumes at least one character and pieces leave no gaps, so a loop over next()
    // ends and sees the whole text once.
    std::optional<Piece> next()
    {
        if (m_at >= m_text.size())
            return std::nullopt;
        Piece piece;
        piece.start = m_at;
        const QChar c = m_text[m_at];
        if (isKernelSpace(c)) {
            piece.kind = Kind::space;
            while (m_at < m_text.size() && isKernelSpace(m_text[m_at]))
                ++m_at;
        } else if (c == u'/' && peek(1) == u'/') {
            piece.kind = Kind::comment;
            while (m_at < m_text.size() && !isKernelLineEnd(m_text[m_at]))
                ++m_at;
        } else if (c == u'/' && peek(1) == u'*') {
            piece.kind = Kind::comment;
            const qsizetype end = m_text.indexOf(u"*/", m_at + 2);
            m_at = end < 0 ? m_text.size() : end + 2;
        } else if (c == u'"') {
            piece.kind = Kind::string;
            for (++m_at; m_at < m_text.size() && !isKernelLineEnd(m_text[m_at]);) {
                const QChar s = m_text[m_at++];
                if (s == u'"')
                    break;
                if (s == u'\\' && m_at < m_text.size() && !isKernelLineEnd(m_text[m_at]))
                    ++m_at;
            }
        } else if (isKernelWordCharacter(c) || (c == u'.' && isKernelDigit(peek(1)))) {
            // An identifier, or a number with its point and its exponent's sign.
            piece.kind = Kind::word;
            // Points and signs join a word just when it began as a number: "1.5e-3" is one word,
            // while "a.b" is three pieces.
            const bool number = !isKernelIdentifierStart(c);
            for (++m_at; m_at < m_text.size(); ++m_at) {
                const QChar w = m_text[m_at];
                const QChar before = m_text[m_at - 1];
                const bool sign = (w == u'+' || w == u'-') && (before == u'e' || before == u'E');
                if (!isKernelWordCharacter(w) && !(number && (w == u'.' || sign)))
                    break;
            }
        } else {
            // White space and comments leave m_lineStart set, so an indented "#" still opens a
            // directive. The flag is set before the piece records it, which makes the "#" part of
            // its own directive.
            if (c == u'#' && m_lineStart)
                m_directive = true;
            ++m_at;
        }
        piece.length = m_at - piece.start;
        piece.directive = m_directive;
        // A preprocessor line ends at a line end that no backslash continues.
        if (piece.kind == Kind::space || piece.kind == Kind::comment) {
            // Done after the piece has recorded its flag, so the white space ending a directive
            // still belongs to it. After a continued line end m_lineStart stays false, and a "#"
            // there opens nothing new.
            for (qsizetype i = piece.start; i < m_at; ++i) {
                if (isKernelLineEnd(m_text[i]) && !continued(i))
                    m_directive = false, m_lineStart = true;
            }
        } else {
            m_lineStart = false;
        }
        return piece;
    }

    QStringView text(const Piece& piece) const { return m_text.sliced(piece.start, piece.length); }

private:
    QChar peek(qsizetype ahead) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : QChar(); }
    // Whether the line end at i follows a backslash ("\r\n" counts from its "\r").
    bool continued(qsizetype i) const
    {
        // Steps back over the "\r" so that both halves of the pair give the same answer; otherwise
        // the "\n" would end a line that the "\r" continued.
        if (m_text[i] == u'\n' && i > 0 && m_text[i - 1] == u'\r')
            --i;
        return i > 0 && m_text[i - 1] == u'\\';
    }

    QStringView m_text;
    qsizetype m_at = 0;
    bool m_lineStart = true;
    bool m_directive = false;
};

} // namespace

std::vector<TKKernelSignatureParameter> TKKernelSignatureParameters(const QString& source)
{
    KernelTextWalker walker(source);
    bool marked = false;
    while (const std::optional<KernelTextWalker::Piece> piece = walker.next()) {
        // Compares whole words outside directives, so "kernels", a commented "kernel" and "#define
        // kernel" do not mark a signature.
        if (piece->kind == KernelTextWalker::Kind::word && !piece->directive && walker.text(*piece) == u"kernel") {
            marked = true;
            break;
        }
    }
    // Without the marker the first "(" and first ")" of the raw text count, even inside comments;
    // a ")" before the "(" gives no parameters.
    if (!marked) {
        const qsizetype open = source.indexOf(QLatin1Char('('));
        const qsizetype close = source.indexOf(QLatin1Char(')'));
        if (open < 0 || close < 0 || close <= open)
            return {};
        return kernelParametersOfList(QStringView(source).sliced(open + 1, close - open - 1));
    }
    // The list from the next "(" to the next ")", each comment and string in it a blank.
    bool opened = false;
    QString list;
    while (const std::optional<KernelTextWalker::Piece> piece = walker.next()) {
        const QStringView text = walker.text(*piece);
        const bool character = piece->kind == KernelTextWalker::Kind::character;
        if (!opened) {
            opened = character && text == u"(";
        } else if (character && text == u")") {
            return kernelParametersOfList(list);
        } else if (piece->kind == KernelTextWalker::Kind::comment || piece->kind == KernelTextWalker::Kind::string) {
            list += QLatin1Char(' ');
        } else {
            list += text;
        }
    }
    // Reached when the text ends before the list is closed: an unfinished signature has no
    // parameters.
    return {};
}

QString TKKernelComponentInputKeyName(const QString& name, int index)
{
    static const char16_t letters[] = {u'X', u'Y', u'Z', u'W'};
    // Guards the four-letter table; an index outside 0 to 3 gives a null string.
    if (index < 0 || index > 3)
        return QString();
    return name + QStringLiteral(" (") + QChar(letters[index]) + QLatin1Char(')');
}

void TKKernelAppendPortDefinitions(const std::vector<TKKernelSignatureParameter>& parameters,
                                   TKKernelPortDefinitions& definitions)
{
    // Seeded with the keys already present, so that repeated calls can add to the same definitions
    // without listing a key twice.
    QSet<QString> listed(definitions.keys.cbegin(), definitions.keys.cend());
    const auto define = [&](const QString& key, const QString& portType) {
        // A repeated key keeps its first position but takes the later attributes: "float a,
        // __color a" leaves one key, a colour.
        definitions.attributes[key] = kernelPortAttributes(key, portType);
        if (!listed.contains(key)) {
            listed.insert(key);
            definitions.keys.append(key);
        }
    };
    // "vec2 p" defines "p (X)" and "p (Y)"; a type without a case here has zero components, so the
    // loop defines nothing.
    for (const TKKernelSignatureParameter& parameter : parameters) {
        if (parameter.type == QLatin1String("sampler"))
            define(parameter.name, C::TKPortTypeImage);
        else if (parameter.type == QLatin1String("__color"))
            define(parameter.name, C::TKPortTypeColor);
        else if (parameter.type == QLatin1String("float"))
            define(parameter.name, C::TKPortTypeNumber);
        else
            for (int i = 0, n = kernelVectorComponents(parameter.type); i < n; ++i)
                define(TKKernelComponentInputKeyName(parameter.name, i), C::TKPortTypeNumber);
    }
}

bool TKKernelSignatureExceedsBound(const std::vector<TKKernelSignatureParameter>& parameters,
                                   const TKKernelPortDefinitions& definitions)
{
    // Both counts are needed: vectors make more keys than parameters, while duplicates and unknown
    // types make fewer.
    return qsizetype(parameters.size()) > kKernelMaxInputs || definitions.keys.size() > kKernelMaxInputs;
}
