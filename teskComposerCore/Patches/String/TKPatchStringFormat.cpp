#include "TKPatchStringFormat.h"

#include "TKCompositionImporterProtocol.h"
#include "TKPortAttributes.h"
#include "TKPortString.h"
#include "TKText.h"

#include <algorithm>
#include <mutex>

namespace {

using C = TKCompositionConstants;

} // namespace

QString TKPatchStringFormat::StringInputPortKeyForComponent(int64_t component)
{
    return QStringLiteral("String ") + QString::number(component);
}

TKPatchStringFormat::TKPatchStringFormat()
{
    parseFormat();
}

void TKPatchStringFormat::parseFormat()
{
    m_formatParts = TKText::split(m_formatString, Placeholder);
    m_inputKeys.clear();
    for (qsizetype i = 1; i < m_formatParts.size(); ++i)
        m_inputKeys << StringInputPortKeyForComponent(i);
}

void TKPatchStringFormat::setFormatString(const QString& format)
{
    {
        std::lock_guard graph(graphLock());
        m_formatString = format;
        parseFormat();
        generatePorts();
        // The result follows the format even when no input changes (a format without placeholders
        // has no inputs at all).
        setNeedsExecution(true);
    }
    notifyChanged(TKPatchProperty::other);
}

std::optional<QStringList> TKPatchStringFormat::sortedPropertyInputPortKeys() const
{
    m_componentCount.store(m_inputKeys.size(), std::memory_order_relaxed);
    return m_inputKeys;
}

std::optional<QStringList> TKPatchStringFormat::sortedPropertyOutputPortKeys() const
{
    return QStringList{ResultOutputPortKey};
}

TKDictionaryPtr TKPatchStringFormat::inputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeString).defaultValue(QString(QLatin1String("")));
}

TKDictionaryPtr TKPatchStringFormat::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeString);
}

void TKPatchStringFormat::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ResultOutputPortKey, m_resultOutputPort);
}

void TKPatchStringFormat::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const QString key = importer.translateIvarKey(FormatSettingsKey, this);
    const TKValue* stored = attributes ? attributes->find(key) : nullptr;
    if (stored && stored->isString())
        setFormatString(stored->string());
    else
        importer.reportError(TKImportErrorType::missingIvar, QStringLiteral("Can't find ivar 'format' for String Format patch."));
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchStringFormat::stateDictionary() const
{
    return TKDictionary::make({{FormatSettingsKey, m_formatString}});
}

bool TKPatchStringFormat::execute(double, int64_t, const TKFrameArguments&)
{
    TKPortString* result = m_resultOutputPort.get();
    if (!result)
        return false;
    const qsizetype count = std::min<qsizetype>(componentCount(), m_inputKeys.size());
    QString text = m_formatParts.value(0);
    for (qsizetype i = 0; i < count; ++i) {
        text += getStringValueForInputKey(m_inputKeys[i]);
        text += m_formatParts[i + 1];
    }
    return result->setValue(text);
}
