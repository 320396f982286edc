#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A time zone by its identifier ("Europe/Berlin", "UTC", "GMT+02:00"), as the date formats use it.
class TKTimeZone {
public:
    // The zone of an identifier that ICU knows; none for any other text (ICU itself would take
    // it silently as GMT).
    static std::optional<TKTimeZone> withIdentifier(const QString& identifier);
    // The current zone: TKLocaleSettings' (the host's unless a scope sets one), read at the call.
    static TKTimeZone current();
    // Every zone identifier ICU knows, aliases included ("UTC", "Asia/Calcutta" beside
    // "Asia/Kolkata"), and the machine's own zone, sorted; listed once, on first use (any thread),
    // and the same list for every caller.
    static const QStringList& knownIdentifiers();

    // The identifier the zone was made with.
    const QString& identifier() const { return m_identifier; }

    friend bool operator==(const TKTimeZone&, const TKTimeZone&) = default;

private:
    explicit TKTimeZone(QString identifier) : m_identifier(std::move(identifier)) {}

    QString m_identifier;
};
