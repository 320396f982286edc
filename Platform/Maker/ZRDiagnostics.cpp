/*
 * Keeps reports and metadata in one process-wide object, and the user's consent in QSettings. A
 * report goes to the debug log first, then the consent is checked, and only after that is the
 * mutex taken and the report stored. Metadata is stored without asking for consent. Both consent
 * flags read as false until they are set, so reports are not kept before the user has agreed.
 */
#include "ZRDiagnostics.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QSettings>

#include <algorithm>

namespace {

// The category starts at warning level, so the qCDebug() lines below print only when the logging
// rules enable its debug output.
Q_LOGGING_CATEGORY(lcDiagnostics, "zr.diagnostics", QtWarningMsg)

// Reports are kept up to this many; older ones are dropped.
constexpr size_t kMaximumKeptReports = 1000;

} // namespace

bool ZRDiagnosticsPermissions::asked() const
{
    return QSettings().value(askedKey, false).toBool();
}

void ZRDiagnosticsPermissions::setAsked(bool asked)
{
    // Compared with the stored flag so that changed() means a real change. With nothing stored
    // yet, setAsked(false) writes nothing and emits nothing.
    if (this->asked() == asked)
        return;
    QSettings().setValue(askedKey, asked);
    Q_EMIT changed();
}

bool ZRDiagnosticsPermissions::granted() const
{
    return QSettings().value(grantedKey, false).toBool();
}

void ZRDiagnosticsPermissions::setGranted(bool granted)
{
    if (this->granted() == granted)
        return;
    QSettings().setValue(grantedKey, granted);
    Q_EMIT changed();
}

void ZRDiagnostics::configure(const QString&, const std::vector<ZRDiagnosticsService>& services)
{
    ZRDiagnostics& diagnostics = shared();
    std::lock_guard lock(diagnostics.m_lock);
    diagnostics.m_configured = true;
    // A later call replaces the list rather than adding to it; reports already kept are not
    // touched.
    diagnostics.m_services = services;
}

ZRDiagnostics& ZRDiagnostics::shared()
{
    // Built by the first caller, and C++ makes that safe between threads. The permissions QObject
    // inside belongs to the thread of that first call, which should therefore be the main thread.
    static ZRDiagnostics diagnostics;
    return diagnostics;
}

bool ZRDiagnostics::collecting() const
{
    // The consent is read from the settings, which are safe to read on any thread.
    return QSettings().value(ZRDiagnosticsPermissions::grantedKey, false).toBool();
}

void ZRDiagnostics::reportException(const QString& description)
{
    qCDebug(lcDiagnostics) << "exception:" << description;
    if (!collecting())
        return;
    std::lock_guard lock(m_lock);
    // At 1000 kept reports the oldest goes before the new one is added, so the list never grows
    // past the limit.
    if (m_exceptions.size() >= qsizetype(kMaximumKeptReports))
        m_exceptions.removeFirst();
    m_exceptions << description;
}

void ZRDiagnostics::reportEventWithName(const QString& name)
{
    qCDebug(lcDiagnostics) << "event:" << name;
    if (!collecting())
        return;
    std::lock_guard lock(m_lock);
    if (m_events.size() >= kMaximumKeptReports)
        m_events.erase(m_events.begin());
    // The empty severity tells this event apart from one reported with severity 0.
    m_events.push_back(Event{name, {}, std::nullopt});
}

void ZRDiagnostics::reportEventWithName(const QString& name, const QVariantMap& properties, int severity)
{
    qCDebug(lcDiagnostics) << "event:" << name << properties << "severity" << severity;
    if (!collecting())
        return;
    std::lock_guard lock(m_lock);
    if (m_events.size() >= kMaximumKeptReports)
        m_events.erase(m_events.begin());
    m_events.push_back(Event{name, properties, severity});
}

void ZRDiagnostics::setMetadataWithProperty(const std::optional<QString>& value, ZRDiagnosticsMetadataProperty property)
{
    std::lock_guard lock(m_lock);
    // An empty value is kept as an entry, not removed. metadata() answers nullopt both for it and
    // for a property that was never set.
    m_metadata.insert(static_cast<int>(property), value);
}

void ZRDiagnostics::setCustomMetadataWithString(const std::optional<QString>& value, const QString& key)
{
    std::lock_guard lock(m_lock);
    m_customMetadata.insert(key, value);
}

bool ZRDiagnostics::isConfigured() const
{
    std::lock_guard lock(m_lock);
    return m_configured;
}

std::vector<ZRDiagnosticsService> ZRDiagnostics::services() const
{
    std::lock_guard lock(m_lock);
    return m_services;
}

std::vector<ZRDiagnostics::Event> ZRDiagnostics::events() const
{
    std::lock_guard lock(m_lock);
    // Hands out a copy made under the lock, so the caller can walk it while other threads go on
    // reporting.
    return m_events;
}

QStringList ZRDiagnostics::exceptions() const
{
    std::lock_guard lock(m_lock);
    return m_exceptions;
}

std::optional<QString> ZRDiagnostics::metadata(ZRDiagnosticsMetadataProperty property) const
{
    std::lock_guard lock(m_lock);
    return m_metadata.value(static_cast<int>(property));
}

std::optional<QString> ZRDiagnostics::customMetadata(const QString& key) const
{
    std::lock_guard lock(m_lock);
    return m_customMetadata.value(key);
}

// The consent flags live in the settings and survive this call, so collecting goes on as before if
// it was granted.
void ZRDiagnostics::reset()
{
    std::lock_guard lock(m_lock);
    m_configured = false;
    m_services.clear();
    m_events.clear();
    m_exceptions.clear();
    m_metadata.clear();
    m_customMetadata.clear();
}
