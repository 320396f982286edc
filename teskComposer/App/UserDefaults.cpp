/*
 * Reads ask QSettings first and then an in-memory map of registered defaults; writes go to
 * QSettings alone.
 */
#include "UserDefaults.h"

#include <QSettings>

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults;
    return defaults;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    // Merges into earlier registrations; a key registered again takes the newer value.
    for (auto entry = defaults.cbegin(); entry != defaults.cend(); ++entry)
        m_registered.insert(entry.key(), entry.value());
}

QVariant UserDefaults::value(const QString& key) const
{
    const QVariant stored = QSettings().value(key);
    return stored.isValid() ? stored : m_registered.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    return QSettings().contains(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = value(key);
    // Only a value of type QString passes: an int 5 gives none, not "5".
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    QSettings().setValue(key, value);
}

void UserDefaults::removeValue(const QString& key)
{
    QSettings().remove(key);
}

void UserDefaults::synchronize()
{
    QSettings().sync();
}
