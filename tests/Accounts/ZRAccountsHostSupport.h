#pragma once

#include "ZRKeychainTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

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

// A host in "serve" mode, driven command by command through its standard input.
class ServedHost {
public:
    // Generous: a host under the sanitizers on busy cores takes its time.
    static constexpr int kCommandDeadline = 60000;

    explicit ServedHost(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        const QString& program = hostProgram(), const QStringList& prefix = {})
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(program, prefix + QStringList{QStringLiteral("serve")});
    }
    ~ServedHost()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGCONT);
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    ServedHost(const ServedHost&) = delete;
    ServedHost& operator=(const ServedHost&) = delete;

    // Waits until the host has restored its accounts.
    bool ready() { return waitForOutput(QStringLiteral("host: restored")); }

    // Sends a command and waits until the host says it ran.
    bool command(const QString& line)
    {
        m_process.write((line + QLatin1Char('\n')).toUtf8());
        return waitForOutput(QStringLiteral("host: done ") + line);
    }
    // Sends a command without waiting for it.
    void send(const QString& line) { m_process.write((line + QLatin1Char('\n')).toUtf8()); }

    // Waits until the text appears on the standard output (since the host began).
    bool waitForOutput(const QString& text, int deadline = kCommandDeadline)
    {
        const qsizetype from = m_seenOutput.value(text, 0);
        const bool found = processUntil([&] {
            collect();
            return m_output.indexOf(text, from) >= 0 || m_process.state() == QProcess::NotRunning;
        }, deadline);
        collect();
        const qsizetype at = m_output.indexOf(text, from);
        if (!found || at < 0)
            return false;
        m_seenOutput[text] = at + text.size();
        return true;
    }
    bool waitForErrors(const QString& text, int deadline = kCommandDeadline)
    {
        processUntil([&] {
            collect();
            return m_errors.contains(text) || m_process.state() == QProcess::NotRunning;
        }, deadline);
        collect();
        return m_errors.contains(text);
    }

    // The longest time its main thread did not turn, in milliseconds; -1 when it did not say.
    qint64 longestStall()
    {
        const qsizetype from = m_output.size();
        if (!command(QStringLiteral("stalls")))
            return -1;
        const QString prefix = QStringLiteral("host: longest stall ");
        const qsizetype at = m_output.indexOf(prefix, from);
        return at < 0 ? -1 : m_output.mid(at + prefix.size()).section(QLatin1Char('\n'), 0, 0).toLongLong();
    }

    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    qint64 processId() const { return m_process.processId(); }

    // Quits it and waits for its end.
    HostRun quit()
    {
        send(QStringLiteral("quit"));
        return finish();
    }
    HostRun finish()
    {
        m_process.closeWriteChannel();
        HostRun run = zrtest::finish(m_process);
        run.output = m_output + run.output;
        run.errors = m_errors + run.errors;
        return run;
    }

    const QString& output() const { return m_output; }
    const QString& errors() const { return m_errors; }

private:
    void collect()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
    }

    QProcess m_process;
    QString m_output;
    QString m_errors;
    QHash<QString, qsizetype> m_seenOutput;
};

} // namespace zrtest
