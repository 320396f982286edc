/*
 * Wraps event dispatch in a handler that turns a std::exception into a report. The report goes to
 * the diagnostics on the calling thread, then to handleReportedException() on the application's
 * thread, which either logs it or ends the process.
 */
#include "TKApplication.h"

#include "App/UserDefaults.h"
#include "Maker/ZRDiagnostics.h"
#include "TKLog.h"

#include <QMetaObject>
#include <QThread>

#include <cstdlib>
#include <exception>

TKApplication::TKApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("zarel"));
    setOrganizationDomain(QStringLiteral("zarel.com"));
    setApplicationName(QStringLiteral("teskComposer"));
    setApplicationDisplayName(QStringLiteral("teskComposer"));
}

TKApplication* TKApplication::instance()
{
    // Null when there is no application object yet or it is of another class.
    return qobject_cast<TKApplication*>(QCoreApplication::instance());
}

bool TKApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& exception) {
        reportException(QString::fromLocal8Bit(exception.what()));
        // The event counts as not handled, and the event loop carries on.
        return false;
    }
}

void TKApplication::reportException(const QString& description)
{
    ZRDiagnostics::shared().reportException(description);
    // The diagnostics already have the report, even if the queued call never gets to run.
    if (QThread::currentThread() == thread())
        handleReportedException(description);
    else
        QMetaObject::invokeMethod(this, [this, description] { handleReportedException(description); }, Qt::QueuedConnection);
}

void TKApplication::handleReportedException(const QString& description)
{
    // Read at each exception, so a changed setting applies without a restart.
    if (UserDefaults::standard().boolValue(crashOnExceptionsKey))
        crashOnException(description);
    TKLogError(QStringLiteral("Exception while dispatching an event: %1").arg(description));
}

void TKApplication::crashOnException(const QString& description)
{
    ZRDiagnostics::shared().reportException(description);
    TKLogError(QStringLiteral("Terminating after an exception: %1").arg(description));
    std::abort();
}
