#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <mutex>
#include <optional>
#include <vector>

// The services the diagnostics framework can enable.
enum class ZRDiagnosticsService : int {
    crashes = 0,
    analytics = 1,
};

// The metadata properties with a key of their own.
enum class ZRDiagnosticsMetadataProperty : int {
    userIdentifier = 0,
    regionCode = 1,
};

// The user's consent to diagnostics: whether the question was asked, and the answer. Stored in
// the user's settings. Main thread.
class ZRDiagnosticsPermissions : public QObject {
    Q_OBJECT

public:
    static inline const QString askedKey = QStringLiteral("ZRDiagnostics/permissionsAsked");
    static inline const QString grantedKey = QStringLiteral("ZRDiagnostics/permissionsGranted");

    bool asked() const;
    void setAsked(bool asked);
    bool granted() const;
    void setGranted(bool granted);

Q_SIGNALS:
    // After a stored flag changed.
    void changed();
};

// Local stand-in for the maker's diagnostics framework. Nothing leaves the machine: exceptions and
// usage events are kept in this process (while the user's consent is granted) and written to
// the debug log; no application secret is needed or kept. Reports may come from any thread.
class ZRDiagnostics {
public:
    struct Event {
        QString name;
        QVariantMap properties;
        std::optional<int> severity;
    };

    // Takes the services to enable; the secret is not used. Called once before the other calls.
    static void configure(const QString& appSecret, const std::vector<ZRDiagnosticsService>& services);
    static ZRDiagnostics& shared();

    void reportException(const QString& description);
    void reportEventWithName(const QString& name);
    void reportEventWithName(const QString& name, const QVariantMap& properties, int severity);
    void setMetadataWithProperty(const std::optional<QString>& value, ZRDiagnosticsMetadataProperty property);
    void setCustomMetadataWithString(const std::optional<QString>& value, const QString& key);

    ZRDiagnosticsPermissions& permissions() { return m_permissions; }

    // What was reported in this process.
    bool isConfigured() const;
    std::vector<ZRDiagnosticsService> services() const;
    std::vector<Event> events() const;
    QStringList exceptions() const;
    std::optional<QString> metadata(ZRDiagnosticsMetadataProperty property) const;
    std::optional<QString> customMetadata(const QString& key) const;
    // Forgets the reports, the metadata and the configuration (tests).
    void reset();

private:
    ZRDiagnostics() = default;
    bool collecting() const;

    mutable std::mutex m_lock;
    bool m_configured = false;
    std::vector<ZRDiagnosticsService> m_services;
    std::vector<Event> m_events;
    QStringList m_exceptions;
    QMap<int, std::optional<QString>> m_metadata;
    QMap<QString, std::optional<QString>> m_customMetadata;
    ZRDiagnosticsPermissions m_permissions;
};
