#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

namespace zrtest {

// The test host of the accounts library (tests/AccountsHost), built beside the test executable.
struct HostRun {
    int exitCode = -1;
    bool finished = false;
    QString output;
    QString errors;

    // The host's own lines of a kind ("host", "account"), without their prefix.
    QStringList lines(const QString& kind) const
    {
        QStringList found;
        const QString prefix = kind + QStringLiteral(": ");
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            if (line.startsWith(prefix))
                found.append(line.mid(prefix.size()));
        }
        return found;
    }

    // What the sanitizers say, if anything.
    bool sanitizerSpoke() const
    {
        return errors.contains(QLatin1String("Sanitizer")) || errors.contains(QLatin1String("runtime error"));
    }
};

inline QString hostProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zr_accounts_host");
}

// Where the host keeps its public store: its data folder under this process's home.
inline QString hostDataFolder()
{
    return QDir::homePath() + QStringLiteral("/.local/share/teskComposerTests/accounts-host");
}

inline void startHost(QProcess& process, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    process.setProcessEnvironment(environment);
    process.start(hostProgram(), arguments);
}

inline HostRun finish(QProcess& process)
{
    HostRun run;
    run.finished = process.waitForFinished(60000);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline HostRun runHost(const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    startHost(process, arguments, environment);
    return finish(process);
}

} // namespace zrtest
