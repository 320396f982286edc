#pragma once

#include <QApplication>
#include <QString>

// The application object. Exceptions (std::exception) thrown while it dispatches an event to a
// receiver never unwind into the event loop: they are reported and swallowed. Exceptions of
// other types pass through unchanged.
class TKApplication : public QApplication {
    Q_OBJECT

public:
    // The user-defaults key under which "crash on exceptions" is registered.
    static inline const QString crashOnExceptionsKey = QStringLiteral("NSApplicationCrashOnExceptions");

    // Also names the application and its organisation, which place its settings and data.
    TKApplication(int& argc, char** argv);

    static TKApplication* instance();

    bool notify(QObject* receiver, QEvent* event) override;

    // Hands the exception to the diagnostics framework, then to the application's own handling
    // (on the main thread; from another thread it is queued there): with "crash on exceptions"
    // on, crashOnException(); else the exception is logged. Any thread.
    void reportException(const QString& description);
    // Reports the exception again and aborts the process.
    [[noreturn]] static void crashOnException(const QString& description);

private:
    void handleReportedException(const QString& description);
};
