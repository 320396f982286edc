#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The standard user defaults: the application's settings, with registered defaults that answer
// for keys holding nothing (registrations live for the process and are never stored). Every
// call reads or writes the settings of the moment. Main thread.
class UserDefaults {
public:
    static UserDefaults& standard();

    void registerDefaults(const QVariantMap& defaults);
    // The stored value, else the registered default, else an invalid value.
    QVariant value(const QString& key) const;
    // Whether a value is stored under the key (registered defaults do not count).
    bool contains(const QString& key) const;
    // The stored or registered text; none when the key holds no text.
    std::optional<QString> string(const QString& key) const;
    bool boolValue(const QString& key) const { return value(key).toBool(); }

    void setValue(const QString& key, const QVariant& value);
    void removeValue(const QString& key);
    // Writes pending changes to storage.
    void synchronize();

    // Forgets the registered defaults (tests).
    void resetRegisteredDefaults() { m_registered.clear(); }

private:
    UserDefaults() = default;
    QVariantMap m_registered;
};
