#include "TKPatchCIFilterSignature.h"

#include "TKCompositionConstants.h"

#include <QSet>

namespace {

using C = TKCompositionConstants;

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

} // namespace

std::vector<TKKernelSignatureParameter> TKKernelSignatureParameters(const QString& source)
{
    std::vector<TKKernelSignatureParameter> parameters;
    const qsizetype open = source.indexOf(QLatin1Char('('));
    const qsizetype close = source.indexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || close <= open + 1)
        return parameters;
    const QStringView list = QStringView(source).sliced(open + 1, close - open - 1);
    for (const QStringView rawPiece : list.tokenize(QLatin1Char(','))) {
        const QStringView piece = rawPiece.trimmed();
        QStringView first;
        QStringView last;
        qsizetype start = -1;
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
        parameters.push_back({last.toString(), first.toString()});
    }
    return parameters;
}

QString TKKernelComponentInputKeyName(const QString& name, int index)
{
    static const char16_t letters[] = {u'X', u'Y', u'Z', u'W'};
    if (index < 0 || index > 3)
        return QString();
    return name + QStringLiteral(" (") + QChar(letters[index]) + QLatin1Char(')');
}

void TKKernelAppendPortDefinitions(const std::vector<TKKernelSignatureParameter>& parameters,
                                   TKKernelPortDefinitions& definitions)
{
    QSet<QString> listed(definitions.keys.cbegin(), definitions.keys.cend());
    const auto define = [&](const QString& key, const QString& portType) {
        definitions.attributes[key] = kernelPortAttributes(key, portType);
        if (!listed.contains(key)) {
            listed.insert(key);
            definitions.keys.append(key);
        }
    };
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
