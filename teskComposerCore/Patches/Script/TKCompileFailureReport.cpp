/*
 * Words compile failures for the importer and collects them for one reading of a composition. A
 * Scope makes a report current on its thread; begin and end count the compiles, and the end that
 * brings the count to zero hands the new failures to the handler. Waiters are released only once
 * no compile is pending and no handler is running.
 */
#include "TKCompileFailureReport.h"

#include "TKCompositionImporterProtocol.h"
#include "TKPatch.h"

#include <utility>

namespace {

// One slot per thread, so readings on different threads do not see each other's report.
thread_local std::shared_ptr<TKCompileReport> t_compileReport;

} // namespace

QString TKCompileFailureSubject(const TKPatch& patch)
{
    const std::optional<QString>& displayName = patch.displayName();
    QString name = QLatin1Char('\'') + (displayName && !displayName->isEmpty() ? *displayName : patch.id()) +
                   QLatin1Char('\'');
    if (displayName && !displayName->isEmpty() && *displayName != patch.id())
        name += QStringLiteral(" (") + patch.id() + QLatin1Char(')');
    return patch.patchClass().localizedName + QLatin1Char(' ') + name;
}

QString TKCompileFailureLine(const QString& subject, const QString& message)
{
    // Empty lines are skipped, so a message that starts with a line break still yields its first
    // line of text.
    QString first = message.section(QLatin1Char('\n'), 0, 0, QString::SectionSkipEmpty).trimmed();
    if (first.isEmpty())
        first = QStringLiteral("no message");
    return subject + QStringLiteral(" does not compile: ") + first;
}

void TKReportCompileFailure(TKCompositionImporterProtocol& importer, const TKPatch& patch, const QString& message)
{
    importer.reportError(TKImportErrorType::otherError, TKCompileFailureLine(TKCompileFailureSubject(patch), message));
}

// Saves the report that was current, so scopes can nest; they must end in reverse order on the
// thread that opened them.
TKCompileReport::Scope::Scope(std::shared_ptr<TKCompileReport> report)
    : m_previous(std::exchange(t_compileReport, std::move(report)))
{
}

TKCompileReport::Scope::~Scope()
{
    t_compileReport = std::move(m_previous);
}

std::shared_ptr<TKCompileReport> TKCompileReport::current()
{
    return t_compileReport;
}

void TKCompileReport::begin()
{
    std::lock_guard lock(m_lock);
    ++m_pending;
}

// With two compiles begun, the first end only records its failure and returns; the second passes
// both results on.
void TKCompileReport::end(const std::optional<QString>& failureLine)
{
    FinishedHandler handler;
    QStringList failures;
    {
        std::lock_guard lock(m_lock);
        if (failureLine) {
            m_failures.append(*failureLine);
            m_unhandledFailures.append(*failureLine);
        }
        if (m_pending > 0)
            --m_pending;
        if (m_pending > 0)
            return;
        // Without a handler yet, the failures wait for it; those who wait for the end wake now.
        if (!m_handler) {
            m_ended.notify_all();
            return;
        }
        handler = m_handler;
        // Taking the list empties it, so a failure reaches a handler once, while m_failures keeps
        // them all.
        failures = std::exchange(m_unhandledFailures, {});
        // Raised under the same lock that saw the count reach zero, so finished() cannot answer
        // true before the handler has run.
        ++m_handling;
    }
    // Called without the lock, so the handler may itself call methods of this report.
    runHandler(handler, failures);
}

void TKCompileReport::whenFinished(FinishedHandler handler)
{
    QStringList failures;
    {
        std::lock_guard lock(m_lock);
        m_handler = handler;
        // The handler is stored either way. With nothing pending it runs now, even with an empty
        // list; a null handler just removes the previous one.
        if (m_pending > 0 || !handler)
            return;
        failures = std::exchange(m_unhandledFailures, {});
        ++m_handling;
    }
    runHandler(handler, failures);
}

// Those who wait for the end wake once the handler has taken the failures.
void TKCompileReport::runHandler(const FinishedHandler& handler, const QStringList& failures)
{
    if (handler)
        handler(failures);
    {
        std::lock_guard lock(m_lock);
        --m_handling;
    }
    m_ended.notify_all();
}

bool TKCompileReport::finished() const
{
    std::lock_guard lock(m_lock);
    return m_pending == 0 && m_handling == 0;
}

QStringList TKCompileReport::failures() const
{
    std::lock_guard lock(m_lock);
    return m_failures;
}

bool TKCompileReport::waitUntilFinished(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_lock);
    // Returns at once when nothing is left to wait for, and false if the time runs out first.
    return m_ended.wait_for(lock, timeout, [this] { return m_pending == 0 && m_handling == 0; });
}
