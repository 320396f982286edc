// What the compiles of user code found while a composition was read.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TKCompositionImporterProtocol;
class TKPatch;

// The import error line of a patch whose user code does not compile: its subject, the patch's
// class name and its name (its key when it has none, both when they differ), then the first line
// of the compiler's message, which names the line of the code, "program_source:LINE: error: ...".
QString TKCompileFailureSubject(const TKPatch& patch);
QString TKCompileFailureLine(const QString& subject, const QString& message);

// Reports that line to the importer as an import error of the other kind.
void TKReportCompileFailure(TKCompositionImporterProtocol& importer, const TKPatch& patch, const QString& message);

// The compiles that one reading of a composition started. Compiles run on the compile queue, so
// the reading ends before they do: each compiling patch joins the report of the reading that sets
// it up (the scope open on its thread) and tells it its failure line, or none, when its compile
// ends. Thread-safe.
class TKCompileReport {
public:
    // While a scope lives, the patches that its thread sets up join its report.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<TKCompileReport> report);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<TKCompileReport> m_previous;
    };
    // The report of the reading on this thread; none outside a scope.
    static std::shared_ptr<TKCompileReport> current();

    // One more compile to wait for; ended once by end().
    void begin();
    // The end of a compile begun, with the line of its failure (none when it compiled).
    void end(const std::optional<QString>& failureLine);

    // Runs once all compiles begun so far have ended: at once when none is pending, else on the
    // thread of the last end. Later begins run it again when they end.
    using FinishedHandler = std::function<void(const QStringList& failures)>;
    void whenFinished(FinishedHandler handler);

    // No compile pending, and the handler has taken what they found.
    bool finished() const;
    QStringList failures() const;
    bool waitUntilFinished(std::chrono::milliseconds timeout) const;

private:
    void runHandler(const FinishedHandler& handler, const QStringList& failures);

    mutable std::mutex m_lock;
    mutable std::condition_variable m_ended;
    int m_pending = 0;
    int m_handling = 0; // handlers running
    QStringList m_failures;          // all of them
    QStringList m_unhandledFailures; // since the handler last ran
    FinishedHandler m_handler;
};
