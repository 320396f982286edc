#pragma once

#include <QString>

#include <optional>

// The locale and time zone that formatters use: the user's, unless a Scope sets others (tests).
// String operations never depend on them (TKText works in the root locale). Safe on any thread.
class TKLocaleSettings {
public:
    TKLocaleSettings() = delete;

    // The ICU identifier of the current locale: QLocale::system()'s name ("de_DE"), where the
    // C and POSIX locales give "en_US_POSIX".
    static QString currentLocale();
    // The identifier of the current time zone ("Europe/Berlin"), as ICU detects the host's.
    static QString currentTimeZone();
    // The identifier of the machine's own zone as ICU detects it (TZ, then the system's setting);
    // "Etc/Unknown" when it finds none. Scopes do not change it.
    static QString hostTimeZone();

    // The ICU identifier of a Qt locale name.
    static QString localeIdentifier(const QString& qtLocaleName);

    // Sets the locale, and the time zone when one is given, for its lifetime; the values before
    // come back when it ends. Scopes nest.
    class Scope {
    public:
        explicit Scope(const QString& locale, const std::optional<QString>& timeZone = std::nullopt);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::optional<QString> m_previousLocale;
        std::optional<QString> m_previousTimeZone;
    };
};
