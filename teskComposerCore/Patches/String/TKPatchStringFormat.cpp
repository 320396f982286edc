/*
 * Builds a text by alternating the fixed parts of a format with the values of numbered string
 * inputs. A format is first cut into parts and input keys by parseFormat, which touches no member,
 * and then taken over as a whole by takeFormat, so parts, keys and bindings keep matching sizes.
 * setFormatString does the second step under the graph lock and generates the ports; addInputPort
 * then sorts a port into its slot by the number in its key. execute joins parts and inputs,
 * relying on one part more than there are slots.
 */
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
    // Member initialisers run before this body, so m_formatString already holds DefaultFormat. No
    // ports are generated here, and componentCount() stays 0 until the inputs are first listed.
    takeFormat(m_formatString, parseFormat(m_formatString));
}

TKPatchStringFormat::ParsedFormat TKPatchStringFormat::parseFormat(const QString& format)
{
    ParsedFormat parsed;
    parsed.parts = TKText::split(format, Placeholder);
    // n placeholders separate n + 1 parts: "%@ and %@" gives "", " and " and "", hence two inputs.
    const qsizetype placeholders = parsed.parts.size() - 1;
    if (placeholders > kMaximumComponentCount) {
        // The placeholders past the last input stay in the last part, as written.
        QStringList tail = parsed.parts.mid(kMaximumComponentCount);
        // The tail has to be copied out before this drops it. With 1025 placeholders there are
        // 1026 parts: 1024 stay, the last two are joined again around their "%@", and the
        // resulting 1025 parts fit 1024 inputs.
        parsed.parts.resize(kMaximumComponentCount);
        parsed.parts << tail.join(Placeholder);
        parsed.error = QStringLiteral("The format has %1 placeholders; only the first %2 get inputs, the others stay as written.")
                           .arg(placeholders)
                           .arg(kMaximumComponentCount);
    }
    parsed.inputKeys.reserve(parsed.parts.size() - 1);
    for (qsizetype i = 1; i < parsed.parts.size(); ++i)
        parsed.inputKeys << StringInputPortKeyForComponent(i);
    return parsed;
}

void TKPatchStringFormat::takeFormat(const QString& format, ParsedFormat parsed)
{
    m_formatString = format;
    m_formatParts = std::move(parsed.parts);
    m_inputKeys = std::move(parsed.inputKeys);
    // The slots start unbound at the new size, because a slot's meaning depends on the new format;
    // addInputPort fills them.
    m_stringInputPorts.assign(size_t(m_inputKeys.size()), {});
    // Guards m_error alone, so error() can be called without the graph lock.
    std::lock_guard lock(m_errorLock);
    m_error = std::move(parsed.error);
}

std::optional<QString> TKPatchStringFormat::error() const
{
    std::lock_guard lock(m_errorLock);
    return m_error;
}

void TKPatchStringFormat::setFormatString(const QString& format)
{
    // Cut outside the graph lock: a long format does not hold up the frames meanwhile.
    ParsedFormat parsed = parseFormat(format);
    {
        std::lock_guard graph(graphLock());
        // Must come before generatePorts(): the key listing and the check in addInputPort both
        // read m_inputKeys, which has to describe the new format by then.
        takeFormat(format, std::move(parsed));
        generatePorts();
        // The result follows the format even when no input changes (a format without placeholders
        // has no inputs at all).
        setNeedsExecution(true);
    }
    // Sent after the block above has released its hold on the graph lock.
    notifyChanged(TKPatchProperty::other);
}

std::optional<QStringList> TKPatchStringFormat::sortedPropertyInputPortKeys() const
{
    // Listing the inputs is what updates componentCount(). Relaxed order is enough for a plain
    // number that publishes no other data.
    m_componentCount.store(m_inputKeys.size(), std::memory_order_relaxed);
    return m_inputKeys;
}

std::optional<QStringList> TKPatchStringFormat::sortedPropertyOutputPortKeys() const
{
    return QStringList{ResultOutputPortKey};
}

TKDictionaryPtr TKPatchStringFormat::inputPortAttributes(const QString& key) const
{
    // The inputs are numbered by the format, so no fixed table can list them; the same attributes
    // serve any key.
    return TKPortAttributes(key, C::TKPortTypeString).defaultValue(QString(QLatin1String("")));
}

TKDictionaryPtr TKPatchStringFormat::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeString);
}

void TKPatchStringFormat::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    if (!port || !port->key().startsWith(QLatin1String("String ")))
        return;
    bool isNumber = false;
    const qsizetype component = QStringView(port->key()).mid(7).toLongLong(&isNumber);
    // Comparing the whole key rejects other spellings of a valid number: "String 03" also parses
    // as 3, but m_inputKeys[2] is "String 3". The range check before it keeps that index valid.
    if (!isNumber || component < 1 || component > m_inputKeys.size() || m_inputKeys[component - 1] != port->key())
        return;
    bindPort(port, port->key(), m_stringInputPorts[size_t(component - 1)]);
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
    // A missing or non-string entry leaves the current format in place and is reported; the base
    // set-up runs in either case.
    if (stored && stored->isString()) {
        setFormatString(stored->string());
        if (const std::optional<QString> tooMany = error())
            importer.reportError(TKImportErrorType::otherError, *tooMany);
    } else
        importer.reportError(TKImportErrorType::missingIvar, QStringLiteral("Can't find ivar 'format' for String Format patch."));
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchStringFormat::stateDictionary() const
{
    // The text is stored as written, with placeholders past the limit included; parts and keys can
    // be derived from it again.
    return TKDictionary::make({{FormatSettingsKey, m_formatString}});
}

bool TKPatchStringFormat::execute(double, int64_t, const TKFrameArguments&)
{
    TKPortString* result = m_resultOutputPort.get();
    if (!result)
        return false;
    // The count dates from the last listing and may differ from the slots; the smaller of the two
    // keeps both the slot index and part i + 1 in range.
    const size_t count = std::min<size_t>(size_t(componentCount()), m_stringInputPorts.size());
    QString text = m_formatParts.value(0);
    for (size_t i = 0; i < count; ++i) {
        if (const TKPortString* input = m_stringInputPorts[i].get())
            text += input->getStringValue();
        // Part i + 1 follows input i, and is added even when that input is unbound. For "%@ and
        // %@" with "salt" and "pepper" the text grows from "" to "salt and " to "salt and pepper".
        text += m_formatParts[qsizetype(i) + 1];
    }
    return result->setValue(text);
}
