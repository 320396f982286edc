#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TKPort;

// A two-way binding of a string: a getter and a setter.
struct TKStringBinding {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

// Per-language display names of a container's published ports, by port id.
class PortLocalization : public std::enable_shared_from_this<PortLocalization> {
public:
    enum class Languages { english, german };
    static std::vector<Languages> allCases() { return {Languages::english, Languages::german}; }
    static QString rawValue(Languages language);
    // Exactly "en" or "de"; none for any other text.
    static std::optional<Languages> languageFromRawValue(const QString& raw);

    // Port id -> (language code -> name).
    using Directory = QMap<QString, QMap<QString, QString>>;

    PortLocalization() = default;
    // Stores the map unchanged, other language codes included.
    explicit PortLocalization(Directory localizationsDirectory);

    const Directory& perIDDirectory() const { return m_perIDDirectory; }
    void setPerIDDirectory(Directory directory) { m_perIDDirectory = std::move(directory); }
    // The whole table, as stored in a composition.
    Directory localizationsDirectory() const { return m_perIDDirectory; }
    // "en", "de".
    QStringList languages() const;

    // Index into allCases() of the language being edited and shown. Values other than 0 and 1
    // are refused.
    int64_t selectedLocalization() const { return m_selectedLocalization; }
    void setSelectedLocalization(int64_t index);

    // Every language gets the port's key as name; replaces the port's whole entry.
    void addDefaultLocalizationsForPort(const TKPort& port);
    // Any language code is accepted.
    void addLocalization(const QString& portID, const QString& language, const QString& translation);
    void removeLocalizationForPort(const TKPort& port);
    // Gives the names of one port id to another; where the table names the other id already,
    // its names stand and the moved ones are dropped.
    void moveLocalizations(const QString& fromID, const QString& toID);
    // The name of the port in the selected language (read when the binding runs); the empty
    // string when there is none. The setter stores the name for the selected language. The
    // binding keeps the table alive.
    TKStringBinding localizedNameForPortID(const QString& portID);

private:
    QString selectedLanguage() const;

    Directory m_perIDDirectory;
    int64_t m_selectedLocalization = 0;
};
