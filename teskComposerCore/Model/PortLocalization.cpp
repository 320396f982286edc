/*
 * Keeps a table of names per port id and language code, edited by direct calls or through a string
 * binding. The selected index picks the language that a binding reads and writes. Bindings look up
 * both the selection and the name on each call, so later changes show in bindings already handed
 * out. They need the table to be owned by a shared_ptr.
 */
#include "PortLocalization.h"

#include "TKPort.h"

QString PortLocalization::rawValue(Languages language)
{
    switch (language) {
    case Languages::english: return QStringLiteral("en");
    case Languages::german: return QStringLiteral("de");
    }
    return QString();
}

std::optional<PortLocalization::Languages> PortLocalization::languageFromRawValue(const QString& raw)
{
    for (const Languages language : allCases()) {
        if (rawValue(language) == raw)
            return language;
    }
    return std::nullopt;
}

PortLocalization::PortLocalization(Directory localizationsDirectory)
    : m_perIDDirectory(std::move(localizationsDirectory))
{
}

QStringList PortLocalization::languages() const
{
    QStringList result;
    for (const Languages language : allCases())
        result << rawValue(language);
    return result;
}

void PortLocalization::setSelectedLocalization(int64_t index)
{
    if (index >= 0 && index < static_cast<int64_t>(allCases().size()))
        m_selectedLocalization = index;
}

QString PortLocalization::selectedLanguage() const
{
    const auto cases = allCases();
    if (m_selectedLocalization < 0 || m_selectedLocalization >= static_cast<int64_t>(cases.size()))
        return rawValue(Languages::english);
    return rawValue(cases[static_cast<size_t>(m_selectedLocalization)]);
}

void PortLocalization::addDefaultLocalizationsForPort(const TKPort& port)
{
    QMap<QString, QString> names;
    for (const Languages language : allCases())
        names.insert(rawValue(language), port.key());
    m_perIDDirectory.insert(port.id(), names);
}

void PortLocalization::addLocalization(const QString& portID, const QString& language, const QString& translation)
{
    // operator[] creates the entry of a port id not yet known. An existing name in that language
    // is overwritten; the other languages stay.
    m_perIDDirectory[portID].insert(language, translation);
}

void PortLocalization::removeLocalizationForPort(const TKPort& port)
{
    m_perIDDirectory.remove(port.id());
}

void PortLocalization::moveLocalizations(const QString& fromID, const QString& toID)
{
    const auto from = m_perIDDirectory.find(fromID);
    if (from == m_perIDDirectory.end() || fromID == toID)
        return;
    // Copied out first, because erase() invalidates the iterator. The old entry goes even when
    // toID has one already.
    const QMap<QString, QString> names = from.value();
    m_perIDDirectory.erase(from);
    if (!m_perIDDirectory.contains(toID))
        m_perIDDirectory.insert(toID, names);
}

TKStringBinding PortLocalization::localizedNameForPortID(const QString& portID)
{
    // Null when no shared_ptr owns this table; the binding then reads as empty and ignores what is
    // set.
    const std::shared_ptr<PortLocalization> table = weak_from_this().lock();
    if (!table)
        return {[] { return QString(); }, [](const QString&) {}};
    return {
        [table, portID] {
            // constFind(), so that reading an unknown port adds no entry, as operator[] would.
            const auto entry = table->m_perIDDirectory.constFind(portID);
            if (entry == table->m_perIDDirectory.constEnd())
                return QString();
            return entry->value(table->selectedLanguage());
        },
        [table, portID](const QString& name) { table->addLocalization(portID, table->selectedLanguage(), name); },
    };
}
